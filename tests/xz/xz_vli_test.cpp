// The .xz format's variable-length integers: at most nine bytes, shortest
// form only; the decoder keeps 32-bit values and tells larger ones apart.
#include <gtest/gtest.h>

#include <vector>

#include "lib/xz/xz_vli.h"

namespace {

struct vli_case {
    std::vector<uint8_t> in;
    xz::vli_result result;
    uint32_t value;   // when ok
    size_t used;      // bytes consumed when not invalid
};

TEST(XzVli, Forms)
{
    using r = xz::vli_result;
    const vli_case cases[] = {
        {{0x00}, r::ok, 0, 1},
        {{0x7F, 0xAA}, r::ok, 0x7F, 1},
        {{0x80, 0x01}, r::ok, 0x80, 2},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, r::ok, 0xFFFFFFFF, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, r::too_large, 0, 5},   // 2^32
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, r::too_large, 0, 9},
        {{0x80, 0x00}, r::invalid, 0, 0},   // a longer form of 0
        {{0x80}, r::invalid, 0, 0},         // cut
        {{}, r::invalid, 0, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, r::invalid, 0, 0},   // ten bytes
    };
    for (const vli_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const uint8_t *pos = c.in.data();
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(xz::vli_decode(&pos, c.in.data() + c.in.size(), &value), c.result);
        if (c.result == r::ok)
            EXPECT_EQ(value, c.value);
        if (c.result != r::invalid)
            EXPECT_EQ(size_t(pos - c.in.data()), c.used);
    }
}

}  // namespace
