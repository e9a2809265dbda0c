// The decoder's CRC-32 runs long inputs in four parallel parts and joins
// them; it must equal the plain byte-at-a-time CRC at every size, also when
// continued from an earlier value.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace xz_test
