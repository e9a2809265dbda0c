// Copy of the firmware's TPM event log into a configuration table of the
// stub's own, with the size of the final events taken at the same moment.
#include <string.h>

#include "stub/store_le.h"
#include "stub/tpm_log.h"

namespace {

const uint8_t *at_address(uint32_t address)
{
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
}

// The firmware gives no bound for its records: everything up to the end of
// the address space counts as readable.
stub_tcg2_bytes bytes_from(uint32_t address)
{
    return {at_address(address), static_cast<uint32_t>(0u - address)};
}

uint32_t read_le32(const uint8_t *at)
{
    return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Byte length of the last event, 0 when it cannot be sized.
uint64_t last_event_size(uint8_t version, uint32_t log, uint32_t last)
{
    if (last == 0)
        return 0;
    if (version == STUB_TPM_LOG_VERSION_TCG_1_2)
        return TCG_PCR_EVENT_HEADER_SIZE + uint64_t{read_le32(at_address(last) + TCG_PCR_EVENT_EVENT_SIZE)};
    return stub_tcg2_event2_size(bytes_from(log), bytes_from(last));
}

uint32_t final_events_size(uint32_t log)
{
    const auto *table = static_cast<const uint8_t *>(stub_find_config_table(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    if (!table)
        return 0;
    // Only the low half counts, and a count negative as a signed 32-bit
    // number means none. Read byte-wise: nothing promises the table's alignment.
    auto count = static_cast<int32_t>(read_le32(table + offsetof(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents)));
    if (count <= 0)
        return 0;
    auto events = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)) + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);
    return stub_tcg2_final_events_size(bytes_from(log), bytes_from(events), static_cast<uint32_t>(count));
}

}  // namespace

void stub_install_tpm_log_table(void)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    EFI_TCG2_PROTOCOL *tcg2 = nullptr;
    if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&tcg2)) != EFI_SUCCESS ||
        !tcg2)
        return;

    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    BOOLEAN truncated = 0;
    uint8_t version = STUB_TPM_LOG_VERSION_TCG_2;
    EFI_STATUS status =
        tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last_entry, &truncated);
    if (status != EFI_SUCCESS || static_cast<uint32_t>(location) == 0) {
        location = 0;
        last_entry = 0;
        status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last_entry, &truncated);
        if (status != EFI_SUCCESS || static_cast<uint32_t>(location) == 0)
            return;
        version = STUB_TPM_LOG_VERSION_TCG_1_2;
    }
    auto log = static_cast<uint32_t>(location);
    auto last = static_cast<uint32_t>(last_entry);

    // A last entry below the log's start, a log that would run past the end
    // of the address space, or one too long for the table's 12 extra bytes
    // cannot be copied: install nothing rather than write beyond the pool.
    uint64_t size = 0;
    if (last != 0) {
        if (last < log)
            return;
        size = uint64_t{last - log} + last_event_size(version, log, last);
        if (size + log > uint64_t{1} << 32 || size + STUB_TPM_LOG_EXTRA > UINT32_MAX)
            return;
    }

    uint32_t pool_size = static_cast<uint32_t>(size) + STUB_TPM_LOG_EXTRA;
    VOID *pool = nullptr;
    if (bs->AllocatePool(EfiACPIReclaimMemory, pool_size, &pool) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    uint32_t final_size = version == STUB_TPM_LOG_VERSION_TCG_2 ? final_events_size(log) : 0;
    auto *table = static_cast<uint8_t *>(pool);
    memset(table, 0, pool_size);
    stub_store_le32(table + STUB_TPM_LOG_SIZE, static_cast<uint32_t>(size));
    stub_store_le32(table + STUB_TPM_LOG_FINAL_EVENTS_SIZE, final_size);
    table[STUB_TPM_LOG_VERSION] = version;
    memcpy(table + STUB_TPM_LOG_LOG, at_address(log), static_cast<uint32_t>(size));
    if (bs->InstallConfigurationTable(&STUB_TPM_LOG_TABLE_GUID, pool) != EFI_SUCCESS)
        bs->FreePool(pool);
}
