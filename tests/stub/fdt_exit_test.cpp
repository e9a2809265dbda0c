// The kernel's device tree, leaving boot services, the runtime virtual map
// and the hand-off, against the stand-in firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "efi/memory_attributes.h"
#include "stub/memory.h"
#include "stub/secure_boot.h"
#include "tests/stub/fdt_exit_fixture.h"

namespace {

using namespace fdt_exit;
using Bytes = std::vector<uint8_t>;

const char *const FAILED = "EFI stub: ERROR: Failed to update FDT and exit boot services\r\n";
const char *const CONSTRUCT = "EFI stub: ERROR: Unable to construct new device tree.\r\n";
const char *const EXIT_FAILED = "EFI stub: ERROR: Exit boot services failed.\r\n";

// Steps by the map's own stride, which may be larger than the structure, and copies the structure
// out so that alignment does not matter. With a stride of 56, index 2 starts at byte 112.
EFI_MEMORY_DESCRIPTOR descriptor_at(const uint8_t *first, uint32_t stride, uint32_t index)
{
    EFI_MEMORY_DESCRIPTOR d;
    memcpy(&d, first + index * stride, sizeof(d));
    return d;
}

// Walks the published record by its own descriptor size, for example 192 / 48 = 4 entries, and
// keeps the map's order so that results can be matched by index with the descriptors given to
// SetVirtualAddressMap.
std::vector<EFI_MEMORY_DESCRIPTOR> runtime_descriptors(stub_memory_map_record *record)
{
    std::vector<EFI_MEMORY_DESCRIPTOR> found;
    for (uint32_t i = 0; i < record->map_size / record->descriptor_size; i++) {
        EFI_MEMORY_DESCRIPTOR d = descriptor_at(stub_memory_map_descriptors(record), record->descriptor_size, i);
        if (d.Attribute & EFI_MEMORY_RUNTIME)
            found.push_back(d);
    }
    return found;
}

class FdtExit : public FdtExitTest {};

// ---- The success road ----

TEST_F(FdtExit, EmptyTreeCarriesChosenAndTheFinalMapAndReachesTheBootHead)
{
    // No device-tree table is installed and the loader answers EFI_NOT_READY by default, so the
    // stub has to start from an empty tree.
    ASSERT_EQ(run("console=ttyAMA0 root=/dev/vda"), EFI_SUCCESS);
    ASSERT_TRUE(handoff.called);
    keep_handed_on();

    EXPECT_EQ(fw.console(), "EFI stub: Generating empty DTB\r\nEFI stub: Exiting boot services...\r\n");
    EXPECT_EQ(handoff.kernel_destination, IMAGE_ADDRESS);
    EXPECT_EQ(handoff.tree_size, fdt_totalsize(handoff.tree));
    // The tree's totalsize has been cut down to its contents, while the pages counted below are
    // still the full STUB_NEW_FDT_SIZE buffer.
    EXPECT_LT(handoff.tree_size, 4096u);
    EXPECT_EQ(fw.pages(EfiLoaderData), STUB_NEW_FDT_SIZE / EFI_PAGE_SIZE);
    ASSERT_EQ(fdt_check_header(handoff.tree), 0);

    // Cells are big-endian 32-bit words; a count of 2 makes root-level addresses and sizes 64 bits
    // wide.
    const uint8_t two[4] = {0, 0, 0, 2};
    for (const char *cells : {"#address-cells", "#size-cells"}) {
        int length = 0;
        const void *value = fdt_getprop(handoff.tree, 0, cells, &length);
        ASSERT_EQ(length, 4) << cells;
        EXPECT_EQ(memcmp(value, two, 4), 0) << cells;
    }
    // 29 characters and the closing NUL make 30.
    EXPECT_EQ(chosen_string("bootargs"), std::string("console=ttyAMA0 root=/dev/vda", 30));
    Bytes system_table = chosen_bytes("kelvo,uefi-system-table");
    ASSERT_EQ(system_table.size(), 8u);
    // The address is stored as a 64-bit big-endian value: a high word of zero, then the low word
    // with the pointer.
    EXPECT_EQ(stub_read_be32(system_table.data()), 0u);
    EXPECT_EQ(stub_read_be32(system_table.data() + 4), reinterpret_cast<uintptr_t>(fw.system_table()));

    // /chosen describes the published map, which the firmware was left with.
    stub_memory_map_record *record = published();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(exit.exited);
    // One call with the record's own key shows that the published map is the reading the firmware
    // accepted; a later reading with changes would have had another key.
    EXPECT_EQ(exit.exit_keys, std::vector<UINTN>{record->map_key});
    Bytes start = chosen_bytes("kelvo,uefi-mmap-start");
    ASSERT_EQ(start.size(), 8u);
    EXPECT_EQ(stub_read_be32(start.data()), 0u);
    // The property points at the first descriptor inside the record, not at the record's header.
    EXPECT_EQ(stub_read_be32(start.data() + 4), reinterpret_cast<uintptr_t>(stub_memory_map_descriptors(record)));
    EXPECT_EQ(chosen_bytes("kelvo,uefi-mmap-size").size(), 4u);
    EXPECT_EQ(chosen_be32("kelvo,uefi-mmap-size"), record->map_size);
    EXPECT_EQ(chosen_be32("kelvo,uefi-mmap-desc-size"), record->descriptor_size);
    EXPECT_EQ(chosen_be32("kelvo,uefi-mmap-desc-ver"), record->descriptor_version);

    // The runtime services got the same addresses that the kernel reads.
    ASSERT_EQ(exit.virtual_map_calls.size(), 1u);
    const auto &call = exit.virtual_map_calls[0];
    EXPECT_EQ(call.descriptor_size, 48u);
    EXPECT_EQ(call.version, EFI_MEMORY_DESCRIPTOR_VERSION);
    // Two of the fixture's four regions are runtime, so 96 bytes are passed rather than the whole
    // map's 192.
    ASSERT_EQ(call.size, 2u * 48);
    std::vector<EFI_MEMORY_DESCRIPTOR> runtime = runtime_descriptors(record);
    ASSERT_EQ(runtime.size(), 2u);
    for (uint32_t i = 0; i < 2; i++) {
        // Entries lie 48 bytes apart, but only the structure's own bytes are compared, as
        // runtime_descriptors() does not keep the padding.
        EXPECT_EQ(memcmp(call.descriptors.data() + i * 48, &runtime[i], sizeof(runtime[i])), 0);
    }
    // The first region takes 1024 pages, 0x400000 bytes, so the next free address is 0x20400000.
    // The second starts at 0x9ff34000 and keeps its offset of 0x4000 within 64 KiB, which gives
    // 0x20404000.
    EXPECT_EQ(runtime[0].VirtualStart, 0x20000000u);
    EXPECT_EQ(runtime[1].VirtualStart, 0x20404000u);
    EXPECT_EQ(fw.pool_bytes(EfiLoaderData), 4u * 48);  // the runtime map buffer: the whole map then
    EXPECT_TRUE(events.cpu_state_recorded);
}

// Pins the order of choice: a "dtb=" file that loads wins over the firmware's table, the table
// wins over an empty tree, and Secure Boot, whether enabled or undetermined, rules out the file.
TEST_F(FdtExit, SourceOfTheTree)
{
    Bytes table_tree = make_tree(0);
    // Zeros cannot pass as a device tree, since the header must begin with the FDT magic.
    Bytes bad_header(64, 0);
    const std::string secure = "EFI stub: UEFI Secure Boot is enabled.\r\n";
    const std::string using_table = "EFI stub: Using DTB from configuration table\r\n";
    const std::string empty = "EFI stub: Generating empty DTB\r\n";
    const std::string ignoring = "EFI stub: ERROR: Ignoring DTB from command line.\r\n";
    const std::string undetermined = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
    const std::string invalid = "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n";
    struct Case {
        const char *what;
        Bytes *table;            // the firmware's device-tree table
        bool secure_boot;        // enabled
        EFI_STATUS file_status;  // the "dtb=" loader's answer
        const char *command_line;
        std::string messages;    // before "Exiting boot services..."
        unsigned file_loads;
        const char *model;       // null: a new empty tree
        bool unreadable = false; // SecureBoot cannot be read
    };
    // The Secure Boot rows script the loader to succeed, so a load count of 0 proves that it was
    // not asked. The option is looked for as plain text: "xdtb=1" brings the ignoring message,
    // while "dtb" without the equals sign does not.
    const Case cases[] = {
        {"firmware table", &table_tree, false, EFI_NOT_READY, "quiet=0", using_table, 1, "stand-in board"},
        {"no table", nullptr, false, EFI_NOT_READY, "x", empty, 1, nullptr},
        {"table with a bad header", &bad_header, false, EFI_NOT_READY, "x", invalid + empty, 1, nullptr},
        {"dtb= file", &table_tree, false, EFI_SUCCESS, "dtb=board.dtb",
         "EFI stub: Using DTB from command line\r\n", 1, "file board"},
        {"Secure Boot on ignores dtb=", &table_tree, true, EFI_SUCCESS, "dtb=board.dtb",
         secure + ignoring + using_table, 0, "stand-in board"},
        {"Secure Boot on, dtb= inside a word", nullptr, true, EFI_SUCCESS, "xdtb=1", secure + ignoring + empty, 0,
         nullptr},
        {"Secure Boot on without dtb=", nullptr, true, EFI_SUCCESS, "dtb", secure + empty, 0, nullptr},
        {"Secure Boot undetermined ignores dtb=", &table_tree, false, EFI_SUCCESS, "dtb=board.dtb",
         undetermined + ignoring + using_table, 0, "stand-in board", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fw.output_calls.clear();
        // Writing a variable with size 0 deletes it, so the Secure Boot state of the previous row
        // does not leak into this one.
        fw.set_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
        fw.set_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
        if (c.secure_boot) {
            // Secure Boot counts as enabled when SecureBoot is 1 and SetupMode is 0, so both are
            // needed.
            fw.add_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
            fw.add_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0});
        }
        // Failures are set by absolute call number, and the counter runs on across rows, hence the
        // current count plus one.
        if (c.unreadable)
            fw.fail("GetVariable", fw.calls("GetVariable") + 1, EFI_DEVICE_ERROR);
        // Installing a null table removes the entry left by the previous row.
        fw.install_configuration_table(&EFI_DTB_TABLE_GUID, nullptr);
        if (c.table)
            fw.add_table(EFI_DTB_TABLE_GUID, c.table->data());
        // Clears the call count and the page address as well; an old address would make
        // keep_handed_on() keep pages of an earlier row.
        file_load = {};
        file_load.status = c.file_status;
        file_load.blob = make_tree(0);
        fdt_setprop_inplace(file_load.blob.data(), 0, "model", "file board\0\0\0\0\0", 15);
        start_over();

        ASSERT_EQ(run(c.command_line), EFI_SUCCESS);
        keep_handed_on();
        EXPECT_EQ(file_load.calls, c.file_loads);
        EXPECT_EQ(fw.console(), c.messages + "EFI stub: Exiting boot services...\r\n");
        const char *model = static_cast<const char *>(fdt_getprop(handoff.tree, 0, "model", nullptr));
        if (c.model) {
            ASSERT_NE(model, nullptr);
            EXPECT_STREQ(model, c.model);
            EXPECT_EQ(chosen_string("stdout-path"), std::string("/serial", 8));  // other /chosen properties stay
        } else {
            EXPECT_EQ(model, nullptr);
            // make_tree() does not write #size-cells, so finding it here, with no model, marks a
            // tree that the stub generated itself.
            EXPECT_NE(fdt_getprop(handoff.tree, 0, "#size-cells", nullptr), nullptr);
        }
        EXPECT_EQ(chosen_string("bootargs"), std::string(c.command_line) + '\0');
        if (c.table)
            EXPECT_EQ(fw.table(EFI_DTB_TABLE_GUID), c.table->data());  // the firmware's table stays as it was
    }
}

