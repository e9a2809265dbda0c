// Test kernel entry: the first instructions record the state the kernel was
// handed (r0-r2, CPSR, SPSR, control registers, timer count) before anything
// changes it, then set up a stack behind the file and call test_kernel_main.
//
// Runs on every ARM-state processor from ARMv4 on: the ARMv6/v7-only reads
// below execute only after the ID registers say they exist.
#include "tests/kernel/test_kernel.h"

        .syntax unified
        .arch   armv7-a
        .arch_extension virt
        .arm
        .section .text.entry, "ax", %progbits
        .global test_kernel_entry
test_kernel_entry:
        b       1f                      // changes no register
        .word   TK_MAGIC
        .word   0                       // image size, filled by the build
        .word   0                       // checksum, filled by the build
        .word   TK_BSS_MIN              // zero-initialised size, filled by the build
        .word   0, 0, 0

        // r12 = base, r11 = entry record (first bytes behind the file).
1:      adr     r12, test_kernel_entry
        ldr     r11, [r12, #TK_HDR_IMAGE_SIZE]
        add     r11, r12, r11
        stmia   r11, {r0, r1, r2}
        mrs     r0, cpsr
        str     r0, [r11, #TK_ENT_CPSR]
        str     r12, [r11, #TK_ENT_BASE]
        and     r1, r0, #TK_MODE_MASK
        mov     r3, #0                  // flags
        cmp     r1, #TK_MODE_USR
        cmpne   r1, #TK_MODE_SYS
        mrsne   r2, spsr                // User and System mode have no SPSR
        strne   r2, [r11, #TK_ENT_SPSR]
        orrne   r3, r3, #TK_FLAG_SPSR

        // User mode cannot read CP15 or make semihosting calls: ask the
        // debugger for supervisor mode, as a boot loader's debugger offers.
        cmp     r1, #TK_MODE_USR
        bne     2f
        mov     r0, #0x17               // enter supervisor mode
        svc     0x123456
        orr     r3, r3, #TK_FLAG_ESCAPED

2:      mrc     p15, 0, r0, c0, c0, 0   // MIDR
        str     r0, [r11, #TK_ENT_MIDR]
        and     r0, r0, #0x000f0000     // architecture 0xf: CPUID registers exist
        cmp     r0, #0x000f0000
        bne     3f
        mrc     p15, 0, r0, c0, c1, 1   // ID_PFR1
        tst     r0, #0x000f0000         // generic timer
        beq     3f
        mrrc    p15, 1, r0, r2, c14     // CNTVCT
        str     r0, [r11, #TK_ENT_COUNT_LO]
        str     r2, [r11, #TK_ENT_COUNT_HI]
        mrc     p15, 0, r0, c14, c0, 0  // CNTFRQ
        str     r0, [r11, #TK_ENT_CNTFRQ]
        orr     r3, r3, #TK_FLAG_TIMER

3:      mrc     p15, 0, r0, c1, c0, 0   // SCTLR
        str     r0, [r11, #TK_ENT_SCTLR]
        cmp     r1, #TK_MODE_HYP
        bne     4f
        mrc     p15, 4, r0, c1, c0, 0   // HSCTLR
        str     r0, [r11, #TK_ENT_HSCTLR]
        mrc     p15, 4, r0, c12, c0, 0  // HVBAR
        str     r0, [r11, #TK_ENT_HVBAR]
        orr     r3, r3, #TK_FLAG_HYP

4:      str     r3, [r11, #TK_ENT_FLAGS]
        add     sp, r11, #TK_STACK_TOP
        mov     r0, r11
        bl      test_kernel_main
5:      b       5b
