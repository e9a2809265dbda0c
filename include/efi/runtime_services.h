// The runtime-services table in its 32-bit layout.
#ifndef INCLUDE_EFI_RUNTIME_SERVICES_H
#define INCLUDE_EFI_RUNTIME_SERVICES_H

#include "efi/types.h"

// Lays out the table of firmware services for time, variables, reset and capsules, some of which
// can outlive the boot services. The common header comes first, followed by fourteen 4-byte
// function pointers whose order the firmware fixes. A separate properties table tells, through a
// bit mask, which of the services still work after ExitBootServices, so that mask is to be
// consulted before calling them then.
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Must be combined with EFI_VARIABLE_BOOTSERVICE_ACCESS; on its own it is an invalid attribute
// set.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// The capsule calls take pointers to it, so its contents are not needed here.
struct EFI_CAPSULE_HEADER;

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;

    EFI_STATUS (*GetTime)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
    EFI_STATUS (*SetTime)(EFI_TIME *Time);
    EFI_STATUS (*GetWakeupTime)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
    EFI_STATUS (*SetWakeupTime)(BOOLEAN Enable, EFI_TIME *Time);

    // Callable after ExitBootServices, and just once. DescriptorSize is the stride between map
    // entries and may exceed sizeof(EFI_MEMORY_DESCRIPTOR).
    EFI_STATUS (*SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                       UINT32 DescriptorVersion,
                                       EFI_MEMORY_DESCRIPTOR *VirtualMap);
    EFI_STATUS (*ConvertPointer)(UINTN DebugDisposition, VOID **Address);

    // DataSize holds the buffer's capacity on entry and the variable's size on return; if the
    // buffer is too small, the needed size is written there.
    EFI_STATUS (*GetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data);
    EFI_STATUS (*GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid);
    // A DataSize of 0 without the append attribute deletes the variable.
    EFI_STATUS (*SetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const VOID *Data);

    EFI_STATUS (*GetNextHighMonotonicCount)(UINT32 *HighCount);
    VOID (*ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                        VOID *ResetData);

    EFI_STATUS (*UpdateCapsule)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                EFI_PHYSICAL_ADDRESS ScatterGatherList);
    EFI_STATUS (*QueryCapsuleCapabilities)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                           UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                           EFI_RESET_TYPE *ResetType);
    EFI_STATUS (*QueryVariableInfo)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize,
                                    UINT64 *MaximumVariableSize);
};

static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 0x28);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x30);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x38);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x40);
// The header takes 0x18 bytes and the fourteen pointers 14 * 4 = 0x38, together 0x50.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x50);

// Runtime properties table: which runtime services stay usable after
// ExitBootServices.
struct EFI_RT_PROPERTIES_TABLE {
    UINT16 Version;
    UINT16 Length;
    UINT32 RuntimeServicesSupported;
};
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);

// Bit 7 of RuntimeServicesSupported. The bits do not follow the table's order, where
// SetVirtualAddressMap is the fifth function.
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;

#endif
