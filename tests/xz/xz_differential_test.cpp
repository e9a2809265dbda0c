// Our decoder against xz-utils: every input compressed with every encoder
// setting decodes back to itself, into an exact-size buffer, without reading
// the length word that follows the stream.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "tests/xz/xz_support.h"

namespace xz_test {
namespace {

struct input_case {
    const char *name;
    std::function<bytes()> make;
};

struct setting_case {
    const char *name;
    const char *args;
};

const input_case inputs[] = {
    {"empty", [] { return bytes{}; }},
    {"one_byte", [] { return bytes{0x5A}; }},
    {"zeros", [] { return bytes(300 * 1024, 0); }},
    {"random", [] { return random_bytes(200 * 1024, 1); }},
    {"text", [] { return text_bytes(400 * 1024, 2); }},
    {"arm_code", [] { return arm_code_bytes(512 * 1024 + 3, 3); }},
    {"mixed_3mib", [] { return kernel_like_bytes(3 * 1024 * 1024 + 1, 4); }},
};

const setting_case settings[] = {
    {"none_preset0", "--check=none --lzma2=preset=0"},
    {"crc32_preset6", "--check=crc32 --lzma2=preset=6"},
    {"payload", "--check=crc32 --arm --lzma2=preset=9e,dict=32MiB"},
    {"none_arm", "--check=none --arm --lzma2=preset=6"},
    {"lc0_lp2_pb0", "--check=crc32 --lzma2=preset=6,lc=0,lp=2,pb=0"},
    {"lc4_pb4", "--check=crc32 --lzma2=preset=6,lc=4,lp=0,pb=4"},
    {"arm_lc1_lp3_pb1", "--check=crc32 --arm --lzma2=preset=6,lc=1,lp=3,pb=1"},
    {"dict_4kib", "--check=crc32 --lzma2=preset=6,dict=4KiB"},
    // Blocks of an odd size: each block's branch converter starts at 0.
    {"blocks", "--check=crc32 --arm --block-size=100001 --lzma2=preset=1"},
    // Threaded encoding stores both sizes in every block header.
    {"blocks_sized", "-T2 --check=crc32 --block-size=65536 --lzma2=preset=6"},
};

using differential_param = std::tuple<size_t, size_t>;

class XzDifferential : public testing::TestWithParam<differential_param> {};

TEST_P(XzDifferential, DecodesToTheOriginal)
{
    const bytes original = inputs[std::get<0>(GetParam())].make();
    bytes stream = xz_compress(original, settings[std::get<1>(GetParam())].args);
    const size_t stream_size = stream.size();
    // The payload's decompressed-length word follows the stream.
    for (int i = 0; i < 4; ++i)
        stream.push_back(uint8_t(original.size() >> (8 * i)));

    heap_reset();
    decode_result r = xz_decode(stream, original.size());
    EXPECT_EQ(r.ret, XZ_STREAM_END);
    EXPECT_EQ(r.in_pos, stream_size);
    EXPECT_EQ(r.out_pos, original.size());
    EXPECT_TRUE(r.out == original);
    EXPECT_TRUE(r.guards_intact);
    EXPECT_EQ(heap().live, 0);
}

INSTANTIATE_TEST_SUITE_P(
    InputsTimesSettings, XzDifferential,
    testing::Combine(testing::Range(size_t(0), std::size(inputs)),
                     testing::Range(size_t(0), std::size(settings))),
    [](const testing::TestParamInfo<differential_param> &info) {
        return std::string(inputs[std::get<0>(info.param)].name) + "_"
            + settings[std::get<1>(info.param)].name;
    });

}  // namespace
}  // namespace xz_test
