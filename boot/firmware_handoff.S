// boot_firmware_handoff: the EFI stub's way into the boot head, after boot
// services are gone. Called like a function, never returns; its caller's stack
// is abandoned.
//   r0 = kernel destination (bit 0 clear), r1 = device tree, r2 = tree size.
// Settles the processor state the firmware left (HYP or SVC, MMU on or off;
// System mode continues in SVC with the same masks),
// then joins the boot-loader road at boot_apply_relocation with
//   r4 = destination (bit 0 set where the MMU is off: caches deferred),
//   r7 = all ones, r8 = device tree, sp = running T, SPSR = the mode marker.
// Only ARMv7 reaches this code (the stub runs only there).
#include "boot/boot_image.h"
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .arch   armv7-a
        .arch_extension virt
        .section .boot.firmware_handoff, "ax", %progbits
        .global boot_firmware_handoff
        .type   boot_firmware_handoff, %function
boot_firmware_handoff:
        mov     r4, r0                          // 1. r5 survives the cleans and
        mov     r8, r1                          //    boot_hyp_prepare
        mov     r5, r2

        ldr     r0, .Lspan_start                // 2. clean the code that runs with
.Lspan_start_pc:                                //    caches and MMU switching, from
        add     r0, pc, r0                      //    the dispatcher to this entry
        ldr     r1, .Lspan_end
.Lspan_end_pc:
        add     r1, pc, r1
        bl      boot_cache_clean_range

        mrs     r0, cpsr                        //    System mode has no SPSR: go on
        and     r1, r0, #PSR_MODE_MASK          //    in SVC mode, masks unchanged
        cmp     r1, #PSR_MODE_SYS
        biceq   r0, r0, #PSR_MODE_MASK
        orreq   r0, r0, #PSR_MODE_SVC
        msreq   cpsr_c, r0

        msr     spsr_cxsf, r0                   // 3. SPSR = CPSR

        and     r1, r0, #PSR_MODE_MASK          // 4. HYP mode
        cmp     r1, #PSR_MODE_HYP
        bne     3f
        mrc     p15, 4, r1, c1, c0, 0           //    HSCTLR
        tst     r1, #SCTLR_M
        beq     1f
        bic     r1, r1, #HSCTLR_TE              //    HYP MMU on: exceptions in ARM
        mcr     p15, 4, r1, c1, c0, 0           //    state, taken at the kernel-entry
        ldr     r1, .Lentry_vectors             //    vectors (HVBAR)
.Lentry_vectors_pc:
        add     r1, pc, r1
        mcr     p15, 4, r1, c12, c0, 0
        isb
        b       4f
1:      mov     r6, r4                          //    HYP MMU off: install the stub
        bl      boot_hyp_prepare                //    (changes r4, r7) and drop to
        mrs     r0, cpsr                        //    SVC with I, F and A masked
        bic     r0, r0, #PSR_MODE_MASK
        orr     r0, r0, #(PSR_MODE_SVC | PSR_I | PSR_F)
        orr     r0, r0, #PSR_A
        msr     spsr_cxsf, r0                   //    SPSR_hyp (the current mode's)
        adr     r1, 2f
        msr     elr_hyp, r1
        eret
2:      mov     r0, #PSR_MODE_HYP               //    SPSR_svc marks HYP entry
        msr     spsr_cxsf, r0
        orr     r4, r6, #BOOT_CACHES_DEFERRED
        b       4f

3:      mrc     p15, 0, r1, c1, c0, 0           // 5. SCTLR: MMU off means the
        tst     r1, #SCTLR_M                    //    head builds its own table
        orreq   r4, r4, #BOOT_CACHES_DEFERRED   //    after relocation

4:      mov     r0, r8                          // 6. the whole device tree; left
        add     r1, r8, r5                      //    alone while caches are off
        bl      boot_cache_clean_range

        ldr     r0, .Lstack_top                 // 7. sp = T
.Lstack_top_pc:
        add     sp, pc, r0
        mvn     r7, #0                          // 8. machine number: all ones
        b       boot_apply_relocation           // 9.

        // PC-relative literals: target minus the pc value read at the add.
.Lspan_start:
        .word   boot_cpu_span_start - (.Lspan_start_pc + 8)
.Lspan_end:
        .word   boot_cpu_span_end - (.Lspan_end_pc + 8)
.Lentry_vectors:
        .word   boot_kernel_entry_vectors - (.Lentry_vectors_pc + 8)
.Lstack_top:
        .word   boot_stack_top - (.Lstack_top_pc + 8)
        .size   boot_firmware_handoff, . - boot_firmware_handoff
