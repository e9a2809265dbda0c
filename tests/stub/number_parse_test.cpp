// Number parsers: u64 with base detection, signed 32-bit, one integer at a
// cursor, integer lists with ranges, sizes with unit letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/stub.h"

namespace {

// Checks number parsers row by row: a test hands a text to the parser, then compares the value and
// how far the end pointer or cursor moved from the start of that text. The unsigned, signed and
// size-suffix tests share one row type with a 64-bit value, which the signed test narrows to 32
// bits. The single-integer and list tests have their own rows, because they also expect a result
// code or a filled array. An end of 0 means that the parser consumed nothing.
struct ParseCase {
    const char *text;
    uint32_t base;
    uint64_t value;
    int end;  // offset of end_out
};

TEST(NumberParse, U64)
{
    // Base 0 picks the base from the prefix: "0x1f" is 31 and "010" is octal 8, so "09" stops
    // behind the 0. "0xg" ends at 1 with base 0, since only the "0" counts as a number, but at 2
    // with base 16, where the prefix is consumed. Overflow wraps without stopping the scan:
    // 18446744073709551616 is 2^64, so the value is 0 with 20 digits taken.
    const ParseCase cases[] = {
        {"0x1f", 0, 31, 4},       {"0X1F", 0, 31, 4},      {"010", 0, 8, 3},
        {"0", 0, 0, 1},           {"09", 0, 0, 1},         {"0xg", 0, 0, 1},
        {"12ab", 0, 12, 2},       {"", 0, 0, 0},           {"0x", 0, 0, 1},
        {"0xg", 16, 0, 2},        {"ff", 16, 255, 2},      {"0XFF", 16, 255, 4},
        {"0x10", 10, 0, 1},       {"12a", 10, 12, 2},      {"-1", 10, 0, 0},
        {"+5", 10, 0, 0},         {" 5", 10, 0, 0},        {"101201", 2, 5, 3},
        {"18446744073709551615", 10, ~0ull, 20},
        {"18446744073709551616", 10, 0, 20},
        {"ffffffffffffffffff", 16, ~0ull, 18},
        // A base above 16 is refused: nothing taken, not even the NUL.
        {"12", 17, 0, 0},         {"zz", 36, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        const char *end = nullptr;
        EXPECT_EQ(stub_parse_u64(c.text, &end, c.base), c.value);
        EXPECT_EQ(end - c.text, c.end);
        // A null end pointer is allowed and must not change the value.
        EXPECT_EQ(stub_parse_u64(c.text, nullptr, c.base), c.value);
    }
}

TEST(NumberParse, Long)
{
    // A minus is consumed even with no digits behind it, while a plus is refused. Nothing checks
    // the range: 4294967295 keeps its low 32 bits and becomes -1.
    const ParseCase cases[] = {
        {"-5", 0, static_cast<uint64_t>(-5), 2},
        {"-", 0, 0, 1},
        {"+5", 0, 0, 0},
        {"-0x10", 0, static_cast<uint64_t>(-16), 5},
        {"4294967295", 10, static_cast<uint64_t>(-1), 10},
        {"-2147483648", 10, static_cast<uint64_t>(INT32_MIN), 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *end = nullptr;
        EXPECT_EQ(stub_parse_long(c.text, &end, c.base), static_cast<int32_t>(c.value));
        EXPECT_EQ(end - c.text, c.end);
    }
}

TEST(NumberParse, TakeInt)
{
    struct TakeCase {
        const char *text;
        stub_take_int_result result;
        int32_t value;  // written only when wrote
        bool wrote;
        int end;
    };
    // A comma is consumed, so "12,13" ends at 3, but the dash of a range stays for the caller, so
    // "12-15" ends at 2. "," and "-x" yield no number and still store 0; only the empty text
    // leaves the value alone.
    const TakeCase cases[] = {
        {"12,13", STUB_TAKE_INT_COMMA, 12, true, 3},
        {"12-15", STUB_TAKE_INT_RANGE, 12, true, 2},
        {"12", STUB_TAKE_INT_LAST, 12, true, 2},
        {"12x", STUB_TAKE_INT_LAST, 12, true, 2},
        {",", STUB_TAKE_INT_NONE, 0, true, 0},
        {"-7,", STUB_TAKE_INT_COMMA, -7, true, 3},
        {"-x", STUB_TAKE_INT_NONE, 0, true, 1},
        {"0x1f,", STUB_TAKE_INT_COMMA, 31, true, 5},
        {"", STUB_TAKE_INT_NONE, 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *cursor = c.text;
        // No row expects 99, so it shows whether the value was written.
        int32_t value = 99;
        EXPECT_EQ(stub_take_int(&cursor, &value), c.result);
        EXPECT_EQ(value, c.wrote ? c.value : 99);
        EXPECT_EQ(cursor - c.text, c.end);
    }
    // A null cursor yields no number, and a null value pointer merely drops the parsed one.
    const char *none = nullptr;
    EXPECT_EQ(stub_take_int(&none, nullptr), STUB_TAKE_INT_NONE);
    const char *text = "5";
    EXPECT_EQ(stub_take_int(&text, nullptr), STUB_TAKE_INT_LAST);
}

TEST(NumberParse, TakeIntList)
{
    struct ListCase {
        const char *text;
        uint32_t capacity;
        std::vector<int32_t> elements;  // element 0 (the count) first
        int end;
    };
    // Capacity 0 only counts: "1,3-5,9" still gives 5 and is read to its end. In "5-3" the 5 is
    // already stored when the range proves reversed, so it stays in element 1 while the count is
    // 0. In "1-10" with capacity 4 the count covers 1 to 9, though three values fit.
    const ListCase cases[] = {
        {"1,3-5,9", 10, {5, 1, 3, 4, 5, 9}, 7},
        {"1,3-5,9", 0, {5}, 7},
        {"5-5", 10, {1, 5}, 3},
        {"5-3", 10, {0, 5}, 2},
        {"1,2,3", 3, {2, 1, 2}, 4},          // full: stops before the third
        {"1-10", 4, {9, 1, 2, 3}, 2},        // the range outruns the array; 10 is never read
        {"-3--1", 10, {3, -3, -2, -1}, 5},
        {"", 10, {0}, 0},
        {"x", 10, {0}, 0},
        {"7,x", 10, {1, 7}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " capacity " + std::to_string(c.capacity));
        // Element 0 is written even at capacity 0, hence room for at least one, plus two guard
        // elements.
        std::vector<int32_t> ints(std::max<uint32_t>(c.capacity, 1) + 2, 77);
        const char *end = stub_take_int_list(c.text, c.capacity, ints.data());
        EXPECT_EQ(end - c.text, c.end);
        EXPECT_EQ(std::vector<int32_t>(ints.begin(), ints.begin() + c.elements.size()), c.elements);
        // Nothing past the array.
        uint32_t size = std::max<uint32_t>(c.capacity, 1);
        EXPECT_EQ(ints[size], 77);
        EXPECT_EQ(ints[size + 1], 77);
    }
}

TEST(NumberParse, SizeSuffix)
{
    // Letters work in either case and are consumed even without digits, as "K" shows. "16E" is 2^4
    // times 2^60, which wraps to 0.
    const ParseCase cases[] = {
        {"4K", 0, 4096, 2},       {"2m", 0, 2ull << 20, 2}, {"1x", 0, 1, 1},
        {"0x10M", 0, 16ull << 20, 5}, {"3g", 0, 3ull << 30, 2}, {"1T", 0, 1ull << 40, 2},
        {"1p", 0, 1ull << 50, 2}, {"1E", 0, 1ull << 60, 2},    {"16E", 0, 0, 3},
        {"K", 0, 0, 1},           {"7", 0, 7, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *end = nullptr;
        EXPECT_EQ(stub_parse_size_suffix(c.text, &end), c.value);
        EXPECT_EQ(end - c.text, c.end);
    }
}

}  // namespace
