// Results for streams that cannot be decoded, and the decoder's memory: each
// case gives its own result code, and an exact-size output buffer between
// guard bytes is never written outside.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/xz/xz_support.h"

namespace xz_test {
namespace {

// The BH_ offsets below hold only for this chain: 0x07 without properties, then LZMA2 with one
// property byte.
constexpr const char *BASE_ARGS = "--check=crc32 --arm --lzma2=preset=6";

const bytes &base_input()
{
    // Built on first use and shared, since many cases decode the same 64 KiB.
    static const bytes input = text_bytes(64 * 1024, 11);
    return input;
}

const bytes &base_stream()
{
    // One xz run serves the whole program. Callers copy the stream before they change it.
    static const bytes stream = xz_compress(base_input(), BASE_ARGS);
    return stream;
}

// One full decode with its own heap count. The reset comes first so that live covers this decode
// alone; as xz_decode has already ended the decoder, a count other than 0 means that an error path
// kept a block or released one twice.
void expect_result(const bytes &stream, size_t out_size, xz_ret expected)
{
    heap_reset();
    decode_result r = xz_decode(stream, out_size);
    EXPECT_EQ(r.ret, expected);
    EXPECT_TRUE(r.guards_intact);
    EXPECT_EQ(heap().live, 0);
}

// Block header of the base stream: size, flags (two filters), 0x07, 0,
// 0x21, 1, dictionary byte, one padding byte, CRC32.
constexpr size_t BH_FLAGS = 1, BH_FIRST_FILTER = 2, BH_DICT = 6, BH_PADDING = 7;

// One change to a valid stream and the code it must give. mutate edits the copy in place, using
// offsets taken before the edit.
struct mutation_case {
    const char *name;
    std::function<void(bytes &, const stream_layout &)> mutate;
    xz_ret expected;
};

// A changed field whose CRC32 is left alone fails as damaged data. To reach the check of the field
// itself, a case must also rewrite the CRC32: byte 7 with one bit flipped gives XZ_DATA_ERROR, but
// byte 7 set to 0x02 under a matching CRC32 gives XZ_OPTIONS_ERROR. The magic bytes are outside
// that CRC32 and give XZ_FORMAT_ERROR.
const mutation_case mutations[] = {
    {"magic_first_byte", [](bytes &s, const stream_layout &) { s[0] ^= 0x01; }, XZ_FORMAT_ERROR},
    {"magic_last_byte", [](bytes &s, const stream_layout &) { s[5] ^= 0x80; }, XZ_FORMAT_ERROR},
    {"header_flags_bit", [](bytes &s, const stream_layout &) { s[7] ^= 0x04; }, XZ_DATA_ERROR},
    {"header_crc", [](bytes &s, const stream_layout &) { s[9] ^= 0x10; }, XZ_DATA_ERROR},
    {"header_reserved_flag", [](bytes &s, const stream_layout &) { s[6] = 0x01; fix_stream_header_crc(s); },
     XZ_OPTIONS_ERROR},
    {"header_reserved_check", [](bytes &s, const stream_layout &) { s[7] = 0x02; fix_stream_header_crc(s); },
     XZ_OPTIONS_ERROR},
    {"block_header_bit", [](bytes &s, const stream_layout &l) { s[l.block_header + BH_FIRST_FILTER] ^= 0x02; },
     XZ_DATA_ERROR},
    {"block_reserved_flag",
     [](bytes &s, const stream_layout &l) {
         // With the CRC32 matching again, only the extra flag is left to object to.
         s[l.block_header + BH_FLAGS] |= 0x04;
         fix_block_header_crc(s, l.block_header);
     },
     XZ_OPTIONS_ERROR},
    {"block_filter_armthumb",
     [](bytes &s, const stream_layout &l) {
         // The size byte after the ID stays 0, so the header keeps its length and only the
         // filter's ID differs.
         s[l.block_header + BH_FIRST_FILTER] = 0x08;
         fix_block_header_crc(s, l.block_header);
     },
     XZ_OPTIONS_ERROR},
    {"block_lzma2_only_first",
     [](bytes &s, const stream_layout &l) {
         // [LZMA2, ARM]: LZMA2 must come last.
         s[l.block_header + BH_FIRST_FILTER] = 0x21;
         // Only the IDs trade places. The property sizes stay where they were, so the header now
         // reads 0x21 with no properties, then 0x07 with one.
         s[l.block_header + BH_FIRST_FILTER + 2] = 0x07;
         fix_block_header_crc(s, l.block_header);
     },
     XZ_OPTIONS_ERROR},
    {"block_four_filters",
     [](bytes &s, const stream_layout &l) {
         // The low two bits hold the number of filters less one: 1 means two filters, and 3 claims
         // four.
         s[l.block_header + BH_FLAGS] |= 0x03;
         fix_block_header_crc(s, l.block_header);
     },
     XZ_OPTIONS_ERROR},
    {"block_dict_byte_41",
     [](bytes &s, const stream_layout &l) {
         // The format's dictionary byte ends at 40, so 41 is the first value out of range.
         s[l.block_header + BH_DICT] = 41;
         fix_block_header_crc(s, l.block_header);
     },
     XZ_OPTIONS_ERROR},
    {"block_padding_nonzero",
     [](bytes &s, const stream_layout &l) {
         // The fields take seven bytes, and this one fills them up to a multiple of four before
         // the CRC32.
         s[l.block_header + BH_PADDING] = 0x01;
         fix_block_header_crc(s, l.block_header);
     },
     XZ_OPTIONS_ERROR},
    {"lzma2_first_chunk_keeps_dict", [](bytes &s, const stream_layout &l) { s[l.block_data] = 0xC0; },
     XZ_DATA_ERROR},
    // First chunk: control 0xE0, sizes, properties byte; lc 4 + lp 1 > 4.
    {"lzma2_props_lc_lp_over_4", [](bytes &s, const stream_layout &l) { s[l.block_data + 5] = 1 * 9 + 4; },
     XZ_DATA_ERROR},
    {"lzma2_bad_control", [](bytes &s, const stream_layout &l) { s[l.block_data] = 0x03; }, XZ_DATA_ERROR},
    {"lzma2_range_coder_first_byte", [](bytes &s, const stream_layout &l) { s[l.block_data + 6] = 0x01; },
     XZ_DATA_ERROR},
    {"data_bit", [](bytes &s, const stream_layout &l) { s[(l.block_data + l.index) / 2] ^= 0x08; },
     XZ_DATA_ERROR},
    {"data_last_byte", [](bytes &s, const stream_layout &l) { s[l.index - 4 - 1 - 4] ^= 0x01; }, XZ_DATA_ERROR},
    {"check_field", [](bytes &s, const stream_layout &l) { s[l.index - 1] ^= 0x01; }, XZ_DATA_ERROR},
    {"index_record", [](bytes &s, const stream_layout &l) { s[l.index + 2] ^= 0x01; }, XZ_DATA_ERROR},
    {"index_record_with_its_crc",
     [](bytes &s, const stream_layout &l) {
         // Index: indicator, count, then unpadded and uncompressed sizes.
         s[l.index + 2] ^= 0x04;
         // The CRC32 covers the index from its indicator up to the CRC32 field, the four bytes
         // before the footer. With it matching, the record can only be faulted by comparing it
         // with the block that was decoded.
         const uint32_t crc = crc32(&s[l.index], l.footer - 4 - l.index);
         for (int i = 0; i < 4; ++i)
             s[l.footer - 4 + i] = uint8_t(crc >> (8 * i));
     },
     XZ_DATA_ERROR},
    {"index_crc", [](bytes &s, const stream_layout &l) { s[l.footer - 1] ^= 0x01; }, XZ_DATA_ERROR},
    {"footer_crc", [](bytes &s, const stream_layout &l) { s[l.footer] ^= 0x01; }, XZ_DATA_ERROR},
    {"footer_backward_size",
     [](bytes &s, const stream_layout &l) {
         // The field counts the index in units of four bytes, less one, so this claims an index
         // four bytes longer than the real one.
         s[l.footer + 4] += 1;
         fix_stream_footer_crc(s);
     },
     XZ_DATA_ERROR},
    {"footer_flags",
     [](bytes &s, const stream_layout &l) {
         // Second flags byte, which repeats the check type of the stream header. 0 contradicts the
         // 1 that --check=crc32 puts there.
         s[l.footer + 9] = 0x00;
         fix_stream_footer_crc(s);
     },
     XZ_DATA_ERROR},
    {"footer_magic", [](bytes &s, const stream_layout &l) { s[l.footer + 11] = 'X'; }, XZ_DATA_ERROR},
};

// GoogleTest finds this by argument type and shows the name in failures; without it the struct
// would be printed as raw bytes.
void PrintTo(const mutation_case &c, std::ostream *os)
{
    *os << c.name;
}

class XzMutation : public testing::TestWithParam<mutation_case> {};

TEST_P(XzMutation, GivesItsResult)
{
    bytes s = base_stream();
    // layout_of runs on the intact copy and returns by value, so the offsets hold even when the
    // mutation damages the size fields they were read from.
    GetParam().mutate(s, layout_of(s));
    expect_result(s, base_input().size(), GetParam().expected);
}

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, XzMutation, testing::ValuesIn(mutations),
                         [](const testing::TestParamInfo<mutation_case> &info) { return info.param.name; });

// Settings for a stream that xz itself writes. Its checksums match, so the refusal must come from
// the settings.
struct unsupported_case {
    const char *name;
    const char *args;
};

void PrintTo(const unsupported_case &c, std::ostream *os)
{
    *os << c.name;
}

class XzUnsupported : public testing::TestWithParam<unsupported_case> {};

TEST_P(XzUnsupported, IsAnOptionsError)
{
    // The buffer has room for the whole output, which rules out its size as the reason for an
    // error.
    expect_result(xz_compress(base_input(), GetParam().args), base_input().size(), XZ_OPTIONS_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Settings, XzUnsupported,
                         testing::Values(unsupported_case{"crc64", "--check=crc64 --lzma2=preset=1"},
                                         unsupported_case{"sha256", "--check=sha256 --lzma2=preset=1"},
                                         unsupported_case{"armthumb", "--armthumb --lzma2=preset=1"},
                                         unsupported_case{"x86", "--x86 --lzma2=preset=1"},
                                         unsupported_case{"delta", "--delta=dist=4 --lzma2=preset=1"},
                                         unsupported_case{"arm_start_offset", "--arm=start=16 --lzma2=preset=1"},
                                         unsupported_case{"arm_twice", "--arm --arm --lzma2=preset=1"}),
                         [](const testing::TestParamInfo<unsupported_case> &info) { return info.param.name; });

TEST(XzInput, ShortOrForeignInputs)
{
    // Empty and cut magic: unfinished, all input used. Other bytes: foreign.
    expect_result({}, 16, XZ_DATA_ERROR);
    // These three bytes agree with the start of the magic, so more input could still complete it.
    expect_result({0xFD, '7', 'z'}, 16, XZ_DATA_ERROR);
    // The third byte already differs from the magic, so the short length does not matter.
    expect_result({0xFD, '7', 'q'}, 16, XZ_FORMAT_ERROR);
    expect_result(bytes(64, 0), 16, XZ_FORMAT_ERROR);
}

TEST(XzInput, OutputTooSmallIsABufferError)
{
    const size_t size = base_input().size();
    // One byte short: the decoder has to stop at the very end of the data, where an overrun would
    // hit the rear guard.
    expect_result(base_stream(), size - 1, XZ_BUF_ERROR);
    // With no room at all the two guards touch, so a single written byte shows.
    expect_result(base_stream(), 0, XZ_BUF_ERROR);
    // With sizes in the block header the buffer, not the header, is at fault.
    expect_result(xz_compress(base_input(), "-T2 --check=crc32 --block-size=20000 --lzma2=preset=6"), size - 1,
                  XZ_BUF_ERROR);
}

TEST(XzInput, StoredSizesMustMatchTheData)
{
    // Block header with both sizes: size, flags, compressed VLI, uncompressed
    // VLI, then the filter. A threaded encoder writes it.
    const bytes base = xz_compress(base_input(), "-T2 --check=crc32 --block-size=20000 --lzma2=preset=6");
    const stream_layout l = layout_of(base);
    // Both bits must be set for the size fields to be present. Without them the bytes changed
    // below would belong to the filters, and the test would prove nothing.
    ASSERT_EQ(base[l.block_header + 1] & 0xC0, 0xC0);
    for (size_t field : {size_t(2), size_t(5)}) {   // first byte of each 3-byte VLI
        SCOPED_TRACE(field);
        for (int delta : {-4, 4}) {
            bytes s = base;
            // Changes the low seven bits and keeps the top one, which says whether more bytes
            // follow, so the number keeps its length. 0xA0 becomes 0xA4 with +4 and 0x9C with -4;
            // 0x82 with -4 wraps to 0xFE.
            s[l.block_header + field] = uint8_t((s[l.block_header + field] & 0x80) | ((s[l.block_header + field] + delta) & 0x7F));
            fix_block_header_crc(s, l.block_header);
            expect_result(s, base_input().size(), XZ_DATA_ERROR);
        }
    }
}

TEST(XzInput, StopsAtTheFooterWhateverFollows)
{
    // The next stream (or anything) after the footer is never read.
    bytes two = base_stream();
    // Inserts from base_stream() and not from two itself, whose iterators the growth could
    // invalidate.
    two.insert(two.end(), base_stream().begin(), base_stream().end());
    heap_reset();
    decode_result r = xz_decode(two, base_input().size());
    EXPECT_EQ(r.ret, XZ_STREAM_END);
    // The position must rest at the end of the first stream, with the second left unread.
    EXPECT_EQ(r.in_pos, base_stream().size());
    EXPECT_TRUE(r.out == base_input());
}

TEST(XzInput, UnlimitedOutputSizeWritesOnlyTheKernel)
{
    // The boot head passes out_size 0xFFFFFFFF: no limit, no wrap-around.
    heap_reset();
    // Only the told size is huge. The buffer has the real size, so the guards still catch a write
    // past the data.
    decode_result r = xz_decode(base_stream(), base_input().size(), 0xFFFFFFFF);
    EXPECT_EQ(r.ret, XZ_STREAM_END);
    EXPECT_EQ(r.out_pos, base_input().size());
    EXPECT_TRUE(r.guards_intact);
    EXPECT_TRUE(r.out == base_input());
}

TEST(XzCut, EveryPrefixOfAMultiBlockStreamIsUnfinished)
{
    const bytes input = arm_code_bytes(3000, 12);
    // Three blocks of 1000 bytes, so that cuts also fall between blocks and inside later block
    // headers. The -T2 follows the -T1 of xz_compress and overrides it.
    const bytes stream = xz_compress(input, "-T2 --check=crc32 --arm --block-size=1000 --lzma2=preset=6");
    // Starts with the empty prefix and stops one byte short of the full stream, which would
    // decode.
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        expect_result(bytes(stream.begin(), stream.begin() + cut), input.size(), XZ_DATA_ERROR);
    }
}

TEST(XzCut, PrefixesOfALargerStreamAreUnfinished)
{
    const bytes &stream = base_stream();
    // A step of 97 keeps the number of decodes low, and since 97 is one more than a multiple of
    // four, successive cuts move through each alignment.
    for (size_t cut = 0; cut < stream.size(); cut += 97) {
        SCOPED_TRACE(cut);
        expect_result(bytes(stream.begin(), stream.begin() + cut), base_input().size(), XZ_DATA_ERROR);
    }
}

TEST(XzCorruption, NoFlippedBitGoesUnnoticed)
{
    // With CRC32 everything is covered: headers, data (through the check
    // and the range coder's final state), index and footer.
    const bytes input = arm_code_bytes(2000, 13);
    // Blocks of 1200 and 800 bytes, so that an inner block boundary and a second index record get
    // flipped too.
    const bytes stream = xz_compress(input, "--check=crc32 --arm --block-size=1200 --lzma2=preset=6");
    for (size_t i = 0; i < stream.size(); ++i) {
        SCOPED_TRACE(i);
        bytes s = stream;
        // One flip per byte, at a bit that moves with the position: byte 10 gets bit 2, or 0x04.
        s[i] ^= uint8_t(1u << (i % 8));
        heap_reset();
        decode_result r = xz_decode(s, input.size());
        // The exact code depends on which field was hit, so only success and "not finished" are
        // ruled out.
        EXPECT_NE(r.ret, XZ_STREAM_END);
        EXPECT_NE(r.ret, XZ_OK);
        EXPECT_TRUE(r.guards_intact);
    }
}

TEST(XzMemory, StateFitsTheBudgetAndGoesBack)
{
    heap_reset();
    // Calls the decoder directly, because the log has to be read between init and end.
    xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(s, nullptr);
    // A copy, since the log itself goes on recording and is compared with this below.
    const std::vector<int32_t> sizes = heap().sizes;
    EXPECT_LE(sizes.size(), 3u);
    int32_t total = 0;
    for (int32_t size : sizes) {
        EXPECT_EQ(size % 8, 0) << size;
        total += size;
    }
    // Sums the sizes asked for, 30720 bytes at most; what the heap adds for its own use is not
    // counted.
    EXPECT_LE(total, 30 * 1024);
    xz_dec_end(s);
    EXPECT_EQ(heap().live, 0);
    EXPECT_EQ(heap().sizes.size(), sizes.size());   // nothing taken after init
}

TEST(XzMemory, RefusedBlockLeavesNothingBehind)
{
    heap_reset();
    xz_dec_end(xz_dec_init(XZ_SINGLE, 0));
    // A first round without refusals tells how many requests init makes, so the loop follows if
    // that number changes.
    const size_t blocks = heap().sizes.size();
    for (size_t fail = 1; fail <= blocks; ++fail) {
        SCOPED_TRACE(fail);
        heap_reset();
        // Must come after heap_reset, which sets fail_at back to 0.
        heap().fail_at = int(fail);
        EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
        EXPECT_EQ(heap().live, 0);
        // The refused request is logged too, so this count shows that init gave up there and asked
        // for nothing more.
        EXPECT_EQ(heap().sizes.size(), fail);
    }
}

}  // namespace
}  // namespace xz_test
