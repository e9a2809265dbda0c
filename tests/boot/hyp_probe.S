// HYP stub probe: entered by QEMU in HYP mode (virt, virtualization=on). It
// dirties the HYP configuration (and the GIC's HYP registers where ID_PFR1
// reports its system registers), runs boot_hyp_prepare, drops to SVC and makes
// the stub's HVC calls, printing "name=0x........" lines over semihosting for
// tests/boot/hyp_probe.py to check; then it ends QEMU.
#include "boot/boot_image.h"

        .syntax unified
        .arm
        .arch   armv7-a
        .arch_extension virt

        // report: prints "name=0x<reg>". Changes r0-r3, r8, r9.
        .macro  report name, reg
        mov     r0, \reg
        adr     r1, 9f
        bl      print_value
        b       10f
9:      .asciz  "\name"
        .balign 4
10:
        .endm

        .section .text.start, "ax", %progbits
        .global _start
_start:
        ldr     sp, =probe_stack_top
        // Dirty values that boot_hyp_prepare must clear or replace.
        ldr     r0, =0x00000fff                 // HDCR: traps above HPMN = 0x1f
        mcr     p15, 4, r0, c1, c1, 1
        mrc     p15, 4, r0, c1, c1, 1
        report  "hdcr_before", r0
        mov     r0, #0x8000                     // HSTR: trap CP15 c15
        mcr     p15, 4, r0, c1, c1, 3
        mov     r0, #0xc00                      // HCPTR: trap CP10/CP11
        mcr     p15, 4, r0, c1, c1, 2
        mov     r0, #(1 << 12)                  // HSCTLR: I-cache on
        mcr     p15, 4, r0, c1, c0, 0
        ldr     r0, =0x12345678                 // VPIDR, VMPIDR: not the real IDs
        mcr     p15, 4, r0, c0, c0, 0
        mcr     p15, 4, r0, c0, c0, 5
        mrc     p15, 0, r0, c1, c0, 0           // SCTLR: CP15BEN off, WXN on
        bic     r0, r0, #(1 << 5)
        orr     r0, r0, #(1 << 19)
        mcr     p15, 0, r0, c1, c0, 0
        isb
        // With GIC system registers: the HYP enables off, ICH_HCR on.
        mrc     p15, 0, r0, c0, c1, 1           // ID_PFR1
        report  "id_pfr1", r0
        mrc     p15, 0, r0, c0, c1, 1
        tst     r0, #0xf0000000
        beq     5f
        mrc     p15, 4, r0, c12, c9, 5          // ICC_HSRE: Enable off (QEMU
        bic     r0, r0, #(1 << 3)               // keeps it on: its effect is
        mcr     p15, 4, r0, c12, c9, 5          // pinned by a cpu probe)
        mov     r0, #1                          // ICH_HCR: En
        mcr     p15, 4, r0, c12, c11, 0
        isb
        mrc     p15, 4, r0, c12, c9, 5
        report  "icc_hsre_before", r0
        mrc     p15, 4, r0, c12, c11, 0
        report  "ich_hcr_before", r0
5:
        bl      boot_hyp_prepare
        mrc     p15, 4, r0, c12, c0, 0
        report  "hvbar", r0
        adr     r0, boot_hyp_trap_table_addr
        ldr     r0, [r0]
        report  "trap_table", r0
        mrc     p15, 4, r0, c1, c1, 0
        report  "hcr", r0
        mrc     p15, 4, r0, c1, c1, 2
        report  "hcptr", r0
        mrc     p15, 4, r0, c1, c1, 3
        report  "hstr", r0
        mrc     p15, 4, r0, c1, c0, 0
        report  "hsctlr", r0
        mrc     p15, 4, r0, c1, c1, 1
        report  "hdcr", r0
        mrc     p15, 0, r0, c1, c0, 0
        report  "sctlr", r0
        mrc     p15, 4, r0, c0, c0, 0
        report  "vpidr", r0
        mrc     p15, 0, r0, c0, c0, 0
        report  "midr", r0
        mrc     p15, 4, r0, c0, c0, 5
        report  "vmpidr", r0
        mrc     p15, 0, r0, c0, c0, 5
        report  "mpidr", r0
        mrc     p15, 0, r0, c0, c1, 1
        tst     r0, #0xf0000000
        beq     6f
        mrc     p15, 4, r0, c12, c9, 5
        report  "icc_hsre", r0
        mrc     p15, 4, r0, c12, c11, 0
        report  "ich_hcr", r0
