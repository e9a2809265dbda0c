// boot_flush_v7: ARMv7 (and ARMv6 with CPUID identification). Cleans and
// invalidates the whole data cache where the processor offers that operation,
// otherwise the lines of [r0, r11) by address to the point of coherency; then
// invalidates the instruction cache. With the caches-off flag set only
// CP15BEN, the barriers and the instruction-cache invalidate remain.
//   in:  r0 = start, r11 = end (exclusive, above start), r4 bit 0 = caches off
//   changes r0-r3, r10, r12 and the flags; keeps r4-r9, r11, sp, lr
// Addresses are unsigned: a range across 0x80000000 is cleaned whole, and the
// walk stops after the line holding end - 1, even the last line of memory.
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_routines, "ax", %progbits
        .balign 4
        .global boot_flush_v7
        .type   boot_flush_v7, %function
boot_flush_v7:
        mov     r12, #0
        mrc     p15, 0, r10, c1, c0, 0
        tst     r10, #SCTLR_CP15BEN
        orreq   r10, r10, #SCTLR_CP15BEN
        mcreq   p15, 0, r10, c1, c0, 0          @ CP15 barriers on; they stay on
        mcreq   p15, 0, r12, c7, c5, 4          @ ISB
        tst     r4, #BOOT_CACHES_DEFERRED
        bne     2f
        mrc     p15, 0, r3, c0, c1, 5           @ ID_MMFR1
        tst     r3, #0xf0000                    @ whole-cache operations of L1
        mcrne   p15, 0, r12, c7, c14, 0         @ clean+invalidate D cache
        bne     2f
        mrc     p15, 0, r3, c0, c0, 1           @ CTR
        mov     r3, r3, lsr #16
        and     r3, r3, #0xf                    @ DminLine: log2 of words
        mov     r2, #4
        mov     r2, r2, lsl r3                  @ line size in bytes
        sub     r3, r2, #1
        bic     r0, r0, r3                      @ line holding start
        sub     r1, r11, #1
        bic     r1, r1, r3                      @ line holding end - 1
1:      mcr     p15, 0, r0, c7, c14, 1          @ DCCIMVAC: clean+invalidate D line to PoC
        teq     r0, r1
        add     r0, r0, r2
        bne     1b
2:      mcr     p15, 0, r12, c7, c10, 4         @ DSB
        mcr     p15, 0, r12, c7, c5, 0          @ ICIALLU
        mcr     p15, 0, r12, c7, c10, 4         @ DSB
        mcr     p15, 0, r12, c7, c5, 4          @ ISB
        mov     pc, lr
        .size   boot_flush_v7, . - boot_flush_v7
