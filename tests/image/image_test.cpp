// Builds images from generated kernels and reads every part of the layout
// back: the boot header words, the PE header and section table, the record
// list with its size record, the payload, boot_got and the relocations.
#include "boot/boot_image.h"
#include "tests/image/image_support.h"
#include "tools/elf32.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace image_test {
namespace {

using tools::read_le16;
using tools::read_le32;

struct BuiltImage {
    std::vector<uint8_t> kernel;
    uint32_t bss = 0;
    std::vector<uint8_t> image;
    std::optional<tools::Elf32File> elf;

    uint32_t sym(const char *name) const { return elf->symbol(name).value(); }
    uint32_t word(uint32_t off) const { return read_le32(&image[off]); }
    uint16_t half(uint32_t off) const { return read_le16(&image[off]); }
};

BuiltImage build(const ScratchDir &dir, size_t kernel_size, uint32_t bss)
{
    BuiltImage b;
    b.kernel = kernel_blob(kernel_size, uint32_t(kernel_size));
    b.bss = bss;
    write_bytes(dir.file("kernel"), b.kernel);
    std::string err;
    EXPECT_EQ(run_mkimage("--kernel " + quote(dir.file("kernel")) + " --bss-size " + std::to_string(bss) +
                              " --output " + quote(dir.file("image")) + " --keep-elf " +
                              quote(dir.file("image.elf")),
                          &err),
              0)
        << err;
    b.image = read_bytes(dir.file("image"));
    std::string elf_err;
    b.elf = tools::Elf32File::parse(read_bytes(dir.file("image.elf")), elf_err);
    EXPECT_TRUE(b.elf) << elf_err;
    return b;
}

constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

void check_boot_header(const BuiltImage &b)
{
    EXPECT_EQ(b.word(0x00), 0xe2255a4du);
    EXPECT_EQ(b.word(0x04), 0xe2255a4du);
    EXPECT_EQ(b.image[0], 'M');
    EXPECT_EQ(b.image[1], 'Z');
    for (uint32_t off = 0x08; off < 0x20; off += 4)
        EXPECT_EQ(b.word(off), 0xe1a00000u) << "no-op at " << off;
    EXPECT_EQ(b.word(0x20), 0xea0003f6u);  // b 0x1000
    EXPECT_EQ(b.sym("boot_image_entry"), 0x1000u);
    EXPECT_EQ(b.word(0x24), 0x016f2818u);
    EXPECT_EQ(b.word(0x28), 0u);
    EXPECT_EQ(b.word(0x2c), b.image.size());
    EXPECT_EQ(b.image[0x30], 1);
    EXPECT_EQ(b.image[0x33], 4);
    EXPECT_EQ(b.word(0x34), 0x45454545u);
    EXPECT_EQ(b.word(0x38), b.sym("boot_record_list"));
    EXPECT_EQ(b.word(0x3c), 0x40u);
    // The two no-op words after the section table, then zeros up to .text.
    EXPECT_EQ(b.word(0x138), 0xe320f000u);
    EXPECT_EQ(b.word(0x13c), 0xe320f000u);
    for (uint32_t off = 0x140; off < 0x1000; ++off)
        ASSERT_EQ(b.image[off], 0) << "padding at " << off;
}

void check_pe_header(const BuiltImage &b)
{
    const uint32_t d = b.sym("boot_data_start"), e = b.sym("boot_data_end");
    const uint32_t vsize = align_up(b.sym("boot_heap_limit"), 0x1000) - d;
    EXPECT_EQ(b.word(0x40), 0x00004550u);  // "PE\0\0"
    const uint32_t struct_fields[][3] = {
        // offset, size, value
        {0x44, 2, 0x01c2}, {0x46, 2, 2}, {0x48, 4, 0}, {0x4c, 4, 0}, {0x50, 4, 0}, {0x54, 2, 0x90},
        {0x56, 2, 0x0306}, {0x58, 2, 0x010b}, {0x5a, 1, 2}, {0x5b, 1, 20}, {0x5c, 4, d - 0x1000},
        {0x60, 4, vsize}, {0x64, 4, 0}, {0x68, 4, b.sym("stub_image_entry")}, {0x6c, 4, 0x1000},
        {0x70, 4, d}, {0x74, 4, 0}, {0x78, 4, 0x1000}, {0x7c, 4, 0x200}, {0x80, 4, 0}, {0x84, 2, 3},
        {0x86, 2, 0}, {0x88, 4, 0}, {0x8c, 4, 0}, {0x90, 4, d + vsize}, {0x94, 4, 0x1000}, {0x98, 4, 0},
        {0x9c, 2, 10}, {0x9e, 2, 0}, {0xa0, 4, 0}, {0xa4, 4, 0}, {0xa8, 4, 0}, {0xac, 4, 0}, {0xb0, 4, 0},
        {0xb4, 4, 6},
    };
    for (const auto &[off, size, value] : struct_fields) {
        const uint32_t got = size == 4 ? b.word(off) : size == 2 ? b.half(off) : b.image[off];
        EXPECT_EQ(got, value) << "PE field at 0x" << std::hex << off;
    }
    // The firmware enters the stub in ARM state: its entry must be ARM code
    // (a Thumb function's symbol has bit 0 set).
    EXPECT_EQ(b.sym("stub_image_entry") % 4, 0u) << "the PE entry is not an ARM function";
    for (uint32_t off = 0xb8; off < 0xe8; ++off)
        ASSERT_EQ(b.image[off], 0) << "data directory byte at " << off;
    // SizeOfImage covers the stack and the whole scratch heap, page-aligned.
    EXPECT_EQ((d + vsize) % 0x1000, 0u);
    EXPECT_GE(d + vsize, b.sym("boot_stack_top") + BOOT_HEAP_SIZE);

    const struct {
        const char *name;
        uint32_t vsize, vaddr, raw_size, raw_ptr, characteristics;
    } sections[] = {{".text", d - 0x1000, 0x1000, d - 0x1000, 0x1000, 0x60000020},
                    {".data", vsize, d, e - d, d, 0xc0000040}};
    uint32_t h = 0xe8;
    for (const auto &s : sections) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b.image[h])), s.name);
        EXPECT_EQ(b.word(h + 8), s.vsize) << s.name;
        EXPECT_EQ(b.word(h + 12), s.vaddr) << s.name;
        EXPECT_EQ(b.word(h + 16), s.raw_size) << s.name;
        EXPECT_EQ(b.word(h + 20), s.raw_ptr) << s.name;
        for (uint32_t off = 24; off < 36; ++off)
            EXPECT_EQ(b.image[h + off], 0) << s.name << " relocation/line-number field";
        EXPECT_EQ(b.word(h + 36), s.characteristics) << s.name;
        h += 40;
    }
    EXPECT_EQ(b.image.size(), e) << "file length = PointerToRawData + SizeOfRawData of .data";
}

