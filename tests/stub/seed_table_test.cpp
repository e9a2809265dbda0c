// The random seed table: its three sources in order, the RAW-then-default
// rule, the variable used only once deleted, the earlier table carried up to
// 512 bytes, and every seed byte wiped before its memory goes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "stub/seed.h"
#include "tests/firmware/rng.h"
#include "tests/stub/stub_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Drives the seed table installer through one scenario per row. run() builds a fresh firmware,
// places the sources a row asks for (random number protocol, RandomSeed variable, earlier table),
// arms the faults and makes the call. It then checks the installed table, the console, the
// protocol calls and the contents of freed pool blocks, which a watch records so that wiping can
// be proved. A table is a 32-bit size followed by that many seed bytes, and the sources use
// different byte values so that their order shows.
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const Bytes RAW(32, 0x11);       // what the stand-in's RAW algorithm delivers
const Bytes DEFAULT(32, 0x22);   // what its default algorithm delivers
// Differs from the other sources in length as well as content, so wrong offsets show.
const Bytes VARIABLE = {1, 2, 3, 4, 5};

const char *const ALLOC_FAILED = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const char *const NO_SEED = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
// Follows either message above when an earlier table exists and no new one could be installed.
const char *const RETAINING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

struct Fault {
    const char *service;
    // Counted from 1; each row has its own firmware, so the numbers start afresh.
    unsigned nth;
    EFI_STATUS status;
    int64_t size_delta = 0;  // not 0: the call succeeds but writes back a size this far off
};

struct Case {
    const char *what;
    bool rng;
    EFI_STATUS raw_status;
    EFI_STATUS default_status;
    std::optional<Bytes> variable;
    std::optional<uint32_t> earlier_size;  // size field of an earlier stage's table
    std::vector<Fault> faults;
    EFI_STATUS status;
    std::optional<Bytes> seed;  // the new table's seed bytes; none: no new table
    std::string console;
    std::vector<bool> rng_calls;  // RAW (true) or default, in order
    // Whether RandomSeed still exists afterwards. Its bytes may enter the seed only if it was
    // deleted.
    bool variable_left;
    // Whether the earlier table's block was given back, which goes with its seed being carried
    // over.
    bool earlier_freed;
};

