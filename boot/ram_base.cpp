// RAM-base finder: corrects the boot head's guess of the RAM base from the
// memory nodes of the boot loader's device tree.
//
// It runs before the zero-initialised area is cleared and keeps all of its
// state in registers and on the stack; its strings are reached PC-relatively.
#include <libfdt.h>
#include <string.h>

#include "boot/boot.h"

namespace {

constexpr uint32_t FDT_MAGIC_VALUE = 0xd00dfeed;
// The device-tree library refuses a tree that is not 8-byte aligned; such a
// value is other boot data and is not even read (it may not be memory at all).
constexpr uint32_t FDT_ALIGN = 8;
constexpr uint32_t NONE_FOUND = 0xffffffff;
constexpr uint32_t MAX_CELLS = 2;
// Highest start that rounds up to BOOT_RAM_BASE_ALIGN within 32 bits.
constexpr uint32_t HIGHEST_ROUNDABLE = 0u - BOOT_RAM_BASE_ALIGN;

// Device trees are big-endian; read byte-wise (no unaligned access).
uint32_t read_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// "device_type" equals "memory", looking no further than the property's length.
bool is_memory_node(const void *tree, int node)
{
    int len = 0;
    auto type = static_cast<const char *>(fdt_getprop(tree, node, "device_type", &len));
    if (type == nullptr || len <= 0)
        return false;
    constexpr char MEMORY[] = "memory";
    constexpr size_t MEMORY_LEN = sizeof(MEMORY) - 1;
    return strnlen(type, size_t(len)) == MEMORY_LEN && memcmp(type, MEMORY, MEMORY_LEN) == 0;
}

// One address/size entry: the address is the last address cell, and an entry
// whose address lies at or above 4 GiB is not usable.
struct Region {
    bool usable;
    uint32_t start;
    uint64_t size;
};

Region read_region(const uint8_t *entry, uint32_t ac, uint32_t sc)
{
    Region r{};
    r.size = boot_read_cell_value(entry + 4 * ac, sc);
    r.usable = !(ac == 2 && read_be32(entry) != 0);
    r.start = read_be32(entry + 4 * (ac - 1));
    return r;
}

}  // namespace

uint32_t boot_root_cell_count(const void *tree, const char *name)
{
    int root = fdt_path_offset(tree, "/");
    if (root < 0)
        return 1;
    int len = 0;
    auto cells = static_cast<const uint8_t *>(fdt_getprop(tree, root, name, &len));
    if (cells == nullptr || len < 4)
        return 1;
    return read_be32(cells);
}

uint64_t boot_read_cell_value(const uint8_t *cells, uint32_t count)
{
    if (count > 1)
        return uint64_t(read_be32(cells)) << 32 | read_be32(cells + 4);
    return read_be32(cells);
}

uint32_t boot_find_ram_base(uint32_t guess, uint32_t tree_address)
{
    const void *tree = reinterpret_cast<const void *>(uintptr_t(tree_address));
    if (tree_address == 0 || tree_address % FDT_ALIGN != 0 ||
        read_be32(static_cast<const uint8_t *>(tree)) != FDT_MAGIC_VALUE)
        return guess;

    uint32_t ac = boot_root_cell_count(tree, "#address-cells");
    uint32_t sc = boot_root_cell_count(tree, "#size-cells");
    // Counts of 0 leave an entry without an address or a size.
    if (ac > MAX_CELLS || sc > MAX_CELLS || ac == 0 || sc == 0)
        return guess;
    const uint32_t entry_len = 4 * (ac + sc);

    // An optional usable range in /chosen; only its first entry counts.
    bool have_range = false;
    uint32_t range_start = 0;
    uint64_t range_end = 0;
    int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen >= 0) {
        int len = 0;
        auto p = static_cast<const uint8_t *>(
            fdt_getprop(tree, chosen, "kelvo,usable-memory-range", &len));
        if (p != nullptr && len >= int(entry_len)) {
            Region r = read_region(p, ac, sc);
            if (r.size == 0 || !r.usable)
                return guess;
            have_range = true;
            range_start = r.start;
            range_end = r.start + r.size;
        }
    }

    int node = fdt_next_node(tree, -1, nullptr);
    if (node < 0)
        return guess;
    uint32_t best = NONE_FOUND;
    for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
        if (!is_memory_node(tree, node))
            continue;
        int len = 0;
        auto regs = static_cast<const uint8_t *>(
            fdt_getprop(tree, node, "kelvo,usable-memory", &len));
        if (regs == nullptr)
            regs = static_cast<const uint8_t *>(fdt_getprop(tree, node, "reg", &len));
        if (regs == nullptr || len < 0)
            continue;
        const uint32_t whole = uint32_t(len) & ~3u;
        if (whole / 4 < ac + sc)
            continue;
        for (uint32_t off = 0; off + entry_len <= whole; off += entry_len) {
            Region r = read_region(regs + off, ac, sc);
            if (r.size == 0 || !r.usable)
                continue;
            const uint64_t end = r.start + r.size;
            if (have_range) {
                uint32_t s = r.start > range_start ? r.start : range_start;
                uint64_t e = end < range_end ? end : range_end;
                if (s < e && s < best)
                    best = s;
            } else {
                if (r.start <= guess && guess < end)
                    return guess;
                if (r.start < best)
                    best = r.start;
            }
        }
    }

    // A start above the highest roundable one (which includes a region at
    // 0xffffffff) would wrap to a base near 0: keep the guess instead.
    if (best == NONE_FOUND || best > HIGHEST_ROUNDABLE)
        return guess;
    return ((best - 1) | (BOOT_RAM_BASE_ALIGN - 1)) + 1;
}
