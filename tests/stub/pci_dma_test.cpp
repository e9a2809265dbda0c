// Stopping PCI bus masters: which functions are disconnected (behind a
// bridge, not VGA), which bridges lose Bus Master Enable, the order of the
// two passes, and the failures that skip, print or end the operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stub/pci.h"
#include "tests/firmware/pci_io.h"
#include "tests/stub/stub_fixture.h"

namespace {

using Events = std::vector<std::string>;
const std::string LOCATE_FAILED = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
const std::string WRITE_FAILED = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

class PciDmaTest : public StubTest {
protected:
    standin::PciBus pci{fw};
};

TEST_F(PciDmaTest, NoHandlesMeansNothingAtAll)
{
    stub_stop_pci_bridge_dma();
    EXPECT_EQ(fw.console(), "");
    EXPECT_EQ(fw.calls("AllocatePool"), 0u);
    EXPECT_TRUE(pci.events.empty());
}

TEST_F(PciDmaTest, DisconnectsBehindBridgesThenStopsEveryBridge)
{
    pci.add(0, 0x0604, 0x0007);  // 0: bridge on bus 0: kept, mastering stopped
    pci.add(0, 0x0200, 0x0007);  // 1: network card on bus 0: untouched
    pci.add(1, 0x0300, 0x0007);  // 2: VGA display behind a bridge: kept, no write
    pci.add(1, 0x0380, 0x0007);  // 3: other display behind a bridge: disconnected
    pci.add(2, 0x0604, 0x0106);  // 4: bridge on bus 2: disconnected, then stopped
    pci.add(2, 0x0604, 0x0003);  // 5: bridge with mastering already off: no write
    stub_stop_pci_bridge_dma();
    EXPECT_EQ(pci.events, (Events{"disconnect 3", "disconnect 4", "disconnect 5", "write 0 0x0003",
                                  "write 4 0x0102"}));
    EXPECT_EQ(fw.console(), "");
    EXPECT_EQ(fw.pool_blocks(), 0u);
}

TEST_F(PciDmaTest, ProgrammingInterfaceDoesNotHideABridge)
{
    // Class 0x06, sub-class 0x04, programming interface 0x01: the word at 0x0a
    // holds only sub-class and class.
    pci.add(3, 0x0604, 0x0004);
    stub_stop_pci_bridge_dma();
    EXPECT_EQ(pci.events, (Events{"disconnect 0", "write 0 0x0000"}));
}

TEST_F(PciDmaTest, UnreadableDevicesAreSkippedSilently)
{
    pci.add_null_interface();
    pci.add(1, 0x0604, 0x0004).fail_location = true;     // 0: no disconnect, still stopped
    pci.add(1, 0x0604, 0x0004).fail_class_read = true;   // 1: neither
    pci.add(1, 0x0604, 0x0004).fail_command_read = true; // 2: disconnected, no write
    fw.fail("DisconnectController", 1, EFI_DEVICE_ERROR);  // silent, and the road goes on
    stub_stop_pci_bridge_dma();
    EXPECT_EQ(pci.events, (Events{"disconnect 2", "write 0 0x0000"}));
    EXPECT_EQ(fw.console(), "");
    EXPECT_EQ(fw.pool_blocks(), 0u);
}

TEST_F(PciDmaTest, FailedWritePrintsOnceAndTheOtherBridgesFollow)
{
    pci.add(0, 0x0604, 0x0004);
    pci.add(0, 0x0604, 0x0004).fail_write = true;
    pci.add(0, 0x0604, 0x0004);
    stub_stop_pci_bridge_dma();
    EXPECT_EQ(pci.events, (Events{"write 0 0x0000", "write 1 0x0000", "write 2 0x0000"}));
    EXPECT_EQ(fw.console(), WRITE_FAILED);
}

TEST_F(PciDmaTest, HandleCountIsClippedToTheBuffer)
{
    pci.add(2, 0x0200, 0x0007);  // behind a bridge: disconnected
    // The filling call claims two handles more than the buffer holds.
    fw.misreport_size("LocateHandle", fw.calls("LocateHandle") + 2, 2 * sizeof(EFI_HANDLE));
    stub_stop_pci_bridge_dma();
    EXPECT_EQ(pci.events, Events{"disconnect 0"});
    EXPECT_EQ(fw.calls("HandleProtocol"), 2u);  // one handle, in each pass
    EXPECT_EQ(fw.pool_blocks(), 0u);
}

TEST_F(PciDmaTest, HandleSearchFailuresEndWithTheBufferFreed)
{
    pci.add(2, 0x0604, 0x0004);
    struct Case {
        const char *service;
        unsigned nth;  // within this operation
        std::string message;
    };
    const Case cases[] = {
        {"LocateHandle", 1, LOCATE_FAILED},
        {"AllocatePool", 1, "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n"},
        {"LocateHandle", 2, LOCATE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.nth));
        fw.output_calls.clear();
        fw.fail(c.service, fw.calls(c.service) + c.nth, EFI_DEVICE_ERROR);
        stub_stop_pci_bridge_dma();
        EXPECT_EQ(fw.console(), c.message);
        EXPECT_TRUE(pci.events.empty());
        EXPECT_EQ(fw.pool_blocks(), 0u);
    }
}

}  // namespace
