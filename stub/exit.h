// Leaving boot services: the final memory map, the callback that writes it
// into the device tree and gives runtime regions their virtual addresses,
// ExitBootServices with one retry on a stale key, and the runtime virtual map.
#ifndef STUB_EXIT_H
#define STUB_EXIT_H

#include "stub/memory.h"
#include "stub/stub.h"

#pragma GCC visibility push(hidden)

extern "C" {

constexpr uint64_t STUB_RUNTIME_MAP_START = 0x20000000;
constexpr uint64_t STUB_RUNTIME_ALIGN_LARGE = 0x200000;
constexpr uint64_t STUB_RUNTIME_ALIGN_SMALL = 0x10000;

// Handed through stub_leave_boot_services to the callback.
struct stub_exit_context {
    stub_memory_map_record *memory_map;  // the published map, set by the callback
    uint8_t *virtual_map;                // runtime map buffer; null without a virtual map
    uint32_t virtual_map_count;          // descriptors copied into virtual_map
    void *new_fdt;                       // the final device tree
    uint32_t virtual_map_size;           // bytes of the runtime map buffer
};

using stub_memory_map_callback = EFI_STATUS (*)(stub_memory_map_record *record, void *context);

// The runtime map buffer: a loader-data pool as large as the whole map is now.
EFI_STATUS stub_reserve_runtime_map_pool(uint8_t **buffer_out, uint32_t *size_out,
                                         uint32_t *descriptor_size_out,
                                         uint32_t *descriptor_version_out);

// Takes and publishes the final memory map, runs the callback on it and
// leaves boot services; EFI_SUCCESS means they are gone.
EFI_STATUS stub_leave_boot_services(EFI_HANDLE image_handle, void *context,
                                    stub_memory_map_callback callback);

// The callback: virtual addresses, then the map's place and shape into
// /chosen. Uses no firmware service.
EFI_STATUS stub_on_final_memory_map(stub_memory_map_record *record, void *context);

// Gives every runtime descriptor a virtual address packed upward from
// STUB_RUNTIME_MAP_START and copies it to output (unless the virtual map is
// off, when VirtualStart just becomes PhysicalStart).
void stub_assign_runtime_addresses(uint8_t *first, uint32_t map_size, uint32_t descriptor_size,
                                   uint8_t *output, uint32_t *count_out);

// Tells the runtime services their new addresses, in descriptors of the
// published map's size; on refusal marks every runtime region of that map
// as unmapped.
void stub_set_virtual_map(const stub_exit_context *context, uint32_t descriptor_version);

}  // extern "C"

#pragma GCC visibility pop

#endif
