// The formatter: its edge cases as one table, then a differential check
// against the host C library over the directives where the two agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "stub/stub.h"

namespace {

using Call = std::function<int32_t(char *, uint32_t)>;

// Builds a deferred call: the lambda captures the format and arguments by value, so a table row
// can be written before its buffer and size are known. Pointer arguments are captured as pointers,
// not as copies of their text, which is why the wide strings the rows use are arrays at namespace
// scope.
template <class... A>
Call fmt(const char *format, A... args)
{
    return [=](char *buffer, uint32_t size) { return stub_format(buffer, size, format, args...); };
}

// One row of the edge-case table. The result is the length of the whole output even when the
// buffer cuts it: "hello" into size 3 leaves "he" but returns 5.
struct FormatCase {
    const char *what;
    Call call;
    uint32_t size;
    std::string expected;  // the bytes before the terminating NUL
    int32_t result;
};

// One character of each UTF-8 length, then an ASCII letter after the surrogate pair: 1 + 2 + 3 + 4
// + 1 = 11 bytes, the result its row expects.
const char16_t MIXED[] = {0x48, 0xe9, 0x20ac, 0xd83d, 0xde00, 0x41, 0};
const char16_t H_E_EURO[] = {0x48, 0xe9, 0x20ac};  // no terminator: the precision bounds it
const char16_t PAIR[] = {0xd83d, 0xde00};
const char16_t LONE_HIGH[] = {0xd800, 0};  // the unit after a high surrogate is always read
// A low surrogate with no high one before it becomes the three bytes EF BF BD, and the 'A' after
// it must still come out, giving 4 bytes.
const char16_t LONE_LOW_A[] = {0xdc00, 0x41, 0};
const char16_t A_EURO_B[] = {0x41, 0x20ac, 0x42, 0};
// Two characters of three bytes. The %s directive copies bytes without looking at character
// boundaries, so size 5 keeps four bytes and splits the second character.
const char EURO_EURO[] = "\xe2\x82\xac\xe2\x82\xac";
// Null pointers with the type the directive expects, so that fmt deduces a pointer argument for
// the variadic call.
const char *const NO_TEXT = nullptr;
const char16_t *const NO_UNITS = nullptr;

// Takes ints so that values above 0x7f can be listed without a narrowing error, and appends them
// one by one so that an embedded zero counts towards the length.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// Precision on a wide string limits UTF-8 bytes, not characters: with precision 4, 'H' and 0xe9
// use three bytes and the three-byte euro no longer fits, so the result is 3. The same holds for
// the buffer: "A", the euro and a NUL need 5 bytes, so size 4 keeps just "A" and the expected
// bytes include the zero that follows it. A null string is all or nothing: precision 5 is below
// the six bytes of "(null)" and prints nothing.
const FormatCase FORMAT_CASES[] = {
    {"zero", fmt("%d", 0), 64, "0", 1},
    {"zero, precision 0", fmt("%.0d", 0), 64, "", 0},
    {"zero, precision 0, width", fmt("%5.0d", 0), 64, "     ", 5},
    {"precision and width", fmt("%5.3d", -7), 64, " -007", 5},
    {"zero fill after sign", fmt("%05d", -42), 64, "-0042", 5},
    {"plus and zero fill", fmt("%+05d", 3), 64, "+0003", 5},
    {"precision 10", fmt("%.10d", -1), 64, "-0000000001", 11},
    {"plus wins over blank", fmt("%+ d", 5), 64, "+5", 2},
    {"blank", fmt("% d", 5), 64, " 5", 2},
    {"plus on unsigned", fmt("%+u", 5), 64, "5", 1},
    {"alternate on decimal", fmt("%#d", 5), 64, "5", 1},
    {"minus cancels zero", fmt("%-05d|", 7), 64, "7    |", 6},
    {"star width", fmt("%0*d", 5, 7), 64, "00007", 5},
    {"negative star width", fmt("%*d|", -5, 42), 64, "42   |", 6},
    {"negative star precision", fmt("%.*d", -1, 7), 64, "7", 1},
    {"alternate hex zero", fmt("%#x", 0), 64, "0x0", 3},
    {"alternate hex zero, precision 0", fmt("%#.0x", 0), 64, "", 0},
    {"alternate hex zero fill", fmt("%#08x", 0xBEEF), 64, "0x00beef", 8},
    {"alternate hex zero fill short", fmt("%#05x", 10), 64, "0x00a", 5},
    {"alternate hex width", fmt("%#5x|", 10), 64, "  0xa|", 6},
    {"alternate upper hex zero", fmt("%#X", 0), 64, "0X0", 3},
    {"alternate octal", fmt("%#o", 8), 64, "010", 3},
    {"alternate octal zero", fmt("%#o", 0), 64, "0", 1},
    {"alternate octal zero, precision 0", fmt("%#.0o", 0), 64, "0", 1},
    {"alternate octal with precision", fmt("%#.5o", 8), 64, "00010", 5},
    {"pointer", fmt("%p", reinterpret_cast<void *>(0x1234)), 64, "00001234", 8},
    {"alternate pointer", fmt("%#p", reinterpret_cast<void *>(0x1234)), 64, "0x00001234", 10},
    {"pointer precision", fmt("%.2p", reinterpret_cast<void *>(0x1234)), 64, "1234", 4},
    {"pointer left", fmt("%-#12p|", reinterpret_cast<void *>(0xABC)), 64, "0x00000abc  |", 13},
    {"hh unsigned", fmt("%hhu", 0x1FF), 64, "255", 3},
    {"hh signed", fmt("%hhd", 0xFF), 64, "-1", 2},
    {"h signed", fmt("%hd", 0x8000), 64, "-32768", 6},
    {"most negative word", fmt("%i", static_cast<int>(0x80000000u)), 64, "-2147483648", 11},
    {"64-bit decimal", fmt("%llu", ~0ull), 64, "18446744073709551615", 20},
    {"64-bit octal", fmt("%llo", ~0ull), 64, "1777777777777777777777", 22},
    {"64-bit signed", fmt("%lld", ~0ull), 64, "-1", 2},
    {"64-bit after one word", fmt("%d %llu", 1, 5ull), 64, "1 5", 3},
    {"64-bit decimal groups", fmt("%llu", 10000000000000000000ull), 64, "10000000000000000000", 20},
    {"64-bit decimal, every quarter", fmt("%llu", 0x0001000100010001ull), 64, "281479271743489", 15},
    {"zero-filled char", fmt("%05c", 'a'), 64, "    a", 5},
    {"zero-filled string", fmt("%05s", "ab"), 64, "   ab", 5},
    {"char ignores precision", fmt("%.0c", 'a'), 64, "a", 1},
    {"NUL char is stored and counted", fmt("%cx", 0), 64, bytes({0, 'x'}), 2},
    {"null string", fmt("%s", NO_TEXT), 64, "(null)", 6},
    {"null string, precision 5", fmt("%.5s", NO_TEXT), 64, "", 0},
    {"null string, precision 6", fmt("%.6s", NO_TEXT), 64, "(null)", 6},
    {"null string, width", fmt("%8s", NO_TEXT), 64, "  (null)", 8},
    {"null wide string", fmt("%ls", NO_UNITS), 64, "(null)", 6},
    {"string precision", fmt("%.2s|", "abc"), 64, "ab|", 3},
    {"left string", fmt("%-4s|", "ab"), 64, "ab  |", 5},
    {"wide string", fmt("%ls", MIXED), 64,
     bytes({0x48, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x41}), 11},
    {"wide precision 3", fmt("%.3ls", H_E_EURO), 64, bytes({0x48, 0xC3, 0xA9}), 3},
    {"wide precision 4 stops before the euro", fmt("%.4ls", H_E_EURO), 64, bytes({0x48, 0xC3, 0xA9}), 3},
    {"pair, precision 3", fmt("%.3ls", PAIR), 64, "", 0},
    {"pair, precision 4", fmt("%.4ls", PAIR), 64, bytes({0xF0, 0x9F, 0x98, 0x80}), 4},
    {"lone high, precision 3", fmt("%.3ls", LONE_HIGH), 64, "", 0},
    {"lone high, precision 4", fmt("%.4ls", LONE_HIGH), 64, bytes({0xEF, 0xBF, 0xBD}), 3},
    {"lone low", fmt("%ls", LONE_LOW_A), 64, bytes({0xEF, 0xBF, 0xBD, 0x41}), 4},
    {"wide string width", fmt("%5ls|", LONE_LOW_A), 64, bytes({' ', 0xEF, 0xBF, 0xBD, 0x41, '|'}), 6},
    {"wide char", fmt("%lc", 0xE9), 64, bytes({0xC3, 0xA9}), 2},
    {"wide char zero", fmt("%lc", 0), 64, "", 0},
    {"wide char ignores precision", fmt("%.1lc", 0x20AC), 64, bytes({0xE2, 0x82, 0xAC}), 3},
    {"percent", fmt("a%%b"), 64, "a%b", 3},
    {"percent after width ends", fmt("a%5%b"), 64, "a", 1},
    {"unknown conversion ends", fmt("x%fy", 1.0), 64, "x", 1},
    {"z is no length modifier", fmt("x%zuy", 1), 64, "x", 1},
    {"format ends after percent", fmt("ab%"), 64, "ab", 2},
    {"format ends in directive", fmt("%ll"), 64, "", 0},
    {"size 0", fmt("hello"), 0, "", 5},
    {"size 1", fmt("hello"), 1, "", 5},
    {"size 3", fmt("hello"), 3, "he", 5},
    {"size 6", fmt("hello"), 6, "hello", 5},
    {"padding is cut too", fmt("%10d", 1), 4, "   ", 10},
    {"UTF-8 from UTF-16 is cut whole", fmt("%ls", A_EURO_B), 4, bytes({'A', 0}), 5},
    {"UTF-8 from UTF-16 fits with its NUL", fmt("%ls", A_EURO_B), 5, bytes({0x41, 0xE2, 0x82, 0xAC}), 5},
    {"UTF-8 string cut inside a character", fmt("%s", EURO_EURO), 5, bytes({0xE2, 0x82, 0xAC, 0xE2}), 6},
};

// Runs the table against a buffer that is longer than the size passed in and filled with a canary,
// so a write past the stated size changes a byte that the test can see.
TEST(Format, EdgeCases)
{
    constexpr uint32_t slack = 8;
    constexpr char canary = 0x7f;
    for (const auto &c : FORMAT_CASES) {
        SCOPED_TRACE(c.what);
        std::string buffer(c.size + slack, canary);
        int32_t result = c.call(buffer.data(), c.size);
        EXPECT_EQ(result, c.result);
        // With size 0 there is no room even for the terminator, so the whole buffer must still
        // hold the canary; the result was already checked against the full length.
        if (c.size == 0) {
            EXPECT_EQ(buffer, std::string(slack, canary));
            continue;
        }
        // Compares as std::string rather than as a C string, because some expected outputs contain
        // zero bytes.
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected);
        // The terminator follows the text when it fits and takes the last byte of the stated size
        // when it does not. For "hello", size 6 gives index 5 and size 3 gives min(2, 5) = 2.
        uint32_t end = std::min<uint32_t>(c.size - 1, static_cast<uint32_t>(result));
        EXPECT_EQ(buffer[end], 0) << "terminator at " << end;
        EXPECT_EQ(buffer.substr(c.size), std::string(slack, canary)) << "wrote past the buffer";
    }
}

