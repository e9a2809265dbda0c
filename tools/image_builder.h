// Builds a boot image from a raw kernel: compresses it into the payload,
// links the image kit around it and fills the header, PE fields and size
// record. The image appears at its path only when complete.
#ifndef TOOLS_IMAGE_BUILDER_H
#define TOOLS_IMAGE_BUILDER_H

#include <cstdint>
#include <string>

namespace tools {

struct BuildOptions {
    std::string kernel;          // raw kernel image
    uint32_t kernel_bss_size = 0;
    std::string output;
    std::string kit_dir;         // image.ld, libkelvo_image.a, libfdt.a
    std::string linker = "arm-none-eabi-ld";
    std::string compressor = "xz";
    std::string keep_elf;        // when set, the linked ELF is kept there
};

// The largest kernel (decompressed length plus zero-initialised size) that
// fits the UEFI road's reservation: 32 MiB from base + 0x3000, kernel at
// base + 0x8000.
uint32_t max_kernel_footprint();

// Returns an empty string on success, else a message for the user.
std::string build_image(const BuildOptions &options);

}  // namespace tools

#endif
