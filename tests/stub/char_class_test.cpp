// The character-class table against its ranges.
#include <gtest/gtest.h>

#include "stub/stub.h"

namespace {

// Both ends are inclusive, and bits is the exact value expected, not a subset.
struct ClassRange {
    int first;
    int last;
    uint8_t bits;
};

constexpr uint8_t CONTROL = STUB_CHAR_CONTROL, SPACE = STUB_CHAR_SPACE, HARD = STUB_CHAR_HARD_SPACE,
                  PUNCT = STUB_CHAR_PUNCT, DIGIT = STUB_CHAR_DIGIT, UPPER = STUB_CHAR_UPPER,
                  LOWER = STUB_CHAR_LOWER, HEX = STUB_CHAR_HEX;

// The ranges are in ascending order without gaps. 0xd7 and 0xf7 are punctuation in the middle of
// the letters, so they split the letter ranges around them.
const ClassRange RANGES[] = {
    {0x00, 0x08, CONTROL}, {0x09, 0x0d, CONTROL | SPACE}, {0x0e, 0x1f, CONTROL},
    {0x20, 0x20, SPACE | HARD}, {0x21, 0x2f, PUNCT}, {0x30, 0x39, DIGIT}, {0x3a, 0x40, PUNCT},
    {0x41, 0x46, UPPER | HEX}, {0x47, 0x5a, UPPER}, {0x5b, 0x60, PUNCT}, {0x61, 0x66, LOWER | HEX},
    {0x67, 0x7a, LOWER}, {0x7b, 0x7e, PUNCT}, {0x7f, 0x7f, CONTROL}, {0x80, 0x9f, 0},
    {0xa0, 0xa0, SPACE | HARD}, {0xa1, 0xbf, PUNCT}, {0xc0, 0xd6, UPPER}, {0xd7, 0xd7, PUNCT},
    {0xd8, 0xde, UPPER}, {0xdf, 0xf6, LOWER}, {0xf7, 0xf7, PUNCT}, {0xf8, 0xff, LOWER},
};

TEST(CharClass, EveryCharacter)
{
    int covered = 0;
    for (const auto &r : RANGES) {
        for (int c = r.first; c <= r.last; c++, covered++)
            EXPECT_EQ(stub_char_class[c], r.bits) << "character 0x" << std::hex << c;
    }
    // Each comparison adds one to the count, so a range left out or listed twice in the table
    // gives a total other than 256.
    EXPECT_EQ(covered, 256);
}

TEST(CharClass, IndexedUnsigned)
{
    // A char above 0x7f is negative on the host; users index with its
    // unsigned value.
    char e_acute = static_cast<char>(0xe9);
    // As a signed char 0xe9 is -23, which would index before the table.
    EXPECT_EQ(stub_char_class[static_cast<uint8_t>(e_acute)], STUB_CHAR_LOWER);
    // The terminator is neither space nor digit, so a loop that skips either stops at the end of a
    // string.
    EXPECT_FALSE(stub_char_class[0] & (STUB_CHAR_SPACE | STUB_CHAR_DIGIT));
}

}  // namespace
