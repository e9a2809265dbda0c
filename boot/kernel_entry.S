// Kernel entry: r0 = 0, r1 = machine number (r7), r2 = boot data (r8), pc = r4,
// directly or through HYP mode by way of these vectors.
#include "boot/boot_image.h"

        .syntax unified
        .arm
        .section .boot.kernel_entry, "ax", %progbits

// boot_kernel_entry_vectors: HYP vectors for the last step. An HVC from SVC
// (through the HYP stub) arrives at 0x14; one from HYP mode itself, on the
// firmware road with the HYP MMU on, at 0x08.
        .balign 32
        .global boot_kernel_entry_vectors
boot_kernel_entry_vectors:
        b       .                               // 0x00 not used
        b       .                               // 0x04 undefined instruction
        b       boot_hyp_mmu_off_and_enter      // 0x08 HVC in HYP mode
        b       .                               // 0x0c prefetch abort
        b       .                               // 0x10 data abort
        b       boot_jump_to_kernel             // 0x14 HYP trap (HVC from SVC)
        b       .                               // 0x18 IRQ
        b       .                               // 0x1c FIQ

// boot_jump_to_kernel: the hand-over registers, then the kernel. In: r4, r7, r8.
        .global boot_jump_to_kernel
        .type   boot_jump_to_kernel, %function
boot_jump_to_kernel:
        mov     r0, #0
        mov     r1, r7
        mov     r2, r8
        mov     pc, r4
        .size   boot_jump_to_kernel, . - boot_jump_to_kernel

// boot_hyp_mmu_off_and_enter: HYP MMU and data cache off (HSCTLR bits 0, 2).
        .global boot_hyp_mmu_off_and_enter
        .type   boot_hyp_mmu_off_and_enter, %function
boot_hyp_mmu_off_and_enter:
        .arch   armv7-a
        mrc     p15, 4, r0, c1, c0, 0           // HSCTLR
        bic     r0, r0, #(1 << 0 | 1 << 2)
        mcr     p15, 4, r0, c1, c0, 0
        isb
        .arch   armv4
        b       boot_jump_to_kernel
        .size   boot_hyp_mmu_off_and_enter, . - boot_hyp_mmu_off_and_enter
