// Layout of the boot image and the constants of the boot head.
// Shared by assembly (.S) and C++: plain #defines only, no casts or suffixes.
#ifndef BOOT_BOOT_IMAGE_H
#define BOOT_BOOT_IMAGE_H

// Header words at 0x24..0x3b and the size record of the record list.
#define BOOT_IMAGE_MAGIC       0x016f2818
#define BOOT_ENDIAN_MARK       0x04030201
#define BOOT_TABLE_MARK        0x45454545
#define KLSZ                   0x5a534c4b   // 'K' 'L' 'S' 'Z'
#define BOOT_SIZE_RECORD_WORDS 6

// Memory placement.
#define BOOT_KERNEL_OFFSET     0x8000       // kernel destination above the RAM base
#define BOOT_STACK_SIZE        0x1000
#define BOOT_HEAP_SIZE         0x10000      // scratch heap, above the stack
#define BOOT_RAM_GUESS_MASK    0xf8000000   // first RAM-base guess: 128 MiB boundary
#define BOOT_RAM_BASE_ALIGN    0x200000     // RAM base found in the device tree
#define BOOT_PAGE_DIR_SIZE     0x4000       // first-level page table, just below the kernel
#define BOOT_RAM_WINDOW        0x10000000   // span mapped cacheable by the page table
#define BOOT_CACHE_HEADROOM    0x100000     // room past the image before caches may go on early
#define BOOT_RELOC_SLACK       0x900        // gap between the kernel's end and the moved image

// Program status register fields.
#define PSR_MODE_MASK          0x1f
#define PSR_MODE_USR           0x10
#define PSR_MODE_FIQ           0x11
#define PSR_MODE_SVC           0x13
#define PSR_MODE_HYP           0x1a
#define PSR_MODE_SYS           0x1f
#define PSR_F                  0x40         // FIQ masked
#define PSR_I                  0x80         // IRQ masked
#define PSR_A                  0x100        // asynchronous aborts masked

// The cache decision: caches wait while the destination lies below
// the end of the zero-initialised area plus this much.
#define BOOT_CACHE_DEFER_SPAN  (BOOT_CACHE_HEADROOM + BOOT_PAGE_DIR_SIZE - 8)
// Bit 0 of the kernel destination (r4): caches deferred, not on yet.
#define BOOT_CACHES_DEFERRED   1

// Semihosting from User mode: operation "enter supervisor mode", ARM state.
#define SEMIHOSTING_ENTER_SVC  0x17
#define SEMIHOSTING_SVC_ARM    0x123456

// HVC calls of the HYP stub: r0 = call number, r1 = argument, result in r0.
#define HYP_CALL_SET_VECTORS   0
#define HYP_CALL_RUN_AT        1
#define HYP_CALL_BAD           0x0badca11

// Fixed offsets of the file.
#define BOOT_PE_HEADER_OFFSET  0x40         // e_lfanew
#define BOOT_TEXT_START        0x1000       // start code; SizeOfHeaders and BaseOfCode
#define BOOT_FILE_ALIGN        0x200
#define BOOT_SECTION_ALIGN     0x1000
#define BOOT_ZERO_AREA_SIZE    0x418        // see boot/zero_area.S
#define BOOT_GOT_SLOTS         11           // ten of the boot head, one for libfdt's stack guard

// The UEFI road's kernel reservation: 32 MiB from base + 0x3000, kernel at
// base + 0x8000; the decompressed kernel and its zero-initialised data must fit.
#define BOOT_UEFI_RESERVE_OFFSET 0x3000
#define BOOT_UEFI_RESERVE_SIZE   0x2000000

#endif
