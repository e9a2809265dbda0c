// TCG2 protocol (the TCG EFI protocol): measurement into PCRs and
// the event log.
#ifndef INCLUDE_EFI_TCG2_H
#define INCLUDE_EFI_TCG2_H

#include "efi/types.h"

typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x2;

// HashLogExtendEvent flags.
constexpr UINT64 EFI_TCG2_EXTEND_ONLY = 0x1;
constexpr UINT64 PE_COFF_IMAGE = 0x10;

constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

// Event types of the TCG PC Client Platform Firmware Profile.
constexpr UINT32 EV_EVENT_TAG = 6;

// The event record handed to HashLogExtendEvent: packed, so the header
// fields from offset 10 on are unaligned.
struct [[gnu::packed]] EFI_TCG2_EVENT_HEADER {
    UINT32 HeaderSize;
    UINT16 HeaderVersion;
    UINT32 PCRIndex;
    UINT32 EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct [[gnu::packed]] EFI_TCG2_EVENT {
    UINT32 Size;
    EFI_TCG2_EVENT_HEADER Header;
    // The event data (Size - 18 bytes) follows.
};
static_assert(sizeof(EFI_TCG2_EVENT) == 18);

struct EFI_TCG2_BOOT_SERVICE_CAPABILITY;

struct EFI_TCG2_PROTOCOL {
    EFI_STATUS (*GetCapability)(EFI_TCG2_PROTOCOL *This,
                                EFI_TCG2_BOOT_SERVICE_CAPABILITY *ProtocolCapability);
    EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL *This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                              EFI_PHYSICAL_ADDRESS *EventLogLocation,
                              EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                              BOOLEAN *EventLogTruncated);
    EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL *This, UINT64 Flags,
                                     EFI_PHYSICAL_ADDRESS DataToHash, UINT64 DataToHashLen,
                                     EFI_TCG2_EVENT *EfiTcgEvent);
    EFI_STATUS (*SubmitCommand)(EFI_TCG2_PROTOCOL *This, UINT32 InputParameterBlockSize,
                                UINT8 *InputParameterBlock, UINT32 OutputParameterBlockSize,
                                UINT8 *OutputParameterBlock);
    EFI_STATUS (*GetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, UINT32 *ActivePcrBanks);
    EFI_STATUS (*SetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, UINT32 ActivePcrBanks);
    EFI_STATUS (*GetResultOfSetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, UINT32 *OperationPresent,
                                               UINT32 *Response);
};
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);
static_assert(sizeof(EFI_TCG2_PROTOCOL) == 28);

#endif
