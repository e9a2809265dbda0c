// The boot head's firmware hand-off entry for host tests: records what the
// stub handed over and jumps back to the test instead of booting.
//
//     standin::Handoff handoff;
//     if (setjmp(handoff.jump) == 0)
//         status = stub_image_entry(...);   // returns only on failure
//     EXPECT_TRUE(handoff.called);
#ifndef TESTS_FIRMWARE_HANDOFF_H
#define TESTS_FIRMWARE_HANDOFF_H

#include <csetjmp>
#include <cstdint>

namespace standin {

class Handoff {
public:
    Handoff();
    ~Handoff();
    Handoff(const Handoff &) = delete;
    Handoff &operator=(const Handoff &) = delete;

    std::jmp_buf jump;
    bool called = false;
    uint32_t kernel_destination = 0;
    const void *tree = nullptr;
    uint32_t tree_size = 0;

    static Handoff *current();
};

}  // namespace standin

#endif
