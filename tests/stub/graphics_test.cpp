// The graphics step: device choice, the video request applied to the modes,
// the mode list with its key wait, and the framebuffer record byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stub/graphics.h"
#include "tests/firmware/graphics.h"
#include "tests/stub/stub_fixture.h"

namespace {

using standin::GopDevice;
using standin::GopMode;

constexpr EFI_PIXEL_BITMASK NO_MASKS = {0, 0, 0, 0};
// The masks cover bits 0 to 15 without a gap, which makes a pixel of 16 bits: 5 red, 6 green and 5
// blue.
constexpr EFI_PIXEL_BITMASK MASKS_565 = {0xf800, 0x07e0, 0x001f, 0};
// There is no reserved mask, so this is a 24-bit pixel, unlike the fixed RGB and BGR formats,
// which count as 32.
constexpr EFI_PIXEL_BITMASK MASKS_888 = {0xff0000, 0x00ff00, 0x0000ff, 0};

// These helpers set pixels_per_line to the width, meaning no padding at the end of a line; a test
// that needs padding changes the field itself.
GopMode rgb(uint32_t w, uint32_t h) { return {w, h, PixelRedGreenBlueReserved8BitPerColor, NO_MASKS, w}; }
GopMode bgr(uint32_t w, uint32_t h) { return {w, h, PixelBlueGreenRedReserved8BitPerColor, NO_MASKS, w}; }
GopMode bitmask(uint32_t w, uint32_t h, EFI_PIXEL_BITMASK m) { return {w, h, PixelBitMask, m, w}; }
// A mode without a linear framebuffer, which the graphics step has to treat as unusable.
GopMode blt(uint32_t w, uint32_t h) { return {w, h, PixelBltOnly, NO_MASKS, w}; }

using Record = std::array<uint8_t, 64>;

// Adds console input to the stub fixture and wraps the graphics step in the calls around it, so
// that tests just set up devices and a request.
class GraphicsTest : public StubTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(input.open_events(), 0u) << "timer event left open";
        StubTest::TearDown();
    }

    // The boot sequence's use of the step: probe, create, configure, release
    // on failure. Returns the step's status; the record when one remains.
    EFI_STATUS run_step(std::optional<Record> *record_out = nullptr)
    {
        // Asking with size 0 and no buffer returns EFI_BUFFER_TOO_SMALL when there are matching
        // handles and stores the bytes needed. Another status means there is nothing to configure,
        // and the step is not entered.
        UINTN size = 0;
        EFI_STATUS probe = fw.system_table()->BootServices->LocateHandle(
            ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
        if (probe != EFI_BUFFER_TOO_SMALL)
            return probe;
        stub_framebuffer_record *record = stub_framebuffer_table_create();
        if (!record)
            return EFI_OUT_OF_RESOURCES;
        EFI_STATUS status = stub_configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
        // On failure the caller still owns the record and must release it, which also removes its
        // table entry.
        if (status != EFI_SUCCESS) {
            stub_framebuffer_table_release(record);
            return status;
        }
        // On success the record stays installed under its GUID, in memory of a type that outlasts
        // the boot services.
        EXPECT_EQ(fw.table(STUB_FRAMEBUFFER_TABLE_GUID), record);
        EXPECT_EQ(fw.pool_type(record), EfiACPIReclaimMemory);
        fw.keep(record);
        fw.keep_table(STUB_FRAMEBUFFER_TABLE_GUID);
        if (record_out) {
            Record bytes;
            // Copied out byte by byte, so tests check offsets and byte order without depending on
            // the record's own field declarations.
            memcpy(bytes.data(), record, bytes.size());
            *record_out = bytes;
        }
        return status;
    }

    standin::ConsoleInput input{fw};
};

// The top byte is widened to uint32_t before the shift: as a promoted int, a value of 0x80 or more
// shifted by 24 would reach the sign bit.
uint32_t le32(const Record &r, size_t at) { return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | uint32_t(r[at + 3]) << 24; }
uint32_t le16(const Record &r, size_t at) { return r[at] | r[at + 1] << 8; }

