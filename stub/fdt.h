// The device tree handed to the kernel: where it comes from, how it is built
// in its own 2 MiB buffer, and the operation that finishes it, leaves boot
// services and enters the boot head.
#ifndef STUB_FDT_H
#define STUB_FDT_H

#include "stub/stub.h"

#pragma GCC visibility push(hidden)

extern "C" {

// Size of the final tree's page allocation; the tree is never grown past it.
constexpr uint32_t STUB_NEW_FDT_SIZE = 0x200000;

// Where the source tree came from; only "dtb=" pages belong to the stub.
enum stub_fdt_origin : uint32_t {
    STUB_FDT_ORIGIN_NONE = 0,
    STUB_FDT_ORIGIN_FILE = 1,
    STUB_FDT_ORIGIN_FIRMWARE = 2,
};

struct stub_fdt_source {
    uint32_t address;  // 0 when there is none
    uint32_t size;     // bytes available at address
    uint32_t origin;   // a stub_fdt_origin
};

uint32_t stub_read_be32(const void *address);

// A valid tree from the firmware's device-tree configuration table, or null;
// size_out receives its totalsize.
void *stub_find_firmware_fdt(uint32_t *size_out);

// Fills the new tree at new_fdt (STUB_NEW_FDT_SIZE bytes) from the source,
// or as an empty tree, drops every memory reservation, writes /chosen with
// the command line, the system table and the memory-map placeholders, and
// packs it. Prints its own errors; EFI_LOAD_ERROR on any failure.
EFI_STATUS stub_build_new_fdt(void *new_fdt, const stub_fdt_source *source, const char *command_line);

// Builds the kernel's tree, leaves boot services and hands off to the boot
// head. Returns only on failure.
EFI_STATUS stub_finalize_fdt_and_leave_firmware(EFI_HANDLE image_handle,
                                                const EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                                uint32_t image_address, const char *command_line);

}  // extern "C"

#pragma GCC visibility pop

#endif
