// The processor-state table: the mode line, the register chosen by the mode,
// the LPAE rule on ID_MMFR0[3:0] read as a signed number, the failure roads
// and the words written after boot services are left.
#include <gtest/gtest.h>

#include <string>

#include "stub/cpu_state.h"
#include "tests/firmware/cpu.h"
#include "tests/stub/stub_fixture.h"

namespace {

// Values of the mode field, the low five bits of CPSR. The cases below OR them with other CPSR
// bits, which must not affect the choice.
constexpr uint32_t SVC = 0x13, HYP = 0x1a, SYS = 0x1f;
const std::string REFUSED = "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n";

// state is "en" or "dis", completed here to "enabled" or "disabled".
std::string mode_line(const char *mode, const char *state)
{
    return std::string("EFI stub: Entering in ") + mode + " mode with MMU " + state + "abled\r\n";
}

class CpuStateTest : public StubTest {
protected:
    standin::Cpu cpu;
    // An alias into cpu, so it has to be declared after cpu, whose registers it is bound to.
    standin::CpuRegisters &regs = cpu.registers();

    // Asks the firmware for the table rather than the stub's own pointer, so tests can check one
    // against the other. Null means that nothing is installed.
    const stub_cpu_state *installed() const
    {
        return static_cast<const stub_cpu_state *>(fw.table(STUB_CPU_STATE_TABLE_GUID));
    }
    // For a test that ends with the table still installed: it covers both the table entry and the
    // record it points to.
    void keep_installed()
    {
        fw.keep_table(STUB_CPU_STATE_TABLE_GUID);
        fw.keep(installed());
    }
};

TEST_F(CpuStateTest, ModeChoosesTheControlRegisterAndTheLabels)
{
    struct Case {
        uint32_t cpsr;
        uint32_t sctlr, hsctlr;
        const char *mode, *state;
        uint32_t recorded;
    };
    // In each case bit 0, the MMU enable, differs between SCTLR and HSCTLR, so reading the wrong
    // register gives the wrong label as well as the wrong word. System mode uses SCTLR and is
    // reported as SVC.
    const Case cases[] = {
        {0x600001d0 | HYP, 0x00c50078, 0x30c5183d, "HYP", "en", 0x30c5183d},
        {0x60000100 | HYP, 0x00c5187d, 0x30c50838, "HYP", "dis", 0x30c50838},
        {0x60000140 | SVC, 0x00c50878, 0x30c5183d, "SVC", "dis", 0x00c50878},
        {0x60000140 | SVC, 0x00c5187d, 0x30c50838, "SVC", "en", 0x00c5187d},
        {0x600000c0 | SYS, 0x00c50879, 0x30c50838, "SVC", "en", 0x00c50879},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cpsr);
        // Also sets the read counters back to zero, which the checks for a single read depend on.
        regs = {};
        regs.cpsr = c.cpsr;
        regs.sctlr = c.sctlr;
        regs.hsctlr = c.hsctlr;
        fw.output_calls.clear();
        ASSERT_EQ(stub_probe_cpu_state(), EFI_SUCCESS);
        EXPECT_EQ(fw.console(), mode_line(c.mode, c.state));
        ASSERT_NE(installed(), nullptr);
        EXPECT_EQ(installed(), stub_cpu_state_table);
        EXPECT_EQ(installed()->cpsr_at_entry, c.cpsr);
        EXPECT_EQ(installed()->sctlr_at_entry, c.recorded);
        // Each register is read once: the label and the word come from one read.
        EXPECT_EQ(regs.cpsr_reads, 1u);
        EXPECT_EQ(regs.sctlr_reads + regs.hsctlr_reads, 1u);
        // The record is four 32-bit words, two for entry and two for after the exit.
        EXPECT_EQ(fw.pool_bytes(EfiLoaderData), 16u);
        // Installing null removes the entry. That comes before the free, so the firmware never
        // lists a freed record, and the next case starts with an empty pool.
        fw.system_table()->BootServices->InstallConfigurationTable(&STUB_CPU_STATE_TABLE_GUID, nullptr);
        fw.system_table()->BootServices->FreePool(stub_cpu_state_table);
    }
}