// ---- Failure roads: every one frees what it took (the fixture's leak check) ----

void store_be32(uint8_t *at, uint32_t value)
{
    // The most significant byte goes first: the shift is 24 for byte 0 and 0 for byte 3.
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Offset 4 of the header holds totalsize. Raising it by 64 makes the tree claim more bytes than
// the loader reports for the file, while the rest of the header stays valid.
Bytes truncated_tree()
{
    Bytes tree = make_tree(0);
    store_be32(tree.data() + 4, static_cast<uint32_t>(tree.size()) + 64);
    return tree;
}

// The property alone is 2.5 MiB, more than the 2 MiB given to the new tree, and 3 MiB of working
// space is enough to build it. Header and totalsize are correct, so the failure comes from copying
// into the new buffer and not from the earlier checks.
Bytes tree_larger_than_buffer()
{
    Bytes tree(3u << 20);
    fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size()));
    Bytes big((5u << 20) / 2, 0x5a);
    fdt_setprop(tree.data(), 0, "big", big.data(), static_cast<int>(big.size()));
    fdt_pack(tree.data());
    tree.resize(fdt_totalsize(tree.data()));
    return tree;
}

// One way to fail and all that should be seen afterwards. The scenario may be null when the
// loader's answer or the file alone causes the failure.
struct FailureCase {
    const char *what;
    std::function<void(standin::Firmware &, standin::MemoryMap &, standin::ExitServices &)> scenario;
    // EFI_NOT_READY means no file was given, so the run goes on with the firmware's table.
    EFI_STATUS file_status;  // EFI_SUCCESS: a "dtb=" file with file_blob
    std::function<Bytes()> file_blob;
    EFI_STATUS status;
    std::vector<std::string> errors;  // the ERROR lines, in order
    bool map_stays_published;
    // Counts attempts at ExitBootServices, refused ones included.
    unsigned exit_calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the structure.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.what; }

