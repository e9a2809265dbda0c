// The TPM event-log table: both log formats, the crypto-agile event parse,
// the final-events size and the guards around the firmware's addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "stub/tpm_log.h"
#include "tests/firmware/tcg2_event_log.h"
#include "tests/stub/stub_fixture.h"

namespace {

using standin::Bytes;
using standin::concat;
using standin::spec_id_event;
using standin::tcg_pcr_event;
using standin::tcg_pcr_event2;

constexpr uint16_t SHA1 = 0x0004;
constexpr uint16_t SHA256 = 0x000b;
const std::vector<std::pair<uint16_t, uint16_t>> BANKS = {{SHA1, 20}, {SHA256, 32}};

// A crypto-agile event of 12 + 22 + 34 + 4 + 10 = 82 bytes.
Bytes event82(uint32_t type = 1) { return tcg_pcr_event2(0, type, BANKS, Bytes(10, 0x5a)); }

struct Table {
    uint32_t size;
    uint32_t final_events_size;
    uint8_t version;
    Bytes log;
    Bytes tail;  // the pool bytes behind the log
};

// The tests share this access to the installed table. The base class's fw is constructed before
// tpm and destroyed after it, so the reference tpm is given stays valid for its whole life.
class TpmLogTableTest : public StubTest {
protected:
    // The installed table, read back byte-wise; fails the test when absent.
    Table installed()
    {
        auto *t = static_cast<const uint8_t *>(fw.table(STUB_TPM_LOG_TABLE_GUID));
        EXPECT_NE(t, nullptr);
        // EXPECT_NE does not stop the function, and an ASSERT cannot be used in one that returns a
        // value, so a missing table needs this early return before the reads below.
        if (!t)
            return {};
        // The table is meant to outlive the stub call, so both its pool block and its list entry
        // are marked as expected; otherwise the check in TearDown would report them as left
        // behind.
        fw.keep(t);
        fw.keep_table(STUB_TPM_LOG_TABLE_GUID);
        Table out{};
        // The offsets are spelled out so that the layout itself is tested: size at 0, final-events
        // size at 4, version at 8 and the log at 9, with no padding before it.
        memcpy(&out.size, t, 4);
        memcpy(&out.final_events_size, t + 4, 4);
        out.version = t[8];
        out.log.assign(t + 9, t + 9 + out.size);
        out.tail.assign(t + 9 + out.size, t + 12 + out.size);
        // The block is 12 bytes larger than the log although the log starts at 9, which leaves the
        // 3 tail bytes. A second table still in this pool type would also break the equality.
        EXPECT_EQ(fw.pool_bytes(EfiACPIReclaimMemory), out.size + 12);
        return out;
    }

    void expect_nothing_installed()
    {
        EXPECT_EQ(fw.table(STUB_TPM_LOG_TABLE_GUID), nullptr);
        EXPECT_EQ(fw.pool_blocks(), 0u);
    }

    standin::Tcg2EventLog tpm{fw};
};

TEST_F(TpmLogTableTest, CryptoAgileLogIsCopiedWithItsLastEvent)
{
    // The last entry's offset is the length of what precedes it, so the stub has to parse that
    // entry to learn where the log ends: first.size() + 82.
    Bytes first = concat({spec_id_event(BANKS), event82()});
    Bytes log = concat({first, event82(7)});
    tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log, static_cast<int64_t>(first.size()));
    stub_install_tpm_log_table();

    Table t = installed();
    EXPECT_EQ(t.version, 2);
    EXPECT_EQ(t.size, first.size() + 82);
    EXPECT_EQ(t.log, log);
    EXPECT_EQ(t.final_events_size, 0u);
    EXPECT_EQ(t.tail, Bytes(3, 0));
    EXPECT_EQ(tpm.asked, std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2});
    EXPECT_EQ(fw.console(), "");
}

