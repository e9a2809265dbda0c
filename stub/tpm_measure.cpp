// TPM measurement of a buffer into PCR 9 with a tagged event naming it.
#include <string.h>

#include "stub/store_le.h"
#include "stub/stub.h"

// Has the firmware hash a buffer, extend a PCR with the result and log a tagged event that says
// what was measured. The row number picks the PCR, tag and description from this table, so its
// order must match stub_measure_row_index. The event lives in a pool buffer only for the duration
// of the call.
const stub_measure_row stub_measured_data[2] = {
    {STUB_MEASURE_PCR, STUB_INITRD_TAG_ID, 13, "Kelvo initrd"},
    {STUB_MEASURE_PCR, STUB_LOAD_OPTIONS_TAG_ID, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

// Fills the packed event record field by field; the fields from offset 10 on
// are unaligned.
void fill_tagged_event(uint8_t *event, const stub_measure_row &row)
{
    // Size covers the whole record: 26 fixed bytes plus 13 of description make 39 for the initrd
    // row.
    stub_store_le32(event + offsetof(stub_tagged_event, Size), row.data_length + sizeof(stub_tagged_event));
    // The header size leaves out the Size field before it: 4 + 2 + 4 + 4 = 14.
    stub_store_le32(event + offsetof(stub_tagged_event, HeaderSize), STUB_TCG2_EVENT_HEADER_SIZE);
    stub_store_le16(event + offsetof(stub_tagged_event, HeaderVersion), EFI_TCG2_EVENT_HEADER_VERSION);
    stub_store_le32(event + offsetof(stub_tagged_event, PCRIndex), row.pcr);
    stub_store_le32(event + offsetof(stub_tagged_event, EventType), EV_EVENT_TAG);
    stub_store_le32(event + offsetof(stub_tagged_event, taggedEventID), row.tag_id);
    stub_store_le32(event + offsetof(stub_tagged_event, taggedEventDataSize), row.data_length);
    memcpy(event + sizeof(stub_tagged_event), row.description, row.data_length);
}

}  // namespace

EFI_STATUS stub_tpm_measure_blob(const void *data, uint32_t size, uint32_t row)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    EFI_TCG2_PROTOCOL *tcg2 = nullptr;
    bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&tcg2));
    // The pointer decides, not the call's status; without the protocol the function returns before
    // anything is logged.
    if (!tcg2)
        return EFI_UNSUPPORTED;

    const stub_measure_row &entry = stub_measured_data[row];
    VOID *event = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, entry.data_length + sizeof(stub_tagged_event), &event);
    if (status == EFI_SUCCESS) {
        fill_tagged_event(static_cast<uint8_t *>(event), entry);
        status = tcg2->HashLogExtendEvent(tcg2, 0, reinterpret_cast<uintptr_t>(data), size,
                                          static_cast<EFI_TCG2_EVENT *>(event));
        // Freed before the status is checked, so success and failure both release the event.
        bs->FreePool(event);
        if (status == EFI_SUCCESS)
            return status;
    }
    stub_log(STUB_LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", row, status);
    return status;
}
