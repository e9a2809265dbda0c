// The initial RAM disk: LoadFile2 on the vendor media path first (measured),
// "initrd=" files otherwise (not measured), the 8-byte table, and every
// failure road with pages and pool given back.
#include <gtest/gtest.h>

#include <cstring>

#include "stub/initrd.h"
#include "stub/memory.h"
#include "tests/stub/files_fixture.h"

namespace {

using standin::Bytes;

const char *const FROM_LOAD_FILE2 = "EFI stub: Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path\r\n";
const char *const MEASURED = "EFI stub: Measured initrd data into PCR 9\r\n";
const char *const FROM_OPTION = "EFI stub: Loaded initrd from command line option\r\n";

Bytes initrd_media_node()
{
    // The first 20 bytes are the vendor node, a 4-byte header and a 16-byte GUID. The 4-byte end
    // node behind it is left out.
    return Bytes(stub_initrd_device_path, stub_initrd_device_path + 20);
}

class InitrdTest : public FilesTest {
protected:
    // Returns the device by reference so that a test can change its data or statuses after
    // offering it.
    standin::LoadFile2Device &offer(const Bytes &data) { return storage->add_load_file2(initrd_media_node(), data); }

    // Runs the step; on success checks the table and gives everything back.
    EFI_STATUS fetch(Bytes *loaded = nullptr, uint32_t hard_limit = 0xffffffff, bool with_image = true)
    {
        stub_initrd_table *out = nullptr;
        EFI_STATUS status = stub_fetch_initrd(with_image ? fw.loaded_image() : nullptr, 0xffffffff, hard_limit, &out);
        auto *table = static_cast<stub_initrd_table *>(fw.table(KELVO_EFI_INITRD_MEDIA_GUID));
        // Holds on both roads: the caller's pointer equals the installed table, or both are null
        // when nothing was installed.
        EXPECT_EQ(out, table);
        if (table) {
            EXPECT_EQ(status, EFI_SUCCESS);
            EXPECT_TRUE(fw.is_pool(table));
            EXPECT_EQ(fw.pool_bytes(EfiLoaderData), sizeof(stub_initrd_table));
            // The contents are copied here because the pages are released a few lines below.
            if (loaded) {
                const uint8_t *at = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(table->base));
                loaded->assign(at, at + table->size);
            }
            // This works only while the table's size rounds to the page count that was allocated.
            // Sizes 4900 and 5000 both give two pages, but a table of size 0 would not match, so
            // such a test has to clean up by itself.
            EXPECT_EQ(fw.pages(EfiLoaderData), stub_page_count(table->size));
            stub_release_pages(table->size, table->base);
            // Installing a null pointer removes the entry. It comes before FreePool so that the
            // firmware's table list never points to freed memory.
            fw.system_table()->BootServices->InstallConfigurationTable(&KELVO_EFI_INITRD_MEDIA_GUID, nullptr);
            fw.system_table()->BootServices->FreePool(table);
        } else {
            // Without a table no loader pages may remain, whether the step failed or simply found
            // nothing. Every test that goes through fetch gets this leak check.
            EXPECT_EQ(fw.pages(EfiLoaderData), 0u);
        }
        return status;
    }
};

TEST(InitrdDevicePath, IsTheVendorMediaNodeThenTheEnd)
{
    // Type 4 with subtype 3 is a vendor-defined media node, and its length 20 is stored low byte
    // first. The closing 0x7f, 0xff, 4, 0 is the node that ends the entire path.
    Bytes expected = {4, 3, 20, 0};
    const uint8_t *guid = reinterpret_cast<const uint8_t *>(&KELVO_EFI_INITRD_MEDIA_GUID);
    expected.insert(expected.end(), guid, guid + 16);
    expected.insert(expected.end(), {0x7f, 0xff, 4, 0});
    EXPECT_EQ(Bytes(stub_initrd_device_path, stub_initrd_device_path + 24), expected);
}

