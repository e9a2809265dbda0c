/*
 * Finds the firmware's system table through the /chosen node of the boot device tree and reports
 * it, its configuration table and the records it recognises there. Control starts in
 * report_uefi_tables, which takes tree values from find_property and the permitted RAM range from
 * memory_window. The published memory map has to be located before the configuration table is
 * followed, because to_physical uses it to turn runtime virtual addresses back into physical ones.
 * A system table, configuration table or record outside the RAM range is named as unread in the
 * report. The CRC table comes from the caller, already built.
 */
#include "tests/kernel/uefi_report.h"

#include <cstddef>

namespace bench {
namespace {

constexpr std::uint32_t fdt_begin_node = 1, fdt_end_node = 2, fdt_prop = 3, fdt_nop = 4;

// Bounds on what is read and reported, so that a damaged table cannot send
// the kernel far through memory.
constexpr std::uint32_t max_config_entries = 64;
// 16 bytes of GUID, then a 32-bit pointer to the record.
constexpr std::uint32_t config_entry_size = 20;
// Ends right after the array pointer (0x44 + 4 = 0x48), so one range check covers both words read
// from the table.
constexpr std::uint32_t system_table_bytes = 0x48;
constexpr std::uint32_t st_table_count = 0x40, st_table_array = 0x44;
constexpr std::uint32_t memory_map_header = 24, max_memory_map = 0x4000;
constexpr std::uint32_t max_seed = 0x400;
constexpr std::uint32_t tpm_log_header = 9, max_tpm_log = 0x10000;
constexpr std::uint32_t max_initrd_head = 64;

// Device tree numbers are big-endian; building them from single bytes also works at any alignment.
std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The firmware's tables are little-endian, unlike the tree.
std::uint32_t load_le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

const std::uint8_t* at(std::uint32_t address) { return reinterpret_cast<const std::uint8_t*>(address); }

// The RAM the tree's first memory node describes: the only place the kernel
// reads the firmware's tables from.
struct ram_window {
  // The default window of size 0 refuses any read of one byte or more, so a failed lookup of the
  // RAM range blocks all table reads.
  std::uint32_t base = 0, size = 0;
  bool contains(std::uint32_t address, std::uint32_t length) const {
    // Comparing differences avoids the overflow that address + length could have. An address below
    // base wraps to a large number: with base 0x40000000 and size 0x20000000, 0x3ffffff0 gives
    // 0xfffffff0 and is refused.
    return address - base <= size && length <= size - (address - base);
  }
};

// A GUID in its memory order (first three fields little-endian).
struct guid_bytes {
  std::uint8_t b[16];
};

constexpr guid_bytes make_guid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::uint8_t d0,
                               std::uint8_t d1, std::uint8_t d2, std::uint8_t d3, std::uint8_t d4,
                               std::uint8_t d5, std::uint8_t d6, std::uint8_t d7) {
  // 0x800f683f is stored as 3f 68 0f 80, so same_guid can compare with the table in memory byte by
  // byte.
  return {{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
           static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 24),
           static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
           static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), d0, d1, d2, d3, d4, d5,
           d6, d7}};
}

// The kind decides where record_size gets the length: from known_table::size for fixed and initrd,
// from the record's first word for the others. An initrd record also leads to a second area, which
// is reported as well.
enum class table_kind : std::uint8_t { fixed, memory_map, seed, tpm_log, initrd };

// The tables the image installs for the kernel. Names are inline arrays, not
// pointers: the kernel carries no relocations.
struct known_table {
  guid_bytes guid;
  // The longest key, "uefi_table.reservations", has 23 characters and fills the array with its
  // NUL.
  char key[24];   // report key of the record's bytes
  table_kind kind;
  std::uint32_t size;   // bytes of a fixed-size record
};

