// Event-log records of the TCG PC Client Platform Firmware Profile as the
// TCG2 protocol hands them out. Events are packed and unaligned: the stub
// reads them byte-wise at these offsets, never through a structure.
#ifndef INCLUDE_EFI_TCG2_EVENT_LOG_H
#define INCLUDE_EFI_TCG2_EVENT_LOG_H

#include "efi/types.h"

constexpr UINT32 EV_NO_ACTION = 3;

// TCG_PCR_EVENT (TCG 1.2 layout; also the first event of a crypto-agile log).
constexpr UINT32 TCG_PCR_EVENT_PCR_INDEX = 0;
constexpr UINT32 TCG_PCR_EVENT_EVENT_TYPE = 4;
constexpr UINT32 TCG_PCR_EVENT_DIGEST = 8;
constexpr UINT32 TCG_PCR_EVENT_DIGEST_SIZE = 20;
constexpr UINT32 TCG_PCR_EVENT_EVENT_SIZE = 28;
constexpr UINT32 TCG_PCR_EVENT_HEADER_SIZE = 32;  // event data follows

// TCG_EfiSpecIDEventStruct, the data of the crypto-agile log's first event,
// at these offsets from the start of that event.
constexpr UINT32 TCG_SPEC_ID_SIGNATURE = TCG_PCR_EVENT_HEADER_SIZE;
constexpr UINT32 TCG_SPEC_ID_SIGNATURE_SIZE = 16;
constexpr UINT32 TCG_SPEC_ID_NUMBER_OF_ALGORITHMS = TCG_PCR_EVENT_HEADER_SIZE + 24;
constexpr UINT32 TCG_SPEC_ID_DIGEST_SIZES = TCG_PCR_EVENT_HEADER_SIZE + 28;
constexpr UINT32 TCG_SPEC_ID_ALGORITHM_SIZE_ENTRY = 4;  // algorithmId u16, digestSize u16

// TCG_PCR_EVENT2 (crypto-agile layout): PCR index, event type, then
// TPML_DIGEST_VALUES (count, then count TPMT_HA of hashAlg u16 and digest),
// then EventSize and the event data.
constexpr UINT32 TCG_PCR_EVENT2_PCR_INDEX = 0;
constexpr UINT32 TCG_PCR_EVENT2_EVENT_TYPE = 4;
constexpr UINT32 TCG_PCR_EVENT2_DIGEST_COUNT = 8;
constexpr UINT32 TCG_PCR_EVENT2_DIGESTS = 12;

// EFI_TCG2_FINAL_EVENTS_TABLE: Version u64, NumberOfEvents u64, events.
struct EFI_TCG2_FINAL_EVENTS_TABLE {
    UINT64 Version;
    UINT64 NumberOfEvents;
    // TCG_PCR_EVENT2 records follow.
};
static_assert(offsetof(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents) == 8);
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

#endif
