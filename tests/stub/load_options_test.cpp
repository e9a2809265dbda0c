// The command line from the UTF-16 load options: measurement of the raw
// options, conversion, the 1023-byte limit with its cut at a blank.
#include <string>
#include <vector>

#include "tests/stub/stub_fixture.h"

namespace {

class LoadOptionsTest : public StubTest {
protected:
    // Converts, checks the result is an EfiLoaderData pool block of size_out
    // bytes, frees it and returns its text.
    std::string convert(int32_t *size_out)
    {
        char *line = stub_load_options_to_utf8(fw.loaded_image(), size_out);
        // An ASSERT macro returns without a value and cannot be used in a function that returns a
        // string, so the failure is added by hand and an empty text returned.
        if (!line) {
            ADD_FAILURE() << "no command line";
            return {};
        }
        EXPECT_TRUE(fw.is_pool(line));
        // The block is exactly as large as the size reported, which includes the terminating NUL.
        EXPECT_EQ(fw.pool_bytes(EfiLoaderData), static_cast<UINTN>(*size_out));
        std::string text(line);
        stub_sys_table->BootServices->FreePool(line);
        return text;
    }
};

// One conversion: the options as UTF-16 units, the UTF-8 text and size expected from them, and the
// console message.
struct OptionsCase {
    const char *what;
    std::u16string options;
    std::string line;
    int32_t size;  // size_out: usually line length + 1
    std::string message;
};

const std::string TRUNCATED = "EFI stub: ERROR: Command line is too long: truncated to ";

// Widens each character to one UTF-16 unit, which is right only for ASCII input.
std::u16string units(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST_F(LoadOptionsTest, Conversions)
{
    const std::string a1023(1023, 'a');
    // At most 1023 bytes are kept, plus the NUL. In the row with 1023 letters and " b" the blank
    // would be byte 1024, so the cut falls there and all 1023 letters stay. Ten letters, a blank
    // and 1011 letters make 1022 bytes; a three-byte unit would bring them to 1025, so the line
    // goes back to the blank and keeps 10. Without a blank outside quotes nothing is kept.
    const OptionsCase cases[] = {
        {"ASCII", u"root=/dev/vda quiet", "root=/dev/vda quiet", 20, ""},
        {"line feed ends the line", u"ab\ncd", "ab", 3, ""},
        {"NUL unit ends the line", std::u16string(u"ab\0cd", 5), "ab", 3, ""},
        {"two-byte unit", u"\u00e9", "\xc3\xa9", 3, ""},
        {"three-byte unit", u"\u20ac", "\xe2\x82\xac", 4, ""},
        {"surrogate pair", u"\xd83d\xde00", "\xf0\x9f\x98\x80", 5, ""},
        {"lone low surrogate", u"\xdc00x", "\xef\xbf\xbdx", 5, ""},
        {"high surrogate and an ordinary unit", u"\xd800x", "\xef\xbf\xbdx", 5, ""},
        {"high surrogate as the last unit", u"ab\xd800", "ab", 3, ""},
        // Counted with 3 bytes, but the formatter does not start a high
        // surrogate whose bytes would exactly reach the precision.
        {"high surrogate before a line feed", u"ab\xd800\n", "ab", 6, ""},
        {"1023 bytes are kept", units(a1023), a1023, 1024, ""},
        {"1024 bytes are too many", units(a1023 + "a"), "", 1, TRUNCATED + "0 bytes\r\n"},
        {"a blank that reaches 1024 is the cut", units(a1023 + " b"), a1023, 1024, TRUNCATED + "1023 bytes\r\n"},
        {"no blank before the limit", units(std::string(1100, 'a')), "", 1, TRUNCATED + "0 bytes\r\n"},
        {"blanks inside quotes are no cut points",
         units("a=\"" + std::string(600, 'x') + " " + std::string(600, 'y') + "\""), "", 1,
         TRUNCATED + "0 bytes\r\n"},
        {"cut at the last blank outside quotes",
         units("x \"a b\" " + std::string(1100, 'c')), "x \"a b\"", 8, TRUNCATED + "7 bytes\r\n"},
        {"tab is a cut point", units("aaa\t" + std::string(1100, 'b')), "aaa", 4, TRUNCATED + "3 bytes\r\n"},
        {"carriage return is a cut point", units("aaa\r" + std::string(1100, 'b')), "aaa", 4,
         TRUNCATED + "3 bytes\r\n"},
        {"U+00A0 is no cut point", u"aaa\u00a0" + units(std::string(1100, 'b')), "", 1, TRUNCATED + "0 bytes\r\n"},
        {"a three-byte unit passing the limit", units(std::string(10, 'a') + " " + std::string(1011, 'a')) + u"\u20ac",
         std::string(10, 'a'), 11, TRUNCATED + "10 bytes\r\n"},
        {"a two-byte unit ending at 1023", units(std::string(1021, 'a')) + u"\u00e9",
         std::string(1021, 'a') + "\xc3\xa9", 1024, ""},
    };
    fw.with_tcg2();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The firmware is shared by all rows, so messages, loaded image and measurements are
        // renewed for each one.
        fw.output_calls.clear();
        fw.with_loaded_image(c.options);
        fw.tcg2_calls.clear();
        // Starts at -1, a value no conversion yields, so a size that was never written is noticed.
        int32_t size = -1;
        EXPECT_EQ(convert(&size), c.line);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(fw.console(), c.message);
        // The measurement covers the raw options, also behind a line end.
        ASSERT_EQ(fw.tcg2_calls.size(), 1u);
        // The options are taken as bytes, two for each unit, so "ab", a line feed and "cd" must be
        // hashed as 10 bytes although only "ab" is converted.
        std::vector<uint8_t> raw(reinterpret_cast<const uint8_t *>(c.options.data()),
                                 reinterpret_cast<const uint8_t *>(c.options.data() + c.options.size()));
        EXPECT_EQ(fw.tcg2_calls[0].hashed, raw);
        // The event has the same size for every row; it does not grow with the options.
        EXPECT_EQ(fw.tcg2_calls[0].event.size(), 52u);
    }
}

TEST_F(LoadOptionsTest, EmptyOptionsAreNotMeasured)
{
    fw.with_tcg2();
    fw.with_loaded_image(u"");
    int32_t size = -1;
    // Empty options still give an allocated line, which holds just the NUL and so has size 1.
    EXPECT_EQ(convert(&size), "");
    EXPECT_EQ(size, 1);
    EXPECT_TRUE(fw.tcg2_calls.empty());
}

TEST_F(LoadOptionsTest, OddSize)
{
    fw.with_tcg2();
    const char16_t options[] = u"abcd";
    // Seven bytes are three and a half units. The conversion drops the half unit and gives "abc",
    // while the measurement takes all seven bytes.
    fw.with_loaded_image(options, 7);
    int32_t size = -1;
    EXPECT_EQ(convert(&size), "abc");
    EXPECT_EQ(size, 4);
    ASSERT_EQ(fw.tcg2_calls.size(), 1u);
    EXPECT_EQ(fw.tcg2_calls[0].data_to_hash_len, 7u);
}

TEST_F(LoadOptionsTest, NullOptionsWithASize)
{
    fw.with_tcg2();
    fw.with_loaded_image(u"ab");
    // Only the pointer is cleared, so the image still reports a size. The options then count as
    // empty for both the conversion and the measurement.
    fw.loaded_image()->LoadOptions = nullptr;
    int32_t size = -1;
    EXPECT_EQ(convert(&size), "");
    EXPECT_EQ(size, 1);
    EXPECT_TRUE(fw.tcg2_calls.empty()) << "the firmware would be asked to hash a null buffer";
}

TEST_F(LoadOptionsTest, PoolFails)
{
    fw.with_tcg2();
    fw.with_loaded_image(u"quiet");
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);  // the first is the measurement's event
    int32_t size = -1;
    // Called directly because convert treats a null line as a test failure.
    EXPECT_EQ(stub_load_options_to_utf8(fw.loaded_image(), &size), nullptr);
    // On failure the caller's size is left as it was.
    EXPECT_EQ(size, -1);
    // The measurement is made before the line is allocated, so it stands although the conversion
    // fails.
    EXPECT_EQ(fw.tcg2_calls.size(), 1u);
    EXPECT_EQ(fw.console(), "");
}

TEST_F(LoadOptionsTest, FailedMeasurementChangesNothing)
{
    fw.with_tcg2();
    fw.with_loaded_image(u"quiet");
    // The status of the measurement is not passed on: the line comes out as usual, five letters
    // and the NUL.
    fw.fail_always("HashLogExtendEvent", EFI_DEVICE_ERROR);
    int32_t size = -1;
    EXPECT_EQ(convert(&size), "quiet");
    EXPECT_EQ(size, 6);
}

}  // namespace
