// MMU enables: build the flat section table, then turn the MMU, the caches and
// the write buffer on.
//   in:  r4 = kernel destination (caches-off flag clear), lr = return
//   changes r0-r3, r6, r9-r12, flags; keeps r4, r5, r7, r8, sp
// CP15 barriers (ISB, DSB) are the c7 operations, so this file assembles for
// ARMv4; the ARMv7 routine alone issues them.
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_enable, "ax", %progbits

// boot_mmu_v4_enable: ARMv4, ARMv5 and (as its tail) ARMv6.
        .balign 4
        .global boot_mmu_v4_enable
        .type   boot_mmu_v4_enable, %function
boot_mmu_v4_enable:
        mov     r12, lr
        mov     r6, #SECTION_RAM_V4
        bl      boot_build_section_table        @ r3 = T
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mcr     p15, 0, r0, c8, c7, 0           @ invalidate I and D TLBs
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #(SCTLR_P | SCTLR_D)
        bl      boot_mmu_enable_common
        mov     r0, #0
        mcr     p15, 0, r0, c8, c7, 0           @ invalidate I and D TLBs
        mov     pc, r12
        .size   boot_mmu_v4_enable, . - boot_mmu_v4_enable

// boot_mmu_v6_enable: alignment checks off, unaligned access on, then as v4.
        .global boot_mmu_v6_enable
        .type   boot_mmu_v6_enable, %function
boot_mmu_v6_enable:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #SCTLR_A
        orr     r0, r0, #SCTLR_U
        mcr     p15, 0, r0, c1, c0, 0
        b       boot_mmu_v4_enable
        .size   boot_mmu_v6_enable, . - boot_mmu_v6_enable

// boot_mmu_fa526_enable: caches invalidated before the MMU goes on.
        .global boot_mmu_fa526_enable
        .type   boot_mmu_fa526_enable, %function
boot_mmu_fa526_enable:
        mov     r12, lr
        mov     r6, #SECTION_RAM_V4
        bl      boot_build_section_table        @ r3 = T
        mov     r0, #0
        mcr     p15, 0, r0, c7, c7, 0           @ invalidate I and D caches
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mcr     p15, 0, r0, c8, c7, 0           @ invalidate I and D TLBs
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #SCTLR_I
        bl      boot_mmu_enable_common
        mov     r0, #0
        mcr     p15, 0, r0, c8, c7, 0           @ invalidate I and D TLBs
        mov     pc, r12
        .size   boot_mmu_fa526_enable, . - boot_mmu_fa526_enable

// boot_mmu_v7_enable: ARMv7 (and ARMv6 with CPUID registers). Without the
// virtual memory system architecture only the caches are switched on.
        .global boot_mmu_v7_enable
        .type   boot_mmu_v7_enable, %function
boot_mmu_v7_enable:
        mov     r12, lr
        mov     r1, #0
        mrc     p15, 0, r0, c1, c0, 0
        tst     r0, #SCTLR_CP15BEN
        orreq   r0, r0, #SCTLR_CP15BEN
        mcreq   p15, 0, r0, c1, c0, 0
        mcreq   p15, 0, r1, c7, c5, 4           @ ISB
        mrc     p15, 0, r9, c0, c1, 4           @ ID_MMFR0
        ands    r9, r9, #0xf                    @ VMSA support: nonzero
        movne   r6, #SECTION_RAM_V7
        blne    boot_build_section_table        @ r3 = T
        mov     r1, #0
        mcr     p15, 0, r1, c7, c10, 4          @ DSB
        cmp     r9, #0
        mcrne   p15, 0, r1, c8, c7, 0           @ TLBIALL
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #(SCTLR_TRE | SCTLR_A)
        orr     r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
        orr     r0, r0, #(SCTLR_I | SCTLR_RR)
        orr     r0, r0, #SCTLR_U
        cmp     r9, #0
        beq     1f
        orr     r0, r0, #SCTLR_M
        mrc     p15, 0, r2, c2, c0, 2           @ TTBCR
        bic     r2, r2, #(TTBCR_CLEAR_V7 & 0xff000000)
        bic     r2, r2, #(TTBCR_CLEAR_V7 & 0xff)  @ short descriptors, TTBR0 only
        mcr     p15, 0, r3, c2, c0, 0           @ TTBR0 = T
        mvn     r10, #2                         @ DACR_V7: domain 0 client
        mcr     p15, 0, r10, c3, c0, 0          @ DACR
        mcr     p15, 0, r2, c2, c0, 2           @ TTBCR
1:      mcr     p15, 0, r1, c7, c5, 4           @ ISB
        mcr     p15, 0, r0, c1, c0, 0           @ SCTLR
        mrc     p15, 0, r0, c1, c0, 0
        mcr     p15, 0, r1, c7, c5, 4           @ ISB
        mov     pc, r12
        .size   boot_mmu_v7_enable, . - boot_mmu_v7_enable

// boot_mmu_enable_common: TTBR0, DACR, then SCTLR with M, C and W.
//   in:  r0 = SCTLR value, r3 = T; changes r0, r1
// The SCTLR write, its read-back and the return share one 32-byte block; the
// return depends on the value read (shifted out to zero), so it takes effect
// only after the read has completed.
        .global boot_mmu_enable_common
        .type   boot_mmu_enable_common, %function
boot_mmu_enable_common:
        orr     r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
        mcr     p15, 0, r3, c2, c0, 0           @ TTBR0 = T
        mvn     r1, #0
        mcr     p15, 0, r1, c3, c0, 0           @ DACR: all domains manager
        b       1f
        .balign 32
1:      mcr     p15, 0, r0, c1, c0, 0           @ SCTLR
        mrc     p15, 0, r0, c1, c0, 0
        sub     pc, lr, r0, lsr #32
        .size   boot_mmu_enable_common, . - boot_mmu_enable_common