TEST_F(InitrdTest, LoadFile2WinsOverTheOptionAndIsMeasured)
{
    fw.with_tcg2();
    standin::LoadFile2Device &device = offer(bytes(5000, 3));
    // The file really exists, so an empty list of opened files shows that the option was not
    // followed, rather than that it failed.
    own->files[u"ignored"] = bytes(10, 1);
    options(u"initrd=ignored");
    Bytes loaded;
    ASSERT_EQ(fetch(&loaded), EFI_SUCCESS);
    EXPECT_EQ(loaded, device.data);
    EXPECT_TRUE(own->opened.empty());
    EXPECT_EQ(fw.console(), std::string(FROM_LOAD_FILE2) + MEASURED);
    // One measurement covers the whole initrd, and the bytes hashed are the device's own data.
    ASSERT_EQ(fw.tcg2_calls.size(), 1u);
    EXPECT_EQ(fw.tcg2_calls[0].hashed, device.data);
    EXPECT_EQ(fw.tcg2_calls[0].event.size(), 39u);  // the initrd row's event
    // Both calls get the rest of the path behind the vendor node: the end node.
    EXPECT_EQ(device.rest_paths, (std::vector<Bytes>{standin::end_node(), standin::end_node()}));
}

TEST_F(InitrdTest, RefusedMeasurementStillInstalls)
{
    offer(bytes(100, 3));  // no TPM
    options(u"");
    // A measurement that cannot be made costs only the "Measured" message; the table is installed
    // and the status stays success.
    ASSERT_EQ(fetch(), EFI_SUCCESS);
    EXPECT_EQ(fw.console(), FROM_LOAD_FILE2);
}

