// The log printer and the UTF-8 console writer.
#include <string>

#include "tests/stub/stub_fixture.h"

namespace {

class ConsoleTest : public StubTest {};

// printed holds the UTF-16 units that reach the firmware, prefix and carriage returns included;
// result is the return value of stub_log.
struct LogCase {
    int32_t threshold;
    std::string message;
    std::u16string printed;
    int32_t result;
};

TEST_F(ConsoleTest, ThresholdAndPrefix)
{
    // A level prints only when it is below the threshold: level 0 is dropped at threshold 0 and
    // printed at 1. Text without a level prints at threshold 7 and gets no prefix. The result
    // counts the message alone, so "info" gives 4 although 14 units are printed. After \x01 an "8"
    // is not taken as a level, and both bytes are printed.
    const LogCase cases[] = {
        {7, STUB_LOG_DEBUG "DEBUG: d\n", u"", 0},
        {7, STUB_LOG_INFO "info", u"EFI stub: info", 4},
        {7, "plain", u"plain", 5},
        {4, STUB_LOG_WARNING "WARNING: w", u"", 0},
        {4, STUB_LOG_INFO "i", u"", 0},
        {4, STUB_LOG_DEBUG "d", u"", 0},
        {4, STUB_LOG_ERROR "ERROR: e", u"EFI stub: ERROR: e", 8},
        {10, STUB_LOG_DEBUG "DEBUG: d", u"EFI stub: DEBUG: d", 8},
        {0, "\x01" "0x", u"", 0},
        {1, "\x01" "0x", u"EFI stub: x", 1},
        {0, STUB_LOG_CONTINUATION "x\n", u"x\r\n", 2},
        {7, "\x01" "8x", u"\x0001" "8x", 3},
        {7, "\x01", u"\x0001", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The recorded output builds up across calls, so each case has to start from an empty
        // list.
        fw.output_calls.clear();
        stub_log_threshold = c.threshold;
        EXPECT_EQ(stub_log(c.message.c_str()), c.result);
        EXPECT_EQ(fw.console_units(), c.printed);
    }
}

TEST_F(ConsoleTest, FormatsArguments)
{
    // "ERROR: code -3\n" is 15 bytes; the level, the prefix and the added carriage return are not
    // counted.
    EXPECT_EQ(stub_log(STUB_LOG_ERROR "ERROR: %s %d\n", "code", -3), 15);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: code -3\r\n");
}

TEST_F(ConsoleTest, CutsAt255Bytes)
{
    std::string fits(255, 'a');
    EXPECT_EQ(stub_log(STUB_LOG_INFO "%s", fits.c_str()), 255);
    EXPECT_EQ(fw.console(), "EFI stub: " + fits);

    fw.output_calls.clear();
    // One byte over the limit turns the result into -1, but the first 255 bytes are still printed,
    // followed by the marker.
    std::string too_long = fits + "b";
    EXPECT_EQ(stub_log(STUB_LOG_INFO "%s", too_long.c_str()), -1);
    EXPECT_EQ(fw.console(), "EFI stub: " + fits + "[Message truncated]\r\n");
}

TEST_F(ConsoleTest, RefusedOutputIsIgnored)
{
    fw.fail_always("OutputString", EFI_DEVICE_ERROR);
    EXPECT_EQ(stub_log("abc"), 3);
    // A single call shows that refused output is not tried again, and the result is still the
    // message length.
    EXPECT_EQ(fw.calls("OutputString"), 1u);
}

struct Utf8Case {
    const char *what;
    std::string text;
    std::u16string units;
};

TEST_F(ConsoleTest, Utf8ToUtf16)
{
    // A malformed sequence is not replaced or dropped: its first byte becomes one unit and
    // decoding resumes at the next byte, so E2 82 78 gives 00E2, 0082, x. For the surrogate pair,
    // U+1F600 less 0x10000 is 0xF600, which splits into D800 + 0x3D and DC00 + 0x200.
    const Utf8Case cases[] = {
        {"line feed gets a carriage return", "a\nb", u"a\r\nb"},
        {"also after a carriage return", "\r\n", u"\r\r\n"},
        {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"three bytes", "\xE2\x82\xAC", u"\x20AC"},
        {"two bytes", "\xC3\xA9", u"\x00E9"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"overlong two bytes", "\xC0\x80", u"\x00C0\x0080"},
        {"overlong three bytes", "\xE0\x9F\xBF", u"\x00E0\x009F\x00BF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\x00ED\x00A0\x0080"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\x00F4\x0090\x0080\x0080"},
        {"cut short by the end", "\xE2\x82", u"\x00E2\x0082"},
        {"cut short by an ASCII byte", "\xE2\x82x", u"\x00E2\x0082x"},
        {"stray continuation byte", "\x80z", u"\x0080z"},
        {"five leading ones", "\xF8\x88\x80\x80\x80", u"\x00F8\x0088\x0080\x0080\x0080"},
        {"all ones", "\xFF", u"\x00FF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fw.output_calls.clear();
        stub_console_write_utf8(c.text.c_str());
        // Stops the test here if nothing was written, since the next line indexes the first call.
        ASSERT_EQ(fw.output_calls.size(), 1u);
        EXPECT_EQ(fw.output_calls[0], c.units);
    }
}

TEST_F(ConsoleTest, Chunks)
{
    auto chunk_sizes = [this](const std::string &text) {
        fw.output_calls.clear();
        stub_console_write_utf8(text.c_str());
        std::vector<size_t> sizes;
        for (const auto &call : fw.output_calls)
            sizes.push_back(call.size());
        return sizes;
    };
    // A chunk is sent once it holds 126 units, so 300 units go out as 126 + 126 + 48.
    EXPECT_EQ(chunk_sizes(std::string(300, 'x')), (std::vector<size_t>{126, 126, 48}));
    // Empty text makes no firmware call at all.
    EXPECT_EQ(chunk_sizes(""), std::vector<size_t>{});
    EXPECT_EQ(chunk_sizes(std::string(126, 'x')), std::vector<size_t>{126});
    // A line end or a surrogate pair that starts at unit 125 fills the chunk
    // to its 127-unit maximum.
    EXPECT_EQ(chunk_sizes(std::string(125, 'x') + "\nb"), (std::vector<size_t>{127, 1}));
    EXPECT_EQ(chunk_sizes(std::string(125, 'x') + "\xF0\x9F\x98\x80" + "b"), (std::vector<size_t>{127, 1}));
    // Checks the output of the last call only, as chunk_sizes clears it first; the pair must not
    // be split between chunks.
    EXPECT_EQ(fw.console_units(), std::u16string(125, u'x') + u"\xD83D\xDE00" + u"b");
}

}  // namespace
