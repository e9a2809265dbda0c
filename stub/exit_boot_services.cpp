// Leaving boot services with the final memory map published for the kernel.
#include <libfdt.h>
#include <string.h>

#include "stub/exit.h"
#include "stub/pci.h"

namespace {

void store_be32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

bool set_be32(void *tree, int node, const char *name, uint32_t value)
{
    uint8_t bytes[4];
    store_be32(bytes, value);
    return fdt_setprop_inplace(tree, node, name, bytes, sizeof(bytes)) == 0;
}

// Bytes of runtime descriptors in the map, as they would be copied.
uint32_t runtime_bytes(const stub_memory_map_record *record)
{
    const uint8_t *first = stub_memory_map_descriptors(const_cast<stub_memory_map_record *>(record));
    uint32_t bytes = 0;
    for (uint32_t offset = 0; offset < record->map_size; offset += record->descriptor_size) {
        uint64_t attribute;
        memcpy(&attribute, first + offset + offsetof(EFI_MEMORY_DESCRIPTOR, Attribute), sizeof(attribute));
        if (attribute & EFI_MEMORY_RUNTIME)
            bytes += record->descriptor_size;
    }
    return bytes;
}

}  // namespace

EFI_STATUS stub_reserve_runtime_map_pool(uint8_t **buffer_out, uint32_t *size_out,
                                         uint32_t *descriptor_size_out,
                                         uint32_t *descriptor_version_out)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    UINTN size = 0;
    UINTN key = 0;
    UINTN descriptor_size = 0;
    UINT32 version = 0;
    if (bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    VOID *buffer = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, size, &buffer);
    if (status != EFI_SUCCESS)
        return status;
    *buffer_out = static_cast<uint8_t *>(buffer);
    *size_out = size;
    *descriptor_size_out = descriptor_size;
    *descriptor_version_out = version;
    return EFI_SUCCESS;
}

EFI_STATUS stub_on_final_memory_map(stub_memory_map_record *record, void *context_in)
{
    auto *context = static_cast<stub_exit_context *>(context_in);
    context->memory_map = record;
    // The runtime map buffer was sized for the whole map as it was earlier;
    // a final map with more runtime regions than that cannot be copied.
    if (context->virtual_map && runtime_bytes(record) > context->virtual_map_size)
        return EFI_LOAD_ERROR;
    stub_assign_runtime_addresses(stub_memory_map_descriptors(record), record->map_size,
                                  record->descriptor_size, context->virtual_map,
                                  &context->virtual_map_count);

    void *tree = context->new_fdt;
    int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0)
        return EFI_LOAD_ERROR;
    uint8_t start[8];
    store_be32(start, 0);
    store_be32(start + 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub_memory_map_descriptors(record))));
    if (fdt_setprop_inplace(tree, chosen, "kelvo,uefi-mmap-start", start, sizeof(start)) != 0 ||
        !set_be32(tree, chosen, "kelvo,uefi-mmap-size", record->map_size) ||
        !set_be32(tree, chosen, "kelvo,uefi-mmap-desc-size", record->descriptor_size) ||
        !set_be32(tree, chosen, "kelvo,uefi-mmap-desc-ver", record->descriptor_version))
        return EFI_LOAD_ERROR;
    return EFI_SUCCESS;
}

EFI_STATUS stub_leave_boot_services(EFI_HANDLE image_handle, void *context,
                                    stub_memory_map_callback callback)
{
    // Whatever the PCI stop allocates, frees or prints happens before the
    // map is taken, so it cannot make the key stale.
    if (stub_opt_disable_pci_dma)
        stub_stop_pci_bridge_dma();

    stub_memory_map_record *record = nullptr;
    EFI_STATUS status = stub_snapshot_memory_map(&record, 1);
    if (status != EFI_SUCCESS)
        return status;

    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    status = callback(record, context);
    if (status != EFI_SUCCESS) {
        bs->InstallConfigurationTable(&STUB_MEMORY_MAP_TABLE_GUID, nullptr);
        bs->FreePool(record);
        return status;
    }

    stub_exit_boot_services_called = 1;
    status = bs->ExitBootServices(image_handle, record->map_key);
    if (status != EFI_INVALID_PARAMETER)
        return status;

    // A stale key: read the map again into the same record and retry once.
    // From here on only GetMemoryMap and ExitBootServices may be called.
    record->map_size = record->buffer_size;
    status = bs->GetMemoryMap(&record->map_size,
                              reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(stub_memory_map_descriptors(record)),
                              &record->map_key, &record->descriptor_size, &record->descriptor_version);
    // A map that cannot be stepped through is not handed on.
    if (status == EFI_SUCCESS && record->descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR))
        status = EFI_LOAD_ERROR;
    if (status != EFI_SUCCESS)
        return status;
    status = callback(record, context);
    if (status != EFI_SUCCESS)
        return status;
    return bs->ExitBootServices(image_handle, record->map_key);
}
