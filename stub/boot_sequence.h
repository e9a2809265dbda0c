// The PE entry's road: the command line, the boot sequence in its fixed
// order, and the empty memory-reservation list handed to the kernel.
#ifndef STUB_BOOT_SEQUENCE_H
#define STUB_BOOT_SEQUENCE_H

#include "stub/fdt.h"
#include "stub/graphics.h"
#include "stub/initrd.h"
#include "stub/stub.h"

constexpr EFI_GUID STUB_RESERVATION_LIST_TABLE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

#pragma GCC visibility push(hidden)
extern "C" {

// The memory-reservation list, installed empty; the kernel fills it.
struct stub_reservation_list_header {
    uint32_t size;
    uint32_t count;
    uint64_t next;
};
static_assert(offsetof(stub_reservation_list_header, count) == 4);
static_assert(offsetof(stub_reservation_list_header, next) == 8);
static_assert(sizeof(stub_reservation_list_header) == 16);

// Options taken before those of the load options; empty in this build.
constexpr char STUB_BUILTIN_CMDLINE[] = "";

// The initial RAM disk must lie below the kernel destination, rounded down
// to 4 MiB, plus this much.
constexpr uint32_t STUB_INITRD_HARD_LIMIT_SPAN = 0x20000000;
constexpr uint32_t STUB_INITRD_HARD_LIMIT_ALIGN = 4u << 20;
// Where it should lie if it can.
constexpr uint32_t STUB_INITRD_SOFT_LIMIT = 0xffffffff;

// The hard limit for a kernel at image_address, capped at the top of the
// 32-bit address space (a kernel at or above 0xE0000000 would wrap it).
constexpr uint32_t stub_initrd_hard_limit(uint32_t image_address)
{
    uint64_t limit = uint64_t{image_address & ~(STUB_INITRD_HARD_LIMIT_ALIGN - 1)} + STUB_INITRD_HARD_LIMIT_SPAN;
    return limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit);
}

// The PE entry point; returns only on failure.
[[gnu::visibility("default")]] EFI_STATUS stub_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table);
EFI_STATUS stub_fetch_command_line(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, char **command_line_out);
// Returns only on failure.
EFI_STATUS stub_run_boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                  uint32_t image_address, char *command_line);
// Sets stub_opt_novamap when the firmware's runtime properties say that
// SetVirtualAddressMap is not supported; never clears it.
void stub_apply_rt_properties(void);
// Installs the empty memory-reservation list; problems print and pass.
void stub_install_reservation_list(void);

}  // extern "C"
#pragma GCC visibility pop

#endif