constexpr known_table known_tables[] = {
    {make_guid(0x800f683f, 0xd08b, 0x423a, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4),
     "uefi_table.memory_map", table_kind::memory_map, 0},
    {make_guid(0x888eb0c6, 0x8ede, 0x4ff5, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2),
     "uefi_table.reservations", table_kind::fixed, 16},
    {make_guid(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b),
     "uefi_table.seed", table_kind::seed, 0},
    {make_guid(0xb7799cb0, 0xeca2, 0x4943, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa),
     "uefi_table.tpm_log", table_kind::tpm_log, 0},
    {make_guid(0x5568e427, 0x68fc, 0x4f3d, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68),
     "uefi_table.initrd", table_kind::initrd, 8},
    {make_guid(0xe03fc20a, 0x85dc, 0x406e, 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95),
     "uefi_table.framebuffer", table_kind::fixed, 64},
    {make_guid(0xef79e4aa, 0x3c3d, 0x4989, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2),
     "uefi_table.cpu_state", table_kind::fixed, 16},
};

bool same_guid(const std::uint8_t* a, const guid_bytes& b) {
  for (int i = 0; i < 16; ++i)
    if (a[i] != b.b[i]) return false;
  return true;
}

// A node name matches "memory" when it is "memory" or "memory@...".
bool node_matches(const std::uint8_t* name, std::uint32_t room, const char* wanted) {
  std::uint32_t i = 0;
  for (; wanted[i] != '\0'; ++i)
    if (i >= room || name[i] != static_cast<std::uint8_t>(wanted[i])) return false;
  // What follows the wanted name decides: "memory@40000000" matches, "memory-controller" does not.
  return i < room && (name[i] == '\0' || name[i] == '@');
}

bool string_equals(const std::uint8_t* s, std::uint32_t room, const char* wanted) {
  std::uint32_t i = 0;
  for (; wanted[i] != '\0'; ++i)
    if (i >= room || s[i] != static_cast<std::uint8_t>(wanted[i])) return false;
  // The room check stops at the end of the strings block even when the last string there has no
  // NUL.
  return i < room && s[i] == '\0';
}

// Value of property `name` of the root (node null) or of its first child
// named `node`; null when absent. Every read stays inside the tree's blocks.
const std::uint8_t* find_property(tree_view t, const char* node, const char* name,
                                  std::uint32_t* length) {
  // The header's first 40 bytes must be readable before the call, since these offsets are loaded
  // before anything is checked. The result points into the tree itself, and *length is set only
  // when a property is found.
  const std::uint32_t struct_off = load_be32(t.base + 8), struct_size = load_be32(t.base + 36);
  const std::uint32_t strings_off = load_be32(t.base + 12), strings_size = load_be32(t.base + 32);
  // Each size is compared with what is left after its offset, so a huge offset or size cannot wrap
  // around and pass.
  if (struct_off > t.size || struct_size > t.size - struct_off || strings_off > t.size ||
      strings_size > t.size - strings_off)
    return nullptr;
  const std::uint8_t* s = t.base + struct_off;
  const std::uint8_t* strings = t.base + strings_off;
  std::uint32_t pos = 0;
  // The root node is at depth 1 and its children are at depth 2.
  int depth = 0;
  bool in_wanted = false, wanted_seen = false;
  while (pos + 4 <= struct_size) {
    const std::uint32_t token = load_be32(s + pos);
    pos += 4;
    if (token == fdt_begin_node) {
      std::uint32_t n = 0;
      while (pos + n < struct_size && s[pos + n] != '\0') ++n;
      if (pos + n >= struct_size) return nullptr;
      ++depth;
      // wanted_seen stays set after the first match, so a second memory node is ignored even if
      // the first lacks the property.
      if (depth == 2 && node != nullptr && !wanted_seen && node_matches(s + pos, n + 1, node))
        in_wanted = wanted_seen = true;
      // Skips the name with its NUL, rounded up to 4 bytes: "memory" has n = 6 and takes 8.
      pos += (n + 4) & ~3u;
    } else if (token == fdt_end_node) {
      // Has to come before the decrement below, while depth still belongs to the node being
      // closed.
      if (depth == 2) in_wanted = false;
      if (--depth < 0) return nullptr;
    } else if (token == fdt_prop) {
      if (pos + 8 > struct_size) return nullptr;
      const std::uint32_t len = load_be32(s + pos), name_off = load_be32(s + pos + 4);
      pos += 8;
      if (len > struct_size - pos) return nullptr;
      // The depth test keeps out properties of nodes nested inside the wanted one.
      const bool here = node == nullptr ? depth == 1 : (in_wanted && depth == 2);
      if (here && name_off < strings_size &&
          string_equals(strings + name_off, strings_size - name_off, name)) {
        *length = len;
        return s + pos;
      }
      // Values are padded to 4 bytes, so a length of 5 advances by 8.
      pos += (len + 3) & ~3u;
    } else if (token != fdt_nop) {
      return nullptr;   // FDT_END or damage
    }
  }
  return nullptr;
}

