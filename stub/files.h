// Files named on the command line ("dtb=", "initrd="), loaded back to back
// into one page allocation.
#ifndef STUB_FILES_H
#define STUB_FILES_H

#include "efi/device_path.h"
#include "efi/file.h"
#include "stub/stub.h"

constexpr uint32_t STUB_FILE_NAME_UNITS = 256;  // 255 units and a NUL
constexpr uint32_t STUB_FILE_INFO_SIZE = sizeof(EFI_FILE_INFO) + 2 * STUB_FILE_NAME_UNITS;
static_assert(STUB_FILE_INFO_SIZE == 592);

// Hidden, so that the image reaches them PC-relatively (see stub.h).
#pragma GCC visibility push(hidden)

extern "C" {

// The device-path-from-text protocol once found; kept between calls.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *stub_devpath_from_text;

// Loads every file that option (UTF-16 with its "=", option_size bytes)
// names in the image's load options; EFI_NOT_READY when none or all empty.
EFI_STATUS stub_load_option_files(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const CHAR16 *option,
                                  uint32_t option_size, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t *address_out, uint32_t *size_out);
// A place where a platform may replace the load options searched; empty here.
void stub_load_options_hook(const VOID **load_options, uint32_t *load_options_size);

}  // extern "C"

#pragma GCC visibility pop

#endif
