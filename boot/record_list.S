// boot_record_list: records of little-endian words [count][tag][values...],
// ended by a zero count. Read only by boot loaders. Words 2 and 3 of the size
// record depend on the payload and the kernel: the image builder fills them.
#include "boot/boot_image.h"

        .section .boot.record_list, "a", %progbits
        .balign 4
        .global boot_record_list, boot_size_record
boot_record_list:
boot_size_record:
        .word   BOOT_SIZE_RECORD_WORDS
        .word   KLSZ
        .word   0                       // offset of the decompressed-length word
        .word   0                       // the kernel's zero-initialised size
        .word   BOOT_KERNEL_OFFSET
        .word   BOOT_HEAP_SIZE
        .word   0                       // end of the list