void check_record_list(const BuiltImage &b)
{
    ASSERT_EQ(b.word(0x34), 0x45454545u);
    uint32_t off = b.word(0x38);
    std::vector<uint32_t> counts;
    uint32_t size_record = 0;
    for (uint32_t n; (n = b.word(off)) != 0; off += n * 4) {
        counts.push_back(n);
        if (b.word(off + 4) == KLSZ)
            size_record = off;
        ASSERT_LT(counts.size(), 8u) << "record list does not end";
    }
    ASSERT_EQ(counts, std::vector<uint32_t>{6});
    ASSERT_NE(size_record, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b.image[size_record + 4]), 4), "KLSZ");
    EXPECT_EQ(b.word(size_record + 8), b.sym("boot_payload_end") - 4);
    EXPECT_EQ(b.word(size_record + 12), b.bss);
    EXPECT_EQ(b.word(size_record + 16), 0x8000u);
    EXPECT_EQ(b.word(size_record + 20), 0x10000u);
}

void check_payload(const BuiltImage &b)
{
    const uint32_t p = b.sym("boot_payload_start");
    const uint32_t length_word = b.word(b.word(0x38) + 8);
    EXPECT_EQ(b.word(length_word), b.kernel.size());
    // The stream ends exactly where the length word begins: its footer magic
    // "YZ" is the last two bytes, and xz accepts exactly these bytes.
    EXPECT_EQ(b.image[length_word - 2], 'Y');
    EXPECT_EQ(b.image[length_word - 1], 'Z');
    const std::optional<std::vector<uint8_t>> unpacked = xz_unpack(&b.image[p], &b.image[length_word]);
    ASSERT_TRUE(unpacked) << "xz refuses the payload";
    EXPECT_TRUE(*unpacked == b.kernel) << "xz -dc of the payload is not the kernel";
    // One block: ARM branch converter then LZMA2 with a 32 MiB dictionary, CRC32 check.
    EXPECT_EQ(b.image[p + 7], 0x01) << "stream flags: CRC32 check";
    const uint8_t *block = &b.image[p + 12];
    EXPECT_EQ(block[1] & 0x03, 1) << "two filters";
    EXPECT_EQ(block[1] & 0xc0, 0) << "no sizes stored in the block header";
    EXPECT_EQ(block[2], 0x07) << "ARM branch converter";
    EXPECT_EQ(block[3], 0x00) << "without properties";
    EXPECT_EQ(block[4], 0x21) << "LZMA2";
    EXPECT_EQ(block[6], 0x1a) << "32 MiB dictionary";
    // .text ends at the next 4 KiB boundary after the length word.
    EXPECT_EQ(b.sym("boot_data_start"), align_up(length_word + 4, 0x1000));
    for (uint32_t off = length_word + 4; off < b.sym("boot_data_start"); ++off)
        ASSERT_EQ(b.image[off], 0);
}

