// The stub's options on the command line, the parameter splitter and word
// lists.
#include <cstring>
#include <string>

#include "tests/stub/stub_fixture.h"

namespace {

class OptionsTest : public StubTest {};

// The defaults describe the settings when no option has been given, so a case states only what its
// line changes.
struct Settings {
    int32_t threshold = STUB_LOG_THRESHOLD_DEFAULT;
    uint8_t noinitrd = 0;
    uint8_t novamap = 0;
    uint8_t pci_dma = 0;
    uint8_t efi_flag = 1;  // set before each case, to see whether "efi=" wrote it
    uint32_t video = STUB_VIDEO_NONE;
};

Settings current_settings()
{
    // The values are matched to the members by position, so this list must follow the order in
    // which Settings declares them.
    return {stub_log_threshold, stub_opt_noinitrd, stub_opt_novamap, stub_opt_disable_pci_dma, stub_efi_flag,
            stub_video_request.kind};
}

// A setting added to the struct must also be added here and to current_settings, or a wrong value
// in it passes unnoticed.
bool operator==(const Settings &a, const Settings &b)
{
    return a.threshold == b.threshold && a.noinitrd == b.noinitrd && a.novamap == b.novamap &&
           a.pci_dma == b.pci_dma && a.efi_flag == b.efi_flag && a.video == b.video;
}

std::ostream &operator<<(std::ostream &out, const Settings &s)
{
    return out << "threshold " << s.threshold << " noinitrd " << int(s.noinitrd) << " novamap "
               << int(s.novamap) << " pci_dma " << int(s.pci_dma) << " efi_flag " << int(s.efi_flag)
               << " video " << s.video;
}

// Starts from the defaults and applies one change. The lambdas passed here capture nothing, which
// is what lets them convert to a plain function pointer.
Settings with(void (*change)(Settings &))
{
    Settings s;
    change(s);
    return s;
}

struct OptionCase {
    std::string line;
    Settings expected;
};

TEST_F(OptionsTest, Settings)
{
    // Some rules the cases pin down: parsing stops at a bare "--"; a later parameter overrides an
    // earlier one; within one efi= list the "no_" word wins in either order; an efi= value clears
    // the flag even when its words are unknown. In the last two cases, 1017 + 6 characters and a
    // terminator fill 1024 bytes exactly, while one more character cuts "quiet" to "quie", which
    // is no option.
    const OptionCase cases[] = {
        {"", {}},
        {" \t ", {}},
        {"nokaslr", {}},
        {"quiet", with([](Settings &s) { s.threshold = 4; })},
        {"quiet=anything", with([](Settings &s) { s.threshold = 4; })},
        {"Quiet qUIET", {}},
        {"noinitrd", with([](Settings &s) { s.noinitrd = 1; })},
        {"quiet -- efi=debug", with([](Settings &s) { s.threshold = 4; })},
        {"--=x quiet", with([](Settings &s) { s.threshold = 4; })},
        {"\"--\" quiet", {}},  // its quotes removed, it is "--"
        {"efi=novamap efi=debug", with([](Settings &s) { s.novamap = 1; s.threshold = 10; s.efi_flag = 0; })},
        {"quiet efi=debug", with([](Settings &s) { s.threshold = 10; s.efi_flag = 0; })},
        {"efi=debug quiet", with([](Settings &s) { s.threshold = 4; s.efi_flag = 0; })},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", with([](Settings &s) { s.efi_flag = 0; })},
        {"efi=disable_early_pci_dma,no_disable_early_pci_dma", with([](Settings &s) { s.efi_flag = 0; })},
        {"efi=disable_early_pci_dma efi=nochunk", with([](Settings &s) { s.pci_dma = 1; s.efi_flag = 0; })},
        {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", with([](Settings &s) { s.efi_flag = 0; })},
        {"efi=,debug,", with([](Settings &s) { s.threshold = 10; s.efi_flag = 0; })},
        {"efi=debugx,xdebug", with([](Settings &s) { s.efi_flag = 0; })},
        {"efi", {}},
        {"efi novamap", {}},
        {"EFI=debug", {}},
        {"video=efifb:auto", with([](Settings &s) { s.video = STUB_VIDEO_AUTO; })},
        {"\"video=efifb:list\"", with([](Settings &s) { s.video = STUB_VIDEO_LIST; })},
        {"video=\"efifb:list\"", with([](Settings &s) { s.video = STUB_VIDEO_LIST; })},
        {"video=vesafb:auto video video=efifb", {}},
        {"root=/dev/vda\tquiet\nnoinitrd\xa0" "efi=novamap",
         with([](Settings &s) { s.threshold = 4; s.noinitrd = 1; s.novamap = 1; s.efi_flag = 0; })},
        {"a=\"x quiet\" noinitrd", with([](Settings &s) { s.noinitrd = 1; })},
        {"a=\"unclosed quiet", {}},
        {std::string(1017, 'a') + " quiet", with([](Settings &s) { s.threshold = 4; })},
        {std::string(1018, 'a') + " quiet", {}},
    };
    for (const auto &c : cases) {
        // Shortened because two of the lines run to more than a thousand characters.
        SCOPED_TRACE(c.line.substr(0, 60));
        reset_stub_settings();
        // Set after the reset, so that a 0 afterwards can only have been written by the parser.
        stub_efi_flag = 1;
        std::string line = c.line;
        EXPECT_EQ(stub_parse_cmdline_options(line.c_str()), EFI_SUCCESS);
        EXPECT_EQ(current_settings(), c.expected);
        EXPECT_EQ(line, c.line) << "the command line itself is not changed";
    }
}

TEST_F(OptionsTest, VideoParserGetsTheTextAfterThePrefix)
{
    // The second option sets the kind and the mode but leaves height and depth as the first one
    // set them, so the values checked below come from both.
    stub_parse_cmdline_options("video=\"efifb:1024x768-32\" video=efifb:mode=7,bogus");
    EXPECT_EQ(stub_video_request.kind, STUB_VIDEO_MODE);
    EXPECT_EQ(stub_video_request.mode, 7u);
    EXPECT_EQ(stub_video_request.height, 768u);
    EXPECT_EQ(stub_video_request.depth, 32u);
}

TEST_F(OptionsTest, NullLine)
{
    EXPECT_EQ(stub_parse_cmdline_options(nullptr), EFI_SUCCESS);
    // A null line succeeds without a copy being made.
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
}

TEST_F(OptionsTest, CopyFails)
{
    // The first allocation fails, so the parser has no copy to work on: it must return that
    // status, apply no option and print nothing.
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_parse_cmdline_options("quiet"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_log_threshold, STUB_LOG_THRESHOLD_DEFAULT);
    EXPECT_EQ(fw.console(), "");
}

TEST_F(OptionsTest, CopyIsOneLoaderDataBlockOfAtMost1024Bytes)
{
    // The copy is freed before the parser returns (checked by the fixture);
    // only one pool block is ever taken.
    std::string line(2000, 'a');
    // The line is longer than the copy can hold, yet the call succeeds: the excess is cut off, not
    // refused.
    EXPECT_EQ(stub_parse_cmdline_options(line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(fw.calls("AllocatePool"), 1u);
    EXPECT_EQ(fw.calls("FreePool"), 1u);
}

TEST(EfiFlag, Unset)
{
    stub_efi_flag = 0;
    EXPECT_EQ(stub_efi_flag_unset(), 1);
    stub_efi_flag = 1;
    EXPECT_EQ(stub_efi_flag_unset(), 0);
    // Put back by hand, since this test runs without the fixture.
    stub_efi_flag = 0;
}

struct SplitCase {
    const char *text;
    const char *name;
    const char *value;  // null: no "="
    const char *rest;   // the text at the returned position
};

TEST(SplitNextParam, Cases)
{
    // A quote is removed only where it opens the parameter or its value, together with its partner
    // at the very end; elsewhere it stays, but still keeps blanks from ending the parameter. A
    // leading "=" belongs to the name, later ones to the value, and 0xa0 separates like a blank.
    const SplitCase cases[] = {
        {"a=b c", "a", "b", "c"},
        {"a", "a", nullptr, ""},
        {"a  \t b", "a", nullptr, "b"},
        {"a=", "a", "", ""},
        {"=a", "=a", nullptr, ""},
        {"a==b", "a", "=b", ""},
        {"a=b=c", "a", "b=c", ""},
        {"a=\"b c\" d", "a", "b c", "d"},
        {"\"a=b c\" d", "a", "b c", "d"},
        {"\"a b\"", "a b", nullptr, ""},
        {"\"a\"b", "a\"b", nullptr, ""},
        {"a\"b c\"=d e", "a\"b c\"", "d", "e"},
        {"a=x\"y z\"", "a", "x\"y z\"", ""},
        {"\"unclosed blank", "unclosed blank", nullptr, ""},
        {"\"", "", nullptr, ""},
        {"\"\" b", "", nullptr, "b"},
        {"a=\"", "a", "", ""},
        {"a\xa0" "b", "a", nullptr, "b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The splitter ends the name and value with zero bytes inside the text it is given, so
        // each case needs a writable copy.
        std::string text = c.text;
        char *name = nullptr;
        // Starts as a non-null marker, so a null afterwards proves that the splitter stored it.
        char *value = reinterpret_cast<char *>(1);
        char *next = stub_split_next_param(text.data(), &name, &value);
        EXPECT_STREQ(name, c.name);
        // "a=" yields an empty value while "a" yields null, and callers can tell the two apart.
        if (c.value)
            EXPECT_STREQ(value, c.value);
        else
            EXPECT_EQ(value, nullptr);
        EXPECT_STREQ(next, c.rest);
    }
}

TEST(ListHasWord, Cases)
{
    struct WordCase {
        const char *list;
        const char *word;
        int found;
    };
    // A word counts only when it fills the whole space between commas, and empty entries are
    // passed over. A longer entry, a shorter one and an empty list all give 0.
    const WordCase cases[] = {
        {"debug", "debug", 1},      {"a,debug,b", "debug", 1}, {"a,debug", "debug", 1},
        {"debug,", "debug", 1},     {",,debug", "debug", 1},   {"debugx", "debug", 0},
        {"xdebug", "debug", 0},     {"deb", "debug", 0},       {"", "debug", 0},
        {"a,,b", "b", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stub_list_has_word(c.list, c.word), c.found) << c.list << " / " << c.word;
}

}  // namespace