// Uses lines longer than the visible width, so a record computed from the width instead of
// pixels_per_line would not match.
TEST_F(GraphicsTest, RecordOfAnRgbModeByteForByte)
{
    GopMode mode = rgb(800, 600);
    mode.pixels_per_line = 832;
    GopDevice gop(fw, {mode}, 0, false, 0x12345678);
    std::optional<Record> record;
    ASSERT_EQ(run_step(&record), EFI_SUCCESS);
    Record expected{};
    expected[15] = 0x70;
    // Low byte first: 800 is 0x320, stored as 0x20, 0x03.
    expected[18] = 800 & 0xff, expected[19] = 800 >> 8;
    expected[20] = 600 & 0xff, expected[21] = 600 >> 8;
    expected[22] = 32;
    expected[24] = 0x78, expected[25] = 0x56, expected[26] = 0x34, expected[27] = 0x12;
    // The size covers whole lines with their padding: 4 * 832 = 3328 bytes a line, times 600 lines
    // = 1996800.
    uint32_t size = 4 * 832 * 600;
    for (int i = 0; i < 4; i++)
        expected[28 + i] = static_cast<uint8_t>(size >> (8 * i));
    expected[36] = (4 * 832) & 0xff, expected[37] = (4 * 832) >> 8;
    // Pairs of size and position: 8 bits of red at bit 0, green at 8, blue at 16 and the reserved
    // bits at 24.
    const uint8_t colours[8] = {8, 0, 8, 8, 8, 16, 8, 24};
    memcpy(&expected[38], colours, 8);
    expected[50] = 1;
    expected[54] = 1;
    // Comparing the whole array also catches a stray value in bytes that should have stayed zero.
    EXPECT_EQ(*record, expected);
    EXPECT_EQ(fw.console(), "");
}

// Expected fields for one mode. The sizes are narrow on purpose where the record has 16-bit
// fields, so the table shows the cut values.
struct RecordCase {
    const char *what;
    GopMode mode;
    uint64_t base;
    uint16_t width, height, depth, line_length;
    uint32_t size;
    std::array<uint8_t, 8> colours;  // red size/pos, green, blue, reserved
    uint32_t flags;
};

class RecordTest : public GraphicsTest, public ::testing::WithParamInterface<RecordCase> {};

// Gives the device a single mode that is already current, so the record depends on that mode and
// the base address alone.
TEST_P(RecordTest, FieldsFollowTheCurrentMode)
{
    const RecordCase &c = GetParam();
    GopDevice gop(fw, {c.mode}, 0, false, c.base);
    std::optional<Record> record;
    ASSERT_EQ(run_step(&record), EFI_SUCCESS);
    const Record &r = *record;
    EXPECT_EQ(r[15], 0x70);
    EXPECT_EQ(le16(r, 18), c.width);
    EXPECT_EQ(le16(r, 20), c.height);
    EXPECT_EQ(le16(r, 22), c.depth);
    EXPECT_EQ(le32(r, 24), static_cast<uint32_t>(c.base));
    EXPECT_EQ(le32(r, 28), c.size);
    EXPECT_EQ(le16(r, 36), c.line_length);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 38, r.begin() + 46), std::vector<uint8_t>(c.colours.begin(), c.colours.end()));
    EXPECT_EQ(r[50], 1);
    EXPECT_EQ(le32(r, 54), c.flags);
    // The base is split: the low half is at offset 24 and the high half here. For 0x100abc000
    // these are 0x00abc000 and 1, and the flags become 3 instead of 1.
    EXPECT_EQ(le32(r, 58), static_cast<uint32_t>(c.base >> 32));
    // The bytes between the checked fields must stay zero.
    for (size_t at : {0u, 14u, 16u, 17u, 32u, 33u, 34u, 35u, 46u, 47u, 48u, 49u, 51u, 52u, 53u, 62u, 63u})
        EXPECT_EQ(r[at], 0) << "byte " << at;
}

