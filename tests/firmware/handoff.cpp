// The host's boot_firmware_handoff: back to the test that armed it.
#include "tests/firmware/handoff.h"

#include <cstdio>
#include <cstdlib>

#include "boot/boot.h"

namespace standin {

namespace {

// Lets a test run the stub up to its hand-off: the entry stores its arguments in the current
// Handoff and jumps back to the test's setjmp.
Handoff *current_handoff = nullptr;

}  // namespace

Handoff::Handoff() { current_handoff = this; }
Handoff::~Handoff() { current_handoff = nullptr; }

Handoff *Handoff::current()
{
    if (!current_handoff) {
        fprintf(stderr, "stand-in hand-off: reached with no test to return to\n");
        abort();
    }
    return current_handoff;
}

}  // namespace standin

void boot_firmware_handoff(uint32_t kernel_destination, const void *tree, uint32_t tree_size)
{
    standin::Handoff *handoff = standin::Handoff::current();
    handoff->called = true;
    handoff->kernel_destination = kernel_destination;
    handoff->tree = tree;
    handoff->tree_size = tree_size;
    // Nothing after this runs, so the fields are filled first. The test's setjmp returns 1, and
    // its frame must still be active.
    std::longjmp(handoff->jump, 1);
}
