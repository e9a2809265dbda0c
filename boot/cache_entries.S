// The three cache entries of the boot head. Each selects its slot of the
// matching processor-table row and continues in boot_cpu_dispatch; the routine
// there returns to the caller. None uses the stack.
#include "boot/cpu_control.h"

        .syntax unified
        .arm

// boot_cache_enable: caches on, and the MMU (with the section table
// BOOT_PAGE_DIR_SIZE below r4) or the protection unit.
//   in:  r4 = kernel destination, caches-off flag clear
//   changes r0-r3, r6, r9-r12, lr, flags; keeps r4, r5, r7, r8, sp
// Lies before the span of dispatcher, table, disables and cleans.
        .section .boot.cpu_enable, "ax", %progbits
        .balign 4
        .global boot_cache_enable
        .type   boot_cache_enable, %function
boot_cache_enable:
        mov     r3, #BOOT_CPU_SLOT_ENABLE
        b       boot_cpu_dispatch
        .size   boot_cache_enable, . - boot_cache_enable

        .section .boot.cpu_routines, "ax", %progbits
        .balign 4

// boot_cache_disable: MMU or protection unit off, data cache and write buffer
// off, caches and TLBs invalidated. Writes nothing back.
//   changes r0-r3, r9, r12, flags; keeps r4-r8, r10, r11, sp, lr
        .global boot_cache_disable
        .type   boot_cache_disable, %function
boot_cache_disable:
        mov     r3, #BOOT_CPU_SLOT_DISABLE
        b       boot_cpu_dispatch
        .size   boot_cache_disable, . - boot_cache_disable

// boot_cache_clean_range: write [r0, r1) back from the data cache (or the
// whole data cache), invalidate it there and invalidate the instruction cache.
//   in:  r0 = start, r1 = end (exclusive, above start), r4 bit 0 = caches off
//   out: r11 = end (the dispatcher needs r1)
//   changes r0-r3, r9-r12, flags; keeps r4-r8, sp, lr
        .global boot_cache_clean_range
        .type   boot_cache_clean_range, %function
boot_cache_clean_range:
        mov     r11, r1
        mov     r3, #BOOT_CPU_SLOT_CLEAN
        b       boot_cpu_dispatch
        .size   boot_cache_clean_range, . - boot_cache_clean_range