// Both helpers take a pointer just past their four digits and fill backwards, so digits + 4 writes
// the first half of the buffer and digits + 8 the second.
TEST(Format, DecimalHelpers)
{
    char digits[9] = "xxxxxxxx";
    stub_put_four_digits(digits + 4, 907);
    EXPECT_EQ(std::string(digits, 4), "0907");
    // Splits off the lowest four digits and returns the rest: 123456789 = 12345 * 10000 + 6789.
    EXPECT_EQ(stub_put_group_10000(digits + 8, 123456789), 12345u);
    EXPECT_EQ(std::string(digits + 4, 4), "6789");
    // The multiply-and-shift quotient is exact over the whole range.
    for (uint32_t v = 0; v < 10000; v++) {
        // Exactly four bytes, since the helper writes no terminator; the string below is therefore
        // built with an explicit length.
        char four[4];
        stub_put_four_digits(four + 4, v);
        // Adding 10000 and dropping the leading 1 gives the zero-filled form: 7 becomes "10007",
        // then "0007". ASSERT ends the loop at the first mismatch instead of reporting thousands.
        ASSERT_EQ(std::string(four, 4), std::to_string(10000 + v).substr(1)) << v;
    }
}

// Checks both the value read and how far the cursor moved, because the caller continues parsing
// the format from that cursor.
TEST(Format, ReadCount)
{
    // The count function takes a va_list, so the lambda has to be variadic itself to make one from
    // the arguments of the call.
    auto read = [](const char *text, ...) {
        va_list args;
        va_start(args, text);
        const char *cursor = text;
        int32_t value = stub_fmt_read_count(&cursor, &args);
        va_end(args);
        return std::make_pair(value, static_cast<int>(cursor - text));
    };
    EXPECT_EQ(read("123d"), std::make_pair(123, 3));
    EXPECT_EQ(read("*d", -9), std::make_pair(-9, 1));
    // With neither a digit nor a star the cursor stays put and the value is 0. No variadic
    // argument is passed here, so none may be consumed.
    EXPECT_EQ(read("d"), std::make_pair(0, 0));
}

