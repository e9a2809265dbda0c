// The initial RAM disk: through LoadFile2 on a vendor media device path, or
// from the files that "initrd=" names; its place published for the kernel.
#ifndef STUB_INITRD_H
#define STUB_INITRD_H

#include "efi/load_file2.h"
#include "stub/stub.h"

constexpr EFI_GUID KELVO_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

constexpr uint32_t STUB_INITRD_DEVICE_PATH_SIZE = 24;

// Hidden, so that the image reaches them PC-relatively (see stub.h).
#pragma GCC visibility push(hidden)

extern "C" {

struct stub_initrd_table {
    uint32_t base;
    uint32_t size;
};
static_assert(offsetof(stub_initrd_table, size) == 4);
static_assert(sizeof(stub_initrd_table) == 8);

// Vendor media node with KELVO_EFI_INITRD_MEDIA_GUID, then the end node.
extern const uint8_t stub_initrd_device_path[STUB_INITRD_DEVICE_PATH_SIZE];

EFI_STATUS stub_fetch_initrd(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t soft_limit,
                             uint32_t hard_limit, stub_initrd_table **out_table);

}  // extern "C"

#pragma GCC visibility pop

#endif
