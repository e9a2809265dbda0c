// The PE entry and the boot sequence against the stand-in firmware: the
// main road up to the device-tree step, each failure road (what is printed,
// returned, released and left in place), the runtime-properties rule and
// the memory-reservation list.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "stub/boot_sequence.h"
#include "stub/cpu_state.h"
#include "stub/graphics.h"
#include "stub/initrd.h"
#include "stub/memory.h"
#include "tests/firmware/cpu.h"
#include "tests/firmware/exit_services.h"
#include "tests/firmware/graphics.h"
#include "tests/firmware/handoff.h"
#include "tests/firmware/memory_map.h"
#include "tests/firmware/rng.h"
#include "tests/firmware/storage.h"
#include "tests/stub/stub_fixture.h"

namespace {

// The arithmetic built on this is 64-bit, and a shift right by 12 turns a byte count into 4 KiB
// pages: (64 * MIB) >> 12 is 16384 pages.
constexpr uint64_t MIB = 1 << 20;
constexpr uint64_t B = 0x40000000;
// The value is the same as a plain EFI_SUCCESS return from the entry, so the status alone does not
// prove the jump. The main-road test also looks at what the handoff recorded.
constexpr EFI_STATUS HANDED_OFF = EFI_SUCCESS;  // enter() when the road reached the boot head

const std::string BANNER = "EFI stub: Booting Kelvo Kernel...\r\n";
const std::string MODE_LINE = "EFI stub: Entering in SVC mode with MMU enabled\r\n";

// A copy of one pool block, so the contents can be compared without touching firmware memory
// again. The size always equals bytes.size().
struct Block {
    uint32_t size;
    std::vector<uint8_t> bytes;
};

class ImageEntryTest : public StubTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The region added after it is the only free memory the
        // placement can use, 64 MiB from B upwards, and a test that wants less has to clear it
        // before adding its own.
        StubTest::SetUp();
        map.add(EfiConventionalMemory, B, (64 * MIB) >> 12);
    }
    void TearDown() override
    {
        for (const auto &problem : map.problems())
            ADD_FAILURE() << problem;
        for (const auto &problem : exit.problems())
            ADD_FAILURE() << problem;
        StubTest::TearDown();
    }

    // The PE entry's status, or HANDED_OFF when it reached the boot head.
    EFI_STATUS enter(const std::u16string &options)
    {
        // The handle is obtained before setjmp and not changed afterwards, so it stays valid
        // across the jump. setjmp gives 0 on the direct pass, which runs the entry. A jump from
        // the boot head comes back to the same place with a non-zero value. The jump buffer is
        // good only while this function is active, so the entry has to be called from here and not
        // from a helper that has already returned.
        EFI_HANDLE image = fw.with_loaded_image(options);
        if (setjmp(handoff.jump) != 0)
            return HANDED_OFF;
        return stub_image_entry(image, fw.system_table());
    }

    // Everything a handed-off boot leaves to the kernel is not a leak.
    void keep_handed_over()
    {
        // Page runs, the device tree, pool blocks and the three tables of a normal boot are marked
        // one kind at a time. A framebuffer table is not among them, so a test that creates one
        // keeps it separately. Call this last, after the checks on what is still held.
        for (const auto &run : map.held())
            map.keep(run.address, run.pages);
        fw.keep(handoff.tree);
        // Called for its marking only; the returned copies are dropped.
        live_pool();
        keep_tables({STUB_CPU_STATE_TABLE_GUID, STUB_RESERVATION_LIST_TABLE_GUID, STUB_MEMORY_MAP_TABLE_GUID});
    }

    // Pool blocks still allocated, which the stub leaves for the kernel:
    // marked kept, returned with their bytes.
    std::vector<Block> live_pool()
    {
        std::vector<Block> blocks;
        // The watch maps each live block's address to its size. The bytes are copied before the
        // block is marked kept.
        for (const auto &[block, size] : watch.sizes) {
            const auto *bytes = static_cast<const uint8_t *>(block);
            blocks.push_back({size, std::vector<uint8_t>(bytes, bytes + size)});
            fw.keep(block);
        }
        return blocks;
    }
    // The text must fill a block exactly, terminating zero included: "quiet" matches only a block
    // of 6 bytes. The search goes through live_pool(), so a call also marks every live block as
    // kept, whether or not a match is found. Checks on the number of unkept blocks belong before
    // it.
    bool live_command_line(const std::string &text)
    {
        for (const Block &b : live_pool()) {
            // The size is compared first, so memcmp never reads past the end of either buffer.
            if (b.size == text.size() + 1 && memcmp(b.bytes.data(), text.c_str(), b.size) == 0)
                return true;
        }
        return false;
    }
    void keep_tables(std::initializer_list<EFI_GUID> guids)
    {
        for (const EFI_GUID &guid : guids)
            fw.keep_table(guid);
    }

    standin::MemoryMap map{fw};
    standin::ExitServices exit{fw};
    standin::PoolWatch watch{fw};
    standin::Storage storage{fw};
    standin::Cpu cpu;
    standin::Handoff handoff;
};