// Random directives restricted to what the C library defines the same way:
// no '#' on 0 in hex (C gives no prefix there), no '0', '+', ' ' or '#' on
// c and s, no precision on c, no length modifier on c and s, no %p.
class Differential {
public:
    // A fixed seed makes the sequence of directives repeatable from run to run.
    explicit Differential(uint32_t seed) : random_(seed) {}

    // Builds one directive in the order the syntax demands (flags, width, precision, length,
    // conversion), draws a matching argument and hands both to compare().
    void run_one()
    {
        static const char conversions[] = "diuoxXcs";
        char conversion = conversions[pick(8)];
        bool text = conversion == 'c' || conversion == 's';

        std::string directive = "%";
        // Up to three draws, so flags may repeat or contradict one another. A '#' drawn for a
        // decimal conversion is dropped, as C leaves that combination undefined.
        for (int i = pick(4); i > 0; i--) {
            static const char flags[] = "-+ #0";
            char flag = text ? '-' : flags[pick(5)];
            if (flag == '#' && conversion != 'o' && conversion != 'x' && conversion != 'X')
                continue;
            directive += flag;
        }
        int width_kind = pick(3);  // none, digits, '*'
        // Ranges from -20 to 20. The literal form drops the sign, while the '*' form passes it on,
        // so a negative width there asks for left alignment.
        int width = static_cast<int>(pick(41)) - 20;
        if (width_kind == 1)
            directive += std::to_string(std::abs(width));
        else if (width_kind == 2)
            directive += '*';
        int precision_kind = text && conversion == 'c' ? 0 : pick(4);  // none, '.', '.N', '.*'
        // Ranges from -5 to 24. A negative value reaches the formatter through '.*' alone, where
        // it counts as no precision at all.
        int precision = static_cast<int>(pick(30)) - 5;
        if (precision_kind == 1)
            directive += '.';
        else if (precision_kind == 2)
            directive += "." + std::to_string(std::abs(precision));
        else if (precision_kind == 3)
            directive += ".*";
        static const char *const lengths[] = {"", "hh", "h", "l", "ll"};
        const char *length = text ? "" : lengths[pick(5)];
        directive += length;
        directive += conversion;

        // The optional brackets show that text around the directive is copied and that padding
        // ends up on the proper side of it.
        std::string format = std::string(pick(2) ? "<" : "") + directive + (pick(2) ? ">" : "");
        // Three runs in four use 64, which cuts nothing: 24 digits, a two-character prefix and
        // both brackets come to 28. The rest use 0 to 19, so that cutting and size 0 are compared
        // too.
        uint32_t size = pick(4) ? 64 : pick(20);

        // Tells how the argument is passed: "ll" takes a long long and the other lengths an int.
        // This includes "l", so the test relies on long having the size of int.
        bool wide = std::string(length) == "ll";
        long long value = draw_value(wide);
        if (conversion == 'x' || conversion == 'X') {
            // The test is on the value after the length modifier: 65536 under "h" is printed as 0,
            // where the stub writes "0x0" and the C library "0".
            if (directive.find('#') != std::string::npos && truncated(value, length) == 0)
                value = 1;
        }
        std::string word = draw_text();

        // Puts the star counts before the value, the order in which the directive consumes them. A
        // variadic argument's type is fixed at compile time, hence a separate call for each type.
        auto with_value = [&](auto... counts) {
            if (conversion == 's')
                compare(format, size, counts..., word.c_str());
            else if (wide)
                compare(format, size, counts..., value);
            else
                compare(format, size, counts..., static_cast<int>(value));
        };
        if (width_kind == 2 && precision_kind == 3)
            with_value(width, precision);
        else if (width_kind == 2)
            with_value(width);
        else if (precision_kind == 3)
            with_value(precision);
        else
            with_value();
    }

