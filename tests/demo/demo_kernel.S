// The demo payload: the smallest kernel that shows a boot worked. Entered
// under the hand-over contract (r0 = 0, r1 = machine number, r2 = device
// tree), it prints a greeting and its registers through semihosting and ends
// QEMU with exit status 0 (1 when r0 was not 0). ARMv4, position independent.
        .arm
        .section .text, "ax", %progbits
        .global _start
_start:
        mov     r4, r0
        mov     r5, r1
        mov     r6, r2
        adr     r1, greeting
        bl      write0
        adr     r8, values
        mov     r0, r4
        bl      write_hex               // r0
        mov     r0, r5
        bl      write_hex               // r1
        mov     r0, r6
        bl      write_hex               // r2
        adr     r1, newline
        bl      write0
        adr     r1, exit_block
        cmp     r4, #0
        movne   r0, #1
        strne   r0, [r1, #4]
        mov     r0, #0x20               // SYS_EXIT_EXTENDED
        svc     0x123456
1:      b       1b

// write0: prints the NUL-terminated text at r1. Changes r0, r10.
// (A debugger that takes the SVC as an exception in SVC mode overwrites lr.)
write0:
        mov     r10, lr
        mov     r0, #0x04               // SYS_WRITE0
        svc     0x123456
        mov     pc, r10

// write_hex: prints " rN=" (the next label from r8) and r0 as eight hex digits.
// Changes r0-r3, r8-r10, lr. Uses no stack: the contract gives none.
write_hex:
        mov     r9, lr
        mov     r2, r0
        mov     r1, r8
        add     r8, r8, #8
        bl      write0
        adr     r1, digits
        mov     r3, #28
2:      mov     r0, r2, lsr r3
        and     r0, r0, #15
        cmp     r0, #10
        addlo   r0, r0, #'0'
        addhs   r0, r0, #'a' - 10
        strb    r0, [r1]
        mov     r0, #0x03               // SYS_WRITEC: r1 points at the character
        svc     0x123456
        subs    r3, r3, #4
        bpl     2b
        mov     pc, r9

greeting:  .asciz "Kelvo demo kernel booted:"
newline:   .asciz "\n"
values:    .asciz " r0=0x\0"
           .asciz " r1=0x\0"
           .asciz " r2=0x\0"
        .balign 4
exit_block:
        .word   0x20026                 // ADP_Stopped_ApplicationExit
        .word   0                       // exit status
digits: .word   0
