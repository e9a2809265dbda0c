// Processor register reads for the image (ARMv7, Thumb-2).
#include "stub/cpu_state.h"

uint32_t stub_read_cpsr(void)
{
    uint32_t value;
    asm volatile("mrs %0, cpsr" : "=r"(value));
    return value;
}

uint32_t stub_read_sctlr(void)
{
    uint32_t value;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));  // SCTLR
    return value;
}

uint32_t stub_read_hsctlr(void)
{
    uint32_t value;
    asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));  // HSCTLR
    return value;
}

uint32_t stub_read_id_mmfr0(void)
{
    uint32_t value;
    asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));  // ID_MMFR0
    return value;
}