    // Counts all mismatches, including those no longer printed.
    int failures = 0;

private:
    // Gives 0 to n - 1; n must not be 0.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    // Mixes three sources: chosen edge values, random signed words, and random values of varying
    // size. Without the shift in the last one, nearly all numbers would have nine or ten digits.
    long long draw_value(bool wide)
    {
        // Values on either side of a digit count, a type's range or a four-digit group, such as
        // 9999 and 10000. The most negative ones are written as -max - 1 because their magnitude
        // does not fit the signed type.
        static const long long edges[] = {0, 1, -1, 7, 8, 9, 10, 99, 100, 0x7f, 0x80, 0xff, 0x7fff, 0x8000,
                                          0xffff, 0x7fffffff, -0x7fffffffll - 1, 0xffffffffll,
                                          9999, 10000, 65535, 65536,
                                          0x7fffffffffffffffll, -0x7fffffffffffffffll - 1,
                                          10000000000000000ll, 4294967296ll};
        switch (pick(3)) {
        case 0:
            return edges[pick(sizeof(edges) / sizeof(edges[0]))];
        case 1:
            return static_cast<int32_t>(random_());
        default:
            return wide ? static_cast<long long>((static_cast<uint64_t>(random_()) << 32) | random_())
                        : static_cast<long long>(random_() >> pick(32));
        }
    }

