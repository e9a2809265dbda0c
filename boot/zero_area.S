// The boot head's zero-initialised area, at E, in this order. Cleared by the
// relocation step on both roads; the stack follows it, then the scratch heap.
#include "boot/boot_image.h"

        .section .boot.zero_area, "aw", %nobits
        .balign 4
        .global boot_heap_end, boot_heap_start, boot_output_base, boot_machine_id
        .global boot_crc32_table, boot_alloc_count, boot_alloc_next
boot_heap_end:      .space 4
boot_heap_start:    .space 4
boot_output_base:   .space 4
boot_machine_id:    .space 4
boot_crc32_table:   .space 256 * 4
boot_alloc_count:   .space 4
boot_alloc_next:    .space 4
        .if . - boot_heap_end != BOOT_ZERO_AREA_SIZE
        .error "zero-initialised area has the wrong size"
        .endif
