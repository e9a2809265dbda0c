// The test loader's compiled part: reads its parameter block, puts the staged
// file in place and enters it; reports each step over semihosting.
#include <cstddef>
#include <cstdint>

#include "tests/kernel/report.h"
#include "tests/kernel/semihosting.h"
#include "tests/loader/test_loader.h"

extern "C" {
[[noreturn]] void loader_enter(std::uint32_t psr, std::uint32_t entry, const std::uint32_t* regs);
std::uint32_t loader_read_midr();
std::uint32_t loader_read_id_pfr1();
std::uint32_t loader_read_cpsr();
std::uint64_t loader_read_count();
void loader_install_vectors(std::uint32_t use_vbar);
[[noreturn]] void test_loader_main(const std::uint32_t* block, std::uint32_t qemu_r2, std::uint32_t qemu_base);
[[noreturn]] void test_loader_trap(std::uint32_t kind, std::uint32_t lr, std::uint32_t spsr);
}

namespace bench {
namespace {

// Exit statuses that tell a loader failure from anything the entered file does.
enum loader_status : std::uint32_t {
  no_parameters = 0x72,
  cannot_enter_hyp = 0x73,
  unsupported_flags = 0x74,
  exception_taken = 0x7e,
};

struct loader_params {
  std::uint32_t magic, flags, psr, entry, r0, r1, r2, copy_src, copy_dst, copy_size, reloc;
};
// These checks tie the struct to the offsets shared with the assembly, so a field added or moved
// on one side alone stops the build. Eleven 4-byte words give the size 0x2c.
static_assert(offsetof(loader_params, flags) == TL_P_FLAGS);
static_assert(offsetof(loader_params, psr) == TL_P_PSR);
static_assert(offsetof(loader_params, entry) == TL_P_ENTRY);
static_assert(offsetof(loader_params, r0) == TL_P_R0);
static_assert(offsetof(loader_params, r2) == TL_P_R2);
static_assert(offsetof(loader_params, copy_src) == TL_P_COPY_SRC);
static_assert(offsetof(loader_params, copy_size) == TL_P_COPY_SIZE);
static_assert(offsetof(loader_params, reloc) == TL_P_RELOC);
static_assert(sizeof(loader_params) == TL_P_SIZE);

// Bits 19:16 of MIDR are the architecture field; 0xf means that the ID registers describe the
// features.
bool is_armv7_class(std::uint32_t midr) { return ((midr >> 16) & 0xf) == 0xf; }

// Cortex-A parts have VBAR; older processors take their vectors at 0.
bool has_vbar(std::uint32_t midr) { return is_armv7_class(midr) && ((midr >> 4) & 0xff0) == 0xc00; }

bool has_generic_timer(std::uint32_t midr) {
  // The MIDR test comes first so that ID_PFR1 is read only where the architecture field says it
  // exists.
  return is_armv7_class(midr) && ((loader_read_id_pfr1() >> 16) & 0xf) != 0;
}

// Word copy that survives an overlap in either direction.
void move_words(std::uint32_t dst, std::uint32_t src, std::uint32_t size) {
  auto* d = reinterpret_cast<volatile std::uint32_t*>(dst);
  auto* s = reinterpret_cast<volatile const std::uint32_t*>(src);
  // Rounds up to whole words: a size of 5 moves 8 bytes, so up to 3 bytes past the end are read
  // and written.
  const std::uint32_t words = (size + 3) / 4;
  // Ascending order reads each source word before a lower destination can overwrite it. With dst =
  // src + 4 it would spread the first word over the whole range, so that case runs from the top
  // down.
  if (dst <= src) {
    for (std::uint32_t i = 0; i < words; ++i) d[i] = s[i];
  } else {
    for (std::uint32_t i = words; i > 0; --i) d[i - 1] = s[i - 1];
  }
}

}  // namespace
}  // namespace bench

void test_loader_main(const std::uint32_t* block, std::uint32_t qemu_r2, std::uint32_t qemu_base) {
  using namespace bench;
  report_writer out;
  // The mode found here decides below whether Hyp mode can be entered.
  const std::uint32_t start_cpsr = loader_read_cpsr();
  out.text("loader", "begin");
  out.hex("loader_cpsr", start_cpsr);
  out.hex("loader_qemu_r2", qemu_r2);
  out.hex("loader_qemu_base", qemu_base);
  // Nothing else in the block is used until the magic matches. Each refusal below relies on
  // semihost_exit to end the run, since the code after it would otherwise carry on.
  if (block[0] != TL_MAGIC) {
    out.text("loader_error", "no-parameters");
    semihost_exit(no_parameters);
  }
  loader_params p;
  auto* words = reinterpret_cast<std::uint32_t*>(&p);
  // With the parameters held on the stack, the later copy may overwrite the block without changing
  // the entry values.
  for (std::size_t i = 0; i < sizeof p / 4; ++i) words[i] = reinterpret_cast<const volatile std::uint32_t*>(block)[i];

  const bool in_hyp = (start_cpsr & 0x1f) == TL_MODE_HYP;
  // A processor outside Hyp mode cannot switch itself into it by loading a PSR, so the request is
  // refused before anything is moved.
  if ((p.psr & 0x1f) == TL_MODE_HYP && !in_hyp) {
    out.text("loader_error", "cannot-enter-hyp");
    semihost_exit(cannot_enter_hyp);
  }
  if (p.flags & TL_FLAG_MMU_ON) {
    out.text("loader_error", "mmu-on-unsupported");
    semihost_exit(unsupported_flags);
  }
  const std::uint32_t midr = loader_read_midr();
  // The vectors go in before move_words touches addresses that come from the parameter block.
  if (p.flags & TL_FLAG_VECTORS) loader_install_vectors(has_vbar(midr));
  if (p.copy_size != 0) move_words(p.copy_dst, p.copy_src, p.copy_size);

  // Kept in the order r0, r1, r2 for loader_enter; only r2 can come from QEMU instead of the
  // block.
  const std::uint32_t regs[3] = {p.r0, p.r1, (p.flags & TL_FLAG_R2_FROM_QEMU) ? qemu_r2 : p.r2};
  out.hex("loader_entry", p.entry);
  out.hex("loader_psr", p.psr);
  out.hex("loader_r0", regs[0]);
  out.hex("loader_r1", regs[1]);
  out.hex("loader_r2", regs[2]);
  if (has_generic_timer(midr)) {
    // Read last: the few instructions from here to the entry are the same in every run.
    const std::uint64_t count = loader_read_count();
    out.hex("loader_count_hi", static_cast<std::uint32_t>(count >> 32));
    out.hex("loader_count_lo", static_cast<std::uint32_t>(count));
  }
  loader_enter(p.psr, p.entry, regs);
}

void test_loader_trap(std::uint32_t kind, std::uint32_t lr, std::uint32_t spsr) {
  using namespace bench;
  // Names in 16-byte slots: a table of pointers would need relocating.
  static constexpr char names[] =
      "reset\0          undefined\0      svc\0            prefetch-abort\0 "
      "data-abort\0     unused\0         irq\0            fiq\0            ";
  report_writer out;
  // The mask keeps the index within the eight slots. Kind 4 gives offset 64, where "data-abort"
  // starts, and the padding after its zero byte is never printed.
  out.text("loader_exception", names + 16 * (kind & 7));
  out.hex("loader_exception_lr", lr);
  out.hex("loader_exception_spsr", spsr);
  semihost_exit(exception_taken);
}