6:
        // What the trap registers read when written with 0 (reserved bits).
        mrc     p15, 4, r4, c1, c1, 2
        mov     r0, #0
        mcr     p15, 4, r0, c1, c1, 2
        mrc     p15, 4, r0, c1, c1, 2
        report  "hcptr_zero", r0
        mcr     p15, 4, r4, c1, c1, 2

        // Down to SVC with IRQ, FIQ and A masked.
        mrs     r0, cpsr
        bic     r0, r0, #PSR_MODE_MASK
        orr     r0, r0, #(PSR_MODE_SVC | PSR_I | PSR_F)
        orr     r0, r0, #PSR_A
        msr     spsr_cxsf, r0
        adr     r0, 1f
        msr     elr_hyp, r0
        eret
1:      ldr     sp, =probe_stack_top
        mrs     r0, cpsr
        report  "svc_cpsr", r0

        // In SVC mode boot_hyp_prepare returns at once (a HYP register access
        // would be undefined here) and keeps r7.
        ldr     r7, =0x5555cccc
        bl      boot_hyp_prepare
        report  "svc_r7", r7

        // An unknown call number.
        mov     r0, #2
        mov     r1, #0
        hvc     #0
        report  "bad_call", r0
        bl      read_hvbar
        report  "hvbar_after_bad", r2

        // Set the vector base to a second table, then read it back.
        adr     r0, second_table
        report  "second_table", r0
        adr     r0, second_table
        bl      boot_hyp_point_vectors
        report  "set_result", r0
        bl      read_hvbar
        report  "hvbar_after_set", r2
        mrs     r0, cpsr
        report  "cpsr_after_calls", r0

        mov     r0, #0x18                       // SYS_EXIT, ADP_Stopped_ApplicationExit
        ldr     r1, =0x20026
        svc     0x123456
2:      b       2b

// read_hvbar: r2 = HVBAR, read in HYP mode through HYP_CALL_RUN_AT.
read_hvbar:
        mov     r5, lr
        adr     r0, hyp_read_hvbar
        bl      boot_hyp_run_at
        mov     pc, r5
hyp_read_hvbar:
        mrc     p15, 4, r2, c12, c0, 0
        eret

boot_hyp_trap_table_addr:
        .word   boot_hyp_trap_table

// A HYP vector table of the probe's own that still serves the stub's calls.
        .balign 32
second_table:
        b       .
        b       .
        b       .
        b       .
        b       .
        b       boot_hyp_call_handler
        b       .
        b       .

// print_value: prints "<name at r1>=0x<r0>\n". Changes r0-r3, r6, r8, r9.
print_value:
        mov     r9, lr
        mov     r8, r0
        mov     r0, #0x04                       // SYS_WRITE0
        svc     0x123456
        adr     r1, hex_prefix
        mov     r0, #0x04
        svc     0x123456
        ldr     r1, =hex_buffer
        mov     r3, #28
3:      mov     r2, r8, lsr r3
        and     r2, r2, #15
        cmp     r2, #10
        addlo   r2, r2, #'0'
        addhs   r2, r2, #('a' - 10)
        strb    r2, [r1], #1
        subs    r3, r3, #4
        bpl     3b
        mov     r2, #'\n'
        strb    r2, [r1], #1
        mov     r2, #0
        strb    r2, [r1]
        ldr     r1, =hex_buffer
        mov     r0, #0x04
        svc     0x123456
        mov     pc, r9
hex_prefix:
        .asciz  "=0x"
        .balign 4
        .ltorg

        .bss
hex_buffer:
        .space  16
        .balign 8
        .space  1024
probe_stack_top:
