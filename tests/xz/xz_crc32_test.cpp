// The decoder's CRC-32 runs long inputs in four parallel parts and joins
// them; it must equal the plain byte-at-a-time CRC at every size, also when
// continued from an earlier value, and when the ARM branch converter shares
// its pass over a decoded block.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/xz/xz_crc32.h"
#include "tests/xz/xz_support.h"

namespace xz_test {
namespace {

TEST(XzCrc32, MatchesThePlainCrcAtEverySplit)
{
    const bytes data = random_bytes(5000, 31);
    const uint32_t *table = xz_hook_crc32_table();
    for (size_t size : {0u, 1u, 3u, 255u, 256u, 257u, 1023u, 1024u, 4099u, 5000u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(xz::crc32_update(table, 0, data.data(), size), crc32(data.data(), size));
        // Continued: the first 300 bytes, then the rest.
        if (size > 300) {
            uint32_t head = xz::crc32_update(table, 0, data.data(), 300);
            EXPECT_EQ(xz::crc32_update(table, head, data.data() + 300, size - 300), crc32(data.data(), size));
        }
    }
    // The check value of the CRC-32 of the .xz format.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(xz::crc32_update(table, 0, digits, sizeof digits), 0xCBF43926u);
}

// The converter as the format defines it, a pass of its own over the block.
void convert_arm_branches(uint8_t *buf, size_t size)
{
    for (size_t i = 0; i + 4 <= size; i += 4) {
        if (buf[i + 3] != 0xEB)
            continue;
        const uint32_t target = buf[i] | (uint32_t(buf[i + 1]) << 8) | (uint32_t(buf[i + 2]) << 16);
        const uint32_t offset = target - uint32_t((i + 8) >> 2);
        buf[i] = uint8_t(offset);
        buf[i + 1] = uint8_t(offset >> 8);
        buf[i + 2] = uint8_t(offset >> 16);
    }
}

TEST(XzCrc32, BlockPassConvertsEveryWholeWordAndHashesTheResult)
{
    // Sizes around the four-part split (256) and parts that end between
    // words; every word of the input is a BL, so every part boundary has one.
    bytes code(5000);
    for (size_t i = 0; i + 4 <= code.size(); i += 4) {
        const uint32_t word = 0xEB000000u | uint32_t(i * 2654435761u >> 8);
        for (int k = 0; k < 4; ++k)
            code[i + k] = uint8_t(word >> (8 * k));
    }
    const uint32_t *table = xz_hook_crc32_table();
    for (size_t size : {0u, 3u, 4u, 7u, 255u, 256u, 258u, 1023u, 1025u, 4099u, 5000u}) {
        SCOPED_TRACE(size);
        bytes expected(code.begin(), code.begin() + size);
        convert_arm_branches(expected.data(), size);
        bytes converted(code.begin(), code.begin() + size);
        EXPECT_EQ(xz::crc32_block(table, converted.data(), size, true), crc32(expected.data(), size));
        EXPECT_TRUE(converted == expected);
        bytes plain(code.begin(), code.begin() + size);
        EXPECT_EQ(xz::crc32_block(table, plain.data(), size, false), crc32(code.data(), size));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), code.begin())) << "changed without the converter";
    }
}

}  // namespace
}  // namespace xz_test
