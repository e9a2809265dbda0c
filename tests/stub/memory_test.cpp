// Memory-map snapshots, page allocation, lowest-fit search, kernel placement
// and image moves against the stand-in firmware's memory map.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/memory_attributes.h"
#include "stub/memory.h"
#include "tests/firmware/memory_map.h"
#include "tests/stub/stub_fixture.h"

namespace {

constexpr uint64_t MIB = 1 << 20;
constexpr uint64_t B = 0x40000000;  // a 2 MiB boundary
// Put into output variables before a call, so that a failing function that writes to them anyway
// is caught.
constexpr uint32_t UNTOUCHED = 0xdeadbeef;

class MemoryTest : public StubTest {
protected:
    void TearDown() override
    {
        // Turns whatever the map noted during the test into failures, so each test here is checked
        // for misuse of the memory services without asking for it.
        for (const auto &problem : map.problems())
            ADD_FAILURE() << problem;
        StubTest::TearDown();
    }

    // Takes pages at one exact address, to set up the state a test needs. The service takes the
    // address by pointer, so it works on a local copy.
    EFI_STATUS book(uint64_t address, uint32_t pages)
    {
        EFI_PHYSICAL_ADDRESS at = address;
        return fw.system_table()->BootServices->AllocatePages(AllocateAddress, EfiLoaderData, pages, &at);
    }