// The depth in the record is the sum of the mask sizes: three gapped masks of 4 bits make 12, so 8
// pixels take 12 bytes. In the widest case 4 * 70000 = 280000 is cut to 17856 for the line length,
// and the size is computed from that cut value: 17856 * 2 = 35712.
INSTANTIATE_TEST_SUITE_P(
    Formats, RecordTest,
    ::testing::Values(
        RecordCase{"bgr", bgr(640, 480), 0x1000, 640, 480, 32, 2560, 2560 * 480, {8, 16, 8, 8, 8, 0, 8, 24}, 1},
        RecordCase{"565 bit mask", bitmask(100, 10, MASKS_565), 0x1000, 100, 10, 16, 200, 2000,
                   {5, 11, 6, 5, 5, 0, 0, 0}, 1},
        RecordCase{"gapped masks sum their sizes", bitmask(8, 2, {0xf00000, 0xf000, 0xf0, 0}), 0, 8, 2, 12, 12,
                   24, {4, 20, 4, 12, 4, 4, 0, 0}, 1},
        RecordCase{"base above 4 GiB", rgb(16, 16), 0x100abc000ull, 16, 16, 32, 64, 1024,
                   {8, 0, 8, 8, 8, 16, 8, 24}, 3},
        RecordCase{"wider than 65535 keeps the low 16 bits", rgb(70000, 2), 0, 70000 & 0xffff, 2, 32,
                   (4 * 70000) & 0xffff, ((4 * 70000) & 0xffff) * 2, {8, 0, 8, 8, 8, 16, 8, 24}, 1}));

// ---- Device choice ----

struct DeviceSpec {
    GopMode mode;
    bool mark;
};

// One set of devices, each with a single mode, and the index of the one that should be used.
struct ChoiceCase {
    const char *what;
    std::vector<DeviceSpec> devices;
    int chosen;  // index, or -1: EFI_NOT_FOUND
};

class DeviceChoiceTest : public GraphicsTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Gives device i the base address 0x1000 * (i + 1), so the address in the record tells which
// device was chosen: 0x2000 means index 1.
TEST_P(DeviceChoiceTest, PicksMarkedOrFirstUsable)
{
    const ChoiceCase &c = GetParam();
    // Held by pointer, so the devices keep their addresses when the vector grows.
    std::vector<std::unique_ptr<GopDevice>> devices;
    for (size_t i = 0; i < c.devices.size(); i++)
        devices.push_back(std::make_unique<GopDevice>(fw, std::vector<GopMode>{c.devices[i].mode}, 0,
                                                      c.devices[i].mark, 0x1000 * (i + 1)));
    std::optional<Record> record;
    EFI_STATUS status = run_step(&record);
    if (c.chosen < 0) {
        EXPECT_EQ(status, EFI_NOT_FOUND);
        // run_step() released the record, so its table entry must be gone as well.
        EXPECT_EQ(fw.table(STUB_FRAMEBUFFER_TABLE_GUID), nullptr);
    } else {
        ASSERT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(le32(*record, 24), 0x1000u * (c.chosen + 1));
    }
    EXPECT_EQ(fw.console(), "");
}

// A mark decides between usable devices and does not make a Blt-only device usable. Without a
// usable marked device, the order of the devices decides.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceChoiceTest,
    ::testing::Values(ChoiceCase{"no mark: first usable", {{blt(8, 8), false}, {rgb(8, 8), false}, {rgb(8, 8), false}}, 1},
                      ChoiceCase{"later marked wins", {{rgb(8, 8), false}, {bgr(8, 8), true}}, 1},
                      ChoiceCase{"marked Blt-only passed over", {{blt(8, 8), true}, {rgb(8, 8), false}}, 1},
                      ChoiceCase{"only Blt-only", {{blt(8, 8), false}}, -1}));

// Lets the step fail at two points before it has looked at a device, and checks that the table
// entry does not survive.
TEST_F(GraphicsTest, FailuresBeforeTheChoiceLeaveNoTable)
{
    GopDevice gop(fw, {rgb(8, 8)}, 0);
    // The first AllocatePool call of the run makes the record itself, hence the second.
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);  // the handle buffer
    EXPECT_EQ(run_step(), EFI_OUT_OF_RESOURCES);
    // The second run: its probe is the 2nd LocateHandle, the step's own the 3rd.
    fw.fail("LocateHandle", 3, EFI_DEVICE_ERROR);
    EXPECT_EQ(run_step(), EFI_DEVICE_ERROR);
    // Confirms the count on which the ordinal above rests: the first run stopped at its
    // allocation, after its probe but before a LocateHandle call of its own.
    EXPECT_EQ(fw.calls("LocateHandle"), 3u);
    EXPECT_EQ(fw.table(STUB_FRAMEBUFFER_TABLE_GUID), nullptr);
}