void check_got(const BuiltImage &b)
{
    const uint32_t got = b.sym("boot_got"), end = b.sym("boot_got_end");
    EXPECT_EQ(got, b.sym("boot_data_start")) << "boot_got is first in .data";
    EXPECT_EQ((end - got) / 4, uint32_t(BOOT_GOT_SLOTS));
    for (uint32_t slot = got; slot < end; slot += 4)
        EXPECT_LT(b.word(slot), b.sym("boot_heap_limit")) << "GOT slot at 0x" << std::hex << slot;
}

// Nothing but boot_got may hold a link address that needs the load offset:
// every absolute relocation the link applied must land inside boot_got.
void check_relocations(const BuiltImage &b)
{
    const std::set<uint32_t> absolute = {2, 5, 6, 8, 38, 43, 44, 47, 48, 55};  // ABS32 ... MOVT_ABS
    const uint32_t got = b.sym("boot_got"), end = b.sym("boot_got_end");
    const auto &sections = b.elf->sections();
    size_t checked = 0;
    for (const tools::Elf32Section &rel : sections) {
        EXPECT_NE(rel.name, ".dynamic");
        if (rel.type != tools::Elf32File::SHT_REL || rel.info >= sections.size())
            continue;
        const tools::Elf32Section &target = sections[rel.info];
        if (!(target.flags & tools::Elf32File::SHF_ALLOC))
            continue;  // debug information
        EXPECT_NE(rel.name, ".rel.dyn") << "dynamic relocations";
        for (uint32_t off = 0; off + 8 <= rel.size; off += 8, ++checked) {
            const uint32_t place = read_le32(b.elf->contents(rel) + off);
            const uint32_t type = read_le32(b.elf->contents(rel) + off + 4) & 0xff;
            if (absolute.count(type))
                EXPECT_TRUE(place >= got && place < end)
                    << "absolute relocation type " << type << " at 0x" << std::hex << place << " in " << target.name;
        }
    }
    EXPECT_GT(checked, 0u) << "the link kept no relocations to check";
}

// The file is exactly .text and .data (and .bss, which takes no file space):
// no stray allocated section can shift the layout.
void check_sections(const BuiltImage &b)
{
    for (const tools::Elf32Section &s : b.elf->sections())
        if ((s.flags & tools::Elf32File::SHF_ALLOC) && s.size != 0)
            EXPECT_TRUE(s.name == ".text" || s.name == ".data" || s.name == ".bss") << s.name;
    EXPECT_EQ(b.elf->section(".text")->size, b.sym("boot_data_start"));
}

// No veneer at all: the linker adds one for a call it cannot make directly
// (an ARM tail call into Thumb code, a branch out of range), and its
// relocations are not kept, so check_relocations would not see an absolute
// address in it. The linker names them __NAME_from_arm, __NAME_from_thumb,
// __NAME_veneer, __bx_rN and __vfp11_veneer_N.
void check_no_veneers(const BuiltImage &b)
{
    const auto ends_with = [](const std::string &s, const std::string &end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    };
    for (const auto &[name, value] : b.elf->symbols()) {
        const bool veneer = name.rfind("__", 0) == 0 &&
                            (ends_with(name, "_from_arm") || ends_with(name, "_from_thumb") ||
                             name.find("_veneer") != std::string::npos || name.rfind("__bx_r", 0) == 0);
        EXPECT_FALSE(veneer) << "linker veneer " << name << " at 0x" << std::hex << value;
    }
}

class ImageLayout : public ::testing::TestWithParam<std::pair<size_t, uint32_t>> {};

TEST_P(ImageLayout, EveryPartReadsBack)
{
    ScratchDir dir;
    const BuiltImage b = build(dir, GetParam().first, GetParam().second);
    ASSERT_FALSE(b.image.empty());
    ASSERT_TRUE(b.elf);
    check_boot_header(b);
    check_pe_header(b);
    check_record_list(b);
    check_payload(b);
    check_sections(b);
    check_got(b);
    check_relocations(b);
    check_no_veneers(b);
}

// Kernel sizes and zero-initialised sizes: one byte, a page, and sizes whose
// payloads end on either side of a 4 KiB boundary.
INSTANTIATE_TEST_SUITE_P(Kernels, ImageLayout,
                         ::testing::Values(std::pair<size_t, uint32_t>{1, 0}, std::pair<size_t, uint32_t>{4096, 233224},
                                           std::pair<size_t, uint32_t>{300000, 0x1000},
                                           std::pair<size_t, uint32_t>{2 << 20, 12345}));

}  // namespace
}  // namespace image_test
