// Copy of an image to a new allocation, preferably at a given address.
#include <string.h>

#include "stub/memory.h"

// Gives an image a new home: asks the firmware for the pages at preferred_address and, if that
// fails, takes the lowest fit from stub_alloc_lowest_fit, where alignment and minimum come into
// play. It then copies image_size bytes and stores the new address through image_address_inout,
// which keeps its old value on failure.
EFI_STATUS stub_move_image(uint32_t *image_address_inout, uint32_t image_size,
                           uint32_t alloc_size, uint32_t preferred_address, uint32_t alignment,
                           uint32_t minimum)
{
    if (!image_address_inout || image_size == 0 || image_size > alloc_size)
        return EFI_INVALID_PARAMETER;

    EFI_PHYSICAL_ADDRESS preferred = preferred_address;
    uint32_t target = preferred_address;
    if (stub_sys_table->BootServices->AllocatePages(AllocateAddress, EfiLoaderData,
                                                    stub_page_count(alloc_size), &preferred) != EFI_SUCCESS) {
        EFI_STATUS status = stub_alloc_lowest_fit(alloc_size, alignment, &target, minimum);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(target)),
           reinterpret_cast<const void *>(static_cast<uintptr_t>(*image_address_inout)), image_size);
    *image_address_inout = target;
    return EFI_SUCCESS;
}
