// Copy of the firmware's TPM event log for the kernel, and the parse of
// crypto-agile events that sizes it.
#ifndef STUB_TPM_LOG_H
#define STUB_TPM_LOG_H

#include "efi/tcg2_event_log.h"
#include "stub/stub.h"

constexpr EFI_GUID STUB_TPM_LOG_TABLE_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

extern "C" {

// The installed table: size, final_events_size, version, then the log.
// Packed; written byte-wise at these offsets.
constexpr uint32_t STUB_TPM_LOG_SIZE = 0;
constexpr uint32_t STUB_TPM_LOG_FINAL_EVENTS_SIZE = 4;
constexpr uint32_t STUB_TPM_LOG_VERSION = 8;
constexpr uint32_t STUB_TPM_LOG_LOG = 9;
// Pool bytes beyond the log: the header and three zero bytes behind the log.
constexpr uint32_t STUB_TPM_LOG_EXTRA = 12;

enum stub_tpm_log_version : uint8_t {
    STUB_TPM_LOG_VERSION_TCG_1_2 = 1,
    STUB_TPM_LOG_VERSION_TCG_2 = 2,
};

// Readable bytes around an event: parses never read beyond them.
struct stub_tcg2_bytes {
    const uint8_t *base;
    uint32_t size;
};

// Byte size of the crypto-agile event at event, judged against the log's
// Spec ID event; 0 when the parse fails (a real event is never that short).
uint32_t stub_tcg2_event2_size(stub_tcg2_bytes spec_id, stub_tcg2_bytes event);

// Byte size of the first count events of a final-events table's event area
// (from its offset 16); the walk stops at the first event that fails.
uint32_t stub_tcg2_final_events_size(stub_tcg2_bytes spec_id, stub_tcg2_bytes events, uint32_t count);

void stub_install_tpm_log_table(void);

}  // extern "C"

#endif
