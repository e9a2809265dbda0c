// A memory attribute protocol of the stand-in firmware: reports chosen
// attributes for any range and records every call made to it.
#ifndef TESTS_FIRMWARE_MEMORY_ATTRIBUTE_H
#define TESTS_FIRMWARE_MEMORY_ATTRIBUTE_H

#include <cstdint>
#include <vector>

#include "efi/memory_attribute_protocol.h"
#include "tests/firmware/stand_in_firmware.h"

namespace standin {

class MemoryAttribute {
public:
    enum Kind { Get, Set, Clear };
    struct Call {
        Kind kind;
        UINT64 base;
        UINT64 length;
        UINT64 attributes;  // Set and Clear only
        bool operator==(const Call &) const = default;
    };

    explicit MemoryAttribute(Firmware &fw);
    ~MemoryAttribute();
    MemoryAttribute(const MemoryAttribute &) = delete;
    MemoryAttribute &operator=(const MemoryAttribute &) = delete;

    UINT64 reported = 0;  // what GetMemoryAttributes answers
    // Faults by name: "GetMemoryAttributes", "SetMemoryAttributes",
    // "ClearMemoryAttributes" through Firmware::fail.
    std::vector<Call> calls;

    static MemoryAttribute *current();
    Firmware &firmware() { return fw_; }

private:
    Firmware &fw_;
    EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol_{};
};

}  // namespace standin

#endif