const standin::GopMode MODE_800X600 = {800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 800};

// Each part is searched for from the end of the previous match, so other text may lie between the
// parts but they cannot overlap or swap places. For "abcd", {"ab", "d"} holds, while {"d", "ab"}
// and {"ab", "bc"} do not. An empty list holds for any text.
bool in_order(const std::string &text, std::initializer_list<std::string> parts)
{
    size_t at = 0;
    for (const std::string &part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return false;
        at += part.size();
    }
    return true;
}

TEST_F(ImageEntryTest, MainRoadEndsInTheBootHeadWithTheTablesInPlace)
{
    // The counter runs on across tests in the same process, so the test compares against its value
    // before the boot instead of expecting 1.
    unsigned got_fixups = standin::adjust_got_calls();
    // The processor state changes under the exit: HYP mode with its MMU on.
    exit.on_exit_call = [this] {
        // These values differ from those expected for the entry, so a record that sampled the
        // processor only once would be caught. In HYP mode the system control register is HSCTLR,
        // which is why sctlr_after_exit is later expected to hold the value written to hsctlr.
        cpu.registers().cpsr = 0x600001da;
        cpu.registers().hsctlr = 0x30c5183d;
    };
    ASSERT_EQ(enter(u"console=ttyAMA0 root=/dev/vda"), HANDED_OFF);
    EXPECT_EQ(standin::adjust_got_calls(), got_fixups + 1);
    EXPECT_EQ(stub_sys_table, fw.system_table());
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.virtual_map_calls.size(), 1u);  // no runtime-properties table: supported
    EXPECT_TRUE(in_order(fw.console(), {BANNER, MODE_LINE, "Exiting boot services"})) << fw.console();
    EXPECT_EQ(fw.console().find("ERROR"), std::string::npos) << fw.console();

    // The kernel goes 0x5000 above its 32 MiB reservation, which stays.
    ASSERT_EQ(map.held().size(), 1u);
    // 32 MiB is 8192 pages. One run and no more may be held, so any temporary page allocation left
    // behind by the boot shows up here as well.
    EXPECT_EQ(map.held()[0].pages, (32 * MIB) >> 12);
    EXPECT_EQ(handoff.kernel_destination, map.held()[0].address + 0x5000);
    ASSERT_NE(handoff.tree, nullptr);
    EXPECT_GT(handoff.tree_size, 0u);

    const auto *cpu_state = static_cast<const stub_cpu_state *>(fw.table(STUB_CPU_STATE_TABLE_GUID));
    ASSERT_NE(cpu_state, nullptr);
    EXPECT_EQ(cpu_state->cpsr_at_entry, 0x60000153u);
    EXPECT_EQ(cpu_state->sctlr_at_entry, 0x00c5187du);
    EXPECT_EQ(cpu_state->cpsr_after_exit, 0x600001dau);
    EXPECT_EQ(cpu_state->sctlr_after_exit, 0x30c5183du);
    const auto *list = static_cast<const uint8_t *>(fw.table(STUB_RESERVATION_LIST_TABLE_GUID));
    ASSERT_NE(list, nullptr);
    // The memory types matter as much as the contents: the list and the processor state are loader
    // data, while the memory-map table must be in ACPI reclaim memory.
    EXPECT_EQ(fw.pool_type(list), EfiLoaderData);
    EXPECT_EQ(fw.pool_type(cpu_state), EfiLoaderData);
    EXPECT_EQ(fw.pool_type(fw.table(STUB_MEMORY_MAP_TABLE_GUID)), EfiACPIReclaimMemory);
    // A list with no reservations yet is 16 zero bytes at its start. Pool memory is not zeroed by
    // the firmware interface, so the stub has to clear it.
    EXPECT_EQ(std::vector<uint8_t>(list, list + 16), std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(live_command_line("console=ttyAMA0 root=/dev/vda"));
    keep_handed_over();
}

