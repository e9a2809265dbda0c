// The boot sequence: processor state, framebuffer, TPM log, initial RAM disk,
// seed, runtime properties and reservation list, then the device tree and
// the exit from boot services. Returns only on failure.
#include "stub/boot_sequence.h"
#include "stub/cpu_state.h"
#include "stub/seed.h"
#include "stub/tpm_log.h"

namespace {

// A framebuffer record when a graphics output handle exists and the graphics
// step filled it; null otherwise.
stub_framebuffer_record *set_up_framebuffer(void)
{
    UINTN size = 0;
    EFI_STATUS status = stub_sys_table->BootServices->LocateHandle(
        ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL)
        return nullptr;
    stub_framebuffer_record *record = stub_framebuffer_table_create();
    if (!record)
        return nullptr;
    if (stub_configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
        stub_framebuffer_table_release(record);
        return nullptr;
    }
    return record;
}

}  // namespace

void stub_apply_rt_properties(void)
{
    const auto *properties =
        static_cast<const EFI_RT_PROPERTIES_TABLE *>(stub_find_config_table(&EFI_RT_PROPERTIES_TABLE_GUID));
    if (properties && !(properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP))
        stub_opt_novamap = 1;
}

void stub_install_reservation_list(void)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    VOID *record = nullptr;
    if (bs->AllocatePool(EfiLoaderData, sizeof(stub_reservation_list_header), &record) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    auto *header = static_cast<stub_reservation_list_header *>(record);
    header->size = 0;
    header->count = 0;
    header->next = 0;
    if (bs->InstallConfigurationTable(&STUB_RESERVATION_LIST_TABLE_GUID, record) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
        bs->FreePool(record);
    }
}

EFI_STATUS stub_run_boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                  uint32_t image_address, char *command_line)
{
    EFI_STATUS status = stub_probe_cpu_state();
    if (status != EFI_SUCCESS)
        return status;

    stub_framebuffer_record *framebuffer = set_up_framebuffer();

    // None of these stops the boot.
    stub_install_tpm_log_table();
    stub_fetch_initrd(loaded_image, STUB_INITRD_SOFT_LIMIT, stub_initrd_hard_limit(image_address), nullptr);
    stub_install_seed_table();

    stub_apply_rt_properties();
    stub_install_reservation_list();

    status = stub_finalize_fdt_and_leave_firmware(image_handle, loaded_image, image_address, command_line);
    // Once ExitBootServices has been called the table cannot be removed, so
    // the record it names stays as well.
    if (!stub_exit_boot_services_called)
        stub_framebuffer_table_release(framebuffer);
    return status;
}
