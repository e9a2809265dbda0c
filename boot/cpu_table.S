// boot_cpu_table: one row per processor class, searched in order by
// boot_cpu_dispatch; the first row whose (id ^ MIDR) & mask is zero wins.
// Each row: id, mask, and the enable, disable and clean slots, each one
// instruction executed in place (a return, or a branch to a routine whose own
// return goes back to the entry's caller).
#include "boot/cpu_control.h"

        .syntax unified
        .arm

        .macro  cpu_row id, mask, enable, disable, clean
        .word   \id, \mask
        .ifc    \enable, ret
        mov     pc, lr
        .else
        b       \enable
        .endif
        .ifc    \disable, ret
        mov     pc, lr
        .else
        b       \disable
        .endif
        .ifc    \clean, ret
        mov     pc, lr
        .else
        b       \clean
        .endif
        .endm

        .section .boot.cpu_table, "ax", %progbits
        .balign 4
        .global boot_cpu_table
        .type   boot_cpu_table, %object
boot_cpu_table:
        @ ARM, part numbers 0x000-0x0ff: no cache control
        cpu_row 0x41000000, 0xff00f000, ret, ret, ret
        @ ARM, variant 0, architecture below 8, parts 0x700-0x71f
        cpu_row 0x41007000, 0xfff8fe00, ret, ret, ret
        @ ARM720T
        cpu_row 0x41807200, 0xffffff00, boot_mmu_v4_enable, boot_mmu_v4_disable, ret
        @ ARM740T
        cpu_row 0x41007400, 0xff00ff00, boot_mpu_v3_enable, boot_mpu_v3_disable, boot_flush_v3
        @ ARM940T, ARM946E-S
        cpu_row 0x41009400, 0xff00ff00, boot_mpu_v4_enable, boot_mpu_v4_disable, boot_flush_mpu_v4
        @ ARM926EJ-S
        cpu_row 0x41069260, 0xff0ffff0, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v5tej
        @ any implementer, parts 0x700-0x7ff
        cpu_row 0x00007000, 0x0000f000, ret, ret, ret
        @ DEC SA-110
        cpu_row 0x4401a100, 0xffffffe0, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v4
        @ Intel SA-1100
        cpu_row 0x6901b110, 0xfffffff0, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v4
        @ Marvell 0x560569xx
        cpu_row 0x56056900, 0xffffff00, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v4
        @ Marvell 0x56158xxx
        cpu_row 0x56158000, 0xfffff000, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v5tej
        @ Marvell, architecture 5
        cpu_row 0x56050000, 0xff0f0000, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v5tej
        @ Faraday FA526
        cpu_row 0x66015261, 0xff01fff1, boot_mmu_fa526_enable, boot_mmu_v4_disable, boot_flush_fa526
        @ architecture 2: ARMv4T
        cpu_row 0x00020000, 0x000f0000, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v4
        @ architecture 5: ARMv5TE
        cpu_row 0x00050000, 0x000f0000, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v4
        @ architecture 6: ARMv5TEJ
        cpu_row 0x00060000, 0x000f0000, boot_mmu_v4_enable, boot_mmu_v4_disable, boot_flush_v5tej
        @ architecture 7 (ARMv6), parts 0xb00-0xbff
        cpu_row 0x0007b000, 0x000ff000, boot_mmu_v6_enable, boot_mmu_v4_disable, boot_flush_v6
        @ architecture 0xf: identified through the CPUID registers
        cpu_row 0x000f0000, 0x000f0000, boot_mmu_v7_enable, boot_mmu_v7_disable, boot_flush_v7
        @ everything else: uncached
        cpu_row 0x00000000, 0x00000000, ret, ret, ret
        .if     . - boot_cpu_table != BOOT_CPU_ROWS * BOOT_CPU_ROW_SIZE
        .error  "boot_cpu_table has the wrong size"
        .endif
        .size   boot_cpu_table, . - boot_cpu_table
