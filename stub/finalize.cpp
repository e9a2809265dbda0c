// The stub's last operation under the firmware: the kernel's device tree,
// the exit from boot services, the runtime virtual map and the hand-off.
#include <string.h>

#include "boot/boot.h"
#include "stub/cpu_state.h"
#include "stub/exit.h"
#include "stub/fdt.h"
#include "stub/files.h"
#include "stub/memory.h"
#include "stub/secure_boot.h"

namespace {

constexpr CHAR16 DTB_OPTION[] = u"dtb=";
constexpr uint32_t DTB_OPTION_SIZE = 8;
static_assert(sizeof(DTB_OPTION) == DTB_OPTION_SIZE + sizeof(CHAR16));

// A "dtb=" file when Secure Boot is known to be off; otherwise the option is
// ignored. EFI_SUCCESS also when no file is named.
EFI_STATUS load_dtb_file(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const char *command_line,
                         stub_fdt_source *source)
{
    if (stub_query_secure_boot() != STUB_SECURE_BOOT_DISABLED) {
        if (command_line && strstr(command_line, "dtb="))
            stub_log(STUB_LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
        return EFI_SUCCESS;
    }
    uint32_t address = 0;
    uint32_t size = 0;
    EFI_STATUS status = stub_load_option_files(loaded_image, DTB_OPTION, DTB_OPTION_SIZE, UINT32_MAX,
                                               UINT32_MAX, &address, &size);
    if (status == EFI_NOT_READY)
        return EFI_SUCCESS;
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to load device tree!\n");
        return status;
    }
    *source = {address, size, STUB_FDT_ORIGIN_FILE};
    return EFI_SUCCESS;
}

void choose_source(stub_fdt_source *source)
{
    if (source->origin == STUB_FDT_ORIGIN_FILE) {
        stub_log(STUB_LOG_INFO "Using DTB from command line\n");
        return;
    }
    uint32_t size = 0;
    void *tree = stub_find_firmware_fdt(&size);
    if (tree) {
        stub_log(STUB_LOG_INFO "Using DTB from configuration table\n");
        *source = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tree)), size, STUB_FDT_ORIGIN_FIRMWARE};
    } else {
        stub_log(STUB_LOG_INFO "Generating empty DTB\n");
    }
}

// Common end of every failure after the runtime map buffer exists. After a
// call of ExitBootServices only memory is given back: the console stays
// silent (stub_console_write_ucs2) and the published map stays installed.
EFI_STATUS fail(const stub_fdt_source *source, uint8_t *virtual_map)
{
    if (source->origin == STUB_FDT_ORIGIN_FILE)
        stub_release_pages(source->size, source->address);
    if (virtual_map)
        stub_sys_table->BootServices->FreePool(virtual_map);
    stub_log(STUB_LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
    return EFI_LOAD_ERROR;
}

}  // namespace

EFI_STATUS stub_finalize_fdt_and_leave_firmware(EFI_HANDLE image_handle,
                                                const EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                                uint32_t image_address, const char *command_line)
{
    stub_exit_context context{};
    uint32_t descriptor_size = 0;  // unused: the copies take the final map's size
    uint32_t descriptor_version = 0;
    if (!stub_opt_novamap) {
        EFI_STATUS status = stub_reserve_runtime_map_pool(&context.virtual_map, &context.virtual_map_size,
                                                          &descriptor_size, &descriptor_version);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
            stub_log(STUB_LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
            return status;
        }
    }

    stub_fdt_source source{};
    if (load_dtb_file(loaded_image, command_line, &source) != EFI_SUCCESS)
        return fail(&source, context.virtual_map);
    choose_source(&source);
    stub_log(STUB_LOG_INFO "Exiting boot services...\n");

    uint32_t new_fdt = 0;
    if (stub_alloc_pages_max(STUB_NEW_FDT_SIZE, &new_fdt, UINT32_MAX) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        return fail(&source, context.virtual_map);
    }
    context.new_fdt = reinterpret_cast<void *>(static_cast<uintptr_t>(new_fdt));
    if (stub_build_new_fdt(context.new_fdt, &source, command_line) != EFI_SUCCESS) {
        stub_release_pages(STUB_NEW_FDT_SIZE, new_fdt);
        return fail(&source, context.virtual_map);
    }

    if (stub_leave_boot_services(image_handle, &context, stub_on_final_memory_map) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Exit boot services failed.\n");
        stub_release_pages(STUB_NEW_FDT_SIZE, new_fdt);
        return fail(&source, context.virtual_map);
    }

    // Boot services are gone: no allocation, no output from here on.
    if (!stub_opt_novamap)
        stub_set_virtual_map(&context, descriptor_version);
    stub_record_exit_cpu_state();
    boot_firmware_handoff(image_address, context.new_fdt,
                          stub_read_be32(static_cast<const uint8_t *>(context.new_fdt) + 4));
}
