// Building the kernel's device tree in its own buffer: copy or new empty
// tree, no memory reservations, the /chosen properties, packed.
#include <libfdt.h>
#include <string.h>

#include "stub/fdt.h"

namespace {

void store_be32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A 32-bit address or number as an 8-byte big-endian property value.
void store_be64(uint8_t *at, uint32_t value)
{
    store_be32(at, 0);
    store_be32(at + 4, value);
}

bool fill_from_source(void *tree, const stub_fdt_source *source)
{
    const auto *blob = reinterpret_cast<const void *>(static_cast<uintptr_t>(source->address));
    if (fdt_check_header(blob) != 0) {
        stub_log(STUB_LOG_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    if (source->size < stub_read_be32(static_cast<const uint8_t *>(blob) + 4)) {
        stub_log(STUB_LOG_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }
    return fdt_open_into(blob, tree, STUB_NEW_FDT_SIZE) == 0;
}

bool fill_empty(void *tree)
{
    if (fdt_create_empty_tree(tree, STUB_NEW_FDT_SIZE) != 0)
        return false;
    uint8_t two[4];
    store_be32(two, 2);
    int root = fdt_path_offset(tree, "/");
    fdt_setprop(tree, root, "#address-cells", two, sizeof(two));
    fdt_setprop(tree, root, "#size-cells", two, sizeof(two));
    return true;
}

void delete_reservations(void *tree)
{
    for (int index = fdt_num_mem_rsv(tree) - 1; index >= 0; index--)
        fdt_del_mem_rsv(tree, index);
}

// /chosen with the command line, the system table and the memory-map
// placeholders, each of its final length so that it can be overwritten in
// place once the final map is known.
bool write_chosen(void *tree, const char *command_line)
{
    int chosen = fdt_subnode_offset(tree, 0, "chosen");
    if (chosen < 0)
        chosen = fdt_add_subnode(tree, 0, "chosen");
    if (chosen < 0)
        return false;
    if (command_line && command_line[0] != '\0' &&
        fdt_setprop(tree, chosen, "bootargs", command_line, static_cast<int>(strlen(command_line) + 1)) != 0)
        return false;

    uint8_t system_table[8];
    store_be64(system_table, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub_sys_table)));
    uint8_t unknown[8];
    memset(unknown, 0xff, sizeof(unknown));
    return fdt_setprop(tree, chosen, "kelvo,uefi-system-table", system_table, 8) == 0 &&
           fdt_setprop(tree, chosen, "kelvo,uefi-mmap-start", unknown, 8) == 0 &&
           fdt_setprop(tree, chosen, "kelvo,uefi-mmap-size", unknown, 4) == 0 &&
           fdt_setprop(tree, chosen, "kelvo,uefi-mmap-desc-size", unknown, 4) == 0 &&
           fdt_setprop(tree, chosen, "kelvo,uefi-mmap-desc-ver", unknown, 4) == 0;
}

}  // namespace

EFI_STATUS stub_build_new_fdt(void *new_fdt, const stub_fdt_source *source, const char *command_line)
{
    bool filled = source->address != 0 ? fill_from_source(new_fdt, source) : fill_empty(new_fdt);
    if (filled) {
        delete_reservations(new_fdt);
        filled = write_chosen(new_fdt, command_line);
    }
    if (!filled) {
        stub_log(STUB_LOG_ERROR "ERROR: Unable to construct new device tree.\n");
        return EFI_LOAD_ERROR;
    }
    // A tree the library cannot pack keeps its full buffer size; that size
    // is what the hand-off passes on.
    fdt_pack(new_fdt);
    return EFI_SUCCESS;
}
