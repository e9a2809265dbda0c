// The test loader's parameter block, placed by the bench with
// -device loader,file=...,addr=RAM base + TL_PARAMS_OFFSET,force-raw=on.
// Shared by assembly and C++; tests/qemu/bench.py writes the same layout.
#ifndef TESTS_LOADER_TEST_LOADER_H
#define TESTS_LOADER_TEST_LOADER_H

#define TL_LOAD_OFFSET      0x10000      // where QEMU's -kernel puts the loader
#define TL_PARAMS_OFFSET    0x1000       // parameter block above the RAM base
#define TL_MAGIC            0x52444c4b   // "KLDR"

#define TL_P_MAGIC          0x00
#define TL_P_FLAGS          0x04
#define TL_P_PSR            0x08   // CPSR to enter with: mode, I, F, A
#define TL_P_ENTRY          0x0c   // address to enter
#define TL_P_R0             0x10
#define TL_P_R1             0x14
#define TL_P_R2             0x18
#define TL_P_COPY_SRC       0x1c   // staged file, placed by QEMU
#define TL_P_COPY_DST       0x20   // where the file is entered from
#define TL_P_COPY_SIZE      0x24   // 0: nothing to copy
#define TL_P_RELOC          0x28   // where the loader moves itself first
#define TL_P_SIZE           0x2c

// TL_P_FLAGS bits.
#define TL_FLAG_R2_FROM_QEMU 0x1   // pass on the r2 that QEMU's loader gave
#define TL_FLAG_VECTORS      0x2   // install exception vectors and the stand-in debugger
// Reserved for entering the firmware hand-off with translation on; refused
// until the loader builds page tables of its own.
#define TL_FLAG_MMU_ON       0x4

#define TL_MODE_HYP         0x1a
#define TL_MODE_USR         0x10

#endif