// Creation takes two steps, allocating and installing, and a failure in either must give null.
TEST_F(GraphicsTest, TableCreationFailuresGiveNull)
{
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_framebuffer_table_create(), nullptr);
    // The previous attempt ended at its allocation, so the next installation is still the first
    // one.
    fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_framebuffer_table_create(), nullptr);  // record freed again (leak check)
    stub_framebuffer_record *record = stub_framebuffer_table_create();
    ASSERT_NE(record, nullptr);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
    // A new record starts as 64 zero bytes, so fields that the step leaves alone read as zero.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(fw.table(STUB_FRAMEBUFFER_TABLE_GUID), record);
    stub_framebuffer_table_release(record);
    // Null must be accepted and do nothing.
    stub_framebuffer_table_release(nullptr);
    EXPECT_EQ(fw.table(STUB_FRAMEBUFFER_TABLE_GUID), nullptr);
}

// ---- Mode choice ----

struct ModeCase {
    const char *what;
    std::vector<GopMode> modes;
    uint32_t current;
    stub_video_mode_request request;
    std::set<uint32_t> query_fails;
    std::vector<uint32_t> set_modes;  // SetMode calls expected
    std::string console;
    // False demands that no mode was queried. True demands nothing, so rows that leave the default
    // do not prove that a query took place.
    bool queried = true;  // whether any QueryMode may happen
};

constexpr stub_video_mode_request by_number(uint32_t mode) { return {STUB_VIDEO_MODE, {mode}, 0, 0, 0}; }
// The default format -1 and depth 0 leave those properties open, so a mode matches by its size
// alone.
constexpr stub_video_mode_request by_size(uint32_t w, uint32_t h, int32_t format = -1, uint8_t depth = 0)
{
    return {STUB_VIDEO_RESOLUTION, {w}, h, format, depth};
}
constexpr stub_video_mode_request AUTO = {STUB_VIDEO_AUTO, {0}, 0, 0, 0};

class ModeChoiceTest : public GraphicsTest, public ::testing::WithParamInterface<ModeCase> {};

// Sets the request before the step runs, then compares the SetMode calls, the messages and the
// record with the row. The step must succeed in all the rows, even where the request cannot be
// met.
TEST_P(ModeChoiceTest, AppliesTheRequest)
{
    const ModeCase &c = GetParam();
    stub_video_request = c.request;
    GopDevice gop(fw, c.modes, c.current);
    gop.query_fails = c.query_fails;
    std::optional<Record> record;
    ASSERT_EQ(run_step(&record), EFI_SUCCESS);
    EXPECT_EQ(gop.set_modes, c.set_modes);
    EXPECT_EQ(fw.console(), c.console);
    if (!c.queried)
        EXPECT_TRUE(gop.queried.empty());
    // Read after the step, so the record is held against the mode now in effect, whether or not it
    // was switched.
    const GopMode &now = c.modes[gop.current()];
    EXPECT_EQ(le16(*record, 18), now.width);
    EXPECT_EQ(le16(*record, 20), now.height);
}

const char *const INVALID_MODE = "EFI stub: ERROR: Requested mode is invalid\r\n";

