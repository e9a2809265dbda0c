// Cleans that act on whole caches. While the caches-off flag (r4 bit 0) is
// set they issue nothing, except the ARMv6 clean, which still invalidates the
// instruction cache and drains.
//   in:  r4 bit 0 = caches off (the range in r0, r11 is not used)
//   changes r0-r3 and the flags; keeps r4-r12, sp, lr
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_routines, "ax", %progbits
        .balign 4

// boot_flush_v3: ARM740T, a write-through unified cache.
        .global boot_flush_v3
        .type   boot_flush_v3, %function
boot_flush_v3:
        tst     r4, #BOOT_CACHES_DEFERRED
        movne   pc, lr
        mov     r0, #0
        mcr     p15, 0, r0, c7, c0, 0           @ invalidate the cache
        mov     pc, lr
        .size   boot_flush_v3, . - boot_flush_v3

// boot_flush_mpu_v4: ARM940T and ARM946E-S: clean+invalidate every D-cache
// entry by index, segments 7..0, indices 63..0 each.
        .global boot_flush_mpu_v4
        .type   boot_flush_mpu_v4, %function
boot_flush_mpu_v4:
        tst     r4, #BOOT_CACHES_DEFERRED
        movne   pc, lr
        mov     r1, #(7 << 5)                   @ segment
1:      mov     r0, #(63 << 26)                 @ index
2:      orr     r2, r1, r0
        mcr     p15, 0, r2, c7, c14, 2          @ clean+invalidate D entry by index
        subs    r0, r0, #(1 << 26)
        bhs     2b
        subs    r1, r1, #(1 << 5)
        bhs     1b
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mov     pc, lr
        .size   boot_flush_mpu_v4, . - boot_flush_mpu_v4

// boot_flush_fa526: Faraday FA526.
        .global boot_flush_fa526
        .type   boot_flush_fa526, %function
boot_flush_fa526:
        tst     r4, #BOOT_CACHES_DEFERRED
        movne   pc, lr
        mov     r0, #0
        mcr     p15, 0, r0, c7, c14, 0          @ clean+invalidate D cache
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mov     pc, lr
        .size   boot_flush_fa526, . - boot_flush_fa526

// boot_flush_v6: ARMv6 without CPUID identification.
        .global boot_flush_v6
        .type   boot_flush_v6, %function
boot_flush_v6:
        mov     r0, #0
        tst     r4, #BOOT_CACHES_DEFERRED
        mcreq   p15, 0, r0, c7, c14, 0          @ clean+invalidate D cache
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mcreq   p15, 0, r0, c7, c15, 0          @ clean+invalidate unified cache
        mcr     p15, 0, r0, c7, c10, 4          @ DSB
        mov     pc, lr
        .size   boot_flush_v6, . - boot_flush_v6

// boot_flush_v5tej: ARMv5TEJ: test, clean and invalidate until the D cache
// reports itself clean (Z set).
        .global boot_flush_v5tej
        .type   boot_flush_v5tej, %function
boot_flush_v5tej:
        tst     r4, #BOOT_CACHES_DEFERRED
        movne   pc, lr
1:      mrc     p15, 0, APSR_nzcv, c7, c14, 3   @ test, clean and invalidate D cache
        bne     1b
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mov     pc, lr
        .size   boot_flush_v5tej, . - boot_flush_v5tej
