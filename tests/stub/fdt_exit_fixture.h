// Base of the device-tree and exit tests: a stand-in firmware with a memory
// map holding runtime regions, ExitBootServices and SetVirtualAddressMap, a
// scripted "dtb=" loader, and the host hand-off that jumps back into the
// test with the arguments the boot head would have received.
#ifndef TESTS_STUB_FDT_EXIT_FIXTURE_H
#define TESTS_STUB_FDT_EXIT_FIXTURE_H

#include <libfdt.h>

#include <string>
#include <vector>

#include "stub/exit.h"
#include "stub/fdt.h"
#include "tests/firmware/exit_services.h"
#include "tests/firmware/handoff.h"
#include "tests/firmware/memory_map.h"
#include "tests/stub/stub_fixture.h"

namespace fdt_exit {

constexpr uint32_t IMAGE_ADDRESS = 0x40208000;

// What the "dtb=" loader returns: a status and, on success, pages holding blob.
struct FileLoad {
    EFI_STATUS status = EFI_NOT_READY;
    std::vector<uint8_t> blob;
    unsigned calls = 0;
    uint32_t address = 0;  // the pages handed out
};

struct Events {
    unsigned pci_stops = 0;
    unsigned map_reads_at_pci_stop = 0;  // GetMemoryMap calls before the stop
    bool cpu_state_recorded = false;
};

extern FileLoad file_load;
extern Events events;

// A small tree: root with a "model", /chosen with "bootargs" = "from tree",
// and the given memory reservations.
std::vector<uint8_t> make_tree(unsigned reservations, bool with_chosen = true);

class FdtExitTest : public StubTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the whole operation; EFI_SUCCESS when it reached the hand-off.
    EFI_STATUS run(const char *command_line);
    // Before another run in the same test: boot services not left yet.
    void start_over();
    // After a hand-off: the tree, the published map and the runtime buffer
    // belong to the kernel.
    void keep_handed_on();
    stub_memory_map_record *published() const;
    std::string chosen_string(const char *name) const;
    std::vector<uint8_t> chosen_bytes(const char *name) const;
    uint32_t chosen_be32(const char *name) const;

    standin::MemoryMap map{fw};
    standin::ExitServices exit{fw};
    standin::Handoff handoff;
    EFI_HANDLE image = nullptr;
};

}  // namespace fdt_exit

#endif