TEST_F(TpmLogTableTest, LastEventThatFailsItsParseIsLeftOut)
{
    Bytes id_event = spec_id_event(BANKS);
    Bytes bad_pcr = id_event, bad_type = id_event, bad_digest = id_event, bad_signature = id_event, no_algorithms = spec_id_event({});
    // Each copy differs from the good event in one place. The header is PCR (4), type (4), SHA-1
    // digest (20) and size (4), so 8 + 19 is the digest's last byte and 32 + 14 is the final digit
    // of the signature text.
    bad_pcr[0] = 1;
    bad_type[4] = 4;
    bad_digest[8 + 19] = 1;
    bad_signature[32 + 14] = '4';
    struct Case {
        const char *what;
        Bytes spec_id;
        Bytes last;
        uint32_t final_events_size;  // a bad Spec ID event cannot size them either
    };
    const Case cases[] = {
        {"Spec ID event in another PCR", bad_pcr, event82(), 0},
        {"Spec ID event of another type", bad_type, event82(), 0},
        {"Spec ID event with a digest", bad_digest, event82(), 0},
        {"Spec ID event with another signature", bad_signature, event82(), 0},
        {"Spec ID event without algorithms", no_algorithms, tcg_pcr_event2(0, 1, {}, Bytes(4)), 0},
        {"digest algorithm not listed", id_event, tcg_pcr_event2(0, 1, {{SHA1, 20}, {0x000c, 48}}, Bytes(4)), 82},
        {"fewer digests than banks", id_event, tcg_pcr_event2(0, 1, {{SHA1, 20}}, Bytes(4)), 82},
        {"type and size both 0", id_event, tcg_pcr_event2(0, 0, BANKS, {}), 82},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes log = concat({c.spec_id, c.last});
        tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log, static_cast<int64_t>(c.spec_id.size()));
        tpm.set_final_events(event82(), 1);
        stub_install_tpm_log_table();
        Table t = installed();
        EXPECT_EQ(t.version, 2);
        // A last event that cannot be parsed counts as 0 bytes, so the log ends where that event
        // starts, and the table is still installed.
        EXPECT_EQ(t.size, c.spec_id.size());
        EXPECT_EQ(t.final_events_size, c.final_events_size);
        // Take the address before removing the entry, since the lookup finds nothing afterwards.
        // Installing a null table removes the entry, and the block is freed after that so the list
        // never points at freed memory.
        auto *table = fw.table(STUB_TPM_LOG_TABLE_GUID);
        fw.system_table()->BootServices->InstallConfigurationTable(&STUB_TPM_LOG_TABLE_GUID, nullptr);
        fw.system_table()->BootServices->FreePool(table);
    }
}

TEST_F(TpmLogTableTest, FinalEventsAreSizedUpToTheFirstThatFails)
{
    Bytes id_event = spec_id_event(BANKS);
    Bytes small = tcg_pcr_event2(1, 5, BANKS, Bytes(3));  // 75 bytes
    // The third event carries one digest where the Spec ID event lists two banks, so it fails its
    // parse. The good event behind it shows that sizing stops there instead of skipping ahead.
    Bytes events = concat({event82(), small, tcg_pcr_event2(1, 5, {{SHA1, 20}}, {}), event82()});
    struct Case {
        uint64_t number_of_events;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0},
        {1, 82},
        {2, 82 + 75},
        {4, 82 + 75},                     // the third fails: it and the fourth add nothing
        {0x100000001ull, 82},             // only the low half counts
        {0x80000000u, 0},                 // negative as a signed 32-bit count: none
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number_of_events);
        Bytes log = concat({id_event, event82()});
        // The log must hold a valid Spec ID event even though the test is about the final events,
        // because their digest sizes are taken from it.
        tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log, static_cast<int64_t>(id_event.size()));
        tpm.set_final_events(events, c.number_of_events);
        stub_install_tpm_log_table();
        Table t = installed();
        EXPECT_EQ(t.final_events_size, c.expected);
        auto *table = fw.table(STUB_TPM_LOG_TABLE_GUID);
        fw.system_table()->BootServices->InstallConfigurationTable(&STUB_TPM_LOG_TABLE_GUID, nullptr);
        fw.system_table()->BootServices->FreePool(table);
    }
}

TEST_F(TpmLogTableTest, Tcg12LogWhenTheCryptoAgileFormatIsMissing)
{
    Bytes first = tcg_pcr_event(0, 8, 0xaa, Bytes(5));
    Bytes log = concat({first, tcg_pcr_event(4, 13, 0xbb, Bytes(9))});
    tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log, static_cast<int64_t>(first.size()));
    tpm.set_final_events(event82(), 1);  // never consulted for this format
    stub_install_tpm_log_table();

    Table t = installed();
    EXPECT_EQ(t.version, 1);
    // An event in this format has a 32-byte header, so the last one takes 32 + 9 = 41 bytes and
    // the whole log 37 + 41 = 78.
    EXPECT_EQ(t.size, first.size() + 32 + 9);
    EXPECT_EQ(t.log, log);
    EXPECT_EQ(t.final_events_size, 0u);
    // The crypto-agile format is asked for first and the older one second.
    EXPECT_EQ(tpm.asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
}

