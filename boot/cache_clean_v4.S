// boot_flush_v4: ARMv4 and ARMv5 without clean operations. Reading twice the
// data cache's size of other memory through it makes it write back its dirty
// lines; then both caches are invalidated and the write buffer drained.
//   in:  r4 bit 0 = caches off, r9 = MIDR (from the dispatcher)
//   changes r0-r3, r10 and the flags; keeps r4-r9, r11, r12, sp, lr
// The memory read starts at this routine's address rounded down to 64 bytes
// and spans 64 KiB without a CTR; with one it spans up to 192 KiB (the largest
// size field, 0x400 << 7, times 1.5 with the M bit).
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_routines, "ax", %progbits
        .balign 4
        .global boot_flush_v4
        .type   boot_flush_v4, %function
boot_flush_v4:
        tst     r4, #BOOT_CACHES_DEFERRED
        movne   pc, lr
        mrc     p15, 0, r3, c0, c0, 1           @ CTR, or MIDR where there is none
        teq     r3, r9
        moveq   r1, #0x10000                    @ no CTR: read 64 KiB ...
        moveq   r2, #32                         @ ... in 32-byte steps
        beq     1f
        mov     r10, r3, lsr #18
        and     r10, r10, #7                    @ D-cache size field
        mov     r1, #0x400
        mov     r1, r1, lsl r10                 @ half the D-cache size ...
        tst     r3, #0x4000
        addne   r1, r1, r1, lsr #1              @ ... times 1.5 with the M bit
        mov     r10, r3, lsr #12
        and     r10, r10, #3
        mov     r2, #8
        mov     r2, r2, lsl r10                 @ D-cache line length
1:      adr     r0, boot_flush_v4
        bic     r0, r0, #63
2:      ldr     r3, [r0], r2
        subs    r1, r1, r2
        bhi     2b
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mcr     p15, 0, r0, c7, c6, 0           @ invalidate D cache
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mov     pc, lr
        .size   boot_flush_v4, . - boot_flush_v4
