// Virtual addresses for the firmware's runtime regions, and the call that
// hands them to the runtime services.
#include <string.h>

#include "stub/exit.h"

namespace {

// Gives runtime regions consecutive virtual addresses, aligned upwards from
// STUB_RUNTIME_MAP_START, and packs copies of their descriptors into a separate array for the
// firmware. stub_set_virtual_map passes such an array on, taking it and its count from the
// context. The memory map is edited in place too, so it carries the assigned addresses or, after a
// refusal, UNMAPPED.
constexpr uint64_t UNMAPPED = ~uint64_t{0};

uint64_t read_u64(const uint8_t *at)
{
    uint64_t value;
    memcpy(&value, at, sizeof(value));
    return value;
}

void write_u64(uint8_t *at, uint64_t value)
{
    memcpy(at, &value, sizeof(value));
}

bool is_runtime(const uint8_t *descriptor)
{
    return (read_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, Attribute)) & EFI_MEMORY_RUNTIME) != 0;
}

uint64_t align_up(uint64_t value, uint64_t alignment)
{
    // Works only for a power of two: 0x1234 with 0x1000 gives 0x2000, while 0x2000 stays as it is.
    return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

void stub_assign_runtime_addresses(uint8_t *first, uint32_t map_size, uint32_t descriptor_size,
                                   uint8_t *output, uint32_t *count_out)
{
    *count_out = 0;
    uint64_t next = STUB_RUNTIME_MAP_START;
    for (uint32_t offset = 0; offset < map_size; offset += descriptor_size) {
        uint8_t *descriptor = first + offset;
        if (!is_runtime(descriptor))
            continue;
        uint64_t physical = read_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart));
        // With novamap this identity address stands, nothing is copied out and the count stays 0.
        write_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), physical);
        if (stub_opt_novamap)
            continue;

        uint64_t pages = read_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages));
        uint64_t base = physical & ~(STUB_RUNTIME_ALIGN_SMALL - 1);
        // The span counts from the rounded-down base: at an alignment of 0x10000, two pages at
        // 0x12000 give base 0x10000 and span 0x4000.
        uint64_t span = physical + (pages << EFI_PAGE_SHIFT) - base;
        bool large = (physical & (STUB_RUNTIME_ALIGN_LARGE - 1)) == 0 && span >= STUB_RUNTIME_ALIGN_LARGE;
        next = align_up(next, large ? STUB_RUNTIME_ALIGN_LARGE : STUB_RUNTIME_ALIGN_SMALL);
        // Adding the offset below the small alignment back keeps virtual and physical addresses
        // congruent, 0x2000 in that example.
        write_u64(descriptor + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart),
                  next + (physical & (STUB_RUNTIME_ALIGN_SMALL - 1)));
        next += span;

        // Copied only now so that the copy includes the new VirtualStart; output needs a slot for
        // each runtime region.
        memcpy(output + *count_out * descriptor_size, descriptor, descriptor_size);
        ++*count_out;
    }
}

void stub_set_virtual_map(const stub_exit_context *context, uint32_t descriptor_version)
{
    // The copies were laid out with the final map's descriptor size, which
    // may differ from the one reported when the buffer was reserved.
    uint32_t descriptor_size = context->memory_map->descriptor_size;
    EFI_STATUS status = stub_sys_table->RuntimeServices->SetVirtualAddressMap(
        context->virtual_map_count * descriptor_size, descriptor_size, descriptor_version,
        reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(context->virtual_map));
    if (status == EFI_SUCCESS)
        return;
    // Refused: the kernel must not use the addresses it was told.
    stub_memory_map_record *map = context->memory_map;
    uint8_t *first = stub_memory_map_descriptors(map);
    for (uint32_t offset = 0; offset < map->map_size; offset += map->descriptor_size) {
        if (is_runtime(first + offset))
            write_u64(first + offset + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), UNMAPPED);
    }
}
