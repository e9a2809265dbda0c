// Bare-metal harness for the cache entries, loaded at address 0 of a QEMU
// machine whose RAM starts at 0 (-M none). It calls the entries in the order
// the boot head does, checks the registers each one must keep, checks that
// data written with caches on is in memory after the disable, and reports
// through semihosting: exit status 0 on success, otherwise a failure code.
// The kernel destination comes from harness_dest, which the test driver sets
// in a copy of the binary.
#include "boot/cpu_control.h"

        .syntax unified
        .arm

        .equ    SYS_WRITE0, 0x04
        .equ    SYS_EXIT_EXTENDED, 0x20
        .equ    ADP_STOPPED_APPLICATION_EXIT, 0x20026
        .equ    PATTERN_BYTES, 0x10000

        .equ    FAIL_KEEP_CLEAN_OFF, 2   // clean with the flag set lost a kept register
        .equ    FAIL_KEEP_ENABLE, 3
        .equ    FAIL_KEEP_CLEAN, 4
        .equ    FAIL_KEEP_DISABLE, 5
        .equ    FAIL_SCTLR, 6            // MMU/MPU or D-cache still on after the disable
        .equ    FAIL_DATA, 7             // data written with caches on did not survive
        .equ    FAIL_EXCEPTION, 8        // + vector number

        .macro  semihost
        svc     0x123456
        .endm

        // Sentinels in every register the entry under test must keep.
        .macro  set_sentinels
        ldr     r5, =0x55555555
        ldr     r6, =0x66666666
        ldr     r7, =0x77777777
        ldr     r8, =0x88888888
        ldr     r10, =0xaaaaaaaa
        ldr     r11, =0xbbbbbbbb
        ldr     sp, =0x5b5b5b50
        .endm

        .macro  check reg, value, code
        ldr     r0, =\value
        cmp     \reg, r0
        movne   r0, #\code
        bne     harness_fail
        .endm

        .macro  check_common code
        check   r5, 0x55555555, \code
        check   r7, 0x77777777, \code
        check   r8, 0x88888888, \code
        check   sp, 0x5b5b5b50, \code
        .endm

        .section .harness.vectors, "ax", %progbits
        .global harness_start
harness_start:
        b       harness_main
        mov     r0, #(FAIL_EXCEPTION + 1)        @ undefined instruction
        b       harness_fail
        mov     r0, #(FAIL_EXCEPTION + 2)        @ SVC
        b       harness_fail
        mov     r0, #(FAIL_EXCEPTION + 3)        @ prefetch abort
        b       harness_fail
        mov     r0, #(FAIL_EXCEPTION + 4)        @ data abort
        b       harness_fail
        .global harness_dest
harness_dest:
        .word   0x00208000                       @ replaces the unused vector
        mov     r0, #(FAIL_EXCEPTION + 6)        @ IRQ
        b       harness_fail
        mov     r0, #(FAIL_EXCEPTION + 7)        @ FIQ
        b       harness_fail

        @ (same section: harness_dest is read PC-relatively)
harness_main:
        ldr     r4, harness_dest
        orr     r4, r4, #BOOT_CACHES_DEFERRED

        @ A clean before the caches are on (the flag set).
        set_sentinels
        mov     r0, r4
        add     r1, r4, #PATTERN_BYTES
        bl      boot_cache_clean_range
        .global harness_clean_off_done
harness_clean_off_done:
        check   lr, harness_clean_off_done, FAIL_KEEP_CLEAN_OFF
        check   r6, 0x66666666, FAIL_KEEP_CLEAN_OFF
        check_common FAIL_KEEP_CLEAN_OFF

        bic     r4, r4, #BOOT_CACHES_DEFERRED
        set_sentinels
        bl      boot_cache_enable
        .global harness_enabled
harness_enabled:
        check_common FAIL_KEEP_ENABLE
        ldr     r0, harness_dest
        cmp     r4, r0
        movne   r0, #FAIL_KEEP_ENABLE
        bne     harness_fail

        @ The two by-line examples of the ARMv7 clean; whole-cache cleans
        @ ignore the range.
        ldr     r0, =0x40000004
        ldr     r1, =0x40000041
        bl      boot_cache_clean_range
        .global harness_line_example_1
harness_line_example_1:
        ldr     r0, =0x7fffffc0
        ldr     r1, =0x80000040
        bl      boot_cache_clean_range
        .global harness_line_example_2
harness_line_example_2:

        @ Write a pattern over the kernel destination with caches on.
        mov     r0, r4
        add     r1, r4, #PATTERN_BYTES
        ldr     r2, =0x9e3779b9
1:      eor     r3, r2, r0
        str     r3, [r0], #4
        cmp     r0, r1
        blo     1b

        set_sentinels
        mov     r0, r4
        add     r1, r4, #PATTERN_BYTES
        bl      boot_cache_clean_range
        .global harness_cleaned
harness_cleaned:
        check   lr, harness_cleaned, FAIL_KEEP_CLEAN
        check   r6, 0x66666666, FAIL_KEEP_CLEAN
        check_common FAIL_KEEP_CLEAN

        set_sentinels
        bl      boot_cache_disable
        .global harness_disabled
harness_disabled:
        check   lr, harness_disabled, FAIL_KEEP_DISABLE
        check   r6, 0x66666666, FAIL_KEEP_DISABLE
        check   r10, 0xaaaaaaaa, FAIL_KEEP_DISABLE
        check   r11, 0xbbbbbbbb, FAIL_KEEP_DISABLE
        check_common FAIL_KEEP_DISABLE

        mrc     p15, 0, r0, c1, c0, 0
        tst     r0, #(SCTLR_M | SCTLR_C)
        movne   r0, #FAIL_SCTLR
        bne     harness_fail

        mov     r0, r4
        add     r1, r4, #PATTERN_BYTES
        ldr     r2, =0x9e3779b9
2:      ldr     r3, [r0]
        eor     r3, r3, r2
        cmp     r3, r0
        movne   r0, #FAIL_DATA
        bne     harness_fail
        add     r0, r0, #4
        cmp     r0, r1
        blo     2b

        adr     r1, harness_ok_text
        mov     r0, #SYS_WRITE0
        semihost
        mov     r0, #0

        @ r0 = exit status
        .global harness_fail
harness_fail:
        adr     r1, harness_exit_block
        str     r0, [r1, #4]
        ldr     r0, =ADP_STOPPED_APPLICATION_EXIT
        str     r0, [r1]
        mov     r0, #SYS_EXIT_EXTENDED
        semihost
3:      b       3b

        .ltorg
harness_ok_text:
        .asciz  "cpu harness: ok\n"
        .balign 4
harness_exit_block:
        .word   0, 0
