// The RAM-base finder over trees compiled by dtc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot.h"

namespace {

// Compiles device-tree source to a blob (8-byte aligned storage).
std::vector<uint64_t> compile_dts(const std::string &source)
{
    std::string path = ::testing::TempDir() + "ram_base_XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the path. The same buffer then names the file for dtc and for remove.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    FILE *src = fdopen(fd, "w");
    fputs(source.c_str(), src);
    // Closing flushes the source to disk; dtc opens the file by name and would otherwise read an
    // incomplete tree.
    fclose(src);
    std::string cmd = std::string(KELVO_DTC) + " -q -I dts -O dtb " + name.data();
    FILE *pipe = popen(cmd.c_str(), "r");
    std::vector<char> blob;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        blob.insert(blob.end(), buf, buf + n);
    // pclose returns the exit status of dtc, so a tree that does not compile shows up here with
    // its source, not just as a puzzling result from the finder.
    EXPECT_EQ(pclose(pipe), 0) << source;
    remove(name.data());
    // The size is rounded up to whole 64-bit words, for example 13 bytes to 2 words, and the spare
    // tail stays zero. The word type gives the alignment that the finder demands of a tree
    // address.
    std::vector<uint64_t> aligned((blob.size() + 7) / 8);
    memcpy(aligned.data(), blob.data(), blob.size());
    return aligned;
}

uint32_t address_of(const std::vector<uint64_t> &blob)
{
    // The boot code takes addresses as 32-bit numbers, so the storage must lie below 4 GiB for
    // this cast to keep the whole pointer. The number does not keep the blob alive: callers hold
    // the vector in a variable during the call.
    return uint32_t(reinterpret_cast<uintptr_t>(blob.data()));
}

// Root with the given cell properties, then the body.
std::string tree(const std::string &root_props, const std::string &body)
{
    // Properties come before the body because dtc rejects a property that follows a subnode.
    return "/dts-v1/;\n/ {\n" + root_props + body + "};\n";
}

const std::string CELLS_1_1 = "#address-cells = <1>; #size-cells = <1>;\n";
// With two cells per value the high half comes first: reg = <1 0 0 0x10000000> is a region at
// 0x100000000, which is 4 GiB, with a size of 256 MiB.
const std::string CELLS_2_2 = "#address-cells = <2>; #size-cells = <2>;\n";

std::string memory(const std::string &name, const std::string &props)
{
    // The finder selects nodes by this device_type and not by their name, so cases are free to
    // call them "m", "hi" or "lo".
    return name + " { device_type = \"memory\"; " + props + " };\n";
}

std::string chosen_range(const std::string &cells)
{
    // The cells are an address and a size laid out with the root's cell counts, so a case using
    // CELLS_2_2 has to pass four cells.
    return "chosen { kelvo,usable-memory-range = <" + cells + ">; };\n";
}

// One tree and one call: expected is the full return value, which equals guess both when a region
// contains the guess and when the finder falls back to it. Cases about fallback therefore use a
// guess outside the regions where the two could be confused.
struct Case {
    const char *what;
    std::string dts;
    uint32_t guess;
    uint32_t expected;
};

class FindRamBase : public ::testing::TestWithParam<Case> {};

TEST_P(FindRamBase, Result)
{
    const Case &c = GetParam();
    auto blob = compile_dts(c.dts);
    // The source is printed with a failure because the generated test name holds only the case
    // index.
    EXPECT_EQ(boot_find_ram_base(c.guess, address_of(blob)), c.expected) << c.what << "\n" << c.dts;
}

// Without a usable range, a region containing the guess returns the guess unchanged; otherwise the
// lowest start is rounded up to 2 MiB, so 0x80100000 becomes 0x80200000. A usable range clips the
// regions first: 0x80000000 to 0x90000000 against a region from 0x80300000 leaves 0x80300000,
// which rounds to 0x80400000. The strings used here are built at start-up, so the CELLS constants
// must stay defined above this array.
const Case CASES[] = {
    {"region contains the guess", tree(CELLS_1_1, memory("memory@80000000", "reg = <0x80000000 0x20000000>;")),
     0x80000000, 0x80000000},
    {"a later region containing the guess wins over a lower one",
     tree(CELLS_1_1, memory("m1", "reg = <0x60000000 0x10000000>;") +
                         memory("m2", "reg = <0x80000000 0x20000000>;")),
     0x88000000, 0x88000000},
    {"lowest start rounded up to 2 MiB", tree(CELLS_1_1, memory("m", "reg = <0x80100000 0x10000000>;")),
     0x00000000, 0x80200000},
    {"region at 0 outside the guess gives 0", tree(CELLS_1_1, memory("m", "reg = <0 0x20000000>;")),
     0x80000000, 0x00000000},
    {"several entries in one reg: lowest start",
     tree(CELLS_1_1, memory("m", "reg = <0x90000000 0x1000000 0x70000000 0x1000000>;")), 0x10000000,
     0x70000000},
    {"missing cell counts count as 1", tree("", memory("m", "reg = <0x80000000 0x20000000>;")), 0x10000000,
     0x80000000},
    {"#size-cells of 3 keeps the guess",
     tree("#address-cells = <1>; #size-cells = <3>;\n", memory("m", "reg = <0x80000000 0 0 0x1000>;")),
     0x12345678, 0x12345678},
    {"#address-cells of 0 keeps the guess",
     tree("#address-cells = <0>; #size-cells = <1>;\n", memory("m", "reg = <0x1000>;")), 0x12345678,
     0x12345678},
    {"#size-cells of 0 keeps the guess",
     tree("#address-cells = <1>; #size-cells = <0>;\n", memory("m", "reg = <0x80000000>;")), 0x12345678,
     0x12345678},
    {"ac = sc = 2: a region at 4 GiB is skipped, one ending at 4 GiB holds the guess",
     tree(CELLS_2_2, memory("hi", "reg = <1 0 0 0x10000000>;") +
                         memory("lo", "reg = <0 0xc0000000 0 0x40000000>;")),
     0xf8000000, 0xf8000000},
    {"ac = sc = 2: only the region above 4 GiB: the guess",
     tree(CELLS_2_2, memory("hi", "reg = <1 0 0 0x10000000>;")), 0x40000000, 0x40000000},
    {"64-bit size reaching past 4 GiB contains the guess",
     tree(CELLS_2_2, memory("m", "reg = <0 0x80000000 1 0>;")), 0xf0000000, 0xf0000000},
    {"usable range picks its start whatever the guess",
     tree(CELLS_1_1, chosen_range("0x88000000 0x10000000") + memory("m", "reg = <0x80000000 0x40000000>;")),
     0x80000000, 0x88000000},
    {"usable range clips a region that starts inside it",
     tree(CELLS_1_1, chosen_range("0x80000000 0x10000000") + memory("m", "reg = <0x80300000 0x40000000>;")),
     0x80000000, 0x80400000},
    {"usable range meeting no region: the guess",
     tree(CELLS_1_1, chosen_range("0x10000000 0x1000000") + memory("m", "reg = <0x80000000 0x40000000>;")),
     0x80000000, 0x80000000},
    {"usable range of size 0: the guess",
     tree(CELLS_1_1, chosen_range("0x88000000 0") + memory("m", "reg = <0x80000000 0x40000000>;")),
     0x40000000, 0x40000000},
    {"usable range above 4 GiB: the guess",
     tree(CELLS_2_2, chosen_range("1 0 0 0x10000000") + memory("m", "reg = <0 0x80000000 0 0x40000000>;")),
     0x40000000, 0x40000000},
    {"usable range shorter than one entry is ignored",
     tree(CELLS_1_1, chosen_range("0x88000000") + memory("m", "reg = <0x80000000 0x40000000>;")),
     0x90000000, 0x90000000},
    {"kelvo,usable-memory comes before reg",
     tree(CELLS_1_1, memory("m", "kelvo,usable-memory = <0x84000000 0x1000000>; reg = <0x80000000 0x40000000>;")),
     0x80000000, 0x84000000},
    {"a too short kelvo,usable-memory skips the node, reg unread",
     tree(CELLS_1_1, memory("a", "kelvo,usable-memory = <0x84000000>; reg = <0x80000000 0x40000000>;") +
                         memory("b", "reg = <0xa0000000 0x1000000>;")),
     0x80000000, 0xa0000000},
    {"reg of 12 bytes: one entry, the rest ignored",
     tree(CELLS_1_1, memory("m", "reg = <0x80100000 0x1000 0x10000000>;")), 0x10000000, 0x80200000},
    {"reg with a partial byte tail (not whole cells): tail ignored",
     tree(CELLS_1_1, memory("m", "reg = [80 10 00 00 00 00 10 00 ff];")), 0x10000000, 0x80200000},
    {"size 0 entries are skipped", tree(CELLS_1_1, memory("m", "reg = <0x10000000 0 0x80000000 0x1000>;")),
     0x20000000, 0x80000000},
    {"nodes without device_type memory are not used",
     tree(CELLS_1_1, "m { device_type = \"mem\"; reg = <0x10000000 0x1000>; };\n"
                     "n { reg = <0x20000000 0x1000>; };\n"
                     "o { device_type = \"memoryx\"; reg = <0x30000000 0x1000>; };\n" +
                         memory("p", "reg = <0x80000000 0x1000>;")),
     0x40000000, 0x80000000},
    {"device_type without NUL is read only within its length",
     tree(CELLS_1_1, "m { device_type = [6d 65 6d 6f 72 79]; reg = <0x80000000 0x1000>; };\n"), 0x40000000,
     0x80000000},
    {"no memory node: the guess", tree(CELLS_1_1, "cpus { };\n"), 0x40000000, 0x40000000},
    {"a start above 0xffe00000 cannot be rounded: the guess",
     tree(CELLS_1_1, memory("m", "reg = <0xfff00000 0x1000>;")), 0x40000000, 0x40000000},
    {"a start of exactly 0xffe00000 rounds to itself",
     tree(CELLS_1_1, memory("m", "reg = <0xffe00000 0x1000>;")), 0x40000000, 0xffe00000},
    {"a region at 0xffffffff: the guess", tree(CELLS_1_1, memory("m", "reg = <0xffffffff 1>;")), 0x40000000,
     0x40000000},
    {"region end is exclusive", tree(CELLS_1_1, memory("m", "reg = <0x80000000 0x8000000>;")), 0x88000000,
     0x80000000},
};

// Test names may hold only letters, digits and underscores, so the free-text description cannot
// serve as the name. Inserting a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Trees, FindRamBase, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(FindRamBaseInput, NotATree)
{
    // Address 0 stands for no tree at all, and the guess comes back.
    EXPECT_EQ(boot_find_ram_base(0x40000000, 0), 0x40000000u);
    // An older boot-parameter list: no device-tree magic.
    alignas(8) static const uint32_t params[] = {5, 0x54410001, 0, 0, 0};
    EXPECT_EQ(boot_find_ram_base(0x40000000, uint32_t(reinterpret_cast<uintptr_t>(params))), 0x40000000u);
    // A valid tree at an address that is not 8-byte aligned is not a tree.
    auto blob = compile_dts(tree(CELLS_1_1, memory("m", "reg = <0x80000000 0x1000>;")));
    // The copy starts 4 bytes in, so it needs one word more than the blob to hold its last 4
    // bytes.
    std::vector<uint64_t> shifted(blob.size() + 1);
    memcpy(reinterpret_cast<uint8_t *>(shifted.data()) + 4, blob.data(), blob.size() * 8);
    // The aligned original is checked first: it yields 0x80000000, which shows that the fallback
    // on the next line comes from the address and not from the tree's content.
    EXPECT_EQ(boot_find_ram_base(0x40000000, address_of(blob)), 0x80000000u);
    EXPECT_EQ(boot_find_ram_base(0x40000000, address_of(shifted) + 4), 0x40000000u);
}

TEST(CellReaders, RootCellCount)
{
    // The extra properties go in with the root properties because the reader looks only at the
    // root node. They cover a value of 2 bytes, which is less than a cell, and one of two cells.
    auto blob = compile_dts(tree("#address-cells = <2>; short = [00 01]; long = <7 9>;\n", ""));
    const void *t = blob.data();
    EXPECT_EQ(boot_root_cell_count(t, "#address-cells"), 2u);
    EXPECT_EQ(boot_root_cell_count(t, "#size-cells"), 1u);  // missing
    EXPECT_EQ(boot_root_cell_count(t, "short"), 1u);         // under one cell
    EXPECT_EQ(boot_root_cell_count(t, "long"), 7u);          // first cell
}

TEST(CellReaders, ReadCellValue)
{
    // Cells are big-endian, whatever the byte order of the machine. One cell reads the first 4
    // bytes as 0x12345678; with two, that value becomes the high half and 0x9abcdef0 the low half.
    const uint8_t cells[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    EXPECT_EQ(boot_read_cell_value(cells, 1), 0x12345678u);
    EXPECT_EQ(boot_read_cell_value(cells, 2), 0x123456789abcdef0ull);
    // A count of 0 still reads one cell, so the buffer must hold at least 4 bytes even then.
    EXPECT_EQ(boot_read_cell_value(cells, 0), 0x12345678u);
}

}  // namespace
