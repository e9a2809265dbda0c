// boot_xz_decompress with the real decoder on the scratch heap, over streams
// made by the xz command: the payload settings decode, every other setting and
// every damage ends in its one message, and the heap is empty afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot/boot.h"

extern "C" {
uint32_t boot_heap_end, boot_heap_start, boot_output_base, boot_machine_id;
uint32_t boot_crc32_table[256];
int32_t boot_alloc_count;
uint32_t boot_alloc_next;
// Referenced by boot_unpack_kernel, which these tests do not call.
const uint8_t boot_payload_start[1] = {0}, boot_payload_end[1] = {0};
void boot_puts(const char *) {}
void boot_halt_with_message(const char *message)
{
    ADD_FAILURE() << "halted: " << message;
    for (;;) {
    }
}
}

namespace {

using bytes = std::vector<uint8_t>;

// Something that compresses like a kernel: instructions, text and zeros.
bytes kernel_like(size_t size)
{
    bytes out(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; i += 4) {
        x = x * 1103515245 + 12345;
        uint32_t word = (i / 4096) % 3 == 0 ? 0xeb000000 | (x >> 8 & 0xffff)   // BL
                        : (i / 4096) % 3 == 1 ? 0x20202020 + (x >> 28)           // text
                                              : 0;
        memcpy(&out[i], &word, 4);
    }
    return out;
}

bytes xz_compress(const bytes &data, const std::string &args)
{
    std::string in = ::testing::TempDir() + "decompress_in_XXXXXX";
    std::vector<char> name(in.begin(), in.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    FILE *f = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    std::string cmd = "xz --format=xz -T1 -c " + args + " " + name.data();
    FILE *pipe = popen(cmd.c_str(), "r");
    bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.insert(out.end(), buf, buf + n);
    EXPECT_EQ(pclose(pipe), 0) << cmd;
    remove(name.data());
    return out;
}

void append_length(bytes &stream, uint32_t length)
{
    for (int i = 0; i < 4; ++i)
        stream.push_back(uint8_t(length >> (8 * i)));
}

constexpr uint32_t HEAP_SIZE = 0x10000;
alignas(8) uint8_t heap[HEAP_SIZE];
uint32_t H() { return uint32_t(reinterpret_cast<uintptr_t>(heap)); }

std::vector<std::string> messages;
void record(const char *message) { messages.emplace_back(message); }

void fresh_heap(uint32_t size)
{
    boot_heap_start = H();
    boot_heap_end = H() + size;
    boot_alloc_next = 0;
    boot_alloc_count = 0;
    messages.clear();
}

const bytes &kernel()
{
    static const bytes k = kernel_like(256 * 1024);
    return k;
}

const char PAYLOAD_SETTINGS[] = "--check=crc32 --arm --lzma2=preset=6";

enum class Damage { NONE, MAGIC, TRUNCATED, FLIPPED };

struct Case {
    const char *what;
    const char *xz_args;
    Damage damage;
    const char *message;  // nullptr: decodes
};

class Decompress : public ::testing::TestWithParam<Case> {};

TEST_P(Decompress, OneCall)
{
    const Case &c = GetParam();
    bytes stream = xz_compress(kernel(), c.xz_args);
    switch (c.damage) {
    case Damage::NONE:
        break;
    case Damage::MAGIC:
        stream[0] ^= 0xff;
        break;
    case Damage::TRUNCATED:
        stream.resize(stream.size() / 2);
        break;
    case Damage::FLIPPED:
        stream[stream.size() / 2] ^= 0x55;
        break;
    }
    append_length(stream, uint32_t(kernel().size()));  // the payload's length word
    bytes out(kernel().size());
    fresh_heap(HEAP_SIZE);
    int32_t r = boot_xz_decompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size()), record);
    if (c.message == nullptr) {
        EXPECT_EQ(r, 0) << c.what;
        EXPECT_TRUE(messages.empty()) << c.what << ": " << messages[0];
        EXPECT_TRUE(std::equal(kernel().begin(), kernel().end(), out.begin())) << c.what;
    } else {
        EXPECT_EQ(r, -1) << c.what;
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0], c.message) << c.what;
    }
    EXPECT_EQ(boot_alloc_count, 0) << c.what;
    EXPECT_EQ(boot_alloc_next, H()) << c.what;
}

