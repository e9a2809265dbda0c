// The kernel command line from the image's UTF-16 load options: measured as
// delivered, converted to UTF-8, cut at the last blank outside quotes when it
// would reach STUB_COMMAND_LINE_SIZE bytes.
#include "stub/stub.h"

namespace {

bool is_blank_unit(uint32_t unit)
{
    return unit < 0x80 && (stub_char_class[unit] & STUB_CHAR_SPACE);
}

// Length in UTF-8 bytes of the first line of the options, cut as described
// above.
uint32_t command_line_length(const CHAR16 *units, uint32_t available)
{
    uint32_t count = 0;
    uint32_t cut = 0;
    bool quoted = false;
    uint32_t i = 0;
    while (i < available) {
        uint32_t unit = units[i];
        if (unit == 0 || unit == '\n')
            return count;
        if (unit < 0x80) {
            if (unit == '"')
                quoted = !quoted;
            else if (!quoted && is_blank_unit(unit))
                cut = count;
            count += 1;
            i += 1;
        } else if (unit < 0x800) {
            count += 2;
            i += 1;
        } else if (unit >= 0xd800 && unit <= 0xdbff) {
            if (i + 1 == available)
                return count;  // a high surrogate as the last unit is dropped
            if (units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
                count += 4;
                i += 2;
            } else {
                count += 3;
                i += 1;
            }
        } else {
            count += 3;
            i += 1;
        }
        if (count >= STUB_COMMAND_LINE_SIZE) {
            stub_log(STUB_LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", cut);
            return cut;
        }
    }
    return count;
}

}  // namespace

char *stub_load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, int32_t *size_out)
{
    const CHAR16 *options = static_cast<const CHAR16 *>(loaded_image->LoadOptions);
    uint32_t options_size = loaded_image->LoadOptionsSize;

    // Null options with a non-zero size are treated as empty and not measured:
    // the firmware would be handed a null buffer to hash.
    if (options_size != 0 && options)
        stub_tpm_measure_blob(options, options_size, STUB_MEASURE_ROW_LOAD_OPTIONS);

    uint32_t length = options ? command_line_length(options, options_size / 2) : 0;

    VOID *buffer = nullptr;
    if (stub_sys_table->BootServices->AllocatePool(EfiLoaderData, length + 1, &buffer) != EFI_SUCCESS)
        return nullptr;
    char *command_line = static_cast<char *>(buffer);
    stub_format(command_line, length + 1, "%.*ls", static_cast<int32_t>(length), options);
    *size_out = static_cast<int32_t>(length + 1);
    return command_line;
}
