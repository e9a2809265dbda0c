// Page allocation below a ceiling, page release, and allocation at the first
// fitting place of the memory map.
#include <string.h>

#include "efi/memory_attributes.h"
#include "stub/memory.h"

namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;

// Descriptors are stepped by the firmware's size, which need not keep them
// aligned: read their fields byte-wise.
uint32_t read_u32(const uint8_t *at)
{
    uint32_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

uint64_t read_u64(const uint8_t *at)
{
    uint64_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// Finds the lowest start at or above max(PhysicalStart, minimum) on an
// alignment boundary at which whole_size bytes fit inside a conventional,
// not hot-pluggable descriptor and wholly below 4 GiB (the stub hands out
// 32-bit addresses, so the part of a region above 4 GiB is never used).
bool fit_in_descriptor(const uint8_t *descriptor, uint32_t pages, uint64_t whole_size,
                       uint32_t alignment, uint32_t minimum, uint64_t *start_out)
{
    if (read_u32(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, Type)) != EfiConventionalMemory)
        return false;
    if (read_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, Attribute)) & EFI_MEMORY_HOT_PLUGGABLE)
        return false;
    uint64_t region_pages = read_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages));
    if (region_pages < pages)
        return false;
    uint64_t region_start = read_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart));
    if (region_start >= FOUR_GIB)
        return false;

    uint64_t start = region_start > minimum ? region_start : minimum;
    start = ((start - 1) | (alignment - 1)) + 1;  // below 4 GiB before, so no wrap
    uint64_t end = start + whole_size;
    if (end > FOUR_GIB)
        return false;
    // Room of the descriptor; a page count this large always has room.
    uint64_t region_bytes = region_pages >= (uint64_t{1} << 40) ? UINT64_MAX : region_pages << EFI_PAGE_SHIFT;
    if (end - region_start > region_bytes)
        return false;
    *start_out = start;
    return true;
}

}  // namespace

EFI_STATUS stub_alloc_pages_max(uint32_t size, uint32_t *address_out, uint32_t max_address)
{
    uint32_t top = (max_address + 1) & ~(EFI_PAGE_SIZE - 1);
    // No whole page lies at or below a ceiling under the first page's end.
    if (top == 0 && max_address != UINT32_MAX)
        return EFI_NOT_FOUND;
    EFI_PHYSICAL_ADDRESS address = top - 1;
    EFI_STATUS status = stub_sys_table->BootServices->AllocatePages(AllocateMaxAddress, EfiLoaderData,
                                                                    stub_page_count(size), &address);
    if (status == EFI_SUCCESS)
        *address_out = static_cast<uint32_t>(address);
    return status;
}

void stub_release_pages(uint32_t size, uint32_t address)
{
    if (size == 0)
        return;
    stub_sys_table->BootServices->FreePages(address, stub_page_count(size));
}

EFI_STATUS stub_alloc_lowest_fit(uint32_t size, uint32_t alignment, uint32_t *address_out,
                                 uint32_t minimum)
{
    stub_memory_map_record *map = nullptr;
    EFI_STATUS status = stub_snapshot_memory_map(&map, 0);
    if (status != EFI_SUCCESS)
        return status;

    if (alignment < EFI_PAGE_SIZE)
        alignment = EFI_PAGE_SIZE;
    uint32_t pages = stub_page_count(size);
    uint64_t whole_size = uint64_t{pages} << EFI_PAGE_SHIFT;

    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    // The snapshot refuses descriptor sizes below the structure's, so this
    // division has a non-zero divisor.
    uint32_t count = map->map_size / map->descriptor_size;
    const uint8_t *descriptor = stub_memory_map_descriptors(map);
    status = EFI_NOT_FOUND;
    for (uint32_t i = 0; i < count; i++, descriptor += map->descriptor_size) {
        uint64_t start = 0;
        if (!fit_in_descriptor(descriptor, pages, whole_size, alignment, minimum, &start))
            continue;
        EFI_PHYSICAL_ADDRESS address = start;
        if (bs->AllocatePages(AllocateAddress, EfiLoaderData, pages, &address) == EFI_SUCCESS) {
            *address_out = static_cast<uint32_t>(start);
            status = EFI_SUCCESS;
            break;
        }
    }
    bs->FreePool(map);
    return status;
}