TEST_F(ImageEntryTest, FailedExitReleasesTheKernelSilentlyAndReturnsLoadError)
{
    // Every call is refused, not just the next one. EFI_INVALID_PARAMETER is the status for a
    // stale map key, which a loader may answer with a fresh map and another try, so a single
    // failure would not be certain to end the boot.
    fw.fail_always("ExitBootServices", EFI_INVALID_PARAMETER);
    // The caller gets EFI_LOAD_ERROR, not the status the firmware gave.
    EXPECT_EQ(enter(u"root=/dev/vda"), EFI_LOAD_ERROR);
    EXPECT_FALSE(handoff.called);
    // Nothing is printed once ExitBootServices has been called (the exit
    // layer flags any console or other boot-service call after it).
    EXPECT_TRUE(in_order(fw.console(), {BANNER, MODE_LINE}));
    EXPECT_EQ(fw.console().find("ERROR"), std::string::npos) << fw.console();
    const std::string last = "EFI stub: Exiting boot services...\r\n";
    // The tail of the console is compared, so this line must be the very last output, not merely
    // present.
    EXPECT_EQ(fw.console().substr(fw.console().size() - last.size()), last);
    EXPECT_TRUE(map.held().empty());
    // The last pages released are the 8192 of the kernel's 32 MiB reservation.
    EXPECT_EQ(map.frees.back().pages, (32 * MIB) >> 12);
    // The command line and the tables installed before the failure stay.
    EXPECT_TRUE(live_command_line("root=/dev/vda"));
    keep_tables({STUB_CPU_STATE_TABLE_GUID, STUB_RESERVATION_LIST_TABLE_GUID, STUB_MEMORY_MAP_TABLE_GUID});
}

// The steps of the boot sequence as the firmware sees them: each step's
// first look-up by GUID, and the reservation list's install.
struct StepLog {
    // A full copy of the services table, taken before any entry is replaced. The logging functions
    // forward through it, and it is also what puts the table back afterwards.
    EFI_BOOT_SERVICES saved;
    std::vector<std::string> steps;
};
// The replacement services are plain function pointers with no context argument, so they reach the
// log through this global. It must be set for as long as they are installed, because they
// dereference it on every call.
StepLog *step_log = nullptr;

// A step is logged only when both the GUID and the service match, since one protocol can be looked
// up in several ways and only the listed one marks the step. Each matching call adds an entry, so
// a repeated look-up appears twice. A null GUID, which a search not made by protocol may pass,
// matches nothing.
void note_step(const EFI_GUID *guid, const char *service)
{
    struct Marker {
        const EFI_GUID &guid;
        const char *service;
        const char *step;
    };
    const Marker markers[] = {
        {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "LocateHandle", "graphics"},
        {EFI_TCG2_PROTOCOL_GUID, "LocateProtocol", "TPM"},
        {EFI_LOAD_FILE2_PROTOCOL_GUID, "LocateDevicePath", "initrd"},
        {EFI_RNG_PROTOCOL_GUID, "LocateProtocol", "seed"},
        {STUB_RESERVATION_LIST_TABLE_GUID, "InstallConfigurationTable", "reservation list"},
    };
    for (const Marker &m : markers) {
        if (guid && standin::same_guid(*guid, m.guid) && std::string(service) == m.service)
            step_log->steps.push_back(m.step);
    }
}

// Like the three functions after it, this one logs before it forwards, so a look-up that finds
// nothing still counts as a step. The firmware's own status is passed back unchanged.
EFI_STATUS logged_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key, UINTN *size,
                                EFI_HANDLE *buffer)
{
    note_step(guid, "LocateHandle");
    return step_log->saved.LocateHandle(type, guid, key, size, buffer);
}

