// Loading the files that "dtb=" and "initrd=" name: the search in the UTF-16
// load options, names, the two ways to a volume, the growing buffer, and
// every failure road with nothing left allocated or open.
#include <gtest/gtest.h>

#include <cstring>

#include "stub/memory.h"
#include "tests/stub/files_fixture.h"

namespace {

using standin::Bytes;

// Exercises the loader that finds each "initrd=" in the UTF-16 load options, opens the named files
// and reads them back to back into one page buffer. A test fills the image's own volume, or adds
// another one that device path text can name, sets the options and may inject a failure by service
// name and call number. The shared load() helper then makes the call, compares the pages held with
// the reported size and releases them. Call numbers run on through a whole test, so a second load
// in the same test continues the count of the first.
constexpr CHAR16 INITRD[] = u"initrd=";
// Seven units of two bytes; the terminator is not counted.
constexpr uint32_t INITRD_SIZE = 14;

class OptionFilesTest : public FilesTest {
protected:
    // Loads, checks the result against the pages held, and gives them back.
    EFI_STATUS load(Bytes *loaded = nullptr, uint32_t soft = 0xffffffff, uint32_t hard = 0xffffffff)
    {
        // Marker values, so that a write to the address on a failure road shows up.
        uint32_t address = 0xdead, size = 0xdead;
        EFI_STATUS status = stub_load_option_files(fw.loaded_image(), INITRD, INITRD_SIZE, soft, hard, &address, &size);
        // EFI_NOT_READY means that nothing was loaded. Unlike a failure it does write both
        // outputs, as zero.
        if (status == EFI_SUCCESS || status == EFI_NOT_READY) {
            // Catches a first buffer left behind after growing as well as a wrong size: 5000 bytes
            // must hold exactly two pages.
            EXPECT_EQ(fw.pages(EfiLoaderData), stub_page_count(size));
            if (loaded) {
                // The bytes are copied out here because the pages are released below, before the
                // caller looks at them.
                const uint8_t *at = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
                loaded->assign(at, at + size);
            }
            if (status == EFI_NOT_READY) {
                EXPECT_EQ(address, 0u);
                EXPECT_EQ(size, 0u);
            }
            // Giving the pages back lets a test call load() again and start from none held.
            stub_release_pages(size, address);
        } else {
            EXPECT_EQ(address, 0xdeadu) << "written on failure";
            EXPECT_EQ(fw.pages(EfiLoaderData), 0u);
        }
        return status;
    }
};

Bytes join(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST_F(OptionFilesTest, NoOccurrence)
{
    // The match needs the equals sign and the exact case. The last text has the option but no unit
    // behind it, which counts as no occurrence.
    for (const char16_t *text : {u"", u"root=/dev/sda initrd", u"INITRD=a", u"x initrd="}) {
        SCOPED_TRACE(standin::utf8_of(text));
        options(text);
        EXPECT_EQ(load(), EFI_NOT_READY);
    }
    EXPECT_EQ(fw.calls("AllocatePages"), 0u);
    EXPECT_TRUE(own->opened.empty());
    EXPECT_EQ(fw.console(), "");
}

TEST_F(OptionFilesTest, TwoFilesBackToBackInAGrowingBuffer)
{
    // 3000 bytes fit one page, but 3000 + 2000 = 5000 need two, so the second file forces a new
    // allocation and the release of the first.
    own->files[u"a"] = bytes(3000, 1);
    own->files[u"b"] = bytes(2000, 2);
    options(u"console=ttyS0 initrd=a quiet initrd=b");
    Bytes loaded;
    ASSERT_EQ(load(&loaded), EFI_SUCCESS);
    EXPECT_EQ(loaded, join(own->files[u"a"], own->files[u"b"]));
    EXPECT_EQ(fw.calls("AllocatePages"), 2u);  // one page, then two
    EXPECT_EQ(fw.calls("FreePages"), 2u);      // the first buffer, then ours in load()
    EXPECT_EQ(fw.console(), "");
}

TEST_F(OptionFilesTest, FilesFittingTheLastPageNeedNoNewPages)
{
    own->files[u"a"] = bytes(100, 1);
    // 100 + 3996 = 4096, exactly one page; one byte more would need a second allocation.
    own->files[u"b"] = bytes(3996, 2);
    own->files[u"e"] = {};
    own->read_chunk = 700;  // several reads per file
    options(u"initrd=e initrd=a initrd=b");
    Bytes loaded;
    ASSERT_EQ(load(&loaded), EFI_SUCCESS);
    EXPECT_EQ(loaded, join(own->files[u"a"], own->files[u"b"]));
    EXPECT_EQ(fw.calls("AllocatePages"), 1u);
}

TEST_F(OptionFilesTest, OnlyEmptyFilesAreNotReady)
{
    // Empty files are opened but add no bytes, so no buffer is allocated and the result is the
    // same as with no option at all.
    own->files[u"e"] = {};
    options(u"initrd=e initrd=e");
    EXPECT_EQ(load(), EFI_NOT_READY);
    EXPECT_EQ(fw.calls("AllocatePages"), 0u);
    EXPECT_EQ(own->opened.size(), 2u);
}

// One load options string and the names the own volume must see, in the order of opening.
struct NameCase {
    const char *what;
    std::u16string options;
    std::vector<std::u16string> opened;
};

TEST_F(OptionFilesTest, NamesAsOpened)
{
    std::u16string long_name(255, u'n');
    // The second row passes its length, 35 units, because the text has a NUL inside that would
    // otherwise end it. In the 300-unit row the name stops after 255 units and the search goes on
    // right there, so the "initrd=b" behind it is still found. In the last row the remaining
    // "tail" holds no option and is passed over.
    const NameCase cases[] = {
        {"leading slashes dropped, inner ones turned", u"initrd=/\\/dir/sub\\f.img", {u"dir\\sub\\f.img"}},
        {"blank, LF and NUL end a name", std::u16string(u"initrd=a initrd=b\ninitrd=c\0initrd=d", 35),
         {u"a", u"b", u"c", u"d"}},
        {"tab, CR and quotes belong to it", u"initrd=\"a\tb\r\" x", {u"\"a\tb\r\""}},
        {"an empty name", u"initrd= initrd=\n", {u"", u""}},
        {"a longer option name ending in it", u"xinitrd=a", {u"a"}},
        {"the rest of a 300-unit name is searched", u"initrd=" + long_name + u"initrd=b", {long_name, u"b"}},
        {"a name cut at 255 units keeps its rest", u"initrd=" + long_name + u"tail", {long_name}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one volume, so the record of the row before has to go.
        own->opened.clear();
        // The expected names, even the empty one, exist as files, so a name derived differently
        // either fails to open or shows in the comparison.
        for (const auto &name : c.opened)
            own->files[name] = bytes(10, 3);
        options(c.options);
        EXPECT_EQ(load(), EFI_SUCCESS);
        EXPECT_EQ(own->opened, c.opened);
    }
}

TEST_F(OptionFilesTest, OddSizeAndAnOptionWithNothingBehindIt)
{
    own->files[u"ab"] = bytes(5, 1);
    std::u16string text = u"initrd=ab";
    // Nine units are 18 bytes; the stray one makes 19, and the incomplete unit must not become
    // part of the name.
    Bytes raw(reinterpret_cast<const uint8_t *>(text.data()), reinterpret_cast<const uint8_t *>(text.data()) + 18);
    raw.push_back('X');  // a stray byte behind the last unit
    fw.with_loaded_image(raw.data(), static_cast<uint32_t>(raw.size()));
    // The image is set up here without options(), so its device is pointed at the own volume by
    // hand.
    fw.loaded_image()->DeviceHandle = own->handle;
    EXPECT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(own->opened, std::vector<std::u16string>{u"ab"});

    // 14 bytes cut the text right behind the equals sign. An empty name counts only if some unit
    // follows it, as in "initrd= initrd=" above; here none does, so no volume is needed.
    fw.with_loaded_image(text.data(), 14);  // "initrd=" as the very last units
    EXPECT_EQ(load(), EFI_NOT_READY);
}

// ---- Volumes ----

TEST_F(OptionFilesTest, DevicePathTextNamesAnotherVolume)
{
    standin::Volume &usb = storage->add_volume(u"VenHw(1)");
    // A path on a named volume keeps its leading backslash, whereas a plain name for the own
    // volume loses it. Slashes are turned in both.
    usb.files[u"\\boot\\x.img"] = bytes(64, 9);
    own->files[u"y"] = bytes(8, 4);
    options(u"initrd=VenHw(1)/\\boot/x.img initrd=y");
    Bytes loaded;
    ASSERT_EQ(load(&loaded), EFI_SUCCESS);
    EXPECT_EQ(loaded, join(usb.files[u"\\boot\\x.img"], own->files[u"y"]));
    EXPECT_EQ(usb.opened, std::vector<std::u16string>{u"\\boot\\x.img"});
    EXPECT_EQ(own->opened, std::vector<std::u16string>{u"y"});
    // The plain name "y" goes through the text conversion too, before it ends up on the own
    // volume.
    EXPECT_EQ(storage->converted.size(), 2u);
    EXPECT_EQ(fw.calls("LocateProtocol"), 1u) << "the protocol is looked up once";
}

// The firmware offers no text conversion here, so names go straight to the own volume.
class NoTextConversionTest : public OptionFilesTest {
protected:
    NoTextConversionTest() { from_text = false; }
};

TEST_F(NoTextConversionTest, TheOwnVolumeServes)
{
    own->files[u"a"] = bytes(8, 4);
    options(u"initrd=a initrd=a");
    EXPECT_EQ(load(), EFI_SUCCESS);
    // A missing protocol is not remembered, unlike a found one: two names cost two lookups.
    EXPECT_EQ(fw.calls("LocateProtocol"), 2u) << "tried again for every name";
    EXPECT_EQ(stub_devpath_from_text, nullptr);
}

TEST_F(OptionFilesTest, NullConvertedPathSendsTheNameToTheOwnVolume)
{
    own->files[u"a"] = bytes(8, 4);
    options(u"initrd=a");
    fw.fail_always("ConvertTextToDevicePath", EFI_OUT_OF_RESOURCES);  // it answers null
    Bytes loaded;
    EXPECT_EQ(load(&loaded), EFI_SUCCESS);
    EXPECT_EQ(loaded, own->files[u"a"]);
    EXPECT_EQ(fw.calls("LocateDevicePath"), 0u);
}

TEST_F(OptionFilesTest, RestThatIsNoFilePathIsRefused)
{
    storage->add_volume(u"VenHw(1)");
    // The own volume has a file of exactly this name, so an unwanted fallback to it would succeed
    // and be noticed.
    own->files[u"VenHw(1)/Mac(0)"] = bytes(8, 4);
    options(u"initrd=VenHw(1)/Mac(0)");
    EXPECT_EQ(load(), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console(), "EFI stub: WARNING: Unexpected device path node type: (3, b)\r\n");
    EXPECT_TRUE(own->opened.empty());
}

TEST_F(OptionFilesTest, OpenVolumeFailureOnTheDevicePath)
{
    // Both volumes hold the same name with different contents, so the loaded bytes tell which
    // volume served.
    standin::Volume &usb = storage->add_volume(u"VenHw(1)");
    usb.files[u"\\k"] = bytes(8, 4);
    own->files[u"\\k"] = bytes(8, 5);
    options(u"initrd=VenHw(1)/\\k");
    fw.fail("OpenVolume", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(load(), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open volume\r\n");

    // Not found: the own volume is opened with the node's text as the name.
    fw.output_calls.clear();
    // The first load made one OpenVolume call, so number 2 is the named volume in this second
    // load. Only EFI_NOT_FOUND leads on to the own volume; the device error above ended the load.
    // The message is printed in both cases.
    fw.fail("OpenVolume", 2, EFI_NOT_FOUND);
    Bytes loaded;
    EXPECT_EQ(load(&loaded), EFI_SUCCESS);
    EXPECT_EQ(loaded, own->files[u"\\k"]);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open volume\r\n");
}

// ---- Failures ----

struct FailureCase {
    const char *what;
    const char *service;
    // Counted from 1 within the test, which makes a single load.
    unsigned nth;
    EFI_STATUS injected;
    // What load() must return, kept apart from the injected status although the two agree in these
    // rows.
    EFI_STATUS status;
    std::string console;
};

class OptionFilesFailureTest : public OptionFilesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OptionFilesFailureTest, ReleasesEverything)
{
    const FailureCase &c = GetParam();
    // The sizes make the second file outgrow the first page, so the second AllocatePages call is
    // the growing step.
    own->files[u"a"] = bytes(3000, 1);
    own->files[u"b"] = bytes(2000, 2);
    options(u"initrd=a initrd=b");
    if (c.service)
        fw.fail(c.service, c.nth, c.injected);
    // The release itself is checked in load(): on a failure no loader data pages may remain and
    // the address must be untouched.
    EXPECT_EQ(load(), c.status);
    EXPECT_EQ(fw.console(), c.console);
}

// The rows follow the road of a load: volume, file, info, memory, read. A call number of 2 strikes
// at file b, when the 3000 bytes of a are already held and must be given back.
INSTANTIATE_TEST_SUITE_P(
    Roads, OptionFilesFailureTest,
    ::testing::Values(
        FailureCase{"own volume open fails", "OpenVolume", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
                    "EFI stub: ERROR: Failed to open volume\r\n"},
        FailureCase{"open of the second file", "Open", 2, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED,
                    "EFI stub: ERROR: Failed to open file: b\r\n"},
        FailureCase{"file info", "GetInfo", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
                    "EFI stub: ERROR: Failed to get file info\r\n"},
        FailureCase{"growing for the second file", "AllocatePages", 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
                    "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
        FailureCase{"reading the second file", "Read", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
                    "EFI stub: ERROR: Failed to read file\r\n"}));

TEST_F(OptionFilesTest, ImageDeviceWithoutFileSystem)
{
    options(u"initrd=a");
    // A fresh handle carries no file system protocol.
    fw.loaded_image()->DeviceHandle = fw.add_handle();
    EXPECT_EQ(load(), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
}

TEST_F(OptionFilesTest, FilesThatCannotBeHeldIn32Bits)
{
    const std::string too_large = "EFI stub: ERROR: Failed to allocate memory for files\r\n";
    // The reported sizes are overridden; the contents stay tiny. "huge" alone is 2^32 bytes. With
    // a, "big" gives 0xfffff000 + 3000 = 0xfffffbb8, which fits 32 bits but reaches 2^32 once
    // rounded up to whole pages. "rest" with a is exactly 2^32, which would wrap to 0.
    own->files[u"a"] = bytes(3000, 1);
    own->files[u"huge"] = bytes(1, 1);
    own->file_sizes[u"huge"] = uint64_t{1} << 32;
    own->files[u"big"] = bytes(1, 1);
    own->file_sizes[u"big"] = 0xfffff000;
    own->files[u"rest"] = bytes(1, 1);
    own->file_sizes[u"rest"] = (uint64_t{1} << 32) - 3000;  // with a: exactly 4 GiB
    for (const char16_t *text : {u"initrd=huge", u"initrd=a initrd=big", u"initrd=a initrd=rest"}) {
        SCOPED_TRACE(standin::utf8_of(text));
        fw.output_calls.clear();
        options(text);
        EXPECT_EQ(load(), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(fw.console(), too_large);
    }

    // A file that ends before its reported size: a read of nothing.
    fw.output_calls.clear();
    // 5000 bytes are reported but 3000 exist, so a read returns nothing while 2000 are still due.
    // That must be an error, or the loop would never end.
    own->file_sizes[u"a"] = 5000;
    options(u"initrd=a");
    EXPECT_EQ(load(), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to read file\r\n");

    // A read that claims more than it was asked for ends the load at once.
    fw.output_calls.clear();
    // Back to the true size, so that only the misreported read can fail.
    own->file_sizes.erase(u"a");
    unsigned reads = fw.calls("Read");
    fw.misreport_size("Read", reads + 1, 1);
    EXPECT_EQ(load(), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.calls("Read"), reads + 1);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to read file\r\n");
}

TEST_F(OptionFilesTest, OutPointersAreChecked)
{
    options(u"initrd=a");
    uint32_t value = 0;
    // The check comes before any volume is opened, so the limits of 0 do not matter.
    EXPECT_EQ(stub_load_option_files(fw.loaded_image(), INITRD, INITRD_SIZE, 0, 0, nullptr, &value),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(stub_load_option_files(fw.loaded_image(), INITRD, INITRD_SIZE, 0, 0, &value, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.calls("OpenVolume"), 0u);
}

TEST_F(OptionFilesTest, SoftLimitFirstThenHardOnlyAfterOutOfResources)
{
    own->files[u"a"] = bytes(100, 1);
    options(u"initrd=a");
    // The first attempt stays below the soft limit; its failure allows the second one, up to the
    // hard limit.
    fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(load(nullptr, 0x7fffffff, 0xffffffff), EFI_SUCCESS);
    EXPECT_EQ(fw.calls("AllocatePages"), 2u);

    // Number 3, because the load above already made two calls.
    fw.fail("AllocatePages", 3, EFI_NOT_FOUND);
    EXPECT_EQ(load(nullptr, 0x7fffffff, 0xffffffff), EFI_NOT_FOUND);
    EXPECT_EQ(fw.calls("AllocatePages"), 3u) << "no second attempt after EFI_NOT_FOUND";

    // Soft limit not below the hard one: one attempt below the hard limit.
    fw.fail("AllocatePages", 4, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(load(nullptr, 0xffffffff, 0x7fffffff), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.calls("AllocatePages"), 4u);
}

}  // namespace