// A number of one or two cells; false when it does not fit in 32 bits.
bool read_cells(const std::uint8_t* p, std::uint32_t cells, std::uint32_t* value) {
  if (cells == 1) {
    *value = load_be32(p);
    return true;
  }
  *value = load_be32(p + 4);
  // The low cell is stored even when the high cell makes the result false.
  return load_be32(p) == 0;
}

std::uint32_t root_cells(tree_view t, const char* name, std::uint32_t fallback) {
  std::uint32_t len = 0;
  const std::uint8_t* v = find_property(t, nullptr, name, &len);
  // A property of any length other than 4 counts as absent.
  return v != nullptr && len == 4 ? load_be32(v) : fallback;
}

ram_window memory_window(tree_view t) {
  ram_window ram;
  const std::uint32_t address_cells = root_cells(t, "#address-cells", 2);
  const std::uint32_t size_cells = root_cells(t, "#size-cells", 1);
  // Rejecting other cell counts here keeps the length product below small and limits read_cells to
  // the two forms it handles.
  if (address_cells < 1 || address_cells > 2 || size_cells < 1 || size_cells > 2) return ram;
  std::uint32_t len = 0;
  const std::uint8_t* reg = find_property(t, "memory", "reg", &len);
  // Only the first address and size pair of reg is used; further banks stay outside the window.
  if (reg == nullptr || len < (address_cells + size_cells) * 4) return ram;
  std::uint32_t base = 0, size = 0;
  if (!read_cells(reg, address_cells, &base)) return ram;
  const std::uint32_t room = 0xffffffff - base;   // the part below 4 GiB, less its last byte
  // A size that is too large is cut down instead of refused, so base + size never passes
  // 0xffffffff. With base 0x40000000, a size of 4 GiB becomes 0xbfffffff.
  if (!read_cells(reg + address_cells * 4, size_cells, &size) || size > room) size = room;
  ram.base = base;
  ram.size = size;
  return ram;
}

// The published memory map, named by /chosen. After SetVirtualAddressMap the
// firmware's own pointers (the system table's ConfigurationTable) are
// virtual; the runtime descriptors tell where they point with the MMU off.
struct memory_map_view {
  // Null means that no usable map was found; to_physical then returns every address unchanged.
  const std::uint8_t* descriptors = nullptr;
  std::uint32_t size = 0, descriptor_size = 0;
};

constexpr std::uint32_t desc_physical = 8, desc_virtual = 16, desc_pages = 24, desc_attribute = 32;
// The 8-byte attribute field at offset 32 is the last one read, so a descriptor needs at least 40
// bytes.
constexpr std::uint32_t desc_min_size = 40;
constexpr std::uint32_t runtime_bit_high = 0x80000000;   // EFI_MEMORY_RUNTIME, bit 63