EFI_STATUS logged_locate_protocol(const EFI_GUID *guid, VOID *registration, VOID **interface)
{
    note_step(guid, "LocateProtocol");
    return step_log->saved.LocateProtocol(guid, registration, interface);
}

EFI_STATUS logged_locate_device_path(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device)
{
    note_step(guid, "LocateDevicePath");
    return step_log->saved.LocateDevicePath(guid, path, device);
}

EFI_STATUS logged_install(const EFI_GUID *guid, VOID *table)
{
    note_step(guid, "InstallConfigurationTable");
    return step_log->saved.InstallConfigurationTable(guid, table);
}

TEST_F(ImageEntryTest, BootSequenceStepsComeInTheirOrder)
{
    EFI_BOOT_SERVICES *bs = fw.system_table()->BootServices;
    // The copy has to come before the four assignments below. Taken later, it would contain the
    // logging functions, and each would forward to itself without end.
    StepLog log{*bs, {}};
    step_log = &log;
    bs->LocateHandle = logged_locate_handle;
    bs->LocateProtocol = logged_locate_protocol;
    bs->LocateDevicePath = logged_locate_device_path;
    bs->InstallConfigurationTable = logged_install;
    ASSERT_EQ(enter(u"root=/dev/vda"), HANDED_OFF);
    *bs = log.saved;
    // The log is let go only after the original services are back, because a logging function
    // called with a null pointer here would crash.
    step_log = nullptr;
    // The command line's measurement looks for the TPM before the sequence.
    EXPECT_EQ(log.steps, (std::vector<std::string>{"TPM", "graphics", "TPM", "initrd", "seed", "reservation list"}));
    keep_handed_over();
}

TEST_F(ImageEntryTest, GraphicsOutputGivesAFramebufferTable)
{
    standin::GopDevice gop(fw, {MODE_800X600}, 0);
    ASSERT_EQ(enter(u"root=/dev/vda"), HANDED_OFF);
    const auto *record = static_cast<const uint8_t *>(fw.table(STUB_FRAMEBUFFER_TABLE_GUID));
    ASSERT_NE(record, nullptr);
    // One byte of the record is read, the low byte of a little-endian width: 800 is 0x320, so 0x20
    // is expected.
    EXPECT_EQ(record[offsetof(stub_framebuffer_record, width)], 800 & 0xff);
    fw.keep_table(STUB_FRAMEBUFFER_TABLE_GUID);
    keep_handed_over();
}

// Both cases return the same status, so the table is what tells them apart. Before the exit the
// stub can still call the firmware to take the table back; once ExitBootServices has been called
// it no longer can, and the table and its record stay.
TEST_F(ImageEntryTest, FramebufferTableIsRemovedOnlyWhenTheBootFailsBeforeTheExit)
{
    struct Case {
        const char *what;
        std::u16string options;
        bool fail_exit;
        bool stays;  // the table and the record it names
    };
    const Case cases[] = {
        {"a dtb= file that cannot be loaded", u"dtb=missing.dtb", false, false},
        {"ExitBootServices refuses", u"root=/dev/vda", true, true},
    };
    standin::GopDevice gop(fw, {MODE_800X600}, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exit.start_over();
        stub_exit_boot_services_called = 0;
        if (c.fail_exit)
            fw.fail("ExitBootServices", fw.calls("ExitBootServices") + 1, EFI_DEVICE_ERROR);
        // In the second case one refused call is enough: with EFI_DEVICE_ERROR the boot ends
        // rather than succeeding on another try.
        EXPECT_EQ(enter(c.options), EFI_LOAD_ERROR);
        void *record = fw.table(STUB_FRAMEBUFFER_TABLE_GUID);
        EXPECT_EQ(record != nullptr, c.stays);
        if (record) {
            // A table that stays must still name allocated memory; a freed record behind an
            // installed table would leave a dangling pointer.
            EXPECT_TRUE(fw.is_pool(record));
            fw.keep(record);
            fw.keep_table(STUB_FRAMEBUFFER_TABLE_GUID);
        }
        EXPECT_TRUE(map.held().empty());
    }
    live_pool();
    keep_tables({STUB_CPU_STATE_TABLE_GUID, STUB_RESERVATION_LIST_TABLE_GUID, STUB_MEMORY_MAP_TABLE_GUID});
}

