// Memory services over the boot services: memory-map snapshots, page
// allocation below a ceiling or at the lowest fitting place, page release,
// the kernel's placement and the move of an image.
#ifndef STUB_MEMORY_H
#define STUB_MEMORY_H

#include "boot/boot_image.h"
#include "stub/stub.h"

constexpr EFI_GUID STUB_MEMORY_MAP_TABLE_GUID = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

extern "C" {

// The memory-map snapshot; published as a configuration table for the kernel,
// so its layout is fixed. The descriptors follow the header.
struct stub_memory_map_record {
    uint32_t map_size;          // capacity before the read, bytes of descriptors after it
    uint32_t descriptor_size;   // distance from one descriptor to the next
    uint32_t descriptor_version;
    uint32_t map_key;
    uint32_t buffer_size;       // capacity of the descriptor area, fixed at creation
    uint32_t reserved;
};
static_assert(offsetof(stub_memory_map_record, map_size) == 0);
static_assert(offsetof(stub_memory_map_record, descriptor_size) == 4);
static_assert(offsetof(stub_memory_map_record, descriptor_version) == 8);
static_assert(offsetof(stub_memory_map_record, map_key) == 12);
static_assert(offsetof(stub_memory_map_record, buffer_size) == 16);
static_assert(sizeof(stub_memory_map_record) == 24);

inline uint8_t *stub_memory_map_descriptors(stub_memory_map_record *record)
{
    return reinterpret_cast<uint8_t *>(record) + sizeof(stub_memory_map_record);
}

// Room for descriptors that appear between the size query and the read.
constexpr uint32_t STUB_MEMMAP_SPARE_DESCRIPTORS = 32;

constexpr uint32_t STUB_KERNEL_ALLOC_SIZE = 34u << 20;
constexpr uint32_t STUB_KERNEL_BASE_ALIGN = 2u << 20;
constexpr uint32_t STUB_KERNEL_RESERVE_OFFSET = BOOT_UEFI_RESERVE_OFFSET;
constexpr uint32_t STUB_KERNEL_RESERVE_SIZE = BOOT_UEFI_RESERVE_SIZE;
static_assert(STUB_KERNEL_RESERVE_OFFSET == 0x3000 && STUB_KERNEL_RESERVE_SIZE == 32u << 20);
static_assert(BOOT_KERNEL_OFFSET == 0x8000);

// Pages that an allocation of size bytes occupies (a partial page counts whole).
constexpr uint32_t stub_page_count(uint32_t size)
{
    return (size >> EFI_PAGE_SHIFT) + ((size & (EFI_PAGE_SIZE - 1)) != 0 ? 1 : 0);
}

EFI_STATUS stub_snapshot_memory_map(stub_memory_map_record **record_out, int publish);
EFI_STATUS stub_alloc_pages_max(uint32_t size, uint32_t *address_out, uint32_t max_address);
void stub_release_pages(uint32_t size, uint32_t address);
EFI_STATUS stub_alloc_lowest_fit(uint32_t size, uint32_t alignment, uint32_t *address_out,
                                 uint32_t minimum);
EFI_STATUS stub_place_kernel(uint32_t *image_address_out, uint32_t *image_size_out,
                             uint32_t *reserve_address_out, uint32_t *reserve_size_out);
EFI_STATUS stub_move_image(uint32_t *image_address_inout, uint32_t image_size,
                           uint32_t alloc_size, uint32_t preferred_address, uint32_t alignment,
                           uint32_t minimum);

}  // extern "C"

#endif
