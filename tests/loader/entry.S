// Test loader: QEMU starts it with -kernel at RAM base + 0x10000. It reads
// the parameter block at RAM base + 0x1000, moves itself out of the way,
// copies the staged file to its place and enters it in the requested mode
// with the requested r0-r2.
#include "tests/loader/test_loader.h"

        .syntax unified
        .arch   armv7-a
        .arch_extension virt
        .arm
        .section .text.entry, "ax", %progbits
        .global test_loader_entry
test_loader_entry:
        mov     r10, r2                 // QEMU's r2 (device tree or tag list)
        adr     r12, test_loader_entry
        sub     r11, r12, #TL_LOAD_OFFSET
        add     r11, r11, #TL_PARAMS_OFFSET
        // Move the whole loader (code, data, stacks) to the place the block
        // names, unless the block is missing: then report from here.
        ldr     r0, [r11, #TL_P_MAGIC]
        ldr     r1, =TL_MAGIC
        cmp     r0, r1
        ldreq   r3, [r11, #TL_P_RELOC]
        movne   r3, r12
        adr     r1, test_loader_entry
        ldr     r2, =test_loader_end    // linked at 0: the size
        add     r2, r1, r2
        cmp     r3, r1
        beq     2f
1:      ldmia   r1!, {r4-r7}
        stmia   r3!, {r4-r7}
        cmp     r1, r2
        blo     1b
        ldr     r2, =test_loader_end
        sub     r3, r3, r2              // running base of the copy
        add     pc, r3, #(2f - test_loader_entry)
2:      adr     r0, test_loader_entry
        ldr     r1, =loader_stack_top
        add     sp, r0, r1
        mov     r0, r11                 // parameter block
        mov     r1, r10                 // QEMU's r2
        mov     r2, r12                 // where QEMU put the loader
        bl      test_loader_main
3:      b       3b
        .ltorg

// loader_enter(psr, entry, regs[3]): enters `entry` with CPSR = psr and
// r0-r2 = regs; from HYP mode through an exception return. Never returns.
        .global loader_enter
loader_enter:
        mov     r12, r1
        mov     r11, r0
        ldmia   r2, {r0, r1, r2}
        mrs     r3, cpsr
        and     r3, r3, #0x1f
        cmp     r3, #TL_MODE_HYP
        beq     1f
        msr     spsr_cxsf, r11
        mov     lr, r12
        movs    pc, lr
1:      and     r3, r11, #0x1f
        cmp     r3, #TL_MODE_HYP
        beq     2f
        msr     spsr_cxsf, r11         // SPSR_hyp
        msr     elr_hyp, r12
        eret
2:      msr     cpsr_c, r11             // stay in HYP: only the masks change
        bx      r12

// Reads the generic timer's virtual count: r0 = low, r1 = high word.
        .global loader_read_count
loader_read_count:
        mrrc    p15, 1, r0, r1, c14
        mov     pc, lr

        .global loader_read_midr
loader_read_midr:
        mrc     p15, 0, r0, c0, c0, 0
        mov     pc, lr

        .global loader_read_id_pfr1
loader_read_id_pfr1:
        mrc     p15, 0, r0, c0, c1, 1
        mov     pc, lr

        .global loader_read_cpsr
loader_read_cpsr:
        mrs     r0, cpsr
        mov     pc, lr

// loader_install_vectors(use_vbar): points the exception vectors at
// loader_vectors, through VBAR on ARMv7 or by writing branches at 0.
        .global loader_install_vectors
loader_install_vectors:
        adr     r1, loader_vectors
        cmp     r0, #0
        beq     1f
        mcr     p15, 0, r1, c12, c0, 0  // VBAR
        isb
        mov     pc, lr
1:      mov     r2, #0                  // "ldr pc, [pc, #24]" at 0..0x1c,
        ldr     r3, =0xe59ff018         // then the eight handler addresses
2:      str     r3, [r2], #4
        cmp     r2, #32
        blo     2b
        adr     r3, loader_vectors
        mov     r2, #0
3:      add     r12, r3, r2
        str     r12, [r2, #32]
        add     r2, r2, #4
        cmp     r2, #32
        blo     3b
        mov     pc, lr

        .balign 32
loader_vectors:
        b       trap_reset
        b       trap_undef
        b       stand_in_debugger
        b       trap_pabort
        b       trap_dabort
        b       trap_unused
        b       trap_irq
        b       trap_fiq

trap_reset:  mov r0, #0
             b  trap
trap_undef:  mov r0, #1
             b  trap
trap_svc:    mov r0, #2
             b  trap
trap_pabort: mov r0, #3
             b  trap
trap_dabort: mov r0, #4
             b  trap
trap_unused: mov r0, #5
             b  trap
trap_irq:    mov r0, #6
             b  trap
trap_fiq:    mov r0, #7
trap:   mov     r1, lr
        mrs     r2, spsr
        adr     r3, test_loader_entry
        ldr     sp, =trap_stack_top
        add     sp, sp, r3
        bl      test_loader_trap
4:      b       4b

// Stand-in for the debugger call 0x17 (enter supervisor mode) made from User
// mode with SVC 0x123456: returns after the SVC in SVC mode with IRQ and FIQ
// masked and sp_svc = sp_usr, r0 = 0, every other register kept. Any other
// SVC is a trap.
stand_in_debugger:
        str     r1, svc_save
        str     r2, svc_save + 4
        ldr     r1, [lr, #-4]
        bic     r1, r1, #0xff000000
        ldr     r2, =0x123456
        cmp     r1, r2
        cmpeq   r0, #0x17
        mrseq   r1, spsr
        andeq   r1, r1, #0x1f
        cmpeq   r1, #TL_MODE_USR
        ldrne   r1, svc_save
        ldrne   r2, svc_save + 4
        bne     trap_svc
        adr     r1, svc_save + 8
        stmia   r1, {sp}^               // the User stack pointer
        nop
        ldr     sp, svc_save + 8
        str     lr, svc_save + 12
        mov     r0, #0x04               // SYS_WRITE0
        adr     r1, debugger_line
        svc     0x123456
        ldr     lr, svc_save + 12
        ldr     r1, svc_save
        ldr     r2, svc_save + 4
        msr     cpsr_c, #0xd3           // SVC, IRQ and FIQ masked
        mov     r0, #0
        mov     pc, lr
        .ltorg
svc_save:
        .word   0, 0, 0, 0
debugger_line:
        .asciz  "debugger_enter_svc=done\n"
        .balign 4