TEST_F(ImageEntryTest, UnusableGraphicsLeavesNoFramebufferTableAndTheBootGoesOn)
{
    // A mode without a linear framebuffer (drawn through Blt only).
    standin::GopMode blt_only = MODE_800X600;
    blt_only.format = PixelBltOnly;
    standin::GopDevice gop(fw, {blt_only}, 0);
    ASSERT_EQ(enter(u"root=/dev/vda"), HANDED_OFF);
    EXPECT_EQ(fw.table(STUB_FRAMEBUFFER_TABLE_GUID), nullptr);
    keep_handed_over();
}

// Through LoadFile2 or from an "initrd=" file, every request for the
// initial RAM disk's two pages has the ceiling of the kernel destination
// rounded down to 4 MiB, plus 512 MiB: the soft limit (all of the 32-bit
// space) never lies below it. Host memory lies above that ceiling, so the
// allocation itself is refused here and the boot goes on without.
class InitrdCeilingTest : public ImageEntryTest {
protected:
    void boot_and_check(const std::u16string &options)
    {
        ASSERT_EQ(enter(options), HANDED_OFF);
        // The ceiling is worked out from where the kernel really went. For a destination of
        // 0x40208000 it would be 0x40000000 + 0x20000000 = 0x60000000.
        const uint64_t limit = (handoff.kernel_destination & ~0x3fffffu) + 0x20000000u;
        std::vector<uint64_t> ceilings;
        for (const auto &request : map.requests) {
            // Both callers offer 5000 bytes, which round up to two 4 KiB pages, and that size
            // singles out the initial RAM disk's requests. A test with another file size would
            // have to change this filter.
            if (request.type == AllocateMaxAddress && request.pages == 2)
                ceilings.push_back(request.address);
        }
        // AllocateMaxAddress takes the highest address the block may reach, inclusive, hence the
        // limit less 1: 0x5fffffff for a limit of 0x60000000. The vector has one element, so
        // exactly one such request is allowed.
        EXPECT_EQ(ceilings, std::vector<uint64_t>{limit - 1});
        keep_handed_over();
    }
};

TEST_F(InitrdCeilingTest, ThroughLoadFile2)
{
    const std::vector<uint8_t> path(stub_initrd_device_path, stub_initrd_device_path + STUB_INITRD_DEVICE_PATH_SIZE - 4);
    storage.add_load_file2(path, std::vector<uint8_t>(5000, 0x5a));
    boot_and_check(u"root=/dev/vda");
}

TEST_F(InitrdCeilingTest, FromAnInitrdFile)
{
    standin::Volume &own = storage.add_volume();
    own.files[u"initrd.img"] = std::vector<uint8_t>(5000, 0x5b);
    // The volume is made the device the image was loaded from, which is where a file named by
    // "initrd=" without a device is looked for.
    fw.loaded_image()->DeviceHandle = own.handle;
    boot_and_check(u"initrd=initrd.img");
    EXPECT_EQ(own.opened, std::vector<std::u16string>{u"initrd.img"});
}

TEST(InitrdHardLimit, KernelBaseDownTo4MiBPlus512MiBCappedAtTheTop)
{
    struct Case {
        uint32_t image_address;
        uint32_t limit;
    };
    // The second row is the last address that fits: 0xdfffffff rounds down to 0xdfc00000, and
    // adding 0x20000000 gives 0xffc00000. One byte higher the sum is 0x100000000, which does not
    // fit in 32 bits, so the result is capped at 0xffffffff instead.
    const Case cases[] = {
        {0x40208000, 0x60000000},
        {0xdfffffff, 0xffc00000},
        {0xe0000000, 0xffffffff},  // would wrap to 0
        {0xf0008000, 0xffffffff},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stub_initrd_hard_limit(c.image_address), c.limit) << std::hex << c.image_address;
}

TEST_F(ImageEntryTest, EmptyLoadOptionsBootWithAnEmptyCommandLine)
{
    EXPECT_EQ(enter(u""), HANDED_OFF);
    EXPECT_TRUE(in_order(fw.console(), {BANNER, MODE_LINE}));
    // The built-in line and the empty line are each parsed: the parser's
    // copies come back one after the other.
    EXPECT_EQ(std::count(watch.freed.begin(), watch.freed.end(), std::vector<uint8_t>{0}), 2);
    EXPECT_TRUE(live_command_line(""));
    keep_handed_over();
}

