// Memory-map snapshot into a record that can be published for the kernel.
#include "stub/memory.h"

EFI_STATUS stub_snapshot_memory_map(stub_memory_map_record **record_out, int publish)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;

    UINTN needed = 0;
    UINTN key = 0;
    UINTN descriptor_size = 0;
    UINT32 version = 0;
    if (bs->GetMemoryMap(&needed, nullptr, &key, &descriptor_size, &version) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;

    // Sizes from the firmware that do not fit 32 bits cannot be allocated.
    uint64_t wide_capacity = uint64_t{needed} + uint64_t{STUB_MEMMAP_SPARE_DESCRIPTORS} * descriptor_size;
    if (wide_capacity + sizeof(stub_memory_map_record) > UINT32_MAX)
        return EFI_OUT_OF_RESOURCES;
    auto capacity = static_cast<uint32_t>(wide_capacity);
    uint32_t bytes = capacity + sizeof(stub_memory_map_record);

    VOID *pool = nullptr;
    EFI_STATUS status = bs->AllocatePool(publish ? EfiACPIReclaimMemory : EfiLoaderData, bytes, &pool);
    if (status != EFI_SUCCESS)
        return status;
    auto *record = static_cast<stub_memory_map_record *>(pool);

    if (publish) {
        status = bs->InstallConfigurationTable(&STUB_MEMORY_MAP_TABLE_GUID, record);
        if (status != EFI_SUCCESS) {
            bs->FreePool(record);
            return status;
        }
    }

    record->map_size = capacity;
    record->buffer_size = capacity;
    status = bs->GetMemoryMap(&record->map_size,
                              reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(stub_memory_map_descriptors(record)),
                              &record->map_key, &record->descriptor_size, &record->descriptor_version);
    // A map whose descriptors are smaller than the structure cannot be walked,
    // and one of size 0 cannot even be counted: refuse it here, for every
    // reader of the record.
    if (status == EFI_SUCCESS && record->descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR))
        status = EFI_LOAD_ERROR;
    if (status != EFI_SUCCESS) {
        if (publish)
            bs->InstallConfigurationTable(&STUB_MEMORY_MAP_TABLE_GUID, nullptr);
        bs->FreePool(record);
        return status;
    }
    *record_out = record;
    return EFI_SUCCESS;
}