TEST_F(TpmLogTableTest, FailedCryptoAgileQueryFallsBackToTcg12)
{
    Bytes log = tcg_pcr_event(0, 8, 0, Bytes(2));
    tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, concat({spec_id_event(BANKS), event82()}), 0);
    tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log, 0);
    // The failure hits the first query alone. A crypto-agile log is on offer, so version 1 below
    // proves that the stub went on to the second query.
    fw.fail("GetEventLog", 1, EFI_DEVICE_ERROR);
    stub_install_tpm_log_table();
    EXPECT_EQ(installed().version, 1);
}

TEST_F(TpmLogTableTest, NoLastEntryGivesAnEmptyLog)
{
    Bytes id_event = spec_id_event(BANKS);
    // An offset of -1 stands for a log without a last entry. The size is then 0, yet the final
    // events still come to 82, as the Spec ID event at the log's start remains readable.
    tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, concat({id_event, event82()}), -1);
    tpm.set_final_events(event82(), 1);
    stub_install_tpm_log_table();
    Table t = installed();
    EXPECT_EQ(t.size, 0u);
    EXPECT_EQ(t.version, 2);
    EXPECT_EQ(t.final_events_size, 82u);
    EXPECT_EQ(t.tail, Bytes(3, 0));
}

TEST_F(TpmLogTableTest, NothingInstalledWithoutALog)
{
    // Neither format offered, or offered at location 0.
    stub_install_tpm_log_table();
    expect_nothing_installed();
    tpm.set_raw(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, 0, 0);
    tpm.set_raw(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, 0x100000000ull, 0);  // low half 0
    stub_install_tpm_log_table();
    expect_nothing_installed();
    EXPECT_EQ(fw.console(), "");
}

TEST_F(TpmLogTableTest, FirmwareFailuresLeaveNothingBehind)
{
    Bytes log = concat({spec_id_event(BANKS), event82()});
    tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log, 0);

    fw.fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    stub_install_tpm_log_table();
    expect_nothing_installed();
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");

    // Clearing the output lets the last check see the second run alone, which must fail silently.
    fw.output_calls.clear();
    fw.fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    stub_install_tpm_log_table();
    expect_nothing_installed();
    EXPECT_EQ(fw.console(), "");
}

TEST_F(TpmLogTableTest, SizesThatCannotBeCopiedInstallNothing)
{
    Bytes first = tcg_pcr_event(0, 8, 0, Bytes(4));
    Bytes log = concat({first, first});
    // Raw addresses are handed over here, so log has to stay alive during the call. The last entry
    // lies 36 bytes before the start, and an unsigned subtraction would turn that into a huge
    // size.
    const auto at = reinterpret_cast<uintptr_t>(log.data());
    // The last entry below the log's start.
    tpm.set_raw(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, at + first.size(), at);
    stub_install_tpm_log_table();
    expect_nothing_installed();

    // A last event whose EventSize would make the table wrap 32 bits.
    Bytes huge = tcg_pcr_event(0, 8, 0, {});
    // EventSize sits at offset 28. With 0xffffffff in it the log would come to 36 + 32 +
    // 0xffffffff, which wraps to 67 in 32 bits, a small allocation for a huge copy.
    memset(huge.data() + 28, 0xff, 4);
    Bytes lying = concat({first, huge});
    tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, lying, static_cast<int64_t>(first.size()));
    stub_install_tpm_log_table();
    expect_nothing_installed();
}

TEST_F(TpmLogTableTest, NoProtocolMeansNoTableAndNoMessage)
{
    fw.fail_always("LocateProtocol", EFI_NOT_FOUND);
    stub_install_tpm_log_table();
    expect_nothing_installed();
    // Without the protocol there is nothing to query, so no format may have been asked for.
    EXPECT_TRUE(tpm.asked.empty());
    EXPECT_EQ(fw.console(), "");
}

TEST(TpmLogTableNullProtocol, ANullInterfaceIsNoProtocol)
{
    // This test does not use the fixture, so it does the fixture's work itself: it sets
    // stub_sys_table, checks problems() and clears the pointer before fw goes out of scope.
    standin::Firmware fw;
    stub_sys_table = fw.system_table();
    fw.add_protocol(fw.add_handle(), EFI_TCG2_PROTOCOL_GUID, nullptr);
    stub_install_tpm_log_table();
    EXPECT_EQ(fw.table(STUB_TPM_LOG_TABLE_GUID), nullptr);
    EXPECT_EQ(fw.console(), "");
    EXPECT_TRUE(fw.problems().empty());
    stub_sys_table = nullptr;
}

}  // namespace