TEST_F(CpuStateTest, LpaeNeedsVmsaSupportOfFiveToSeven)
{
    struct Case {
        uint32_t field;
        bool accepted;
    };
    // As a signed four-bit number 8 is -8 and 0xf is -1, so both fall below 5 and are refused,
    // though an unsigned comparison would accept them.
    const Case cases[] = {{0, false}, {3, false}, {4, false}, {5, true}, {6, true},
                          {7, true},  {8, false}, {0xf, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        regs = {};
        regs.id_mmfr0 = 0x10201100 | c.field;  // other fields must not matter
        fw.output_calls.clear();
        EFI_STATUS status = stub_probe_cpu_state();
        if (c.accepted) {
            EXPECT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(fw.console(), mode_line("SVC", "en"));
            ASSERT_NE(installed(), nullptr);
            fw.system_table()->BootServices->InstallConfigurationTable(&STUB_CPU_STATE_TABLE_GUID, nullptr);
            fw.system_table()->BootServices->FreePool(stub_cpu_state_table);
        } else {
            EXPECT_EQ(status, EFI_UNSUPPORTED);
            // The mode line still comes first; the table is gone again.
            EXPECT_EQ(fw.console(), mode_line("SVC", "en") + REFUSED);
            EXPECT_EQ(installed(), nullptr);
            EXPECT_EQ(stub_cpu_state_table, nullptr);  // names no freed record
            EXPECT_EQ(fw.pool_blocks(), 0u);
        }
    }
}

TEST_F(CpuStateTest, QuietDropsTheModeLineButNotTheRefusal)
{
    // Threshold 4 holds back the informational mode line but lets errors through.
    stub_log_threshold = 4;
    regs.id_mmfr0 = 4;
    EXPECT_EQ(stub_probe_cpu_state(), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console(), REFUSED);
}

TEST_F(CpuStateTest, FailuresReturnTheFirmwareStatusAndLeaveNothing)
{
    struct Case {
        const char *service;
        const char *message;
    };
    const Case cases[] = {
        {"AllocatePool", "EFI stub: ERROR: allocate_pool() failed\r\n"},
        {"InstallConfigurationTable", "EFI stub: ERROR: install_configuration_table() failed\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        fw.output_calls.clear();
        // The call count runs on across the cases, so the failure is set for the next call, not
        // the first.
        fw.fail(c.service, fw.calls(c.service) + 1, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(stub_probe_cpu_state(), EFI_OUT_OF_RESOURCES);
        // The mode line is printed before either service is called, so it appears in both
        // failures.
        EXPECT_EQ(fw.console(), mode_line("SVC", "en") + c.message);
        EXPECT_EQ(installed(), nullptr);
        EXPECT_EQ(stub_cpu_state_table, nullptr);
        // When the installation fails, the record has already been allocated and must be freed
        // again.
        EXPECT_EQ(fw.pool_blocks(), 0u);
    }
}

TEST_F(CpuStateTest, ExitWordsAreAddedAndEntryWordsKept)
{
    regs.cpsr = 0x60000100 | HYP;
    regs.hsctlr = 0x30c5183d;
    ASSERT_EQ(stub_probe_cpu_state(), EFI_SUCCESS);

    // After the exit the processor is in SVC mode with the MMU off: SCTLR now.
    regs.cpsr = 0x600001d3;
    regs.sctlr = 0x00c50878;
    // Fills in the two exit words of the record made by the probe.
    stub_record_exit_cpu_state();
    const stub_cpu_state *state = installed();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->cpsr_at_entry, 0x60000100u | HYP);
    EXPECT_EQ(state->sctlr_at_entry, 0x30c5183du);
    EXPECT_EQ(state->cpsr_after_exit, 0x600001d3u);
    EXPECT_EQ(state->sctlr_after_exit, 0x00c50878u);

    // And back in HYP mode, HSCTLR is the one recorded.
    regs.cpsr = 0x600001da;
    regs.hsctlr = 0x30c50839;
    stub_record_exit_cpu_state();
    // Read through the pointer fetched earlier: the second recording overwrites the same record in
    // place.
    EXPECT_EQ(state->sctlr_after_exit, 0x30c50839u);
    keep_installed();
}

}  // namespace
