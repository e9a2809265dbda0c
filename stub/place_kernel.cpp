// The kernel's place: 34 MiB at the lowest fitting place, cut down to a
// 32 MiB reservation from a 2 MiB-aligned base + 0x3000.
#include "stub/memory.h"

EFI_STATUS stub_place_kernel(uint32_t *image_address_out, uint32_t *image_size_out,
                             uint32_t *reserve_address_out, uint32_t *reserve_size_out)
{
    uint32_t alloc = 0;
    EFI_STATUS status = stub_alloc_lowest_fit(STUB_KERNEL_ALLOC_SIZE, EFI_PAGE_SIZE, &alloc, 0);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    // The base may lie up to 0x3000 below the allocation: the reservation
    // starts 0x3000 above it and so still begins inside the allocation.
    uint32_t offset = alloc & (STUB_KERNEL_BASE_ALIGN - 1);
    uint32_t base = alloc - offset;
    if (offset > STUB_KERNEL_RESERVE_OFFSET) {
        base += STUB_KERNEL_BASE_ALIGN;
        stub_log(STUB_LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", alloc, base);
    }

    uint32_t reserve_address = base + STUB_KERNEL_RESERVE_OFFSET;
    *reserve_address_out = reserve_address;
    *reserve_size_out = STUB_KERNEL_RESERVE_SIZE;

    // Give back the head below the reservation and the tail above it.
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    if (reserve_address > alloc)
        bs->FreePages(alloc, (reserve_address - alloc) >> EFI_PAGE_SHIFT);
    uint32_t tail = reserve_address + STUB_KERNEL_RESERVE_SIZE;
    bs->FreePages(tail, (alloc + STUB_KERNEL_ALLOC_SIZE - tail) >> EFI_PAGE_SHIFT);

    *image_address_out = base + BOOT_KERNEL_OFFSET;
    *image_size_out = 0;
    stub_log(STUB_LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", base + BOOT_KERNEL_OFFSET,
             reserve_address);
    return EFI_SUCCESS;
}
