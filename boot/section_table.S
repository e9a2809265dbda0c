// boot_build_section_table: the flat first-level table of 4096 1 MiB sections
// at T = (r4 - BOOT_PAGE_DIR_SIZE) with bits 13:0 cleared.
//   in:  r4 = kernel destination, r6 = RAM flags F (SECTION_RAM_V4 or _V7)
//   out: r3 = T
//   changes r0-r3, r6, r10, r11, flags
// Sections in the RAM window [W', W' + BOOT_RAM_WINDOW) get S | 0xc00 | F,
// where W = T rounded down to 256 KiB and W' = W rounded up to 1 MiB; the
// window is clamped to the end of the address space (it is empty when W'
// itself would be 4 GiB). Every other section gets S | 0xc12. Then the section
// holding this code and the next one are made cacheable; when this code lies
// in the last section there is no next one, and nothing is written past the
// table's 16 KiB.
#include "boot/boot_image.h"
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_enable, "ax", %progbits
        .balign 4
        .global boot_build_section_table
        .type   boot_build_section_table, %function
boot_build_section_table:
        sub     r3, r4, #BOOT_PAGE_DIR_SIZE
        mov     r3, r3, lsr #14
        mov     r3, r3, lsl #14                 @ T
        mov     r2, r3, lsr #SECTION_SHIFT      @ section index of W' ...
        tst     r3, #0x000c0000                 @ W = T & ~0x3ffff is a 1 MiB multiple
        addne   r2, r2, #1                      @ unless bits 19:18 are set: 0..4096
        orr     r6, r6, #SECTION_AP_FULL        @ cacheable RAM descriptor bits
        mov     r10, #SECTION_AP_FULL
        orr     r10, r10, #(SECTION_UNCACHED - SECTION_AP_FULL)
        mov     r11, r3
        mov     r1, #0                          @ S
1:      rsb     r0, r2, r1, lsr #SECTION_SHIFT  @ i - index of W'
        cmp     r0, #BOOT_RAM_WINDOW_SECTIONS   @ unsigned: below means in the window
        orrlo   r0, r1, r6
        orrhs   r0, r1, r10
        str     r0, [r11], #4
        adds    r1, r1, #SECTION_SIZE
        bne     1b                              @ S wraps to 0 after entry 4095

        adr     r0, boot_build_section_table
        mov     r0, r0, lsr #SECTION_SHIFT      @ c
        orr     r1, r6, r0, lsl #SECTION_SHIFT
        str     r1, [r3, r0, lsl #2]
        add     r0, r0, #1
        cmp     r0, #SECTION_COUNT
        orrlo   r1, r6, r0, lsl #SECTION_SHIFT
        strlo   r1, [r3, r0, lsl #2]
        mov     pc, lr
        .size   boot_build_section_table, . - boot_build_section_table