    // Built on the fixture's firmware, which as a base class member exists before the map and
    // outlives it.
    standin::MemoryMap map{fw};
};

// ---- Snapshot ----

TEST_F(MemoryTest, SnapshotHoldsTheMapWithRoomForThirtyTwoMoreDescriptors)
{
    map.add(EfiConventionalMemory, B, 0x1000).add(EfiBootServicesData, B + 16 * MIB, 16);
    stub_memory_map_record *record = nullptr;
    ASSERT_EQ(stub_snapshot_memory_map(&record, 0), EFI_SUCCESS);

    EXPECT_EQ(record->map_size, 2u * 48);
    EXPECT_EQ(record->descriptor_size, 48u);
    EXPECT_EQ(record->descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
    EXPECT_EQ(record->map_key, map.map_key());
    // Two descriptors and 32 spare ones make 34 * 48 = 1632 bytes. The pool block is 24 bytes
    // larger, because the record's header lies in front of the descriptors.
    EXPECT_EQ(record->buffer_size, 2u * 48 + 32 * 48);
    EXPECT_EQ(fw.pool_bytes(EfiLoaderData), 24 + record->buffer_size);
    EFI_MEMORY_DESCRIPTOR second;
    // Descriptors lie 48 bytes apart as the firmware reports, not sizeof(EFI_MEMORY_DESCRIPTOR)
    // apart. Indexing an array of the structure would miss the second one.
    memcpy(&second, stub_memory_map_descriptors(record) + 48, sizeof(second));
    EXPECT_EQ(second.Type, uint32_t{EfiBootServicesData});
    EXPECT_EQ(second.PhysicalStart, B + 16 * MIB);
    // Without the publish flag no configuration table is installed, and the record belongs to the
    // caller alone.
    EXPECT_EQ(fw.table_count(), 0u);
    fw.system_table()->BootServices->FreePool(record);
}

TEST_F(MemoryTest, PublishedSnapshotIsInstalledBeforeTheMapIsRead)
{
    map.add(EfiConventionalMemory, B, 0x1000);
    bool installed_at_read = false;
    // Installing a table may allocate memory and so change the map. If it came after the read, the
    // stored map key could already be out of date, so this hook notes whether the table is there
    // when the map is read.
    map.before_read = [&] { installed_at_read = fw.table(STUB_MEMORY_MAP_TABLE_GUID) != nullptr; };
    stub_memory_map_record *record = nullptr;
    ASSERT_EQ(stub_snapshot_memory_map(&record, 1), EFI_SUCCESS);

    EXPECT_TRUE(installed_at_read);
    EXPECT_EQ(fw.table(STUB_MEMORY_MAP_TABLE_GUID), record);
    // A published record is allocated as ACPI reclaim memory and a private one as loader data, so
    // the flag decides the memory type too.
    EXPECT_EQ(fw.pool_bytes(EfiACPIReclaimMemory), 24 + record->buffer_size);
    EXPECT_EQ(fw.pool_bytes(EfiLoaderData), 0u);
    // The table entry goes first, then the memory it points to.
    fw.system_table()->BootServices->InstallConfigurationTable(&STUB_MEMORY_MAP_TABLE_GUID, nullptr);
    fw.system_table()->BootServices->FreePool(record);
}

TEST_F(MemoryTest, MapThatGrowsBetweenQueryAndRead)
{
    // The spare room takes 32 new descriptors exactly: 1 + 32 = 33 fill the 33 * 48 = 1584 bytes.
    // With 33 new ones the read fails, and it is not repeated with a larger buffer.
    for (uint32_t grown : {32u, 33u}) {
        SCOPED_TRACE(grown);
        map.clear_regions();
        map.add(EfiConventionalMemory, B, 0x1000);
        map.grow_after_size_query(grown);
        stub_memory_map_record *record = nullptr;
        EFI_STATUS status = stub_snapshot_memory_map(&record, 1);
        if (grown == 32) {
            ASSERT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(record->map_size, record->buffer_size);
            fw.system_table()->BootServices->InstallConfigurationTable(&STUB_MEMORY_MAP_TABLE_GUID, nullptr);
            fw.system_table()->BootServices->FreePool(record);
        } else {
            EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
            EXPECT_EQ(record, nullptr);
            // The table had been installed before the read, so the failure has to remove it as
            // well as free the record.
            EXPECT_EQ(fw.table(STUB_MEMORY_MAP_TABLE_GUID), nullptr);
            EXPECT_EQ(fw.pool_blocks(), 0u);
        }
    }
}

TEST_F(MemoryTest, SnapshotRefusesDescriptorsSmallerThanTheStructure)
{
    map.add(EfiConventionalMemory, B, 0x1000);
    // 39 is one byte less than the structure. With a size of 0 a walk through the map would never
    // move on.
    for (uint32_t size : {0u, 39u}) {
        map.set_descriptor_size(size);
        for (int publish : {0, 1}) {
            stub_memory_map_record *record = nullptr;
            EXPECT_EQ(stub_snapshot_memory_map(&record, publish), EFI_LOAD_ERROR) << size;
            EXPECT_EQ(record, nullptr);
            EXPECT_EQ(fw.table(STUB_MEMORY_MAP_TABLE_GUID), nullptr);
            EXPECT_EQ(fw.pool_blocks(), 0u);
        }
        uint32_t address = UNTOUCHED;
        // The search takes its own snapshot, so the same refusal must come through it, with the
        // address left alone.
        EXPECT_EQ(stub_alloc_lowest_fit(4096, 4096, &address, 0), EFI_LOAD_ERROR) << size;
        EXPECT_EQ(address, UNTOUCHED);
    }
}

TEST_F(MemoryTest, SnapshotUndoesEachStepWhenAFirmwareCallFails)
{
    struct Case {
        const char *service;
        unsigned nth;
        int publish;
        EFI_STATUS expected;
    };
    // The rows go through the steps in order: size query, allocation, installation, read. The read
    // fails once with and once without publishing, since only the first has a table to remove.
    const Case cases[] = {
        {"GetMemoryMap", 1, 0, EFI_LOAD_ERROR},  // the size query must answer "too small"
        {"AllocatePool", 1, 1, EFI_OUT_OF_RESOURCES},
        {"InstallConfigurationTable", 1, 1, EFI_OUT_OF_RESOURCES},
        {"GetMemoryMap", 2, 1, EFI_DEVICE_ERROR},
        {"GetMemoryMap", 2, 0, EFI_DEVICE_ERROR},
    };
    map.add(EfiConventionalMemory, B, 0x1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.nth));
        // EFI_LOAD_ERROR is the stub's own answer to a size query that fails in an unexpected way,
        // so a device error is injected for that row. In the other rows the firmware's status is
        // passed on unchanged.
        fw.fail(c.service, fw.calls(c.service) + c.nth,
                                           c.expected == EFI_LOAD_ERROR ? EFI_DEVICE_ERROR : c.expected);
        stub_memory_map_record *record = nullptr;
        EXPECT_EQ(stub_snapshot_memory_map(&record, c.publish), c.expected);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(fw.pool_blocks(), 0u);
        EXPECT_EQ(fw.table(STUB_MEMORY_MAP_TABLE_GUID), nullptr);
    }
}

