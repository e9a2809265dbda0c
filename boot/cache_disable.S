// Disables: MMU or protection unit, data cache and write buffer off. SCTLR
// bit 12 is never touched: the instruction cache stays as it was.
//   changes r0 and the flags; keeps r1-r12, sp, lr
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_routines, "ax", %progbits
        .balign 4

// boot_mmu_v4_disable: ARMv4, ARMv5, ARMv6 and FA526.
        .global boot_mmu_v4_disable
        .type   boot_mmu_v4_disable, %function
boot_mmu_v4_disable:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c7, 0           @ invalidate I and D caches
        mcr     p15, 0, r0, c8, c7, 0           @ invalidate I and D TLBs
        mov     pc, lr
        .size   boot_mmu_v4_disable, . - boot_mmu_v4_disable

// boot_mmu_v7_disable: ARMv7.
        .global boot_mmu_v7_disable
        .type   boot_mmu_v7_disable, %function
boot_mmu_v7_disable:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #(SCTLR_M | SCTLR_C)
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c8, c7, 0           @ TLBIALL
        mcr     p15, 0, r0, c7, c5, 6           @ BPIALL
        mcr     p15, 0, r0, c7, c10, 4          @ DSB
        mcr     p15, 0, r0, c7, c5, 4           @ ISB
        mov     pc, lr
        .size   boot_mmu_v7_disable, . - boot_mmu_v7_disable

// boot_mpu_v4_disable: ARM940T and ARM946E-S.
        .global boot_mpu_v4_disable
        .type   boot_mpu_v4_disable, %function
boot_mpu_v4_disable:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mcr     p15, 0, r0, c7, c6, 0           @ invalidate D cache
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mov     pc, lr
        .size   boot_mpu_v4_disable, . - boot_mpu_v4_disable

// boot_mpu_v3_disable: ARM740T.
        .global boot_mpu_v3_disable
        .type   boot_mpu_v3_disable, %function
boot_mpu_v3_disable:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c0, 0           @ invalidate the cache
        mov     pc, lr
        .size   boot_mpu_v3_disable, . - boot_mpu_v3_disable
