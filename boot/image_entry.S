// Start code placeholder: halts until the boot-loader road exists.
        .section .boot.start, "ax", %progbits
        .arm
        .global boot_image_entry
boot_image_entry:
1:      b       1b
