// The processor-state table and the LPAE check.
#include "stub/cpu_state.h"

// Set by stub_probe_cpu_state and null again after its failures, so it never points to a freed
// record.
stub_cpu_state *stub_cpu_state_table = nullptr;

namespace {

bool is_hyp_mode(uint32_t cpsr) { return (cpsr & STUB_CPU_MODE_MASK) == STUB_CPU_MODE_HYP; }

// HSCTLR in HYP mode, SCTLR in every other mode.
uint32_t read_control_register(uint32_t cpsr)
{
    return is_hyp_mode(cpsr) ? stub_read_hsctlr() : stub_read_sctlr();
}

// The VMSA support field, ID_MMFR0[3:0], as a signed 4-bit number.
int32_t vmsa_support(uint32_t id_mmfr0)
{
    int32_t field = static_cast<int32_t>(id_mmfr0 & 0xf);
    // Without the sign, 0xF would read as 15 and pass the minimum of 5; here it becomes -1 and
    // fails.
    return field >= 8 ? field - 16 : field;
}

}  // namespace

EFI_STATUS stub_probe_cpu_state(void)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    uint32_t cpsr = stub_read_cpsr();
    uint32_t sctlr = read_control_register(cpsr);
    stub_log(STUB_LOG_INFO "Entering in %s mode with MMU %sabled\n", is_hyp_mode(cpsr) ? "HYP" : "SVC",
             (sctlr & STUB_SCTLR_M) ? "en" : "dis");

    VOID *record = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(stub_cpu_state), &record);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    stub_cpu_state_table = static_cast<stub_cpu_state *>(record);
    // Only the entry half is filled here; the exit half stays unwritten until
    // stub_record_exit_cpu_state runs.
    stub_cpu_state_table->cpsr_at_entry = cpsr;
    stub_cpu_state_table->sctlr_at_entry = sctlr;

    status = bs->InstallConfigurationTable(&STUB_CPU_STATE_TABLE_GUID, record);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: install_configuration_table() failed\n");
        bs->FreePool(record);
        stub_cpu_state_table = nullptr;
        return status;
    }

    if (vmsa_support(stub_read_id_mmfr0()) >= STUB_LPAE_MIN_VMSA)
        return EFI_SUCCESS;

    stub_log(STUB_LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    // Installing null removes the table entry, which has to happen before the record it points to
    // is freed.
    bs->InstallConfigurationTable(&STUB_CPU_STATE_TABLE_GUID, nullptr);
    bs->FreePool(record);
    stub_cpu_state_table = nullptr;
    return EFI_UNSUPPORTED;
}

// Needs a successful stub_probe_cpu_state before it, since the pointer is not checked. The mode is
// read afresh because it decides which control register is read; no boot service is used.
void stub_record_exit_cpu_state(void)
{
    uint32_t cpsr = stub_read_cpsr();
    stub_cpu_state_table->cpsr_after_exit = cpsr;
    stub_cpu_state_table->sctlr_after_exit = read_control_register(cpsr);
}