class FdtExitFailure : public FdtExitTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FdtExitFailure, ReportsFreesAndReturns)
{
    const FailureCase &c = GetParam();
    file_load.status = c.file_status;
    if (c.file_blob)
        file_load.blob = c.file_blob();
    // The firmware's table holds a pointer into this vector, so it has to live until the last
    // check.
    Bytes table_tree = make_tree(1);
    fw.add_table(EFI_DTB_TABLE_GUID, table_tree.data());  // chosen unless a file is
    if (c.scenario)
        c.scenario(fw, map, exit);

    // The command line is the same for all cases; what the "dtb=" option leads to is decided by
    // file_status.
    EXPECT_EQ(run("dtb=board.dtb"), c.status);
    EXPECT_FALSE(handoff.called);
    std::vector<std::string> errors;
    std::string console = fw.console();
    // Cuts out the text from "ERROR: " through the newline and puts the prefix back, so that
    // progress messages such as the one naming the tree's source do not take part in the
    // comparison.
    for (size_t at = console.find("ERROR: "); at != std::string::npos; at = console.find("ERROR: ", at + 1))
        errors.push_back("EFI stub: " + console.substr(at, console.find('\n', at) + 1 - at));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(exit.exit_keys.size(), c.exit_calls);
    EXPECT_FALSE(exit.exited);
    EXPECT_EQ(fw.table(EFI_DTB_TABLE_GUID), table_tree.data());
    if (c.map_stays_published) {
        // Once ExitBootServices has been tried the record must still be allocated, because the
        // configuration table points to it. It is marked as kept after that check so that the leak
        // check accepts it.
        ASSERT_NE(published(), nullptr);
        EXPECT_TRUE(fw.is_pool(published()));  // still the record the table names
        fw.keep(published());
        fw.keep_table(STUB_MEMORY_MAP_TABLE_GUID);
    } else {
        EXPECT_EQ(published(), nullptr);
    }
}

