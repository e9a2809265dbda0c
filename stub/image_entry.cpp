// The PE entry point: system table, loaded image, command line, banner,
// kernel placement, then the boot sequence. Returns only on failure.
#include "boot/boot.h"
#include "stub/boot_sequence.h"
#include "stub/memory.h"

EFI_STATUS stub_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE *system_table)
{
    // The firmware applies no fix-ups: the device-tree library's GOT slots
    // must point into the running image before any of its code runs.
    boot_adjust_got();

    stub_sys_table = system_table;
    if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
        return EFI_INVALID_PARAMETER;

    VOID *interface = nullptr;
    EFI_STATUS status =
        system_table->BootServices->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
        return status;
    }
    auto *loaded_image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);

    char *command_line = nullptr;
    status = stub_fetch_command_line(loaded_image, &command_line);
    if (status != EFI_SUCCESS)
        return status;

    stub_log(STUB_LOG_INFO "Booting Kelvo Kernel...\n");

    uint32_t image_address = 0, image_size = 0, reserve_address = 0, reserve_size = 0;
    status = stub_place_kernel(&image_address, &image_size, &reserve_address, &reserve_size);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to relocate kernel\n");
        return status;
    }

    status = stub_run_boot_sequence(image_handle, loaded_image, image_address, command_line);
    stub_release_pages(image_size, image_address);
    stub_release_pages(reserve_size, reserve_address);
    return status;
}
