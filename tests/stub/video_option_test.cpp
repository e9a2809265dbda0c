// The video option's graphics-mode request.
#include <gtest/gtest.h>

#include <string>

#include "stub/stub.h"

namespace {

// Feeds video option strings to stub_parse_video_request and compares the global
// stub_video_request with an expected row. The parser updates that global in place, so the table
// test clears it before each string, while the second test leaves it alone between calls to see
// what carries over. Tokens are separated by commas and handled from left to right; one that is
// not understood changes nothing. A last test covers the prefix helper stub_starts_with.
struct VideoCase {
    const char *text;
    uint32_t kind;
    uint32_t word;  // mode or width
    uint32_t height;
    int32_t format;
    uint8_t depth;
};

constexpr uint32_t UNCHANGED = STUB_VIDEO_NONE;

// The mode field is compared even when the row holds a width, which works because mode and width
// occupy the same word of the request.
bool operator==(const stub_video_mode_request &a, const VideoCase &b)
{
    return a.kind == b.kind && a.mode == b.word && a.height == b.height && a.format == b.format &&
           a.depth == b.depth;
}

TEST(VideoOption, Tokens)
{
    // Numbers follow C prefixes, so 010 is 8 and 08 is rejected. Values are cut to their field:
    // 0x100000001 becomes mode 1, and depth 300 becomes 300 - 256 = 44. A later valid token sets
    // the kind, but "1024x768,auto" keeps the size already stored.
    const VideoCase cases[] = {
        {"", UNCHANGED, 0, 0, 0, 0},
        {",,", UNCHANGED, 0, 0, 0, 0},
        {"mode=3", STUB_VIDEO_MODE, 3, 0, 0, 0},
        {"mode=0x10", STUB_VIDEO_MODE, 16, 0, 0, 0},
        {"mode=010", STUB_VIDEO_MODE, 8, 0, 0, 0},
        {"mode=", STUB_VIDEO_MODE, 0, 0, 0, 0},
        {"mode=08", UNCHANGED, 0, 0, 0, 0},
        {"mode=3x", UNCHANGED, 0, 0, 0, 0},
        {"mode=0x100000001", STUB_VIDEO_MODE, 1, 0, 0, 0},
        {"1024x768", STUB_VIDEO_RESOLUTION, 1024, 768, -1, 0},
        {"1024x768-rgb", STUB_VIDEO_RESOLUTION, 1024, 768, 0, 0},
        {"1024x768-bgr", STUB_VIDEO_RESOLUTION, 1024, 768, 1, 0},
        {"1024x768-32", STUB_VIDEO_RESOLUTION, 1024, 768, -1, 32},
        {"1024x768-0", STUB_VIDEO_RESOLUTION, 1024, 768, -1, 0},
        {"1024x768-300", STUB_VIDEO_RESOLUTION, 1024, 768, -1, 44},
        {"1024x768-", UNCHANGED, 0, 0, 0, 0},
        {"1024x768-rgb32", UNCHANGED, 0, 0, 0, 0},
        {"1024x768-RGB", UNCHANGED, 0, 0, 0, 0},
        {"1024X768", UNCHANGED, 0, 0, 0, 0},
        {"1024x", UNCHANGED, 0, 0, 0, 0},
        {"x768", UNCHANGED, 0, 0, 0, 0},
        {"1024x768x", UNCHANGED, 0, 0, 0, 0},
        {"1024x-768", UNCHANGED, 0, 0, 0, 0},
        {" 1024x768", UNCHANGED, 0, 0, 0, 0},
        {"auto", STUB_VIDEO_AUTO, 0, 0, 0, 0},
        {"autox", UNCHANGED, 0, 0, 0, 0},
        {"AUTO", UNCHANGED, 0, 0, 0, 0},
        {"listing", UNCHANGED, 0, 0, 0, 0},
        {"list", STUB_VIDEO_LIST, 0, 0, 0, 0},
        {"auto,list", STUB_VIDEO_LIST, 0, 0, 0, 0},
        {"list,1024x768", STUB_VIDEO_RESOLUTION, 1024, 768, -1, 0},
        {"1024x768,bogus", STUB_VIDEO_RESOLUTION, 1024, 768, -1, 0},
        {"1024x768,auto", STUB_VIDEO_AUTO, 1024, 768, -1, 0},
        {"bogus,mode=2,", STUB_VIDEO_MODE, 2, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        stub_video_request = {};
        stub_parse_video_request(c.text);
        // The operands have different types, so the fields are printed by hand to make a failure
        // readable.
        EXPECT_TRUE(stub_video_request == c)
            << "kind " << stub_video_request.kind << " word " << stub_video_request.mode << " height "
            << stub_video_request.height << " format " << stub_video_request.format << " depth "
            << int(stub_video_request.depth);
    }
}

TEST(VideoOption, LaterOptionsStartFromEarlierOnes)
{
    stub_video_request = {};
    stub_parse_video_request("mode=1");
    stub_parse_video_request("bogus");
    EXPECT_EQ(stub_video_request.kind, STUB_VIDEO_MODE);
    EXPECT_EQ(stub_video_request.mode, 1u);
    stub_parse_video_request("800x600-bgr");
    // This overwrites the 800 stored as width, since both use the same word, but leaves height 600
    // and format 1 behind. Code using the request must therefore look at kind first.
    stub_parse_video_request("mode=5");
    EXPECT_EQ(stub_video_request.kind, STUB_VIDEO_MODE);
    EXPECT_EQ(stub_video_request.height, 600u);  // fields of other kinds stay
    EXPECT_EQ(stub_video_request.format, 1);
}

TEST(VideoOption, StartsWith)
{
    EXPECT_EQ(stub_starts_with("efifb:auto", "efifb:"), 1);
    // A string shorter than the prefix does not match, even when it agrees up to its end; an empty
    // prefix matches any string.
    EXPECT_EQ(stub_starts_with("efifb", "efifb:"), 0);
    EXPECT_EQ(stub_starts_with("", ""), 1);
    EXPECT_EQ(stub_starts_with("x", ""), 1);
}

}  // namespace