TEST_F(ImageEntryTest, SystemTableSignatureMustMatchInBothHalves)
{
    // One flipped bit lies in the low 32 bits and the other in the high 32 bits, so a comparison
    // of only one half would let one of the rounds through.
    for (UINT64 flip : {0x1ull, 0x100000000ull}) {
        SCOPED_TRACE(flip);
        // Cleared in each round, so the later check proves that this call stored the pointer and
        // not an earlier one.
        stub_sys_table = nullptr;
        fw.system_table()->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE ^ flip;
        EXPECT_EQ(enter(u"quiet"), EFI_INVALID_PARAMETER);
        EXPECT_EQ(stub_sys_table, fw.system_table());  // stored before the test
        EXPECT_EQ(fw.console(), "");
        // The table is rejected before any of its services is used: no output and no protocol
        // look-up.
        EXPECT_EQ(fw.calls("HandleProtocol"), 0u);
    }
    fw.system_table()->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
}

TEST_F(ImageEntryTest, FailuresBeforeThePlacementPrintAndReturnTheirStatus)
{
    struct Case {
        const char *service;
        // Counted from the start of the case, not of the test. The calls already made are added
        // when the failure is set up.
        unsigned nth;
        EFI_STATUS injected;
        // Kept apart from the injected status because they can differ: a failed first allocation
        // comes back as EFI_OUT_OF_RESOURCES whatever the firmware said, while the parser's
        // failure is passed on as it is.
        EFI_STATUS returned;
        std::string console;
    };
    const Case cases[] = {
        {"HandleProtocol", 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
         "EFI stub: ERROR: Failed to get loaded image protocol\r\n"},
        {"AllocatePool", 1, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
        // The parser's copy of the command line cannot be had.
        {"AllocatePool", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to parse options\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.nth));
        // The console text builds up over the rounds, so it is emptied to allow an exact
        // comparison. That comparison also shows that the banner is not yet printed at any of
        // these points.
        fw.output_calls.clear();
        fw.fail(c.service, fw.calls(c.service) + c.nth, c.injected);
        EXPECT_EQ(enter(u"root=/dev/vda"), c.returned);
        EXPECT_EQ(fw.console(), c.console);
        EXPECT_EQ(fw.pool_blocks(), 0u);  // a parse failure frees the command line
        // No page request at all means the boot stopped before it tried to place the kernel.
        EXPECT_TRUE(map.requests.empty());
    }
}

TEST_F(ImageEntryTest, PlacementFailurePrintsTwoErrorsEvenWhenQuiet)
{
    map.clear_regions();
    // 34 MiB is 8704 pages, so this region has 8703. It is refused although the reservation kept
    // by a successful boot is only 8192 pages: the search needs more room than it keeps.
    map.add(EfiConventionalMemory, B, ((34 * MIB) >> 12) - 1);
    EXPECT_EQ(enter(u"quiet"), EFI_NOT_FOUND);
    // An exact match: "quiet" removes the banner and the mode line but not the errors.
    EXPECT_EQ(fw.console(),
              "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n"
              "EFI stub: ERROR: Failed to relocate kernel\r\n");
    EXPECT_TRUE(live_command_line("quiet"));
    EXPECT_EQ(fw.table_count(), 0u);
}

TEST_F(ImageEntryTest, RefusedProcessorReleasesTheKernelAndEndsTheSequence)
{
    // The processor check depends on this register, and this value makes it refuse. The kernel has
    // already been placed by then, so the failure road has pages to give back.
    cpu.registers().id_mmfr0 = 0x10201104;
    EXPECT_EQ(enter(u"root=/dev/vda"), EFI_UNSUPPORTED);
    EXPECT_TRUE(in_order(fw.console(), {BANNER, MODE_LINE,
                                        "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"}));
    EXPECT_TRUE(map.held().empty());
    EXPECT_EQ(map.frees.back().pages, (32 * MIB) >> 12);
    // Nothing after the processor step ran.
    EXPECT_EQ(fw.table_count(), 0u);
    // The graphics step begins with LocateHandle, so a count of zero shows that the sequence ended
    // before it.
    EXPECT_EQ(fw.calls("LocateHandle"), 0u);
    EXPECT_TRUE(live_command_line("root=/dev/vda"));
}