// Mode numbers run from 0 to MaxMode - 1, so with two modes number 2 is refused without a query. A
// size request keeps a matching current mode even if a lower number matches too; otherwise the
// lowest match wins. Auto compares the area first and the depth second: 32x32 at 16 bits (1024
// pixels) beats 16x16 at 32 bits (256 pixels), and a full tie stays with the current mode.
INSTANTIATE_TEST_SUITE_P(
    Requests, ModeChoiceTest,
    ::testing::Values(
        ModeCase{"no request", {rgb(8, 8), rgb(16, 16)}, 0, {}, {}, {}, "", false},
        ModeCase{"unknown kind acts as none", {rgb(8, 8), rgb(16, 16)}, 0, {9, {1}, 0, 0, 0}, {}, {}, "", false},
        ModeCase{"mode: the current one", {rgb(8, 8), rgb(16, 16)}, 1, by_number(1), {}, {}, "", false},
        ModeCase{"mode: another", {rgb(8, 8), rgb(16, 16)}, 0, by_number(1), {}, {1}, ""},
        ModeCase{"mode: equal to MaxMode", {rgb(8, 8), rgb(16, 16)}, 0, by_number(2), {}, {}, INVALID_MODE, false},
        ModeCase{"mode: far too large", {rgb(8, 8)}, 0, by_number(0xffffffff), {}, {}, INVALID_MODE, false},
        ModeCase{"mode: query fails", {rgb(8, 8), rgb(16, 16)}, 0, by_number(1), {1}, {},
                 "EFI stub: ERROR: Couldn't get mode information\r\n"},
        ModeCase{"mode: Blt-only", {rgb(8, 8), blt(16, 16)}, 0, by_number(1), {}, {},
                 "EFI stub: ERROR: Invalid PixelFormat\r\n"},
        ModeCase{"size: current matches, a lower one too", {rgb(8, 8), rgb(16, 16), rgb(16, 16)}, 2,
                 by_size(16, 16), {}, {}, "", false},
        ModeCase{"size: lowest match wins", {rgb(8, 8), blt(16, 16), bgr(16, 16), rgb(16, 16)}, 0, by_size(16, 16),
                 {}, {2}, ""},
        ModeCase{"size: failed query passed over", {rgb(8, 8), rgb(16, 16), rgb(16, 16)}, 0, by_size(16, 16), {1},
                 {2}, ""},
        ModeCase{"size: format rgb", {rgb(8, 8), bgr(16, 16), rgb(16, 16)}, 0, by_size(16, 16, 0), {}, {2}, ""},
        ModeCase{"size: depth 32 takes bgr", {rgb(8, 8), bitmask(16, 16, MASKS_888), bgr(16, 16)}, 0,
                 by_size(16, 16, -1, 32), {}, {2}, ""},
        ModeCase{"size: depth 24 takes only a 24-bit mask", {rgb(8, 8), rgb(16, 16), bitmask(16, 16, MASKS_888)}, 0,
                 by_size(16, 16, -1, 24), {}, {2}, ""},
        ModeCase{"size: none matches", {rgb(8, 8), rgb(16, 16)}, 0, by_size(32, 32), {}, {},
                 "EFI stub: ERROR: Couldn't find requested mode\r\n"},
        ModeCase{"auto: larger area with smaller depth", {rgb(8, 8), bitmask(32, 32, MASKS_565), rgb(16, 16)}, 0,
                 AUTO, {}, {1}, ""},
        ModeCase{"auto: same area, larger depth", {bitmask(16, 16, MASKS_565), rgb(16, 16)}, 0, AUTO, {}, {1}, ""},
        ModeCase{"auto: a tie keeps the current mode", {rgb(16, 16), bgr(16, 16), rgb(8, 8)}, 1, AUTO, {}, {}, ""},
        ModeCase{"auto: unusable and failed modes passed over", {rgb(8, 8), blt(64, 64), rgb(32, 32), rgb(16, 16)}, 0,
                 AUTO, {2}, {3}, ""}));

// A refused SetMode is reported but does not fail the step: the record then describes the 8x8 mode
// that is still active.
TEST_F(GraphicsTest, SetModeFailureStillFillsTheRecord)
{
    stub_video_request = by_number(1);
    GopDevice gop(fw, {rgb(8, 8), rgb(16, 16)}, 0);
    gop.set_mode_status = EFI_DEVICE_ERROR;
    std::optional<Record> record;
    ASSERT_EQ(run_step(&record), EFI_SUCCESS);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to set requested mode\r\n");
    EXPECT_EQ(le16(*record, 18), 8u);
}

// ---- Mode list and key wait ----