const std::string RETRIEVE = "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n";

// Cases follow the order of the stub's steps, and call numbers select the step: GetMemoryMap 1
// sizes the runtime map buffer and 2 takes the final map; AllocatePages 2 is the new tree, as the
// loaded file takes the first. Messages run from the innermost failure outward, ending with
// FAILED, until ExitBootServices has been called; from then on nothing is printed.
INSTANTIATE_TEST_SUITE_P(
    Roads, FdtExitFailure,
    ::testing::Values(
        FailureCase{"runtime map query", [](auto &fw, auto &, auto &) { fw.fail("GetMemoryMap", 1, EFI_DEVICE_ERROR); },
                    EFI_NOT_READY, nullptr, EFI_LOAD_ERROR, {RETRIEVE, FAILED}, false, 0},
        FailureCase{"runtime map pool",
                    [](auto &fw, auto &, auto &) { fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES); }, EFI_NOT_READY,
                    nullptr, EFI_OUT_OF_RESOURCES, {RETRIEVE, FAILED}, false, 0},
        FailureCase{"dtb= files fail to load", nullptr, EFI_DEVICE_ERROR, nullptr, EFI_LOAD_ERROR,
                    {"EFI stub: ERROR: Failed to load device tree!\r\n", FAILED}, false, 0},
        FailureCase{"no 2 MiB for the new tree",
                    [](auto &fw, auto &, auto &) { fw.fail("AllocatePages", 2, EFI_OUT_OF_RESOURCES); }, EFI_SUCCESS,
                    [] { return make_tree(0); }, EFI_LOAD_ERROR,
                    {"EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n", FAILED}, false, 0},
        FailureCase{"dtb= header refused", nullptr, EFI_SUCCESS, [] { return Bytes(64, 0); }, EFI_LOAD_ERROR,
                    {"EFI stub: ERROR: Device Tree header not valid!\r\n", CONSTRUCT, FAILED}, false, 0},
        FailureCase{"dtb= shorter than its totalsize", nullptr, EFI_SUCCESS, truncated_tree, EFI_LOAD_ERROR,
                    {"EFI stub: ERROR: Truncated device tree! foo!\r\n", CONSTRUCT, FAILED}, false, 0},
        FailureCase{"dtb= larger than the buffer", nullptr, EFI_SUCCESS, tree_larger_than_buffer, EFI_LOAD_ERROR,
                    {CONSTRUCT, FAILED}, false, 0},
        FailureCase{"final map cannot be taken",
                    [](auto &fw, auto &, auto &) { fw.fail("GetMemoryMap", 2, EFI_DEVICE_ERROR); }, EFI_NOT_READY,
                    nullptr, EFI_LOAD_ERROR, {EXIT_FAILED, FAILED}, false, 0},
        // Once ExitBootServices has been called: silent, the published map
        // stays, the rest is given back (the fixture's checks).
        FailureCase{"ExitBootServices refuses",
                    [](auto &fw, auto &, auto &) { fw.fail("ExitBootServices", 1, EFI_DEVICE_ERROR); },
                    EFI_NOT_READY, nullptr, EFI_LOAD_ERROR, {}, true, 1},
        FailureCase{"stale key twice: no third attempt",
                    [](auto &fw, auto &, auto &) { fw.fail_always("ExitBootServices", EFI_INVALID_PARAMETER); },
                    EFI_SUCCESS, [] { return make_tree(0); }, EFI_LOAD_ERROR, {}, true, 2},
        FailureCase{"second ExitBootServices fails otherwise",
                    [](auto &fw, auto &, auto &) {
                        // A stale key earns one retry; any other error on that retry ends the
                        // attempt.
                        fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);
                        fw.fail("ExitBootServices", 2, EFI_DEVICE_ERROR);
                    },
                    EFI_SUCCESS, [] { return make_tree(0); }, EFI_LOAD_ERROR, {}, true, 2},
        FailureCase{"map grows past the record during the retry",
                    [](auto &fw, auto &map, auto &exit) {
                        fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);
                        // The hook runs inside the refused call, so the map changes between the
                        // first reading and the refresh. Forty more descriptors of 48 bytes add
                        // 1920 bytes, too many for the record already allocated, and the stub
                        // gives up without a second ExitBootServices call.
                        exit.on_exit_call = [&map] {
                            for (int i = 0; i < 40; i++)
                                map.add(EfiBootServicesData, 0xb0000000ull + i * 0x1000, 1);
                        };
                    },
                    EFI_NOT_READY, nullptr, EFI_LOAD_ERROR, {}, true, 1},
        FailureCase{"refreshed map with descriptors smaller than the structure",
                    [](auto &fw, auto &map, auto &exit) {
                        fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);
                        // Entries this short cannot hold the structure, so the refreshed map is
                        // refused before a second exit attempt.
                        exit.on_exit_call = [&map] { map.set_descriptor_size(sizeof(EFI_MEMORY_DESCRIPTOR) - 8); };
                    },
                    EFI_NOT_READY, nullptr, EFI_LOAD_ERROR, {}, true, 1},
        FailureCase{"second callback: more runtime regions than the buffer holds",
                    [](auto &fw, auto &map, auto &exit) {
                        fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);
                        // The buffer was sized for the four descriptors of the first reading, 192
                        // bytes. Three more runtime regions make five, which need 240, so the
                        // second callback fails and the exit is not tried again.
                        exit.on_exit_call = [&map] {
                            for (int i = 0; i < 3; i++)
                                map.add(EfiRuntimeServicesData, 0xb0000000ull + i * 0x10000, 1, EFI_MEMORY_RUNTIME);
                        };
                    },
                    EFI_SUCCESS, [] { return make_tree(0); }, EFI_LOAD_ERROR, {}, true, 1}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "dtb= header
        // refused" becomes "dtb__header_refused". Names must still differ after the replacement.
        std::string name;
        for (const char *p = info.param.what; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A first callback that fails takes the published map back.
TEST_F(FdtExit, FailedCallbackRemovesThePublishedMap)
{
    struct Case {
        const char *what;
        bool with_chosen;
        const char *wrong;      // the placeholder given another length, or null
        uint32_t buffer_size;   // of the runtime map buffer
    };
    // A buffer of 4096 bytes has ample room for two descriptors, so in those rows the named defect
    // of the tree is what makes the callback fail.
    const Case cases[] = {
        {"no /chosen", false, nullptr, 4096},
        {"mmap-start of another length", true, "kelvo,uefi-mmap-start", 4096},
        {"mmap-size of another length", true, "kelvo,uefi-mmap-size", 4096},
        {"desc-size of another length", true, "kelvo,uefi-mmap-desc-size", 4096},
        {"desc-ver of another length", true, "kelvo,uefi-mmap-desc-ver", 4096},
        // Two runtime regions, room for one: nothing is copied past the end.
        {"more runtime regions than the buffer holds", true, nullptr, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes tree = make_tree(0, c.with_chosen);
        tree.resize(4096);
        // make_tree() returns a packed tree; opening it in place over 4096 bytes gives it the free
        // space that the properties below need.
        fdt_open_into(tree.data(), tree.data(), 4096);
        if (c.with_chosen) {
            int chosen = fdt_path_offset(tree.data(), "/chosen");
            // Twelve bytes cover the longer of the two lengths used below.
            Bytes ff(12, 0xff);
            for (const char *name : {"kelvo,uefi-mmap-start", "kelvo,uefi-mmap-size", "kelvo,uefi-mmap-desc-size",
                                     "kelvo,uefi-mmap-desc-ver"}) {
                int length = std::string(name) == "kelvo,uefi-mmap-start" ? 8 : 4;
                // Swaps the two valid lengths: 8 becomes 4 and 4 becomes 8. The callback
                // overwrites values in place, so a property of another length must be refused
                // rather than resized.
                if (c.wrong && std::string(name) == c.wrong)
                    length = 12 - length;
                fdt_setprop(tree.data(), chosen, name, ff.data(), length);
            }
        }
        // The 64 bytes after the size told to the stub act as a guard zone; the last check of the
        // loop sees any write past the end.
        Bytes virtual_map(c.buffer_size + 64, 0xee);
        // The context is built by hand to reach states of the tree that the stub's own builder
        // does not produce.
        stub_exit_context context{};
        context.virtual_map = virtual_map.data();
        context.virtual_map_size = c.buffer_size;
        context.new_fdt = tree.data();
        unsigned frees = fw.calls("FreePool");
        EXPECT_EQ(stub_leave_boot_services(image, &context, stub_on_final_memory_map), EFI_LOAD_ERROR);
        EXPECT_EQ(published(), nullptr);
        // The one extra FreePool call is the published record being given back, together with its
        // table entry.
        EXPECT_EQ(fw.calls("FreePool"), frees + 1);
        // The callback runs before ExitBootServices, so its failure leaves the firmware's boot
        // services untouched.
        EXPECT_TRUE(exit.exit_keys.empty());
        EXPECT_EQ(Bytes(virtual_map.begin() + c.buffer_size, virtual_map.end()), Bytes(64, 0xee));
    }
}

// ---- Stale key, virtual map ----

TEST_F(FdtExit, StaleKeyRefreshesTheMapAndRunsTheCallbackAfresh)
{
    fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);
    // The key is noted before the hook runs, so a size of 1 means the first call. Without this
    // condition the second call would add the region again.
    exit.on_exit_call = [this] {
        if (exit.exit_keys.size() == 1)
            map.add(EfiRuntimeServicesData, 0xa0000000, 256, EFI_MEMORY_RUNTIME);
    };
    ASSERT_EQ(run("x"), EFI_SUCCESS);
    keep_handed_on();

    stub_memory_map_record *record = published();
    ASSERT_EQ(exit.exit_keys.size(), 2u);
    // The region added during the first call changed the map, so the refreshed reading carries a
    // new key.
    EXPECT_NE(exit.exit_keys[0], exit.exit_keys[1]);
    EXPECT_EQ(exit.exit_keys[1], record->map_key);
    // Four regions from the fixture and the added one, 240 bytes.
    EXPECT_EQ(record->map_size, 5u * 48);
    EXPECT_EQ(chosen_be32("kelvo,uefi-mmap-size"), 5u * 48);
    // Counted from the start again: three regions, the third after the first two.
    ASSERT_EQ(exit.virtual_map_calls.size(), 1u);
    EXPECT_EQ(exit.virtual_map_calls[0].size, 3u * 48);
    std::vector<EFI_MEMORY_DESCRIPTOR> runtime = runtime_descriptors(record);
    ASSERT_EQ(runtime.size(), 3u);
    // Starting at 0x20000000 again shows that the second pass did not continue from the first. The
    // second region ends at 0x20407000, and the third, with offset 0 in its 64 KiB block, goes to
    // the next boundary, 0x20410000.
    EXPECT_EQ(runtime[0].VirtualStart, 0x20000000u);
    EXPECT_EQ(runtime[2].VirtualStart, 0x20410000u);
}

TEST_F(FdtExit, RuntimeRegionsArePackedUpwardKeepingTheirOffsetIn64KiB)
{
    constexpr uint32_t STRIDE = 56;  // wider than the structure
    struct Region {
        uint64_t start, pages, attribute, virtual_start;
    };
    // A region of at least 2 MiB that is also aligned to it keeps that alignment: the 256-page
    // region ends at 0x20510000, so the 512-page one moves up to 0x20600000 and ends at
    // 0x20800000. The two-page region then sits at 0x2080f000 and ends at 0x20811000, which pushes
    // the last one to 0x20820000.
    const Region regions[] = {
        {0x80000000, 1024, EFI_MEMORY_RUNTIME, 0x20000000},
        {0x90000000, 16, 0, 0},  // not runtime: untouched, not copied
        {0x9ff34000, 3, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB, 0x20404000},
        {0xa0000000, 256, EFI_MEMORY_RUNTIME, 0x20410000},  // 2 MiB aligned but short
        {0xa0200000, 512, EFI_MEMORY_RUNTIME, 0x20600000},
        // Two pages at 0xf000 inside their 64 KiB block reach into the next
        // block: packed by that span (0x11000), not by the pages (0x2000).
        {0xb000f000, 2, EFI_MEMORY_RUNTIME, 0x2080f000},
        {0xb0100000, 1, EFI_MEMORY_RUNTIME, 0x20820000},
    };
    for (uint8_t novamap : {0, 1}) {
        SCOPED_TRACE(novamap ? "virtual map off" : "virtual map on");
        stub_opt_novamap = novamap;
        // The filler remains in the bytes between the end of each structure and the next stride,
        // which lets the comparison below show that whole strides are copied.
        Bytes descriptors(sizeof(regions) / sizeof(regions[0]) * STRIDE, 0xee);
        for (size_t i = 0; i < std::size(regions); i++) {
            EFI_MEMORY_DESCRIPTOR d{};
            d.Type = EfiRuntimeServicesData;
            d.PhysicalStart = regions[i].start;
            d.NumberOfPages = regions[i].pages;
            d.Attribute = regions[i].attribute;
            memcpy(descriptors.data() + i * STRIDE, &d, sizeof(d));
        }
        Bytes output(descriptors.size(), 0);
        // A leftover value, to show that the count is set and not added to.
        uint32_t count = 77;
        stub_assign_runtime_addresses(descriptors.data(), static_cast<uint32_t>(descriptors.size()), STRIDE,
                                      output.data(), &count);
        uint32_t copied = 0;
        for (size_t i = 0; i < std::size(regions); i++) {
            EFI_MEMORY_DESCRIPTOR d = descriptor_at(descriptors.data(), STRIDE, static_cast<uint32_t>(i));
            if (!regions[i].attribute) {
                EXPECT_EQ(d.VirtualStart, 0u) << i;
                continue;
            }
            // With the virtual map off a runtime region gets its physical address, and nothing is
            // copied to the output, so the expected count stays 0.
            EXPECT_EQ(d.VirtualStart, novamap ? regions[i].start : regions[i].virtual_start) << i;
            if (!novamap) {
                // The output is packed: copied advances for runtime regions alone, while i also
                // passes the region that is left out.
                EXPECT_EQ(memcmp(output.data() + copied * STRIDE, descriptors.data() + i * STRIDE, STRIDE), 0) << i;
                copied++;
            }
        }
        EXPECT_EQ(count, copied);
    }
}

// The runtime map buffer was reserved when descriptors were 48 bytes; the
// final map's are 56: the copies and SetVirtualAddressMap both use 56.
TEST_F(FdtExit, VirtualMapUsesTheFinalMapsDescriptorSize)
{
    // The first reading sizes the buffer at 4 x 48 = 192 bytes; from the second on descriptors are
    // 56 bytes. Two runtime entries then need 112 bytes and still fit.
    map.set_descriptor_size_from(map.get_memory_map_calls + 2, 56);
    ASSERT_EQ(run("x"), EFI_SUCCESS);
    keep_handed_on();
    stub_memory_map_record *record = published();
    ASSERT_EQ(record->descriptor_size, 56u);
    ASSERT_EQ(exit.virtual_map_calls.size(), 1u);
    const auto &call = exit.virtual_map_calls[0];
    EXPECT_EQ(call.descriptor_size, 56u);
    ASSERT_EQ(call.size, 2u * 56);
    std::vector<EFI_MEMORY_DESCRIPTOR> runtime = runtime_descriptors(record);
    ASSERT_EQ(runtime.size(), 2u);
    // Stepping by 48 here would read the second entry from the tail of the first.
    for (uint32_t i = 0; i < 2; i++)
        EXPECT_EQ(memcmp(call.descriptors.data() + i * 56, &runtime[i], sizeof(runtime[i])), 0) << i;
}

TEST_F(FdtExit, VirtualMapOffLeavesRuntimeRegionsAtTheirPhysicalAddresses)
{
    stub_opt_novamap = 1;
    ASSERT_EQ(run("x"), EFI_SUCCESS);
    keep_handed_on();
    // The regions already have their final addresses, so SetVirtualAddressMap is not called.
    EXPECT_TRUE(exit.virtual_map_calls.empty());
    EXPECT_EQ(fw.pool_bytes(EfiLoaderData), 0u);  // no runtime map buffer
    std::vector<EFI_MEMORY_DESCRIPTOR> runtime = runtime_descriptors(published());
    ASSERT_EQ(runtime.size(), 2u);
    for (const auto &d : runtime)
        EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
    EXPECT_TRUE(events.cpu_state_recorded);
}

TEST_F(FdtExit, RefusedVirtualMapMarksRuntimeRegionsUnmappedAndBootsOn)
{
    fw.fail_always("SetVirtualAddressMap", EFI_UNSUPPORTED);
    ASSERT_EQ(run("x"), EFI_SUCCESS);
    keep_handed_on();
    // A refusal is not retried.
    EXPECT_EQ(exit.virtual_map_calls.size(), 1u);
    stub_memory_map_record *record = published();
    uint32_t runtime = 0;
    for (uint32_t i = 0; i < record->map_size / record->descriptor_size; i++) {
        EFI_MEMORY_DESCRIPTOR d = descriptor_at(stub_memory_map_descriptors(record), record->descriptor_size, i);
        if (d.Attribute & EFI_MEMORY_RUNTIME) {
            // All ones marks a runtime region that has no virtual mapping; the addresses assigned
            // before the call must not remain, since the firmware did not take them on.
            EXPECT_EQ(d.VirtualStart, ~uint64_t{0});
            runtime++;
        } else {
            // Regions without the runtime attribute are not marked and keep 0.
            EXPECT_EQ(d.VirtualStart, 0u);
        }
    }
    EXPECT_EQ(runtime, 2u);
    // Boot services, and the console with them, are gone by this point, so the refusal passes
    // without a message.
    EXPECT_EQ(fw.console().find("ERROR"), std::string::npos);
    EXPECT_TRUE(events.cpu_state_recorded);
}

TEST_F(FdtExit, PciBusMastersStopOnlyOnRequestAndBeforeTheFinalMap)
{
    for (uint8_t flag : {0, 1}) {
        SCOPED_TRACE(flag);
        stub_opt_disable_pci_dma = flag;
        // Clears the counts of the previous round, so that the flag can serve as the expected
        // number of stops.
        events = {};
        start_over();
        // The firmware's counter runs on over both rounds, so the check is made relative to this
        // value.
        unsigned reads = fw.calls("GetMemoryMap");
        ASSERT_EQ(run("x"), EFI_SUCCESS);
        keep_handed_on();
        EXPECT_EQ(events.pci_stops, flag);
        // One reading before the stop means that the final map was not yet taken. Work done after
        // that reading could change the map and make its key stale.
        if (flag)
            EXPECT_EQ(events.map_reads_at_pci_stop, reads + 1);  // the runtime map's size query only
    }
}

// ---- The tree itself ----

TEST_F(FdtExit, NewTreeFromASource)
{
    struct Case {
        const char *what;
        unsigned reservations;
        const char *command_line;
        std::string bootargs;
    };
    // Lengths include the NUL: 13 + 1 for the command line and 9 + 1 for the tree's own bootargs,
    // which stay when the command line is empty.
    const Case cases[] = {
        {"reservations dropped, command line written", 3, "root=/dev/vda", std::string("root=/dev/vda", 14)},
        {"empty command line keeps the tree's bootargs", 1, "", std::string("from tree", 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes source = make_tree(c.reservations);
        // Confirms that the source has reservations; otherwise finding none in the new tree would
        // prove nothing.
        ASSERT_EQ(fdt_num_mem_rsv(source.data()), static_cast<int>(c.reservations));
        // The source is described by a 32-bit address and not copied here, so the vector must
        // outlive the build.
        stub_fdt_source from{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source.data())),
                             static_cast<uint32_t>(source.size()), STUB_FDT_ORIGIN_FIRMWARE};
        // The builder is given no buffer size, so the buffer must have the full STUB_NEW_FDT_SIZE.
        Bytes tree(STUB_NEW_FDT_SIZE);
        ASSERT_EQ(stub_build_new_fdt(tree.data(), &from, c.command_line), EFI_SUCCESS);
        // There is no hand-off in this test; pointing handoff.tree at the result lets the chosen_
        // helpers read it.
        handoff.tree = tree.data();
        EXPECT_EQ(fdt_num_mem_rsv(tree.data()), 0);
        EXPECT_LT(fdt_totalsize(tree.data()), 4096u);
        EXPECT_EQ(chosen_string("bootargs"), c.bootargs);
        EXPECT_EQ(chosen_string("stdout-path"), std::string("/serial", 8));
        // The map is not known yet, so its properties are reserved as all ones at their final
        // lengths, 8 bytes for the start and 4 for the others. The callback can then fill them in
        // without growing the tree.
        EXPECT_EQ(chosen_bytes("kelvo,uefi-mmap-start"), Bytes(8, 0xff));
        for (const char *name : {"kelvo,uefi-mmap-size", "kelvo,uefi-mmap-desc-size", "kelvo,uefi-mmap-desc-ver"})
            EXPECT_EQ(chosen_bytes(name), Bytes(4, 0xff)) << name;
    }
}

}  // namespace
