// Stand-in cache entries until the processor table lands: every processor is
// treated as unknown, so the boot runs uncached.
        .syntax unified
        .arm
        .section .boot.cpu_routines, "ax", %progbits
        .global boot_cache_enable, boot_cache_disable, boot_cache_clean_range
boot_cache_enable:
boot_cache_disable:
boot_cache_clean_range:
        mov     pc, lr