std::uint32_t chosen_u32(tree_view t, const char* name, std::uint32_t length_wanted) {
  std::uint32_t len = 0;
  const std::uint8_t* v = find_property(t, "chosen", name, &len);
  if (v == nullptr || len != length_wanted) return 0;
  // 0 stands for absent, of the wrong length or above 32 bits alike, so callers cannot tell these
  // from a real 0.
  return length_wanted == 8 ? (load_be32(v) == 0 ? load_be32(v + 4) : 0) : load_be32(v);
}

memory_map_view published_map(tree_view t, const ram_window& ram) {
  memory_map_view m;
  const std::uint32_t start = chosen_u32(t, "kelvo,uefi-mmap-start", 8);
  const std::uint32_t size = chosen_u32(t, "kelvo,uefi-mmap-size", 4);
  const std::uint32_t desc_size = chosen_u32(t, "kelvo,uefi-mmap-desc-size", 4);
  // A missing descriptor size arrives as 0 and is refused here; with it the walk in to_physical
  // would never advance.
  if (desc_size < desc_min_size || size > max_memory_map || !ram.contains(start, size)) return m;
  m.descriptors = at(start);
  m.size = size;
  m.descriptor_size = desc_size;
  return m;
}

// The physical address behind a runtime virtual address; other addresses
// are returned unchanged.
std::uint32_t to_physical(const memory_map_view& m, std::uint32_t address) {
  for (std::uint32_t off = 0; m.descriptors != nullptr && off + desc_min_size <= m.size;
       off += m.descriptor_size) {
    const std::uint8_t* d = m.descriptors + off;
    if ((load_le32(d + desc_attribute + 4) & runtime_bit_high) == 0) continue;
    // Ranges whose virtual address or page count needs more than 32 bits are passed over.
    if (load_le32(d + desc_virtual + 4) != 0 || load_le32(d + desc_pages + 4) != 0) continue;
    const std::uint32_t virt = load_le32(d + desc_virtual), phys = load_le32(d + desc_physical);
    const std::uint32_t pages = load_le32(d + desc_pages);
    // With virt 0x20000000, phys 0x5f000000 and 16 pages, 0x20001234 is 0x1234 into a range of
    // 0x10000 bytes and becomes 0x5f001234. Addresses below virt wrap to a large difference and
    // usually fail the test.
    if (virt != phys && address - virt < pages * 4096u) return phys + (address - virt);
  }
  return address;
}

// Bytes of the record that the host needs; 0 when its header is unreadable.
std::uint32_t record_size(const known_table& k, std::uint32_t address, const ram_window& ram) {
  // Only the header is range-checked here; the caller must check the whole size returned. 0 is
  // free to mean failure because the smallest real result is 4, for an empty seed.
  switch (k.kind) {
    case table_kind::fixed:
    case table_kind::initrd:
      return k.size;
    case table_kind::memory_map: {
      if (!ram.contains(address, memory_map_header)) return 0;
      const std::uint32_t map_size = load_le32(at(address));
      // Capping the length before adding the header keeps the sum from wrapping. A longer map is
      // reported only up to the cap.
      return memory_map_header + (map_size < max_memory_map ? map_size : max_memory_map);
    }
    case table_kind::seed: {
      if (!ram.contains(address, 4)) return 0;
      const std::uint32_t size = load_le32(at(address));
      return 4 + (size < max_seed ? size : max_seed);
    }
    case table_kind::tpm_log: {
      if (!ram.contains(address, tpm_log_header)) return 0;
      const std::uint32_t size = load_le32(at(address));
      return tpm_log_header + (size < max_tpm_log ? size : max_tpm_log);
    }
  }
  return 0;
}