// ---- Page allocation and release ----

TEST_F(MemoryTest, AllocPagesMaxRoundsSizeUpAndCeilingDownToAPageEnd)
{
    struct Case {
        uint32_t size;
        uint32_t max_address;
        uint32_t pages;
        uint64_t ceiling;
    };
    // The ceiling is the last usable byte. 0x3fffffff already ends a page and stays, while
    // 0xfffffffe lies inside the last page below 4 GiB and drops to 0xffffefff, the end of the
    // page before. Sizes round up, so 4097 bytes need two pages.
    const Case cases[] = {
        {1, 0xffffffff, 1, 0xffffffff},           // all bits set: anywhere below 4 GiB
        {4097, 0x3fffffff, 2, 0x3fffffff},        // the last byte of a page stays
        {8192, 0x40000000, 2, 0x3fffffff},        // any other drops to the page before
        {0x200000, 0xfffffffe, 0x200, 0xffffefff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        uint32_t address = UNTOUCHED;
        EFI_STATUS status = stub_alloc_pages_max(c.size, &address, c.max_address);
        // Stops the test here if nothing was requested, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(map.requests.empty());
        const auto &request = map.requests.back();
        EXPECT_EQ(request.type, AllocateMaxAddress);
        EXPECT_EQ(request.memory_type, EfiLoaderData);
        EXPECT_EQ(request.pages, c.pages);
        EXPECT_EQ(request.address, c.ceiling);
        // The function hands on whatever the firmware answered, so this holds both where the host
        // has memory below the ceiling and where it has none.
        EXPECT_EQ(status, request.status);
        // The host's memory may lie above a low ceiling; where it was had,
        // it lies below the ceiling.
        if (status == EFI_SUCCESS) {
            EXPECT_LE(uint64_t{address} + c.pages * 4096 - 1, c.ceiling);
            stub_release_pages(c.size, address);
        } else {
            EXPECT_EQ(address, UNTOUCHED);
        }
        map.requests.clear();
    }
}

TEST_F(MemoryTest, AllocPagesMaxFailures)
{
    uint32_t address = UNTOUCHED;
    // A size just under 4 GiB must not wrap to a handful of pages.
    EXPECT_NE(stub_alloc_pages_max(0xfffff001, &address, 0xffffffff), EFI_SUCCESS);
    // 0xfffff001 rounds up to 4 GiB, which is 0 in 32 bits. The right count is 0x100000 pages.
    EXPECT_EQ(map.requests.back().pages, 0x100000u);
    // No whole page ends at or below a ceiling inside the first page.
    EXPECT_EQ(stub_alloc_pages_max(16, &address, 0x800), EFI_NOT_FOUND);
    EXPECT_EQ(map.requests.size(), 1u);  // the firmware is not asked
    fw.fail("AllocatePages", fw.calls("AllocatePages") + 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_alloc_pages_max(16, &address, 0xffffffff), EFI_OUT_OF_RESOURCES);
    // One check serves all three failures above, none of which may write the address.
    EXPECT_EQ(address, UNTOUCHED);
}

TEST_F(MemoryTest, ReleasePagesFreesEveryPageTheSizeTouches)
{
    map.add(EfiConventionalMemory, B, 16);
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {3 * 4096 + 1, 4}};
    for (auto [size, pages] : cases) {
        // Exactly as many pages are booked as the size should release, always at B, so each round
        // also needs the round before to have freed them all.
        ASSERT_EQ(book(B, pages), EFI_SUCCESS);
        stub_release_pages(size, B);
        ASSERT_EQ(map.frees.size(), 1u) << size;
        EXPECT_EQ(map.frees.back().pages, pages) << size;
        map.frees.clear();
    }
    // A size of 0 touches no page and makes no call, so the count stays at the four from the loop.
    stub_release_pages(0, B);
    EXPECT_EQ(fw.calls("FreePages"), 4u);
}

