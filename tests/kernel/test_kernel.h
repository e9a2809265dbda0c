// Layout of the test kernel: its header words and the entry record that the
// entry code fills before any compiled code runs. Shared by assembly and C++.
#ifndef TESTS_KERNEL_TEST_KERNEL_H
#define TESTS_KERNEL_TEST_KERNEL_H

// Header words at the start of the kernel file, filled by finish_kernel.py.
#define TK_HDR_MAGIC       0x04   // TK_MAGIC
#define TK_HDR_IMAGE_SIZE  0x08   // file length in bytes, filler included
#define TK_HDR_CHECKSUM    0x0c   // CRC-32 of the file with this word read as 0
#define TK_HDR_BSS_SIZE    0x10   // zero-initialised area after the file
#define TK_HDR_SIZE        0x20
#define TK_MAGIC           0x4e4b544b   // "KTKN"

// The kernel keeps all writable state behind its file: the entry record, its
// work area and its stack. Anything beyond TK_BSS_MIN is the area under test.
#define TK_BSS_MIN         0x2000
#define TK_STACK_TOP       TK_BSS_MIN

// Entry record at the start of the zero-initialised area.
#define TK_ENT_R0          0x00
#define TK_ENT_R1          0x04
#define TK_ENT_R2          0x08
#define TK_ENT_CPSR        0x0c
#define TK_ENT_BASE        0x10   // running address of the first instruction
#define TK_ENT_SPSR        0x14
#define TK_ENT_FLAGS       0x18
#define TK_ENT_MIDR        0x1c
#define TK_ENT_SCTLR       0x20
#define TK_ENT_HSCTLR      0x24
#define TK_ENT_HVBAR       0x28
#define TK_ENT_COUNT_LO    0x2c
#define TK_ENT_COUNT_HI    0x30
#define TK_ENT_CNTFRQ      0x34
#define TK_ENT_SIZE        0x38

// TK_ENT_FLAGS bits.
#define TK_FLAG_SPSR       0x1    // the entry mode has an SPSR
#define TK_FLAG_ESCAPED    0x2    // entered in User mode, left it through call 0x17
#define TK_FLAG_HYP        0x4    // HSCTLR and HVBAR were read
#define TK_FLAG_TIMER      0x8    // generic timer count and frequency were read

#define TK_MODE_USR        0x10
#define TK_MODE_SYS        0x1f
#define TK_MODE_HYP        0x1a
#define TK_MODE_MASK       0x1f

#endif
