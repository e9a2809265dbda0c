// Image region memory attributes through the memory attribute protocol.
#include "efi/memory_attribute_protocol.h"
#include "stub/image_protect.h"

// Splits a loaded image region into read-only executable code and non-executable data, using the
// firmware's memory attribute protocol. The attributes of the whole region are read first, because
// they decide which half still needs its execute permission changed. Each failure ends the work
// with at most a warning, so earlier changes stay in place and the caller gets no status.
void stub_protect_image_region(uint32_t base, uint32_t total_size, uint32_t code_size)
{
    VOID *interface = nullptr;
    if (stub_sys_table->BootServices->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr,
                                                     &interface) != EFI_SUCCESS || !interface)
        return;
    auto *memattr = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(interface);

    UINT64 attributes = 0;
    EFI_STATUS status = memattr->GetMemoryAttributes(memattr, base, total_size, &attributes);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                 static_cast<unsigned long>(status));
        return;
    }
    if (memattr->SetMemoryAttributes(memattr, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
        stub_log(STUB_LOG_WARNING "WARNING: Failed to remap code region read-only\n");
        return;
    }
    // Decided by the attributes read before the code part became read-only.
    if (attributes & EFI_MEMORY_XP) {
        // The whole region was non-executable, so the data part already is as wanted and only the
        // code needs the bit cleared.
        if (memattr->ClearMemoryAttributes(memattr, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
            stub_log(STUB_LOG_WARNING "WARNING: Failed to remap code region executable\n");
    } else {
        // The region was executable, so only the data part changes: base 0x8000, total 0x7000 and
        // code 0x5000 protect 0x2000 bytes from 0xd000.
        uint32_t data_base = base + code_size;
        if (memattr->SetMemoryAttributes(memattr, data_base, total_size - code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
            stub_log(STUB_LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
    }
}
