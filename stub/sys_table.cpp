// The stub's one path to the firmware, and configuration-table lookup.
#include <string.h>

#include "stub/stub.h"

EFI_SYSTEM_TABLE *stub_sys_table = nullptr;
uint8_t stub_exit_boot_services_called = 0;

VOID *stub_find_config_table(const EFI_GUID *guid)
{
    const EFI_CONFIGURATION_TABLE *tables = stub_sys_table->ConfigurationTable;
    for (UINTN i = 0; i < stub_sys_table->NumberOfTableEntries; i++) {
        if (memcmp(&tables[i].VendorGuid, guid, sizeof(EFI_GUID)) == 0)
            return tables[i].VendorTable;
    }
    return nullptr;
}
