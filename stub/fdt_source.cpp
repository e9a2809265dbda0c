// Reading tree headers and finding the firmware's own device tree.
#include <libfdt.h>

#include "stub/fdt.h"

// Assembles the value byte by byte, so neither CPU byte order nor alignment matters; the firmware
// lookup uses it to read totalsize at offset 4.
uint32_t stub_read_be32(const void *address)
{
    const auto *bytes = static_cast<const uint8_t *>(address);
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void *stub_find_firmware_fdt(uint32_t *size_out)
{
    void *tree = stub_find_config_table(&EFI_DTB_TABLE_GUID);
    if (!tree)
        return nullptr;
    // A bad header counts as no tree: the caller gets null and size_out stays unwritten.
    if (fdt_check_header(tree) != 0) {
        stub_log(STUB_LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size_out = stub_read_be32(static_cast<const uint8_t *>(tree) + 4);
    return tree;
}
