// The HYP stub: a neutral HYP configuration and a trap table whose only live
// entry serves two HVC calls (r0 = call number, r1 = argument, result in r0):
//   HYP_CALL_SET_VECTORS: HVBAR = r1, r0 = 0, back to the caller;
//   HYP_CALL_RUN_AT:      continue at r1 in HYP mode;
//   anything else:        r0 = HYP_CALL_BAD, back to the caller.
// No stack; runs at any address. Only the HYP-mode paths use ARMv7 instructions.
#include "boot/boot_image.h"

        .syntax unified
        .arm
        .section .boot.hyp, "ax", %progbits

// boot_hyp_prepare: installs the stub when called in HYP mode; returns at once
// otherwise. Changes r4 (and may change r7); stays in the mode it was called in.
        .global boot_hyp_prepare
        .type   boot_hyp_prepare, %function
boot_hyp_prepare:
        mrs     r4, cpsr                        // 1. HYP mode only
        and     r4, r4, #PSR_MODE_MASK
        cmp     r4, #PSR_MODE_HYP
        movne   pc, lr
        .arch   armv7-a
        adr     r4, boot_hyp_trap_table         // 2. HVBAR
        mcr     p15, 4, r4, c12, c0, 0
        mov     r4, #0                          // 3.
        mcr     p15, 4, r4, c1, c1, 0           //    HCR
        mcr     p15, 4, r4, c1, c1, 2           //    HCPTR
        mcr     p15, 4, r4, c1, c1, 3           //    HSTR
        mcr     p15, 4, r4, c1, c0, 0           //    HSCTLR
        mrc     p15, 4, r4, c1, c1, 1           // 4. HDCR: keep HPMN only
        and     r4, r4, #0x1f
        mcr     p15, 4, r4, c1, c1, 1
        mrc     p15, 0, r4, c1, c0, 0           // 5. SCTLR: CP15BEN on;
        orr     r4, r4, #(1 << 5)               //    ITD, SED, WXN, UWXN off
        bic     r4, r4, #(1 << 7 | 1 << 8)
        bic     r4, r4, #(1 << 19 | 1 << 20)
        mcr     p15, 0, r4, c1, c0, 0
        mrc     p15, 0, r4, c0, c0, 0           // 6. VPIDR = MIDR
        mcr     p15, 4, r4, c0, c0, 0
        mrc     p15, 0, r4, c0, c0, 5           //    VMPIDR = MPIDR
        mcr     p15, 4, r4, c0, c0, 5
        mrc     p15, 0, r4, c0, c1, 1           // 7. ID_PFR1: GIC system registers?
        tst     r4, #0xf0000000
        moveq   pc, lr
        mrc     p15, 4, r4, c12, c9, 5          // 8. ICC_HSRE: SRE and Enable
        orr     r4, r4, #(1 << 0 | 1 << 3)
        mcr     p15, 4, r4, c12, c9, 5
        isb
        mrc     p15, 4, r4, c12, c9, 5
        tst     r4, #1
        moveq   pc, lr
        mov     r4, #0                          // 9. ICH_HCR
        mcr     p15, 4, r4, c12, c11, 0
        mov     pc, lr
        .size   boot_hyp_prepare, . - boot_hyp_prepare

// boot_hyp_trap_table: HYP vectors; everything but the HYP trap stops here.
        .balign 32
        .global boot_hyp_trap_table
boot_hyp_trap_table:
        b       .                               // 0x00
        b       .                               // 0x04 undefined instruction
        b       .                               // 0x08 HVC in HYP mode
        b       .                               // 0x0c prefetch abort
        b       .                               // 0x10 data abort
        b       boot_hyp_call_handler           // 0x14 HYP trap (HVC from SVC)
        b       .                               // 0x18 IRQ
        b       .                               // 0x1c FIQ

// boot_hyp_call_handler: HYP mode, ELR_hyp/SPSR_hyp hold the caller's state.
// The syndrome is not looked at: with HCR, HCPTR and HSTR zero only HVC comes here.
        .type   boot_hyp_call_handler, %function
boot_hyp_call_handler:
        .arch_extension virt
        cmp     r0, #HYP_CALL_SET_VECTORS
        beq     1f
        cmp     r0, #HYP_CALL_RUN_AT
        bxeq    r1                              // stays in HYP mode
        ldr     r0, =HYP_CALL_BAD
        eret
1:      mcr     p15, 4, r1, c12, c0, 0          // HVBAR
        mov     r0, #0
        eret
        .ltorg
        .size   boot_hyp_call_handler, . - boot_hyp_call_handler

// boot_hyp_point_vectors: r0 = new HYP vector base. Changes r0 and r1.
// In HYP mode the HVC is taken at 0x08 of the current table instead.
        .global boot_hyp_point_vectors
        .type   boot_hyp_point_vectors, %function
boot_hyp_point_vectors:
        mov     r1, r0
        mov     r0, #HYP_CALL_SET_VECTORS
        hvc     #0
        mov     pc, lr
        .size   boot_hyp_point_vectors, . - boot_hyp_point_vectors

// boot_hyp_run_at: r0 = address to continue at in HYP mode; returns when the
// code there returns with an exception return.
        .global boot_hyp_run_at
        .type   boot_hyp_run_at, %function
boot_hyp_run_at:
        mov     r1, r0
        mov     r0, #HYP_CALL_RUN_AT
        hvc     #0
        mov     pc, lr
        .size   boot_hyp_run_at, . - boot_hyp_run_at
        .arch   armv4
