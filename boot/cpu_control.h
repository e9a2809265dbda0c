// Constants of the processor table and the cache, MMU and protection-unit
// routines. Shared by their assembly sources (and the host tests): #defines only.
#ifndef BOOT_CPU_CONTROL_H
#define BOOT_CPU_CONTROL_H

#include "boot/boot_image.h"   // BOOT_CACHES_DEFERRED, the caches-off flag in r4

// One row of boot_cpu_table: id, mask, then one instruction per slot. The
// entries put the byte offset of their slot into r3.
#define BOOT_CPU_ROW_SIZE      20
#define BOOT_CPU_ROWS          19
#define BOOT_CPU_SLOT_ENABLE   8
#define BOOT_CPU_SLOT_DISABLE  12
#define BOOT_CPU_SLOT_CLEAN    16

// SCTLR bits.
#define SCTLR_M                0x1          // MMU or protection unit
#define SCTLR_A                0x2          // alignment fault checking
#define SCTLR_C                0x4          // data (or unified) cache
#define SCTLR_W                0x8          // write buffer
#define SCTLR_P                0x10         // 32-bit exception handling (v4/v5)
#define SCTLR_D                0x20         // 32-bit data addressing (v4/v5)
#define SCTLR_CP15BEN          0x20         // CP15 barrier operations (v7)
#define SCTLR_I                0x1000       // instruction cache
#define SCTLR_RR               0x4000       // round-robin replacement
#define SCTLR_U                0x400000     // unaligned access support (v6)
#define SCTLR_TRE              0x10000000   // TEX remap (v7)
#define HSCTLR_TE              0x40000000   // HYP exceptions taken in Thumb state

// First-level section descriptors of the flat table.
#define SECTION_SHIFT          20
#define SECTION_SIZE           0x100000
#define SECTION_COUNT          4096
#define SECTION_AP_FULL        0xc00        // AP = 0b11, domain 0
#define SECTION_UNCACHED       0xc12        // full access, section, bit 4
#define SECTION_RAM_V4         0x1e         // section, B, C, bit 4
#define SECTION_RAM_V7         0x0e         // section, B, C; executable
#define BOOT_RAM_WINDOW_SECTIONS 256        // BOOT_RAM_WINDOW / SECTION_SIZE

// Domain access control values.
#define DACR_ALL_MANAGER       0xffffffff
#define DACR_V7                0xfffffffd   // domain 0 client, 1..15 manager

// TTBCR bits cleared by the ARMv7 enable: EAE, PD0 and N.
#define TTBCR_CLEAR_V7         0x80000017

// Protection-unit region 7 over the whole 4 GiB.
#define MPU_REGION_ALL         0x3f         // base 0, size 2^32, enabled
#define MPU_REGION7_BIT        0x80         // cacheable and bufferable bits
#define MPU_REGION7_AP_FULL    0xc000       // access permission field of region 7

// Enable bits for the protection-unit processors.
#define SCTLR_MPU_V4_ON        0x102d
#define SCTLR_MPU_V3_ON        0xd

#endif