    // The value as an unsigned number after the length modifier. Its caller just asks whether that
    // is zero, so the sign plays no part.
    static long long truncated(long long value, const char *length)
    {
        std::string l = length;
        if (l == "hh")
            return static_cast<uint8_t>(value);
        if (l == "h")
            return static_cast<uint16_t>(value);
        if (l == "ll")
            return value;
        return static_cast<uint32_t>(value);
    }

    // Up to 11 printable ASCII characters, from ' ' (32) to '~' (32 + 94 = 126). There is no NUL
    // among them, so c_str() passes the whole text.
    std::string draw_text()
    {
        std::string s;
        for (uint32_t n = pick(12); n > 0; n--)
            s += static_cast<char>(' ' + pick(95));
        return s;
    }

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"
    template <class... A>
    void compare(const std::string &format, uint32_t size, A... args)
    {
        // One byte more than the stated size, with the same filler in both buffers. Comparing the
        // whole strings then also catches a write at index size or behind the terminator.
        std::string ours(size + 1, '\x7f');
        std::string theirs(size + 1, '\x7f');
        int32_t our_length = stub_format(ours.data(), size, format.c_str(), args...);
        int their_length = snprintf(theirs.data(), size, format.c_str(), args...);
        if (our_length != their_length || ours != theirs) {
            // Prints the first ten mismatches, so that a broad failure does not flood the log.
            if (failures++ < 10)
                ADD_FAILURE() << "format '" << format << "' size " << size << ": ours " << our_length
                              << " '" << ours.c_str() << "', C library " << their_length << " '"
                              << theirs.c_str() << "'";
        }
    }
#pragma clang diagnostic pop

    // One stream feeds all the choices, so adding or removing a draw changes the cases that follow
    // it.
    std::mt19937 random_;
};

TEST(Format, AgreesWithTheCLibrary)
{
    Differential check(20261226);
    for (int i = 0; i < 50000; i++)
        check.run_one();
    EXPECT_EQ(check.failures, 0);
}

}  // namespace
