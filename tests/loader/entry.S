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
// From SVC it leaves through Abort mode, so that SPSR_svc holds the entry
// CPSR with its flags, Q, GE and A bits flipped: only a head that saves the
// whole CPSR there shows the kernel the entry value.
        .global loader_enter
loader_enter:
        mov     r12, r1
        mov     r11, r0
        ldmia   r2, {r0, r1, r2}
        mrs     r3, cpsr
        and     r3, r3, #0x1f
        cmp     r3, #TL_MODE_HYP
        beq     1f
        eor     r3, r11, #0xf8000000
        eor     r3, r3, #0x000f0000
        eor     r3, r3, #0x100
        msr     spsr_cxsf, r3           // SPSR_svc: not the entry CPSR
        msr     cpsr_c, #0xd7           // Abort mode, IRQ and FIQ masked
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

// loader_pl1_mmu_on(table, ram_base, ram_size): PL1 translation on with a
// flat map of 1 MiB sections (short descriptors), caches on. ARMv7.
        .global loader_pl1_mmu_on
loader_pl1_mmu_on:
        push    {r4-r6, lr}
        add     r2, r1, r2              // RAM end
        ldr     r5, =0xc0e              // section, C, B, full access
        ldr     r6, =0xc12              // section, XN, full access, strongly ordered
        mov     r3, #0
1:      cmp     r3, r1
        cmphs   r2, r3
        orrhi   r4, r3, r5
        orrls   r4, r3, r6
        str     r4, [r0, r3, lsr #18]
        adds    r3, r3, #0x100000
        bne     1b
        mov     r3, #0
        mcr     p15, 0, r3, c2, c0, 2   // TTBCR: short descriptors, TTBR0 only
        mcr     p15, 0, r0, c2, c0, 0   // TTBR0
        mvn     r3, #0
        mcr     p15, 0, r3, c3, c0, 0   // DACR: every domain manager
        mov     r3, #0
        mcr     p15, 0, r3, c8, c7, 0   // TLBIALL
        dsb
        isb
        mrc     p15, 0, r3, c1, c0, 0
        ldr     r4, =0x1005             // M, C, I
        orr     r3, r3, r4
        mcr     p15, 0, r3, c1, c0, 0
        isb
        pop     {r4-r6, pc}

// loader_hyp_mmu_on(table, ram_base, ram_size): HYP translation on with a
// flat map of 1 GiB blocks (long descriptors), the blocks that hold RAM
// normal write-back memory, the others device memory; caches on.
        .global loader_hyp_mmu_on
loader_hyp_mmu_on:
        push    {r4-r6, lr}
        add     r2, r1, r2
        sub     r2, r2, #1              // last RAM byte
        mov     r3, #0                  // block index
1:      mov     r4, r3, lsl #30
        ldr     r5, =0x00000741         // block, AttrIndx 0, AP 01, inner shareable, AF
        cmp     r4, r2
        bhi     2f
        add     r6, r4, #0x40000000
        sub     r6, r6, #1
        cmp     r6, r1
        bhs     3f
2:      ldr     r5, =0x00000445         // block, AttrIndx 1 (device), AP 01, AF
3:      orr     r4, r4, r5
        mov     r5, #0
        add     r6, r0, r3, lsl #3
        strd    r4, r5, [r6]
        add     r3, r3, #1
        cmp     r3, #4
        blo     1b
        ldr     r3, =0x000000ff         // HMAIR0: attr0 normal write-back, attr1 device
        mcr     p15, 4, r3, c10, c2, 0
        ldr     r3, =0x80803500         // HTCR: T0SZ 0, write-back walks, inner shareable
        mcr     p15, 4, r3, c2, c0, 2
        mov     r3, #0
        mcrr    p15, 4, r0, r3, c2      // HTTBR
        mcr     p15, 4, r3, c8, c7, 0   // TLBIALLH
        dsb
        isb
        mrc     p15, 4, r3, c1, c0, 0
        ldr     r4, =0x1005             // M, C, I
        orr     r3, r3, r4
        mcr     p15, 4, r3, c1, c0, 0
        isb
        pop     {r4-r6, pc}
        .ltorg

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
