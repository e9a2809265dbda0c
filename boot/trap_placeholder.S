// Placeholder until the boot head's halting routines exist.
        .section .boot.hyp, "ax", %progbits
        .arm
        .weak   boot_trap_divide_by_zero
boot_trap_divide_by_zero:
1:      b       1b