// The cap keeps a large size field from needing a block to match; the largest row, 513, stays
// below it.
Bytes earlier_bytes(uint32_t size) { return Bytes(std::min(size, 600u), 0x99); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A start of 4 skips the size field of a table.
bool all_zero(const Bytes &bytes, size_t from = 0)
{
    return std::all_of(bytes.begin() + static_cast<long>(from), bytes.end(), [](uint8_t b) { return b == 0; });
}

void run(const Case &c)
{
    SCOPED_TRACE(c.what);
    // The settings are global and would otherwise carry over from the test before.
    reset_stub_settings();
    standin::Firmware fw;
    standin::PoolWatch watch(fw);
    std::optional<standin::Rng> rng;
    // Without this object the firmware has no random number protocol.
    if (c.rng) {
        rng.emplace(fw);
        rng->raw_status = c.raw_status;
        rng->default_status = c.default_status;
    }
    if (c.variable)
        fw.add_variable(u"RandomSeed", STUB_SEED_TABLE_GUID, NV_BS_RT, *c.variable);
    uint8_t *earlier = nullptr;
    uint32_t earlier_block = 0;
    if (c.earlier_size) {
        Bytes bytes = earlier_bytes(*c.earlier_size);
        // Size field plus seed: an earlier table of 3 bytes is a block of 7.
        earlier_block = 4 + static_cast<uint32_t>(bytes.size());
        earlier = static_cast<uint8_t *>(watch.allocate(EfiACPIReclaimMemory, earlier_block));
        memcpy(earlier, &*c.earlier_size, 4);
        std::copy(bytes.begin(), bytes.end(), earlier + 4);
        fw.add_table(STUB_SEED_TABLE_GUID, earlier);
    }
    for (const Fault &f : c.faults) {
        // With a size_delta the call succeeds and the fault's status is not used.
        if (f.size_delta)
            fw.misreport_size(f.service, f.nth, f.size_delta);
        else
            fw.fail(f.service, f.nth, f.status);
    }
    stub_sys_table = fw.system_table();

    EXPECT_EQ(stub_install_seed_table(), c.status);

    auto *table = static_cast<uint8_t *>(fw.table(STUB_SEED_TABLE_GUID));
    if (c.seed) {
        ASSERT_NE(table, nullptr);
        // The new table must be a block of its own, not the earlier one extended in place.
        ASSERT_NE(table, earlier);
        uint32_t size;
        memcpy(&size, table, 4);
        // Stops here on a mismatch, since the next check reads as many bytes as the table claims.
        ASSERT_EQ(size, c.seed->size());
        EXPECT_EQ(Bytes(table + 4, table + 4 + size), *c.seed);
        EXPECT_EQ(fw.pool_type(table), EfiACPIReclaimMemory);
        // Room was set aside for every source that was present; a variable
        // that could not be used leaves zeros there, never its bytes.
        uint32_t carried = c.earlier_size && *c.earlier_size <= 512 ? *c.earlier_size : 0;
        // Room follows from the size of the variable, whether or not it can be used later.
        uint32_t variable_room = c.variable ? static_cast<uint32_t>(c.variable->size()) : 0;
        // Looks only at a service's first call. A GetVariable fault on call 2 strikes the data
        // read, when the room is already set aside.
        auto faulted = [&c](const std::string &service) {
            return std::any_of(c.faults.begin(), c.faults.end(),
                               [&](const Fault &f) { return f.service == service && f.nth == 1; });
        };
        bool protocol = c.rng && !faulted("LocateProtocol");
        if (faulted("GetVariable"))
            variable_room = 0;  // the size query failed: the variable went unseen
        // With all three sources the block is 4 + 32 + 5 + 3 = 44 bytes and the size field says
        // 40. If the variable cannot be deleted, and there is no earlier table, the block is 41
        // bytes but the size field says 32, and the five spare bytes must be zero.
        EXPECT_EQ(watch.sizes[table], 4 + (protocol ? 32 : 0) + variable_room + carried);
        if (c.variable_left)
            EXPECT_TRUE(all_zero(Bytes(table + 4 + size, table + 4 + size + variable_room)));
        // The table is meant to outlive the call, so it must not count as a leak in the problems
        // checked below.
        fw.keep(table);
        fw.keep_table(STUB_SEED_TABLE_GUID);
    } else {
        EXPECT_EQ(table, earlier);  // unchanged: the earlier table, or none
    }
    EXPECT_EQ(fw.console(), c.console);
    if (rng) {
        std::vector<bool> calls;
        // Records which algorithm was asked for, in order; the length must be 32 even when the
        // first attempt fails.
        for (const auto &call : rng->calls) {
            calls.push_back(call.raw);
            EXPECT_EQ(call.length, 32u);
        }
        EXPECT_EQ(calls, c.rng_calls);
    }
    EXPECT_EQ(fw.variable(u"RandomSeed", STUB_SEED_TABLE_GUID) != nullptr, c.variable_left);

    // Whatever the stub gave back held no seed any more.
    bool earlier_seen = false;
    for (const Bytes &block : watch.freed) {
        // The two kinds of block are told apart by size alone, so a new row must not make them
        // equal. The earlier table may keep its size field and is checked from offset 4, whereas a
        // new allocation that is given back must be zero throughout.
        if (earlier && block.size() == earlier_block) {
            earlier_seen = true;
            EXPECT_TRUE(all_zero(block, 4)) << "earlier seed not wiped";
        } else {
            EXPECT_TRUE(all_zero(block)) << "new seed allocation not wiped";
        }
    }
    EXPECT_EQ(earlier_seen, c.earlier_freed);
    // An earlier table that was not freed must still hold its seed unchanged.
    if (earlier && !earlier_seen) {
        EXPECT_EQ(Bytes(earlier + 4, earlier + earlier_block), earlier_bytes(*c.earlier_size));
        fw.keep(earlier);
    }
    for (const auto &problem : fw.problems())
        ADD_FAILURE() << problem;
    // The firmware object ends with this function, so the global pointer to its table must not
    // remain.
    stub_sys_table = nullptr;
}

TEST(SeedTable, SourcesAndTheirFailures)
{
    const EFI_STATUS OK = EFI_SUCCESS;
    const std::string no_seed_retaining = std::string(NO_SEED) + RETAINING;
    // Only EFI_UNSUPPORTED from RAW leads to the default algorithm; another error moves on to the
    // variable. If both sources fail, the variable's error is returned: EFI_WRITE_PROTECTED, not
    // the protocol's EFI_DEVICE_ERROR. An earlier table is no source by itself, so alone it gives
    // EFI_NOT_FOUND without a message. In the row that misreports the variable's size by 100, the
    // seed must still be the five bytes that had room. An earlier table of 0 bytes is neither
    // carried nor freed.
    const Case cases[] = {
        {"all three sources, in order", true, OK, OK, VARIABLE, 3u, {}, OK,
         join({RAW, VARIABLE, Bytes(3, 0x99)}), "", {true}, false, true},
        {"RAW unsupported: the default algorithm", true, EFI_UNSUPPORTED, OK, {}, {}, {}, OK, DEFAULT, "",
         {true, false}, false, false},
        {"RAW fails otherwise: no second call, variable bytes from offset 4", true, EFI_DEVICE_ERROR, OK, VARIABLE,
         {}, {}, OK, VARIABLE, "", {true}, false, false},
        {"variable only", false, OK, OK, VARIABLE, {}, {}, OK, VARIABLE, "", {}, false, false},
        {"variable read claiming more than the room set aside", false, OK, OK, VARIABLE, {},
         {{"GetVariable", 2, OK, 100}}, OK, VARIABLE, "", {}, false, false},
        {"variable not deletable, protocol bytes only", true, OK, OK, VARIABLE, {},
         {{"SetVariable", 1, EFI_WRITE_PROTECTED}}, OK, RAW, "", {true}, true, false},
        {"variable not deletable and no protocol", false, OK, OK, VARIABLE, {},
         {{"SetVariable", 1, EFI_WRITE_PROTECTED}}, EFI_WRITE_PROTECTED, {}, NO_SEED, {}, true, false},
        {"variable unreadable and no protocol", false, OK, OK, VARIABLE, {},
         {{"GetVariable", 2, EFI_DEVICE_ERROR}}, EFI_DEVICE_ERROR, {}, NO_SEED, {}, true, false},
        {"earlier table of 512 bytes is carried, wiped and freed", true, OK, OK, {}, 512u, {}, OK,
         join({RAW, Bytes(512, 0x99)}), "", {true}, false, true},
        {"earlier table of 513 bytes is left alone", true, OK, OK, {}, 513u, {}, OK, RAW, "", {true}, false,
         false},
        {"earlier table of 0 bytes", true, OK, OK, {}, 0u, {}, OK, RAW, "", {true}, false, false},
        {"no protocol, no variable, earlier table: nothing happens", false, OK, OK, {}, 3u, {}, EFI_NOT_FOUND, {},
         "", {}, false, false},
        {"no protocol, no variable", false, OK, OK, {}, {}, {}, EFI_NOT_FOUND, {}, "", {}, false, false},
        {"every source fails, earlier table retained", true, EFI_DEVICE_ERROR, OK, VARIABLE, 3u,
         {{"SetVariable", 1, EFI_WRITE_PROTECTED}}, EFI_WRITE_PROTECTED, {}, no_seed_retaining, {true}, true,
         false},
        {"pool allocation fails", true, OK, OK, {}, 3u, {{"AllocatePool", 1, EFI_OUT_OF_RESOURCES}},
         EFI_OUT_OF_RESOURCES, {}, std::string(ALLOC_FAILED) + RETAINING, {}, false, false},
        {"pool allocation fails, no earlier table", true, OK, OK, {}, {}, {{"AllocatePool", 1, EFI_OUT_OF_RESOURCES}},
         EFI_OUT_OF_RESOURCES, {}, ALLOC_FAILED, {}, false, false},
        {"install fails", true, OK, OK, VARIABLE, 3u, {{"InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES}},
         EFI_OUT_OF_RESOURCES, {}, no_seed_retaining, {true}, false, false},
        {"variable size query fails: the variable goes unseen", true, OK, OK, VARIABLE, {},
         {{"GetVariable", 1, EFI_DEVICE_ERROR}}, OK, RAW, "", {true}, true, false},
        {"no protocol at all", true, OK, OK, VARIABLE, {}, {{"LocateProtocol", 1, EFI_NOT_FOUND}}, OK, VARIABLE,
         "", {}, false, false},
    };
    for (const Case &c : cases)
        run(c);
}

TEST(SeedTable, RngReadBytesUsesTheDefaultAlgorithm)
{
    standin::Firmware fw;
    stub_sys_table = fw.system_table();
    uint8_t out[8] = {};
    // No protocol exists yet, so this call fails before any algorithm is asked.
    EXPECT_EQ(stub_rng_read_bytes(8, out), EFI_NOT_FOUND);

    standin::Rng rng(fw);
    rng.default_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(stub_rng_read_bytes(8, out), EFI_DEVICE_ERROR);
    rng.default_status = EFI_SUCCESS;
    EXPECT_EQ(stub_rng_read_bytes(8, out), EFI_SUCCESS);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0x22));
    // The failed and the successful call; the one made before the protocol existed is not
    // recorded.
    ASSERT_EQ(rng.calls.size(), 2u);
    EXPECT_FALSE(rng.calls[1].raw);
    EXPECT_EQ(rng.calls[1].length, 8u);
    EXPECT_TRUE(fw.problems().empty());
    stub_sys_table = nullptr;
}

}  // namespace
