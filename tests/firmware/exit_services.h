// Leaving boot services on the stand-in firmware: ExitBootServices that
// checks the map key against the last map read (a key is stale when the map
// was read again since, or when any service ran after the read, as on real
// firmware where every allocation or output changes the map), and
// SetVirtualAddressMap that records what it was told.
//
//     standin::Firmware fw;
//     standin::MemoryMap map(fw);
//     standin::ExitServices exit(fw);
//     fw.fail("ExitBootServices", 1, EFI_INVALID_PARAMETER);   // a stale key once
//     fw.fail_always("SetVirtualAddressMap", EFI_UNSUPPORTED); // refused
//     ... leave boot services ...
//     EXPECT_TRUE(exit.exited);
//     EXPECT_TRUE(exit.problems().empty());   // no boot service after the exit
//
// Built on a MemoryMap (construct it first); installs its services while it lives.
#ifndef TESTS_FIRMWARE_EXIT_SERVICES_H
#define TESTS_FIRMWARE_EXIT_SERVICES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/firmware/memory_map.h"
#include "tests/firmware/stand_in_firmware.h"

namespace standin {

class ExitServices {
public:
    struct VirtualMapCall {
        UINTN size;
        UINTN descriptor_size;
        UINT32 version;
        const void *buffer;
        std::vector<uint8_t> descriptors;  // the bytes at buffer, size long
    };

    explicit ExitServices(Firmware &fw);
    ~ExitServices();
    ExitServices(const ExitServices &) = delete;
    ExitServices &operator=(const ExitServices &) = delete;

    static ExitServices *current();

    // ---- Scenario ----
    // Runs at every ExitBootServices call, before the key is checked.
    std::function<void()> on_exit_call;

    // ---- What the stub did ----
    bool exited = false;
    std::vector<UINTN> exit_keys;      // the key of every ExitBootServices call
    std::vector<std::string> after_read;  // services called since the last map read
    std::vector<VirtualMapCall> virtual_map_calls;
    // Services called after the first ExitBootServices call: any but the
    // memory services (AllocatePool, FreePool, AllocatePages, FreePages,
    // GetMemoryMap, ExitBootServices) after a failed one, any but
    // SetVirtualAddressMap after a successful one.
    std::vector<std::string> problems() const { return bad_calls_; }
    // A fresh boot on the same firmware: no ExitBootServices call yet.
    void start_over()
    {
        exited = false;
        exit_keys.clear();
    }

    // ---- Services ----
    EFI_STATUS get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key,
                              UINTN *descriptor_size, UINT32 *version);
    EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN key);
    EFI_STATUS set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
                                       EFI_MEMORY_DESCRIPTOR *map);

private:
    void watch(const char *service);

    Firmware &fw_;
    EFI_BOOT_SERVICES saved_{};
    EFI_RUNTIME_SERVICES saved_runtime_{};
    bool have_key_ = false;
    UINTN key_ = 0;
    std::vector<std::string> bad_calls_;
};

}  // namespace standin

#endif
