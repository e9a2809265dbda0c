// boot_image_entry: the boot-loader road from the branch at offset 0x20 to the
// placement test. Entered in ARM state in any mode, r1 = machine number,
// r2 = device tree or other boot data; r0 is not read.
//
// Leaves for boot_recheck_placement with
//   r4 = kernel destination (bit 0 set: caches deferred), r7 = machine number,
//   r8 = boot data, SPSR_svc = entry CPSR, SVC mode, IRQ and FIQ masked.
//
// FIQ mode banks r8-r12, so the entry CPSR and r2 are also kept in r5 and r6
// (unbanked) until the processor has left the entry mode.
#include "boot/boot_image.h"

        .syntax unified
        .arm
        .section .boot.start, "ax", %progbits
        .global boot_image_entry
        .type   boot_image_entry, %function
boot_image_entry:
        mrs     r9, cpsr                        // 1. the entry CPSR
        mov     r5, r9
        mov     r6, r2
        bl      boot_hyp_prepare                // 2. changes r4 and r7 only
        mov     r7, r1                          // 3.
        mov     r8, r2

        tst     r5, #3                          // 4. User mode: ask the debugger
        bne     1f                              //    for supervisor mode
        mov     r0, #SEMIHOSTING_ENTER_SVC
        svc     #SEMIHOSTING_SVC_ARM
1:
        mrs     r0, cpsr                        // 5. V = SVC, I and F set
        bic     r0, r0, #PSR_MODE_MASK
        orr     r0, r0, #(PSR_MODE_SVC | PSR_I | PSR_F)
        and     r1, r5, #PSR_MODE_MASK
        cmp     r1, #PSR_MODE_HYP
        bne     2f
        orr     r0, r0, #PSR_A                  //    HYP: drop to SVC with A masked too
        .arch   armv7-a
        .arch_extension virt
        msr     spsr_cxsf, r0                   //    SPSR_hyp (the current mode's SPSR)
        adr     r1, 3f
        msr     elr_hyp, r1
        eret
        .arch   armv4
2:      msr     cpsr_c, r0                      //    other modes: low byte only
3:
        mov     r9, r5                          // the entry mode's r8/r9 may be gone
        mov     r8, r6
        msr     spsr_cxsf, r9                   // 6. SPSR_svc = entry CPSR

        // The compiled code called next reads through boot_got (the device-tree
        // library's stack guard): bring it to the running place first.
        bl      boot_adjust_got

        adr     r0, .                           // 7. guess: 128 MiB boundary
        and     r0, r0, #BOOT_RAM_GUESS_MASK
        ldr     r1, .Lstack_top                 // 8. sp = T
.Lstack_top_pc:
        add     sp, pc, r1
        mov     r1, r8                          // 9. RAM base from the device tree
        bl      boot_find_ram_base
        add     r4, r0, #BOOT_KERNEL_OFFSET

        // 10. Caches wait while the page table below r4 would lie inside the
        // image or within the headroom after it: here < r4 < limit.
        ldr     r1, .Lcache_limit
.Lcache_limit_pc:
        add     r1, pc, r1
        adr     r0, .                           //    here
        cmp     r0, r4
        bhs     4f
        cmp     r4, r1
        bhs     4f
        orr     r4, r4, #BOOT_CACHES_DEFERRED
        b       boot_recheck_placement          // 11.
4:      bl      boot_cache_enable
        b       boot_recheck_placement

        // PC-relative literals: target minus the pc value read at the add.
.Lstack_top:
        .word   boot_stack_top - (.Lstack_top_pc + 8)
.Lcache_limit:
        .word   boot_zero_end + BOOT_CACHE_DEFER_SPAN - (.Lcache_limit_pc + 8)
        .size   boot_image_entry, . - boot_image_entry