// The initial RAM disk itself: its CRC and first bytes, for the host to
// compare with the file it passed.
void report_initrd(report_writer& out, const std::uint8_t* table, const ram_window& ram,
                   const std::uint32_t* crc_table) {
  // report_known_table has already checked the 8 bytes of this record, but not the area they
  // describe.
  const std::uint32_t base = load_le32(table), size = load_le32(table + 4);
  if (!ram.contains(base, size)) {
    out.text("uefi_unread.initrd_data", "yes");
    return;
  }
  // The offset 0xffffffff is never reached by the index, so no byte is read as zero. An empty disk
  // gives CRC 0 and no head line.
  out.hex("uefi_initrd_crc", crc32_bytes(crc_table, at(base), size, 0xffffffff));
  out.hex_bytes("uefi_initrd_head", at(base), size < max_initrd_head ? size : max_initrd_head);
}

void report_known_table(report_writer& out, const known_table& k, std::uint32_t address,
                        const ram_window& ram, const std::uint32_t* crc_table) {
  const std::uint32_t size = record_size(k, address, ram);
  // A record that runs past the window is left out entirely, not shortened.
  if (size == 0 || !ram.contains(address, size)) {
    out.text("uefi_unread", k.key);
    return;
  }
  out.hex_bytes(k.key, at(address), size);
  if (k.kind == table_kind::initrd) report_initrd(out, at(address), ram, crc_table);
}

}  // namespace

std::uint32_t crc32_bytes(const std::uint32_t* table, const std::uint8_t* bytes, std::uint32_t size,
                          std::uint32_t skip_offset) {
  std::uint32_t c = 0xffffffff;
  for (std::uint32_t i = 0; i < size; ++i) {
    // The first comparison is needed because the difference can wrap: with skip_offset 0xffffffff,
    // index 0 would give 1 and be zeroed by mistake. With skip_offset 12, bytes 12 to 15 count as
    // 0.
    const std::uint8_t byte = i >= skip_offset && i - skip_offset < 4 ? 0 : bytes[i];
    c = table[(c ^ byte) & 0xff] ^ (c >> 8);
  }
  return c ^ 0xffffffff;
}

void report_uefi_tables(report_writer& out, tree_view tree, const std::uint32_t* crc_table) {
  std::uint32_t len = 0;
  const std::uint8_t* prop = find_property(tree, "chosen", "kelvo,uefi-system-table", &len);
  // A tree without the property did not come by the UEFI road, so nothing is reported.
  if (prop == nullptr) return;
  // The property holds a 64-bit address, and only one whose high word is 0 can be reached here.
  if (len != 8 || load_be32(prop) != 0) {
    out.text("uefi", "bad-system-table-property");
    return;
  }
  const std::uint32_t st = load_be32(prop + 4);
  out.hex("uefi_system_table", st);
  const ram_window ram = memory_window(tree);
  out.hex("uefi_ram_base", ram.base);
  out.hex("uefi_ram_size", ram.size);
  if ((st & 3) != 0 || !ram.contains(st, system_table_bytes)) {
    out.text("uefi", "unread-system-table");
    return;
  }
  out.hex_bytes("uefi_system_table_bytes", at(st), system_table_bytes);
  const std::uint32_t count = load_le32(at(st + st_table_count));
  const memory_map_view map = published_map(tree, ram);
  // The array pointer may be a runtime virtual address, so it is translated before the range
  // check.
  const std::uint32_t array = to_physical(map, load_le32(at(st + st_table_array)));
  out.hex("uefi_config_count", count);
  out.hex("uefi_config_at", array);
  // The count is limited first, so the product is at most 64 * 20 = 1280 and cannot wrap.
  if (count > max_config_entries || !ram.contains(array, count * config_entry_size)) {
    out.text("uefi", "unread-config-tables");
    return;
  }
  out.hex_bytes("uefi_config", at(array), count * config_entry_size);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = at(array + i * config_entry_size);
    // Entries with an unknown GUID appear only in the raw uefi_config bytes; a GUID listed twice
    // is reported twice.
    for (const known_table& k : known_tables)
      if (same_guid(entry, k.guid))
        report_known_table(out, k, to_physical(map, load_le32(entry + 16)), ram, crc_table);
  }
  // Marks that the whole list was walked, even if single records were unread.
  out.text("uefi", "reported");
}

}  // namespace bench
