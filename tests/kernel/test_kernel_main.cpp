// The test kernel's report: what it was handed at entry, whether its own file
// arrived intact, whether its zero-initialised area is usable, and the boot
// data that r2 points at. The host reads the report and judges it.
#include <cstddef>
#include <cstdint>

#include "tests/kernel/report.h"
#include "tests/kernel/semihosting.h"
#include "tests/kernel/test_kernel.h"
#include "tests/kernel/uefi_report.h"

namespace bench {
namespace {

struct entry_record {
  std::uint32_t r0, r1, r2, cpsr, base, spsr, flags, midr, sctlr, hsctlr, hvbar;
  std::uint32_t count_lo, count_hi, cntfrq;
};
static_assert(offsetof(entry_record, r0) == TK_ENT_R0);
static_assert(offsetof(entry_record, r2) == TK_ENT_R2);
static_assert(offsetof(entry_record, cpsr) == TK_ENT_CPSR);
static_assert(offsetof(entry_record, base) == TK_ENT_BASE);
static_assert(offsetof(entry_record, spsr) == TK_ENT_SPSR);
static_assert(offsetof(entry_record, flags) == TK_ENT_FLAGS);
static_assert(offsetof(entry_record, midr) == TK_ENT_MIDR);
static_assert(offsetof(entry_record, sctlr) == TK_ENT_SCTLR);
static_assert(offsetof(entry_record, hsctlr) == TK_ENT_HSCTLR);
static_assert(offsetof(entry_record, hvbar) == TK_ENT_HVBAR);
static_assert(offsetof(entry_record, count_lo) == TK_ENT_COUNT_LO);
static_assert(offsetof(entry_record, count_hi) == TK_ENT_COUNT_HI);
static_assert(offsetof(entry_record, cntfrq) == TK_ENT_CNTFRQ);
static_assert(sizeof(entry_record) == TK_ENT_SIZE);

// Everything the kernel writes, at the start of its zero-initialised area.
struct work_area {
  entry_record entry;
  std::uint32_t crc_table[256];
  report_writer out;
};
static_assert(sizeof(work_area) + 0x800 <= TK_STACK_TOP, "keep 2 KiB of stack");

constexpr std::uint32_t fdt_magic = 0xd00dfeed;
constexpr std::uint32_t atag_core = 0x54410001;
constexpr std::uint32_t max_tree_size = 0x100000;
constexpr std::uint32_t max_atags_size = 0x1000;
// Boot data is read only inside the 512 MiB above the kernel's own 128 MiB
// boundary, the most RAM of the benches' machines (the firmware road puts
// the tree near the top of virt's 512 MiB); anything else (a machine number,
// garbage) could fault.
constexpr std::uint32_t ram_guess_mask = 0xf8000000;
constexpr std::uint32_t readable_span = 0x20000000;

std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void build_crc_table(std::uint32_t* table) {
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
}

// Clears [start, end) and reads it back; false when any word does not stay 0.
bool clear_and_check(volatile std::uint32_t* start, volatile std::uint32_t* end) {
  for (volatile std::uint32_t* p = start; p < end; ++p) *p = 0;
  for (volatile std::uint32_t* p = start; p < end; ++p)
    if (*p != 0) return false;
  return true;
}

bool readable(std::uint32_t base, std::uint32_t address, std::uint32_t length) {
  const std::uint32_t low = base & ram_guess_mask;
  return (address & 3) == 0 && address - low < readable_span && length <= readable_span - (address - low);
}

void report_boot_data(report_writer& out, const entry_record& e, const std::uint32_t* crc_table) {
  if (!readable(e.base, e.r2, 8)) {
    out.text("r2_data", "unread");
    return;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(e.r2);
  if (load_be32(data) == fdt_magic) {
    const std::uint32_t size = load_be32(data + 4);
    out.hex("dtb_size", size);
    if (size < 40 || size > max_tree_size || !readable(e.base, e.r2, size)) {
      out.text("r2_data", "bad-dtb");
      return;
    }
    // Only the used part: header, reservations, structure and strings
    // blocks; the host pads the rest of totalsize with zeros.
    std::uint32_t used = 40;
    const std::uint32_t struct_end = load_be32(data + 8) + load_be32(data + 36);
    const std::uint32_t strings_end = load_be32(data + 12) + load_be32(data + 32);
    if (struct_end > used) used = struct_end;
    if (strings_end > used) used = strings_end;
    if (used > size) used = size;
    out.text("r2_data", "dtb");
    out.hex_bytes("dtb", data, used);
    // A tree handed over by the UEFI road names the system table in /chosen.
    report_uefi_tables(out, tree_view{data, size}, crc_table);
    return;
  }
  const auto* words = reinterpret_cast<const std::uint32_t*>(e.r2);
  if (words[1] == atag_core) {
    // Boot-parameter list: tags of [size in words][tag], ended by size 0.
    std::uint32_t length = 0;
    while (length + 8 <= max_atags_size && readable(e.base, e.r2 + length, 8)) {
      const std::uint32_t words_in_tag = words[length / 4];
      length += words_in_tag == 0 ? 8 : words_in_tag * 4;
      if (words_in_tag == 0) break;
    }
    out.text("r2_data", "atags");
    out.hex_bytes("atags", data, length);
    return;
  }
  out.text("r2_data", "other");
}

}  // namespace
}  // namespace bench

extern "C" [[noreturn]] void test_kernel_main(bench::work_area* area);

extern "C" void test_kernel_main(bench::work_area* area) {
  using namespace bench;
  // The entry record is written; the rest of the work area starts out cleared.
  auto* first = reinterpret_cast<volatile std::uint32_t*>(&area->entry + 1);
  auto* last = reinterpret_cast<volatile std::uint32_t*>(area + 1);
  for (volatile std::uint32_t* p = first; p < last; ++p) *p = 0;

  const entry_record& e = area->entry;
  report_writer& out = area->out;
  const auto* file = reinterpret_cast<const std::uint8_t*>(e.base);
  const auto* header = reinterpret_cast<const std::uint32_t*>(e.base);
  const std::uint32_t image_size = header[TK_HDR_IMAGE_SIZE / 4];
  const std::uint32_t bss_size = header[TK_HDR_BSS_SIZE / 4];

  out.text("report", "begin");
  out.hex("r0", e.r0);
  out.hex("r1", e.r1);
  out.hex("r2", e.r2);
  out.hex("cpsr", e.cpsr);
  if (e.flags & TK_FLAG_SPSR) out.hex("spsr", e.spsr);
  if (e.flags & TK_FLAG_ESCAPED) out.text("user_escape", "done");
  out.hex("pc", e.base);
  out.hex("midr", e.midr);
  out.hex("sctlr", e.sctlr);
  if (e.flags & TK_FLAG_HYP) {
    out.hex("hsctlr", e.hsctlr);
    out.hex("hvbar", e.hvbar);
  }
  // The boot head's first-level table, when it built one, lies 16 KiB below
  // the kernel: its entry for the kernel's own 1 MiB section. Read only when
  // that place is inside the kernel's section, so surely RAM.
  if ((e.base & 0xfffff) >= 0x4000)
    out.hex("page_table_self", *reinterpret_cast<volatile const std::uint32_t*>(
                                   e.base - 0x4000 + (e.base >> 20) * 4));
  if (e.flags & TK_FLAG_TIMER) {
    out.hex("count_hi", e.count_hi);
    out.hex("count_lo", e.count_lo);
    out.hex("cntfrq", e.cntfrq);
  }

  build_crc_table(area->crc_table);
  // The checksum word itself is read as zero.
  const std::uint32_t crc = crc32_bytes(area->crc_table, file, image_size, TK_HDR_CHECKSUM);
  out.hex("image_size", image_size);
  out.hex("checksum", crc);
  out.text("intact", crc == header[TK_HDR_CHECKSUM / 4] ? "yes" : "no");

  out.hex("bss_size", bss_size);
  if (bss_size > TK_BSS_MIN) {
    const std::uint32_t start = e.base + image_size + TK_BSS_MIN;
    const std::uint32_t end = e.base + image_size + bss_size;
    out.text("bss", clear_and_check(reinterpret_cast<volatile std::uint32_t*>(start),
                                    reinterpret_cast<volatile std::uint32_t*>(end))
                        ? "ok"
                        : "bad");
  }

  report_boot_data(out, e, area->crc_table);
  out.text("report", "end");
  semihost_exit(0);
}
