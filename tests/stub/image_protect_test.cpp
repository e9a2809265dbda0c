// Image region attributes: the calls made for a region reported with and
// without XP, and the warnings that end the operation early.
#include <gtest/gtest.h>

#include <vector>

#include "stub/image_protect.h"
#include "tests/firmware/memory_attribute.h"
#include "tests/stub/stub_fixture.h"

namespace {

using standin::MemoryAttribute;
using Calls = std::vector<MemoryAttribute::Call>;
// The code part is 0x21000 bytes, so the data part starts at 0x40221000 and holds the remaining
// 0xf000 bytes.
constexpr uint32_t BASE = 0x40200000, TOTAL = 0x30000, CODE = 0x21000;
const MemoryAttribute::Call GET{MemoryAttribute::Get, BASE, TOTAL, 0};
const MemoryAttribute::Call CODE_RO{MemoryAttribute::Set, BASE, CODE, EFI_MEMORY_RO};

TEST(ImageProtectNoProtocol, FirmwareWithoutTheProtocolIsLeftAlone)
{
    // This test stands outside the fixture, which would bring a MemoryAttribute with it, so it
    // resets the settings and sets the system table by hand.
    reset_stub_settings();
    standin::Firmware fw;
    stub_sys_table = fw.system_table();
    stub_protect_image_region(BASE, TOTAL, CODE);
    EXPECT_EQ(fw.console(), "");
    EXPECT_EQ(fw.calls("LocateProtocol"), 1u);
    // The firmware object dies at the end of this body, so the global pointer to its system table
    // must be cleared first.
    stub_sys_table = nullptr;
}

class ImageProtectTest : public StubTest {
protected:
    MemoryAttribute memattr{fw};
};

// A region reported without XP has its code set read-only first; then XP is set on the tail alone,
// from BASE + CODE for TOTAL - CODE bytes.
TEST_F(ImageProtectTest, ExecutableRegionGetsItsDataMadeNonExecutable)
{
    memattr.reported = EFI_MEMORY_WB;
    stub_protect_image_region(BASE, TOTAL, CODE);
    EXPECT_EQ(memattr.calls, (Calls{GET, CODE_RO, {MemoryAttribute::Set, BASE + CODE, TOTAL - CODE, EFI_MEMORY_XP}}));
    EXPECT_EQ(fw.console(), "");
}

// With XP reported, the data is already non-executable. XP is cleared on the code part only, and
// the tail gets no call.
TEST_F(ImageProtectTest, NonExecutableRegionGetsItsCodeMadeExecutable)
{
    memattr.reported = EFI_MEMORY_WB | EFI_MEMORY_XP;
    stub_protect_image_region(BASE, TOTAL, CODE);
    EXPECT_EQ(memattr.calls, (Calls{GET, CODE_RO, {MemoryAttribute::Clear, BASE, CODE, EFI_MEMORY_XP}}));
    EXPECT_EQ(fw.console(), "");
}

TEST_F(ImageProtectTest, AllCodeAsksForXpOnAnEmptyRange)
{
    // With the code size equal to the total, the tail has length 0 at BASE + TOTAL. The second Set
    // is still made, so a shortcut for empty data would change this expected list.
    stub_protect_image_region(BASE, TOTAL, TOTAL);
    EXPECT_EQ(memattr.calls, (Calls{{MemoryAttribute::Get, BASE, TOTAL, 0},
                                    {MemoryAttribute::Set, BASE, TOTAL, EFI_MEMORY_RO},
                                    {MemoryAttribute::Set, BASE + TOTAL, 0, EFI_MEMORY_XP}}));
}

TEST_F(ImageProtectTest, FailuresWarnAndStop)
{
    struct Case {
        UINT64 reported;
        const char *service;
        unsigned nth;
        // Number of attribute calls recorded up to and including the failing one, such as 2 for
        // the Get and the refused read-only Set.
        size_t calls;
        const char *message;
    };
    const Case cases[] = {
        {0, "GetMemoryAttributes", 1, 1,
         "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000002\r\n"},
        {0, "SetMemoryAttributes", 1, 2, "EFI stub: WARNING: Failed to remap code region read-only\r\n"},
        {EFI_MEMORY_XP, "ClearMemoryAttributes", 1, 3,
         "EFI stub: WARNING: Failed to remap code region executable\r\n"},
        {0, "SetMemoryAttributes", 2, 3, "EFI stub: WARNING: Failed to remap data region non-executable\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        memattr.calls.clear();
        memattr.reported = c.reported;
        fw.output_calls.clear();
        // The firmware's call counts run on across the cases, so nth is added to the count reached
        // so far.
        fw.fail(c.service, fw.calls(c.service) + c.nth, EFI_INVALID_PARAMETER);
        stub_protect_image_region(BASE, TOTAL, CODE);
        EXPECT_EQ(memattr.calls.size(), c.calls);
        EXPECT_EQ(fw.console(), c.message);
    }
}

}  // namespace