constexpr stub_video_mode_request LIST = {STUB_VIDEO_LIST, {0}, 0, 0, 0};

// Mode 3 has no line because its query fails, yet it still counts in the range 0-4. Mode 4 has an
// unknown pixel format, shown as xxx and marked unusable. The 24 of mode 2 is the depth taken from
// its masks.
const std::string LISTING =
    "Available graphics modes are 0-4\r\n"
    "  * = current mode\r\n  - = unusable mode\r\n"
    "Mode   0   : Resolution 640x480-rgb\r\n"
    "Mode   1 * : Resolution 800x600-bgr\r\n"
    "Mode   2   : Resolution 1024x768-24\r\n"
    "Mode   4  -: Resolution 320x200-xxx\r\n"
    "\r\nPress any key to continue (or wait 10 seconds)\r\n";

// Sets up the five modes behind LISTING, with mode 1 current. The optional lets a test declare the
// device first and have it constructed in place here.
void add_list_device(standin::Firmware &fw, std::optional<GopDevice> &gop)
{
    gop.emplace(fw, std::vector<GopMode>{rgb(640, 480), bgr(800, 600), bitmask(1024, 768, MASKS_888),
                                         blt(1, 1), {320, 200, 7, NO_MASKS, 320}},
                1);
    gop->query_fails = {3};
}

// The raised log threshold must not hide the list, as it was asked for explicitly. With a key
// already waiting, the pause ends at once and the key is consumed.
TEST_F(GraphicsTest, ListPrintsEveryModeEvenWhenQuiet)
{
    stub_video_request = LIST;
    stub_log_threshold = 4;
    std::optional<GopDevice> gop;
    add_list_device(fw, gop);
    input.keys.push_back({0, u'x'});
    ASSERT_EQ(run_step(), EFI_SUCCESS);
    EXPECT_EQ(fw.console(), LISTING);
    // Listing shows the modes but leaves the current one in place.
    EXPECT_TRUE(gop->set_modes.empty());
    EXPECT_TRUE(input.keys.empty()) << "the key was read";
    EXPECT_EQ(fw.calls("Stall"), 0u);
}

// A bit-mask mode with empty masks has no depth to print, so its line ends after the dash, but it
// is not marked unusable as the Blt-only mode is.
TEST_F(GraphicsTest, ListShowsBltAndEmptyMasks)
{
    stub_video_request = LIST;
    GopDevice gop(fw, {rgb(8, 8), blt(2, 2), bitmask(4, 4, NO_MASKS)}, 0);
    ASSERT_EQ(run_step(), EFI_SUCCESS);
    EXPECT_NE(fw.console().find("Mode   1  -: Resolution 2x2-blt\r\n"), std::string::npos);
    EXPECT_NE(fw.console().find("Mode   2   : Resolution 4x4-\r\n"), std::string::npos);
}

TEST_F(GraphicsTest, ListWaitsTenSecondsWithoutAKey)
{
    stub_video_request = LIST;
    std::optional<GopDevice> gop;
    add_list_device(fw, gop);
    ASSERT_EQ(run_step(), EFI_SUCCESS);
    EXPECT_EQ(fw.console(), LISTING);
    // Timers count in units of 100 ns, so ten seconds are 100000000.
    EXPECT_EQ(input.timer_settings, std::vector<UINT64>{100000000});
    EXPECT_EQ(input.created_types, std::vector<UINT32>{EVT_TIMER});
    // When the timer ends the wait there is no key, and none may be asked for.
    EXPECT_EQ(fw.calls("ReadKeyStroke"), 0u);
}

TEST_F(GraphicsTest, ListWithoutConsoleInputStalls)
{
    stub_video_request = LIST;
    std::optional<GopDevice> gop;
    add_list_device(fw, gop);
    // Without a console input there is no key event to wait on, so the step reports this and
    // pauses with a single Stall call instead of a timer.
    fw.system_table()->ConIn = nullptr;
    ASSERT_EQ(run_step(), EFI_SUCCESS);
    EXPECT_EQ(fw.console(), LISTING + "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n");
    EXPECT_EQ(fw.calls("Stall"), 1u);
    EXPECT_EQ(fw.calls("CreateEvent"), 0u);
}