const char OPTIONS[] = "Input was encoded with settings that are not supported by this XZ decoder";
const char CORRUPT[] = "XZ-compressed data is corrupt";

INSTANTIATE_TEST_SUITE_P(
    Streams, Decompress,
    ::testing::Values(
        Case{"the payload's settings", PAYLOAD_SETTINGS, Damage::NONE, nullptr},
        Case{"check type none", "--check=none --arm --lzma2=preset=6", Damage::NONE, nullptr},
        Case{"CRC64 check", "--check=crc64 --arm --lzma2=preset=6", Damage::NONE, OPTIONS},
        Case{"SHA-256 check", "--check=sha256 --arm --lzma2=preset=6", Damage::NONE, OPTIONS},
        Case{"wrong magic", PAYLOAD_SETTINGS, Damage::MAGIC,
             "Input is not in the XZ format (wrong magic bytes)"},
        Case{"stream cut short", PAYLOAD_SETTINGS, Damage::TRUNCATED, CORRUPT},
        Case{"a flipped byte in the data", PAYLOAD_SETTINGS, Damage::FLIPPED, CORRUPT}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// The output size is the payload's length word: the stream must fill it
// exactly, and nothing past it is ever written.
TEST(DecompressOutputSize, OnlyTheExactLengthDecodesAndNothingPastItIsWritten)
{
    const bytes stream = xz_compress(kernel(), PAYLOAD_SETTINGS);
    const uint32_t size = uint32_t(kernel().size());
    constexpr uint8_t GUARD = 0xa5;
    for (uint32_t given : {size, 0u, 0x100u, size - 4096, size - 1, size + 1, size + 4096}) {
        bytes out(size_t(given) + 4096, GUARD);
        fresh_heap(HEAP_SIZE);
        const int32_t r = boot_xz_decompress(stream.data(), uint32_t(stream.size()), out.data(), given, record);
        if (given == size) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(std::equal(kernel().begin(), kernel().end(), out.begin()));
        } else {
            EXPECT_EQ(r, -1) << given;
            ASSERT_EQ(messages.size(), 1u) << given;
            EXPECT_EQ(messages[0], CORRUPT) << given;
        }
        EXPECT_TRUE(std::all_of(out.begin() + given, out.end(), [](uint8_t b) { return b == GUARD; }))
            << "written past the " << given << " bytes given";
        EXPECT_EQ(boot_alloc_count, 0) << given;
    }
}

TEST(DecompressHeap, TooSmallForTheDecoderReportsOutOfMemoryAndLeavesItEmpty)
{
    bytes stream = xz_compress(kernel(), PAYLOAD_SETTINGS);
    bytes out(kernel().size());
    // The decoder's blocks are multiples of 8 bytes: find the first heap size
    // of the form 8k that works; its blocks then end at 8(k - 1).
    uint32_t size = 1024;
    for (;; size += 8) {
        ASSERT_LT(size, HEAP_SIZE);
        fresh_heap(size);
        if (boot_xz_decompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size()), record) == 0)
            break;
    }
    const uint32_t blocks = size - 8;
    // A heap of exactly the blocks' size fails (the last block would end at
    // the heap end), and cleanly; one byte more is enough.
    fresh_heap(blocks);
    EXPECT_EQ(boot_xz_decompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size()), record), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ decompressor ran out of memory");
    EXPECT_EQ(boot_alloc_count, 0);
    EXPECT_EQ(boot_alloc_next, H());
    fresh_heap(blocks + 1);
    EXPECT_EQ(boot_xz_decompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size()), record), 0);
    RecordProperty("decoder_blocks_bytes", int(blocks));
    // The decoder's state fits well inside the 64 KiB heap.
    EXPECT_LT(blocks, HEAP_SIZE / 2);
}

}  // namespace
