// Processor register reads and the GOT fix-up for host builds of the stub.
#include "tests/firmware/cpu.h"

#include "boot/boot.h"
#include "stub/cpu_state.h"

namespace standin {

namespace {

// Answers the stub's processor register reads from one shared set of values, which a test changes
// through Cpu and which returns to its defaults when a Cpu is built or destroyed.
CpuRegisters registers_now;
// Cpu does not reset this, so a test has to compare the count before and after.
unsigned adjust_got_count = 0;

}  // namespace

Cpu::Cpu() { registers_now = {}; }
Cpu::~Cpu() { registers_now = {}; }
CpuRegisters &Cpu::registers() { return registers_now; }
unsigned adjust_got_calls() { return adjust_got_count; }

}  // namespace standin

extern "C" {

uint32_t stub_read_cpsr(void)
{
    standin::registers_now.cpsr_reads++;
    return standin::registers_now.cpsr;
}

uint32_t stub_read_sctlr(void)
{
    standin::registers_now.sctlr_reads++;
    return standin::registers_now.sctlr;
}

uint32_t stub_read_hsctlr(void)
{
    standin::registers_now.hsctlr_reads++;
    return standin::registers_now.hsctlr;
}

uint32_t stub_read_id_mmfr0(void) { return standin::registers_now.id_mmfr0; }

uint32_t boot_adjust_got()
{
    standin::adjust_got_count++;
    return 0;
}

}  // extern "C"
