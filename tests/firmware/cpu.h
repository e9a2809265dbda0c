// The processor registers the stub reads, as values a test chooses, and the
// boot head's GOT fix-up as a counted no-op. Without a Cpu layer the stub
// sees a processor in SVC mode with the MMU on and LPAE present.
#ifndef TESTS_FIRMWARE_CPU_H
#define TESTS_FIRMWARE_CPU_H

#include <cstdint>

namespace standin {

struct CpuRegisters {
    uint32_t cpsr = 0x60000153;      // SVC, IRQ enabled
    uint32_t sctlr = 0x00c5187d;     // MMU on
    uint32_t hsctlr = 0x30c50838;    // HYP MMU off
    uint32_t id_mmfr0 = 0x10201105;  // VMSA support 5: LPAE
    unsigned cpsr_reads = 0;
    unsigned sctlr_reads = 0;
    unsigned hsctlr_reads = 0;
};

// Sets the registers for one test and puts the defaults back at its end.
class Cpu {
public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu &) = delete;
    Cpu &operator=(const Cpu &) = delete;
    CpuRegisters &registers();
};

// Calls of boot_adjust_got since the program started.
unsigned adjust_got_calls();

}  // namespace standin

#endif