TEST_F(ImageEntryTest, QuietDropsTheBannerAndTheModeLine)
{
    EXPECT_EQ(enter(u"quiet"), HANDED_OFF);
    EXPECT_EQ(fw.console().find("Booting"), std::string::npos);
    EXPECT_EQ(fw.console().find("Entering"), std::string::npos);
    keep_handed_over();
}

TEST_F(ImageEntryTest, RuntimePropertiesCanOnlyTurnTheVirtualMapOff)
{
    struct Case {
        bool table;
        UINT32 supported;
        uint8_t novamap_before;
        uint8_t novamap_after;
    };
    // The case without a table has to stay first, since a table added in a later round is not
    // removed again. The third row supports everything except SetVirtualAddressMap, so only that
    // bit can be what switches the option on.
    const Case cases[] = {
        {false, 0, 0, 0},
        {true, EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP, 0, 0},
        {true, 0xffffffffu & ~EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP, 0, 1},
        {true, EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP, 1, 1},  // "efi=novamap" stays
    };
    EFI_RT_PROPERTIES_TABLE properties{};
    properties.Version = 1;
    properties.Length = sizeof(properties);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << " " << c.supported << " " << int(c.novamap_before));
        if (c.table)
            fw.add_table(EFI_RT_PROPERTIES_TABLE_GUID, &properties);
        properties.RuntimeServicesSupported = c.supported;
        // The option is a global that keeps its value between rounds, so each case sets its own
        // starting point.
        stub_opt_novamap = c.novamap_before;
        stub_apply_rt_properties();
        EXPECT_EQ(stub_opt_novamap, c.novamap_after);
    }
}

TEST_F(ImageEntryTest, RuntimePropertiesWithoutSetVirtualAddressMapSkipTheVirtualMap)
{
    EFI_RT_PROPERTIES_TABLE properties{};
    properties.Version = 1;
    properties.Length = sizeof(properties);
    // Every bit but one is set, so the skipped call below can be due only to the missing
    // SetVirtualAddressMap bit.
    properties.RuntimeServicesSupported = ~EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP;
    fw.add_table(EFI_RT_PROPERTIES_TABLE_GUID, &properties);
    ASSERT_EQ(enter(u"root=/dev/vda"), HANDED_OFF);
    EXPECT_TRUE(exit.exited);
    // The exit itself still happens; only the virtual-map call is left out. The main road, without
    // such a table, makes that call once.
    EXPECT_TRUE(exit.virtual_map_calls.empty());
    keep_handed_over();
}

TEST_F(ImageEntryTest, ReservationListFailuresPrintAndLeaveNothing)
{
    struct Case {
        const char *service;
        std::string console;
    };
    const Case cases[] = {
        {"AllocatePool", "EFI stub: ERROR: Failed to allocate memreserve entry!\r\n"},
        {"InstallConfigurationTable", "EFI stub: ERROR: Failed to install memreserve config table!\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        fw.output_calls.clear();
        // Relative to the calls so far, so the next call of this service fails in either round.
        fw.fail(c.service, fw.calls(c.service) + 1, EFI_OUT_OF_RESOURCES);
        stub_install_reservation_list();
        EXPECT_EQ(fw.console(), c.console);
        EXPECT_EQ(fw.table(STUB_RESERVATION_LIST_TABLE_GUID), nullptr);
        // When the install fails the list is already allocated, so a count of zero shows that it
        // was freed again.
        EXPECT_EQ(fw.pool_blocks(), 0u);
    }
}

TEST_F(ImageEntryTest, ReservationListFailureDoesNotStopTheBoot)
{
    // InstallConfigurationTable: the processor-state table, then the list.
    fw.fail("InstallConfigurationTable", 2, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(enter(u""), HANDED_OFF);
    // The error must fall between the mode line and the exit message, which shows that the boot
    // carried on after it.
    EXPECT_TRUE(in_order(fw.console(), {MODE_LINE, "EFI stub: ERROR: Failed to install memreserve config table!\r\n",
                                        "Exiting boot services"}));
    EXPECT_EQ(fw.table(STUB_RESERVATION_LIST_TABLE_GUID), nullptr);
    keep_handed_over();
}

}  // namespace
