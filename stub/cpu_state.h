// The processor-state table for the kernel (mode and system-control register
// before and after leaving boot services), the LPAE check, and the register
// reads behind them.
#ifndef STUB_CPU_STATE_H
#define STUB_CPU_STATE_H

#include "stub/stub.h"

constexpr EFI_GUID STUB_CPU_STATE_TABLE_GUID = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

#pragma GCC visibility push(hidden)
extern "C" {

constexpr uint32_t STUB_CPU_MODE_MASK = 0x1f;
constexpr uint32_t STUB_CPU_MODE_HYP = 0x1a;
constexpr uint32_t STUB_SCTLR_M = 0x1;
// Lowest accepted VMSA support field of ID_MMFR0 (a signed 4-bit number).
constexpr int32_t STUB_LPAE_MIN_VMSA = 5;

// The table as the kernel reads it: four little-endian words.
struct stub_cpu_state {
    uint32_t cpsr_at_entry;
    uint32_t sctlr_at_entry;
    uint32_t cpsr_after_exit;
    uint32_t sctlr_after_exit;
};
static_assert(offsetof(stub_cpu_state, sctlr_at_entry) == 4);
static_assert(offsetof(stub_cpu_state, cpsr_after_exit) == 8);
static_assert(offsetof(stub_cpu_state, sctlr_after_exit) == 12);
static_assert(sizeof(stub_cpu_state) == 16);

extern stub_cpu_state *stub_cpu_state_table;

EFI_STATUS stub_probe_cpu_state(void);
void stub_record_exit_cpu_state(void);

// Processor register reads (instruction-level on the image; host tests
// supply their own values).
uint32_t stub_read_cpsr(void);
uint32_t stub_read_sctlr(void);
uint32_t stub_read_hsctlr(void);
uint32_t stub_read_id_mmfr0(void);

}  // extern "C"
#pragma GCC visibility pop

#endif
