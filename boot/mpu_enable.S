// Protection-unit enables: region 7 over the whole 4 GiB, cacheable,
// bufferable, full access; regions 0 to 6 are left as they are.
//   changes r0 and the flags; keeps everything else
#include "boot/cpu_control.h"

        .syntax unified
        .arm
        .section .boot.cpu_enable, "ax", %progbits
        .balign 4

// boot_mpu_v4_enable: ARM940T and ARM946E-S (separate I and D caches).
        .global boot_mpu_v4_enable
        .type   boot_mpu_v4_enable, %function
boot_mpu_v4_enable:
        mov     r0, #MPU_REGION_ALL
        mcr     p15, 0, r0, c6, c7, 0           @ data region 7
        mcr     p15, 0, r0, c6, c7, 1           @ instruction region 7
        mov     r0, #MPU_REGION7_BIT
        mcr     p15, 0, r0, c2, c0, 0           @ data cacheable bits
        mcr     p15, 0, r0, c2, c0, 1           @ instruction cacheable bits
        mcr     p15, 0, r0, c3, c0, 0           @ bufferable bits
        mov     r0, #MPU_REGION7_AP_FULL
        mcr     p15, 0, r0, c5, c0, 1           @ instruction access permissions
        mcr     p15, 0, r0, c5, c0, 0           @ data access permissions
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          @ drain write buffer
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mcr     p15, 0, r0, c7, c6, 0           @ invalidate D cache
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #(SCTLR_MPU_V4_ON & 0xff00)
        orr     r0, r0, #(SCTLR_MPU_V4_ON & 0xff)
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0           @ invalidate I cache
        mcr     p15, 0, r0, c7, c6, 0           @ invalidate D cache
        mov     pc, lr
        .size   boot_mpu_v4_enable, . - boot_mpu_v4_enable

// boot_mpu_v3_enable: ARM740T (one unified cache).
        .global boot_mpu_v3_enable
        .type   boot_mpu_v3_enable, %function
boot_mpu_v3_enable:
        mov     r0, #MPU_REGION_ALL
        mcr     p15, 0, r0, c6, c7, 0           @ region 7
        mov     r0, #MPU_REGION7_BIT
        mcr     p15, 0, r0, c2, c0, 0           @ cacheable bits
        mcr     p15, 0, r0, c3, c0, 0           @ bufferable bits
        mov     r0, #MPU_REGION7_AP_FULL
        mcr     p15, 0, r0, c5, c0, 0           @ access permissions
        mov     r0, #0
        mcr     p15, 0, r0, c7, c0, 0           @ invalidate the cache
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #SCTLR_MPU_V3_ON
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c0, 0           @ invalidate the cache
        mov     pc, lr
        .size   boot_mpu_v3_enable, . - boot_mpu_v3_enable