// One outcome of the key wait: which service fails, if any, whether a key is pending, and the
// status to expect.
struct WaitCase {
    const char *what;
    const char *failing;  // service made to fail with EFI_DEVICE_ERROR, or null
    bool key;
    EFI_STATUS status;
};

// Runs the wait directly, without a graphics device, and makes its service calls fail one after
// another. In those rows a key is pending, so the error must win over a key that could have been
// read.
TEST_F(GraphicsTest, KeyWaitResults)
{
    const WaitCase cases[] = {
        {"key and timer both signalled: the key", nullptr, true, EFI_SUCCESS},
        {"timer only", nullptr, false, EFI_TIMEOUT},
        {"CreateEvent fails", "CreateEvent", true, EFI_DEVICE_ERROR},
        {"SetTimer fails", "SetTimer", true, EFI_DEVICE_ERROR},
        {"WaitForEvent fails", "WaitForEvent", true, EFI_DEVICE_ERROR},
        {"ReadKeyStroke fails", "ReadKeyStroke", true, EFI_DEVICE_ERROR},
    };
    unsigned round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        round++;
        // A wait that failed early leaves its key in the queue, which would change the next case.
        input.keys.clear();
        if (c.key)
            input.keys.push_back({0, u'k'});
        // Failures are set by call number and the counters run on through the loop, so the next
        // call is the count so far plus one.
        if (c.failing)
            fw.fail(c.failing, fw.calls(c.failing) + 1, EFI_DEVICE_ERROR);
        EFI_INPUT_KEY key = {};
        EXPECT_EQ(stub_wait_key_timeout(5, &key), c.status);
        // The timer event must be closed on the error paths as well.
        EXPECT_EQ(input.open_events(), 0u);
        if (c.status == EFI_SUCCESS)
            EXPECT_EQ(key.UnicodeChar, u'k');
    }
    // The timeout is given in microseconds and the timer in units of 100 ns, so 5 becomes 50.
    EXPECT_EQ(input.timer_settings.front(), 50u);
    EXPECT_EQ(round, std::size(cases));
}

// ---- Depth and masks ----

TEST(PixelDepth, SpansAndPositions)
{
    // Format 2 takes its depth from the masks, the others give 32 whatever the masks hold. The
    // depth is the span from the lowest to the highest bit set in any mask: 0xff000000 with 0x1
    // reaches from bit 0 to bit 31 and gives 32, although just nine bits are set.
    struct {
        int32_t format;
        EFI_PIXEL_BITMASK masks;
        uint8_t depth;
    } depths[] = {
        {0, MASKS_565, 32}, {1, NO_MASKS, 32}, {3, NO_MASKS, 32}, {9, NO_MASKS, 32}, {-1, NO_MASKS, 32},
        {2, NO_MASKS, 0}, {2, MASKS_565, 16}, {2, MASKS_888, 24},
        {2, {0xff000000, 0, 0, 0x1}, 32},        // span with a gap
        {2, {0x0f00, 0x00f0, 0x000f, 0}, 12},
    };
    for (const auto &d : depths)
        EXPECT_EQ(stub_pixel_depth_bits(d.format, d.masks), d.depth) << d.format << " " << d.masks.RedMask;

    // The position is the lowest set bit and the size the span up to the highest, gaps included:
    // 0x8001 gives 0 and 16. An empty mask gives 0 for both.
    struct {
        uint32_t mask;
        uint8_t position, size;
    } masks[] = {{0, 0, 0}, {0x00ff0000, 16, 8}, {0x80000000, 31, 1}, {1, 0, 1}, {0xffffffff, 0, 32}, {0x8001, 0, 16}};
    for (const auto &m : masks) {
        // Starting from 0xee shows that both outputs are written, even for an empty mask.
        uint8_t position = 0xee, size = 0xee;
        stub_mask_position_width(m.mask, &position, &size);
        EXPECT_EQ(position, m.position) << std::hex << m.mask;
        EXPECT_EQ(size, m.size) << std::hex << m.mask;
    }
}

}  // namespace
