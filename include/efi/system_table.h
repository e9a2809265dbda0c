// The system table and its configuration-table entries, 32-bit layout.
#ifndef INCLUDE_EFI_SYSTEM_TABLE_H
#define INCLUDE_EFI_SYSTEM_TABLE_H

#include "efi/boot_services.h"
#include "efi/console.h"
#include "efi/runtime_services.h"
#include "efi/types.h"

// Describes the root table from which the stub reaches the firmware. Its pointers lead to the
// consoles and to the boot and runtime services, and its last two members give an array of
// GUID-tagged tables. The assertions hold the 32-bit offsets that the firmware uses.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"

struct EFI_CONFIGURATION_TABLE {
    EFI_GUID VendorGuid;
    // What this points to depends on VendorGuid, so match the GUID before casting.
    VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16 *FirmwareVendor;
    UINT32 FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
    EFI_RUNTIME_SERVICES *RuntimeServices;
    EFI_BOOT_SERVICES *BootServices;
    // Entry count of ConfigurationTable; a search must stop here, as the array has no end marker.
    UINTN NumberOfTableEntries;
    EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, Hdr.Signature) == 0);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 0x24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x2c);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x38);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x3c);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x40);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x44);
// The last pointer sits at 0x44 and takes 4 bytes, giving 0x48 with no tail padding.
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x48);

#endif
