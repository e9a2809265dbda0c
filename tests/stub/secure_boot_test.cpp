// Secure Boot state from the three firmware variables, as one decision table.
#include <gtest/gtest.h>

#include <optional>

#include "stub/secure_boot.h"
#include "tests/stub/stub_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Runs the Secure Boot query against a table of variable contents and compares the resulting
// state, the console text and the number of variable reads. The read count shows where the
// decision fell: one read if SecureBoot itself settles it, two if SetupMode does, three once
// MokSBStateRT was consulted. The rows share one firmware, so the variables are deleted and set up
// afresh for each.
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 VOLATILE = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct Variable {
    Bytes data;
    // Lets a row give just the bytes when the attributes play no part.
    UINT32 attributes = NV;
};

class SecureBootTest : public StubTest {};

TEST_F(SecureBootTest, DecisionTable)
{
    const char *enabled = "EFI stub: UEFI Secure Boot is enabled.\r\n";
    const char *unknown = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
    struct Case {
        const char *what;
        std::optional<Variable> secure_boot, setup_mode, mok_state;
        // 0 means that no fault is injected.
        EFI_STATUS secure_boot_fault;  // injected into the SecureBoot read
        stub_secure_boot_state expected;
        const char *message;
        unsigned reads;  // GetVariable calls
    };
    // A SecureBoot of one byte is on for any value but 0, yet SetupMode turns the result off only
    // when it is 1; 2, or no such variable, counts as user mode. MokSBStateRT disables only as a
    // single byte 1 without the non-volatile attribute. "SecureBoot 0" takes two reads because
    // SetupMode is fetched before either value is judged.
    const Case cases[] = {
        {"no SecureBoot", {}, {{{1}}}, {}, 0, STUB_SECURE_BOOT_DISABLED, "", 1},
        {"SecureBoot unreadable", {{{1}}}, {}, {}, EFI_DEVICE_ERROR, STUB_SECURE_BOOT_UNDETERMINED, unknown, 1},
        {"SecureBoot two bytes long", {{{1, 0}}}, {}, {}, 0, STUB_SECURE_BOOT_UNDETERMINED, unknown, 1},
        {"SecureBoot 0", {{{0}}}, {{{0}}}, {}, 0, STUB_SECURE_BOOT_DISABLED, "", 2},
        {"setup mode", {{{1}}}, {{{1}}}, {}, 0, STUB_SECURE_BOOT_DISABLED, "", 2},
        {"SetupMode 2 is user mode", {{{1}}}, {{{2}}}, {}, 0, STUB_SECURE_BOOT_ENABLED, enabled, 3},
        {"SecureBoot 0x80 is on, nothing else", {{{0x80}}}, {}, {}, 0, STUB_SECURE_BOOT_ENABLED, enabled, 3},
        {"MokSBStateRT 1, volatile", {{{1}}}, {{{0}}}, {{{1}, VOLATILE}}, 0, STUB_SECURE_BOOT_DISABLED, "", 3},
        {"MokSBStateRT 1, non-volatile", {{{1}}}, {{{0}}}, {{{1}, NV}}, 0, STUB_SECURE_BOOT_ENABLED, enabled, 3},
        {"MokSBStateRT 0, volatile", {{{1}}}, {}, {{{0}, VOLATILE}}, 0, STUB_SECURE_BOOT_ENABLED, enabled, 3},
        {"MokSBStateRT 2, volatile", {{{1}}}, {}, {{{2}, VOLATILE}}, 0, STUB_SECURE_BOOT_ENABLED, enabled, 3},
        {"MokSBStateRT two bytes", {{{1}}}, {}, {{{1, 0}, VOLATILE}}, 0, STUB_SECURE_BOOT_ENABLED, enabled, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Setting a variable with size 0 deletes it, so nothing of the previous row remains.
        fw.set_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
        fw.set_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
        fw.set_variable(u"MokSBStateRT", &STUB_MOK_VENDOR_GUID, 0, 0, nullptr);
        if (c.secure_boot)
            fw.add_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot->attributes, c.secure_boot->data);
        if (c.setup_mode)
            fw.add_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode->attributes, c.setup_mode->data);
        if (c.mok_state)
            fw.add_variable(u"MokSBStateRT", STUB_MOK_VENDOR_GUID, c.mok_state->attributes, c.mok_state->data);
        // The call counter runs on across rows, so both the fault and the read count are taken
        // relative to it; before + 1 is the SecureBoot read.
        unsigned before = fw.calls("GetVariable");
        if (c.secure_boot_fault)
            fw.fail("GetVariable", before + 1, c.secure_boot_fault);
        fw.output_calls.clear();

        EXPECT_EQ(stub_query_secure_boot(), c.expected);
        EXPECT_EQ(fw.console(), c.message);
        EXPECT_EQ(fw.calls("GetVariable") - before, c.reads);
    }
    EXPECT_EQ(fw.calls("SetVariable"), 0u);  // only the test itself deleted variables
}

TEST_F(SecureBootTest, QuietDropsTheEnabledLineButNotTheError)
{
    // At this threshold the enabled line is suppressed, while the error still prints. The returned
    // state does not depend on it.
    stub_log_threshold = 4;
    fw.add_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NV, {1});
    EXPECT_EQ(stub_query_secure_boot(), STUB_SECURE_BOOT_ENABLED);
    EXPECT_EQ(fw.console(), "");
    fw.fail("GetVariable", fw.calls("GetVariable") + 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(stub_query_secure_boot(), STUB_SECURE_BOOT_UNDETERMINED);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n");
}

}  // namespace
