// The kernel command line from the load options, and the stub's own options
// parsed from it (after those of the built-in command line when it is empty).
#include "stub/boot_sequence.h"

EFI_STATUS stub_fetch_command_line(EFI_LOADED_IMAGE_PROTOCOL *loaded_image, char **command_line_out)
{
    int32_t size = 0;
    char *command_line = stub_load_options_to_utf8(loaded_image, &size);
    if (!command_line) {
        stub_log(STUB_LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }

    EFI_STATUS status = EFI_SUCCESS;
    if (command_line[0] == '\0')
        status = stub_parse_cmdline_options(STUB_BUILTIN_CMDLINE);
    if (status == EFI_SUCCESS && size > 0)
        status = stub_parse_cmdline_options(command_line);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to parse options\n");
        stub_sys_table->BootServices->FreePool(command_line);
        return status;
    }
    *command_line_out = command_line;
    return EFI_SUCCESS;
}
