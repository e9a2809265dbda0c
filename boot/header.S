// The first 0x1000 bytes of the image: the executable prologue with the boot
// header words, the PE header and section table, and their padding. Every byte
// is written by the image builder (tools/), which knows the final layout; the
// link only reserves the space so that .text starts at 0x1000.
        .section .boot.header, "a", %progbits
        .global boot_image_header
boot_image_header:
        .space  0x1000
