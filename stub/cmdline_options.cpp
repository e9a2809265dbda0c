// The stub's own options on the kernel command line and the settings they
// write. The command line itself is left unchanged: parsing works on a copy.
#include <string.h>

#include "stub/stub.h"

uint8_t stub_opt_noinitrd = 0;
uint8_t stub_opt_novamap = 0;
uint8_t stub_opt_disable_pci_dma = 0;
uint8_t stub_efi_flag = 0;

namespace {

constexpr int32_t QUIET_LOG_THRESHOLD = 4;
constexpr int32_t DEBUG_LOG_THRESHOLD = 10;

void apply_efi_words(const char *words)
{
    // "nochunk" is accepted and has no effect.
    if (stub_list_has_word(words, "novamap"))
        stub_opt_novamap = 1;
    stub_efi_flag = 0;
    if (stub_list_has_word(words, "disable_early_pci_dma"))
        stub_opt_disable_pci_dma = 1;
    // Tested second, so it wins when one value holds both words, whatever their order.
    if (stub_list_has_word(words, "no_disable_early_pci_dma"))
        stub_opt_disable_pci_dma = 0;
    if (stub_list_has_word(words, "debug"))
        stub_log_threshold = DEBUG_LOG_THRESHOLD;
}

}  // namespace

// Nothing is reset at the start, so a second call builds on the settings of the first. When the
// copy cannot be allocated, the error returns before any option is applied.
EFI_STATUS stub_parse_cmdline_options(const char *command_line)
{
    if (!command_line)
        return EFI_SUCCESS;

    // Text beyond STUB_COMMAND_LINE_SIZE - 1 characters is ignored; the extra byte allocated below
    // holds the terminator.
    size_t length = strnlen(command_line, STUB_COMMAND_LINE_SIZE - 1);
    VOID *buffer = nullptr;
    EFI_STATUS status = stub_sys_table->BootServices->AllocatePool(EfiLoaderData, length + 1, &buffer);
    if (status != EFI_SUCCESS)
        return status;
    char *copy = static_cast<char *>(buffer);
    memcpy(copy, command_line, length);
    copy[length] = 0;

    char *position = stub_skip_blanks(copy);
    while (*position) {
        char *name;
        char *value;
        position = stub_split_next_param(position, &name, &value);

        // A bare -- ends the stub's options; leaving by break still frees the copy.
        if (!value && strcmp(name, "--") == 0)
            break;
        if (strcmp(name, "nokaslr") == 0) {
            // accepted; the kernel's place is fixed
        } else if (strcmp(name, "quiet") == 0) {
            // The last option wins: "quiet efi=debug" leaves the threshold at 10, "efi=debug
            // quiet" leaves it at 4.
            stub_log_threshold = QUIET_LOG_THRESHOLD;
        } else if (strcmp(name, "noinitrd") == 0) {
            stub_opt_noinitrd = 1;
        } else if (value && strcmp(name, "efi") == 0) {
            apply_efi_words(value);
        } else if (value && strcmp(name, "video") == 0 && strncmp(value, "efifb:", 6) == 0) {
            // The request starts after the six characters of "efifb:", so "efifb:auto" passes on
            // "auto".
            stub_parse_video_request(value + 6);
        }
    }

    stub_sys_table->BootServices->FreePool(copy);
    return EFI_SUCCESS;
}

int stub_efi_flag_unset(void)
{
    return stub_efi_flag == 0;
}
