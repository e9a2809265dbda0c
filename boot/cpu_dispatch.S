// boot_cpu_dispatch: runs the slot of the first row of boot_cpu_table that
// matches this processor's main ID register.
//   in:  r3 = byte offset of the slot within the row (BOOT_CPU_SLOT_*),
//        plus the inputs of the entry that set r3 (r0, r4, r11 are not touched)
//   out: r9 = MIDR, for the routine the slot starts
//   changes r1, r2, r9, r12 and the flags; the slot's routine returns to the
//   entry's caller through lr.
// ARMv4-clean: every processor of the table runs it.
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_dispatch, "ax", %progbits
        .balign 4
        .global boot_cpu_dispatch
        .type   boot_cpu_dispatch, %function
boot_cpu_dispatch:
        mrc     p15, 0, r9, c0, c0, 0           @ MIDR
        ldr     r12, 3f
2:      add     r12, pc, r12                    @ running address of the table
1:      ldmia   r12, {r1, r2}                   @ id, mask
        eor     r1, r1, r9
        tst     r1, r2
        addne   r12, r12, #BOOT_CPU_ROW_SIZE
        bne     1b                              @ the last row matches everything
        add     pc, r12, r3                     @ execute the slot in place
3:      .word   boot_cpu_table - (2b + 8)
        .size   boot_cpu_dispatch, . - boot_cpu_dispatch