TEST_F(InitrdTest, NoinitrdLooksForNothing)
{
    // Both sources are on offer, so only this setting can explain that nothing is loaded. The
    // device path is not even looked up.
    stub_opt_noinitrd = 1;
    offer(bytes(100, 3));
    options(u"initrd=a");
    EXPECT_EQ(fetch(), EFI_SUCCESS);
    EXPECT_EQ(fw.table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
    EXPECT_EQ(fw.calls("LocateDevicePath"), 0u);
    EXPECT_EQ(fw.console(), "");
}

TEST_F(InitrdTest, FilesFromTheOptionAreNotMeasured)
{
    fw.with_tcg2();
    own->files[u"a"] = bytes(3000, 1);
    own->files[u"b"] = bytes(2000, 2);
    options(u"initrd=a initrd=b");
    Bytes loaded;
    ASSERT_EQ(fetch(&loaded), EFI_SUCCESS);
    // The files are joined in the order of the options without padding between them, here 3000 +
    // 2000 = 5000 bytes.
    Bytes expected = own->files[u"a"];
    expected.insert(expected.end(), own->files[u"b"].begin(), own->files[u"b"].end());
    EXPECT_EQ(loaded, expected);
    // A working TCG2 protocol is present, so the empty list means that no measurement was
    // attempted for option files.
    EXPECT_TRUE(fw.tcg2_calls.empty());
    EXPECT_EQ(fw.console(), FROM_OPTION);
}

TEST_F(InitrdTest, NothingToLoadIsSuccessWithoutTable)
{
    struct {
        const char *what;
        std::u16string options;
        bool image_has_fs;
        bool with_image;
    } cases[] = {
        {"no option", u"root=/dev/vda", true, true},
        {"only empty files", u"initrd=e", true, true},
        {"image device without file system", u"initrd=a", false, true},
        {"no loaded image", u"initrd=a", true, false},
    };
    // The last two cases name a file that exists, so it is the missing file system or the missing
    // image that keeps it from loading.
    own->files[u"e"] = {};
    own->files[u"a"] = bytes(10, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        options(c.options);
        if (!c.image_has_fs)
            fw.loaded_image()->DeviceHandle = fw.add_handle();
        EXPECT_EQ(fetch(nullptr, 0xffffffff, c.with_image), EFI_SUCCESS);
        EXPECT_EQ(fw.table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
    }
    // The console is read once after all four cases. Only the image device without a file system
    // prints a message, and even that case ends in success.
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
}

TEST_F(InitrdTest, NotFoundFromThePageAllocationTurnsToTheOption)
{
    offer(bytes(100, 3));
    own->files[u"a"] = bytes(10, 1);
    options(u"initrd=a");
    // The first page allocation belongs to LoadFile2. EFI_NOT_FOUND from it is handled as if no
    // device were there, so the option gets its turn, and its own allocation, the second,
    // succeeds.
    fw.fail("AllocatePages", 1, EFI_NOT_FOUND);
    Bytes loaded;
    ASSERT_EQ(fetch(&loaded), EFI_SUCCESS);
    EXPECT_EQ(loaded, own->files[u"a"]);
    EXPECT_EQ(fw.console(), FROM_OPTION);
}

// One failing firmware call and the status the step must return. The injected and the returned
// status differ for LoadFile, whose device error comes back as EFI_LOAD_ERROR.
struct FailureCase {
    const char *what;
    const char *service;
    unsigned nth;
    EFI_STATUS injected;
    EFI_STATUS status;
};

class InitrdFailureTest : public InitrdTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitrdFailureTest, GivesEverythingBack)
{
    const FailureCase &c = GetParam();
    offer(bytes(5000, 3));
    options(u"");
    // Each parameter runs on a fresh fixture, so nth counts from the first call and needs no
    // offset.
    fw.fail(c.service, c.nth, c.injected);
    // The page check inside fetch runs here as well, because no table is left behind.
    EXPECT_EQ(fetch(), c.status);
    char message[80];
    snprintf(message, sizeof(message), "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", c.status);
    // The message is searched for, not compared with the whole console, because other lines may
    // have been printed before the failure.
    EXPECT_NE(fw.console().find(message), std::string::npos) << fw.console();
    EXPECT_EQ(fw.table(KELVO_EFI_INITRD_MEDIA_GUID), nullptr);
}

// The rows follow the order of the step's firmware calls. LoadFile is called twice, first to ask
// for the size and then to fill the pages, so nth tells the two failures apart.
INSTANTIATE_TEST_SUITE_P(
    Roads, InitrdFailureTest,
    ::testing::Values(FailureCase{"device lookup", "LocateDevicePath", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
                      FailureCase{"protocol", "HandleProtocol", 1, EFI_ACCESS_DENIED, EFI_ACCESS_DENIED},
                      FailureCase{"size query", "LoadFile", 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
                      FailureCase{"pages", "AllocatePages", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
                      FailureCase{"load into the pages", "LoadFile", 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
                      FailureCase{"table pool", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
                      FailureCase{"table install", "InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES,
                                  EFI_OUT_OF_RESOURCES}));

// Whatever size the loader writes back, its pages go back as allocated and
// the table never claims more than they hold.
TEST_F(InitrdTest, SizeTheLoaderWritesBack)
{
    fw.with_tcg2();
    struct Case {
        const char *what;
        size_t bytes;
        EFI_STATUS load_status;
        int64_t delta;  // on the size written back by the load
        EFI_STATUS status;
        uint32_t table_size;
        size_t measured;
    };
    // The 5000 bytes take two pages. A failed load that claims 5000 + 12288 = 17288 bytes would
    // make a release by that figure free five pages, and one that claims 904 would free just one.
    // A successful load that claims 9096 is held to the 5000 asked for, while 4900 is taken as
    // given.
    const Case cases[] = {
        {"failed load claiming more", 5000, EFI_DEVICE_ERROR, 3 * 4096, EFI_LOAD_ERROR, 0, 0},
        {"failed load claiming less", 5000, EFI_DEVICE_ERROR, -4096, EFI_LOAD_ERROR, 0, 0},
        {"load claiming more than the pages", 5000, EFI_SUCCESS, 4096, EFI_SUCCESS, 5000, 1},
        {"load claiming less", 5000, EFI_SUCCESS, -100, EFI_SUCCESS, 4900, 1},
    };
    standin::LoadFile2Device &device = offer({});
    options(u"");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        device.data = bytes(c.bytes, 3);
        device.load_status = c.load_status;
        // Each fetch calls LoadFile twice, so the second call from now is the load, not the size
        // query. The count runs on across the cases.
        fw.misreport_size("LoadFile", fw.calls("LoadFile") + 2, c.delta);
        fw.tcg2_calls.clear();
        Bytes loaded;
        EXPECT_EQ(fetch(&loaded), c.status);
        // On the failing rows there is no table, so fetch leaves the vector empty and the expected
        // size is 0.
        EXPECT_EQ(loaded.size(), c.table_size);
        EXPECT_EQ(fw.tcg2_calls.size(), c.measured);
    }
}

TEST_F(InitrdTest, EmptyInitrdFromLoadFile2IsNotMeasured)
{
    fw.with_tcg2();
    offer(bytes(5000, 3));
    options(u"");
    fw.misreport_size("LoadFile", 2, -5000);  // the load says it wrote nothing
    // The step is called directly because fetch would release pages by table->size, which is 0
    // here, and the two pages allocated for 5000 bytes would stay behind.
    stub_initrd_table *table = nullptr;
    ASSERT_EQ(stub_fetch_initrd(fw.loaded_image(), 0xffffffff, 0xffffffff, &table), EFI_SUCCESS);
    ASSERT_NE(table, nullptr);
    // A table is still installed for a size of 0, unlike the case where only empty option files
    // are found.
    EXPECT_EQ(table->size, 0u);
    EXPECT_TRUE(fw.tcg2_calls.empty());
    EXPECT_EQ(fw.console(), FROM_LOAD_FILE2);
    // Released by the size that was queried, since the table no longer tells how many pages its
    // base has.
    stub_release_pages(5000, table->base);
    fw.system_table()->BootServices->InstallConfigurationTable(&KELVO_EFI_INITRD_MEDIA_GUID, nullptr);
    fw.system_table()->BootServices->FreePool(table);
}

TEST_F(InitrdTest, SizeQueryAnsweringSuccessIsALoadError)
{
    // The size query is meant to be answered with "buffer too small". Success at that point is
    // refused and the option is not tried.
    offer(bytes(10, 3)).query_status = EFI_SUCCESS;
    options(u"");
    EXPECT_EQ(fetch(), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n");
}

TEST_F(InitrdTest, OptionFailureIsReported)
{
    own->files[u"a"] = bytes(10, 1);
    options(u"initrd=a");
    fw.fail("Read", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(fetch(), EFI_DEVICE_ERROR);
    // Two messages come out: the file reader names the failed read, then the fetch step adds the
    // status, 0x80000007 for EFI_DEVICE_ERROR.
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to read file\r\n"
                            "EFI stub: ERROR: Failed to load initrd: 0x80000007\r\n");
}

TEST_F(InitrdTest, LoadFile2PagesStayBelowTheHardLimit)
{
    offer(bytes(10, 3));
    own->files[u"a"] = bytes(10, 1);
    options(u"initrd=a");
    // No page fits below the limit: EFI_NOT_FOUND, so the option is tried,
    // which fails the same way and is reported.
    EXPECT_EQ(fetch(nullptr, 0), EFI_NOT_FOUND);
    // A limit of 0 leaves no whole page, so both attempts end before the firmware is asked.
    EXPECT_EQ(fw.calls("AllocatePages"), 0u);
    // The one opened file shows that the option was reached after LoadFile2 had failed for want of
    // room.
    EXPECT_EQ(own->opened.size(), 1u);
}

}  // namespace
