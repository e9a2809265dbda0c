// The framebuffer configuration table: created empty, released on failure.
#include <string.h>

#include "stub/graphics.h"

// Publishes a zeroed pool record as a configuration table, or returns null with the record freed;
// release withdraws the table before freeing, so the firmware never lists freed memory.
stub_framebuffer_record *stub_framebuffer_table_create(void)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    VOID *record = nullptr;
    // This memory type survives the exit from boot services, so the kernel can still read the
    // record.
    if (bs->AllocatePool(EfiACPIReclaimMemory, sizeof(stub_framebuffer_record), &record) != EFI_SUCCESS)
        return nullptr;
    memset(record, 0, sizeof(stub_framebuffer_record));
    if (bs->InstallConfigurationTable(&STUB_FRAMEBUFFER_TABLE_GUID, record) != EFI_SUCCESS) {
        bs->FreePool(record);
        return nullptr;
    }
    return static_cast<stub_framebuffer_record *>(record);
}

void stub_framebuffer_table_release(stub_framebuffer_record *record)
{
    if (!record)
        return;
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    bs->InstallConfigurationTable(&STUB_FRAMEBUFFER_TABLE_GUID, nullptr);
    bs->FreePool(record);
}
