// Scratch heap: the bump allocator behind the XZ decoder's memory hooks.
// Its state lives in the zero-initialised area, reached through boot_got.
#include "boot/boot.h"

namespace {
constexpr uint32_t BLOCK_ALIGN = 8;
// Left in boot_alloc_next after a request that would pass the top of the
// address space: every later request fails until the heap is empty again.
constexpr uint32_t EXHAUSTED = 0xffffffff;
}  // namespace

void *boot_scratch_alloc(int32_t size)
{
    if (size < 0)
        return nullptr;
    uint32_t p = boot_alloc_next;
    if (p == 0)
        p = boot_heap_start;
    const uint32_t start = (p + (BLOCK_ALIGN - 1)) & ~(BLOCK_ALIGN - 1);
    const uint32_t end = start + uint32_t(size);
    if (start < p || end < start) {
        boot_alloc_next = EXHAUSTED;
        return nullptr;
    }
    // Stored before the limit test: a failed request leaves the heap full.
    boot_alloc_next = end;
    // A block may not end at the heap end: the last byte is never handed out.
    if (boot_heap_end != 0 && end >= boot_heap_end)
        return nullptr;
    ++boot_alloc_count;
    return reinterpret_cast<void *>(uintptr_t(start));
}

void boot_scratch_release(void *)
{
    if (--boot_alloc_count == 0)
        boot_alloc_next = boot_heap_start;
}