// ---- Lowest fit ----

TEST_F(MemoryTest, LowestFitTakesTheFirstFittingDescriptorInMapOrder)
{
    using R = standin::MemoryMap::Region;
    constexpr uint32_t CONV = EfiConventionalMemory;
    // One map and one request; the status and address tell which region was chosen.
    struct Case {
        const char *what;
        std::vector<R> regions;
        uint32_t size, alignment, minimum;
        EFI_STATUS status;
        uint32_t address;
    };
    // In the alignment row the region ends at B + 0x102000, before the next 2 MiB boundary. In the
    // first minimum row, 0xff000 bytes remain above the minimum, one page less than the 1 MiB
    // wanted. In the next, B + 0x12345 rounds up to B + 0x20000. The region at 0xfff00000 has 1
    // MiB below 4 GiB, which fits a 1 MiB request exactly and refuses 2 MiB.
    const Case cases[] = {
        {"hot-pluggable is skipped even when lowest and large",
         {{CONV, B, 0x4000, EFI_MEMORY_HOT_PLUGGABLE}, {CONV, B + 256 * MIB, 0x4000, 0}},
         4 * MIB, 4096, 0, EFI_SUCCESS, uint32_t(B + 256 * MIB)},
        {"only conventional memory counts",
         {{EfiBootServicesData, B, 0x4000, 0}, {CONV, B + 64 * MIB, 0x4000, 0}},
         4096, 4096, 0, EFI_SUCCESS, uint32_t(B + 64 * MIB)},
        {"too few pages",
         {{CONV, B, 3, 0}, {CONV, B + MIB, 4, 0}}, 4 * 4096, 4096, 0, EFI_SUCCESS, uint32_t(B + MIB)},
        {"alignment leaves too little room",
         {{CONV, B + 0x1000, 0x101, 0}, {CONV, B + 512 * MIB, 0x400, 0}},
         MIB, 2 * MIB, 0, EFI_SUCCESS, uint32_t(B + 512 * MIB)},
        {"the minimum leaves too little room",
         {{CONV, B, 0x200, 0}, {CONV, B + 16 * MIB, 0x200, 0}},
         MIB, 4096, uint32_t(B + MIB + 0x1000), EFI_SUCCESS, uint32_t(B + 16 * MIB)},
        {"start raised to the minimum, then aligned",
         {{CONV, B, 0x1000, 0}}, 4096, 64 * 1024, uint32_t(B + 0x12345), EFI_SUCCESS, uint32_t(B + 0x20000)},
        {"alignment below a page counts as a page",
         {{CONV, B + 0x1000, 1, 0}}, 4096, 16, 0, EFI_SUCCESS, uint32_t(B + 0x1000)},
        {"the map is not sorted",
         {{CONV, B + 128 * MIB, 0x100, 0}, {CONV, B, 0x100, 0}}, 4096, 4096, 0, EFI_SUCCESS,
         uint32_t(B + 128 * MIB)},
        {"the part below 4 GiB of a region that crosses it",
         {{CONV, 0xfff00000, 0x200, 0}}, MIB, 4096, 0, EFI_SUCCESS, 0xfff00000},
        {"nothing that would end above 4 GiB",
         {{CONV, 0xfff00000, 0x200, 0}, {CONV, 0x100000000ull, 0x10000, 0}}, 2 * MIB, 4096, 0,
         EFI_NOT_FOUND, UNTOUCHED},
        {"no map entry at all", {}, 4096, 4096, 0, EFI_NOT_FOUND, UNTOUCHED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map.clear_regions();
        for (const R &r : c.regions)
            map.add(r.type, r.start, r.pages, r.attribute);
        // Set again for each case, because the rows without a fit expect the marker to be still
        // there.
        uint32_t address = UNTOUCHED;
        ASSERT_EQ(stub_alloc_lowest_fit(c.size, c.alignment, &address, c.minimum), c.status);
        EXPECT_EQ(address, c.address);
        if (c.status == EFI_SUCCESS) {
            // Only the request itself may be held, with its size rounded up to whole pages.
            EXPECT_EQ(map.held().size(), 1u);
            EXPECT_EQ(map.held()[0].pages, stub_page_count(c.size));
            stub_release_pages(c.size, address);
        }
        EXPECT_EQ(fw.pool_blocks(), 0u);  // the snapshot is freed
    }
}

TEST_F(MemoryTest, LowestFitGoesOnWhenTheFirmwareRefusesAnAddress)
{
    map.add(EfiConventionalMemory, B, 0x100).add(EfiConventionalMemory, B + 64 * MIB, 0x100);
    // After the refusal the search goes on to the next descriptor. It does not try a higher
    // address in the same one, although 0x100 pages would have room for it.
    map.refuse_address(B);
    uint32_t address = UNTOUCHED;
    ASSERT_EQ(stub_alloc_lowest_fit(8192, 4096, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, uint32_t(B + 64 * MIB));
    stub_release_pages(8192, address);

    // When every attempt is refused the search answers "not found", not
    // the firmware's status.
    map.refuse_address(B + 64 * MIB);
    address = UNTOUCHED;
    EXPECT_EQ(stub_alloc_lowest_fit(8192, 4096, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(address, UNTOUCHED);
    fw.fail_always("AllocatePages", EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(stub_alloc_lowest_fit(8192, 4096, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(fw.pool_blocks(), 0u);
}

TEST_F(MemoryTest, LowestFitPassesUpAFailedSnapshot)
{
    map.add(EfiConventionalMemory, B, 0x100);
    // The only pool block the search needs is its snapshot, so the first allocation is the one to
    // fail.
    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    uint32_t address = UNTOUCHED;
    EXPECT_EQ(stub_alloc_lowest_fit(4096, 4096, &address, 0), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, UNTOUCHED);
    EXPECT_EQ(fw.calls("AllocatePages"), 0u);
}

// ---- Kernel placement ----

TEST_F(MemoryTest, PlacementKeepsExactly32MiBFromA2MiBBasePlus0x3000)
{
    // Where free memory begins and what must come of it: the base, the pieces given back in order,
    // and the message printed when the base moves.
    struct Case {
        uint32_t alloc_offset;  // where free memory starts, above B
        uint32_t base;
        std::vector<standin::MemoryMap::PageFree> freed;
        const char *message;
    };
    const uint32_t b = uint32_t(B);
    // The search takes 34 MiB, 8704 pages, and keeps 8192. Starting at B, 3 pages go back in front
    // and 8704 - 3 - 8192 = 509 behind. Starting at B + 0x3000 the same base still serves, with
    // nothing in front and 512 behind. Starting at B + 0x4000 is one page too late, so the base
    // moves up 2 MiB, with 511 pages freed in front and 1 behind.
    const Case cases[] = {
        {0, b, {{B, 3}, {B + 0x3000 + 32 * MIB, 509}}, ""},
        {0x3000, b, {{B + 0x3000 + 32 * MIB, 512}}, ""},
        {0x4000, b + 2 * uint32_t(MIB), {{B + 0x4000, 511}, {B + 2 * MIB + 0x3000 + 32 * MIB, 1}},
         "EFI stub: Free memory starts at 0x40004000, setting kernel_base to 0x40200000\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alloc_offset);
        map.clear_regions();
        map.frees.clear();
        fw.output_calls.clear();
        map.add(EfiConventionalMemory, B + c.alloc_offset, (64 * MIB) >> 12);

        uint32_t image = UNTOUCHED, image_size = UNTOUCHED, reserve = UNTOUCHED, reserve_size = UNTOUCHED;
        ASSERT_EQ(stub_place_kernel(&image, &image_size, &reserve, &reserve_size), EFI_SUCCESS);
        EXPECT_EQ(image, c.base + 0x8000);
        // The image lies inside the reserved block, 0x5000 bytes above its start, so its own size
        // is 0 and the reserve alone accounts for the pages.
        EXPECT_EQ(image_size, 0u);
        EXPECT_EQ(reserve, c.base + 0x3000);
        EXPECT_EQ(reserve_size, 32 * MIB);
        // Stops on a different number of pieces, because the loop below indexes both lists.
        ASSERT_EQ(map.frees.size(), c.freed.size());
        for (size_t i = 0; i < c.freed.size(); i++) {
            EXPECT_EQ(map.frees[i].address, c.freed[i].address) << i;
            EXPECT_EQ(map.frees[i].pages, c.freed[i].pages) << i;
        }
        auto held = map.held();
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].address, reserve);
        EXPECT_EQ(held[0].pages, (32 * MIB) >> 12);
        EXPECT_EQ(fw.console(), c.message);

        // Both pairs can be released in turn without freeing a page twice: the image's size of 0
        // frees nothing and the reserve gives back the whole 32 MiB.
        stub_release_pages(image_size, image);
        stub_release_pages(reserve_size, reserve);
        EXPECT_TRUE(map.held().empty());
    }
}

TEST_F(MemoryTest, PlacementFailureReservesNothing)
{
    // One page less than the 34 MiB that the search asks for, although the 32 MiB to be kept would
    // fit.
    map.add(EfiConventionalMemory, B, (34 * MIB >> 12) - 1);
    uint32_t out[4] = {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
    EXPECT_EQ(stub_place_kernel(&out[0], &out[1], &out[2], &out[3]), EFI_NOT_FOUND);
    for (uint32_t value : out)
        EXPECT_EQ(value, UNTOUCHED);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
}

// ---- Image move ----

TEST_F(MemoryTest, MoveImageRefusesBadArgumentsWithoutAllocating)
{
    // An address that must still be there after the refusals. They are for a null pointer, an
    // image of size 0, and an image one byte larger than the space to allocate for it.
    uint32_t address = 0x1000;
    EXPECT_EQ(stub_move_image(nullptr, 16, 4096, B, 4096, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(stub_move_image(&address, 0, 4096, B, 4096, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(stub_move_image(&address, 4097, 4096, B, 4096, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(address, 0x1000u);
    EXPECT_EQ(fw.calls("AllocatePages"), 0u);
    EXPECT_EQ(fw.console(), "");
}

TEST_F(MemoryTest, MoveImageCopiesToThePreferredPlaceOrTheLowestFit)
{
    // Real host memory is needed here because the move copies bytes, where the other tests only
    // keep account of addresses.
    uint32_t ram = map.add_host_ram(4 * uint32_t(MIB), 2 * uint32_t(MIB));
    std::vector<uint8_t> image(5000);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 7);
    // Image addresses are 32 bits wide, so the vector's storage has to lie below 4 GiB for this
    // cast to keep its value.
    const auto source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.data()));

    // A refusal stays in the map once made, so the round without one comes first.
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        uint32_t preferred = ram + 2 * uint32_t(MIB);
        if (refused)
            map.refuse_address(preferred);
        uint32_t address = source;
        // When the preferred place is refused, the lowest fit starts from the minimum, ram +
        // 0x1000, and rounds it up to the 1 MiB alignment, which gives ram + 1 MiB.
        ASSERT_EQ(stub_move_image(&address, 5000, 3 * 4096, preferred, 1 * uint32_t(MIB), ram + 0x1000), EFI_SUCCESS);
        EXPECT_EQ(address, refused ? ram + uint32_t(MIB) : preferred);
        EXPECT_EQ(memcmp(reinterpret_cast<void *>(uintptr_t(address)), image.data(), image.size()), 0);
        ASSERT_EQ(map.held().size(), 1u);
        // The pages cover the allocation size of three pages, not the two that the 5000 image
        // bytes would need. The release must use the same size.
        EXPECT_EQ(map.held()[0].pages, 3u);
        stub_release_pages(3 * 4096, address);
    }
}

TEST_F(MemoryTest, MoveImageLeavesTheImageWhenNoPlaceIsFound)
{
    // The map has a single page and the move needs two, so both the preferred address and the
    // search fail.
    map.add(EfiConventionalMemory, B, 1);
    uint32_t address = 0x1000;
    EXPECT_EQ(stub_move_image(&address, 16, 8192, B, 4096, 0), EFI_NOT_FOUND);
    // The caller's address still names the old image, so it stays usable after the failure.
    EXPECT_EQ(address, 0x1000u);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

}  // namespace
