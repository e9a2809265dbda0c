// An RNG protocol of the stand-in firmware whose algorithms can be refused,
// and a pool watcher that keeps a copy of every block's bytes at FreePool
// (to see that secrets were wiped before the memory went back).
#ifndef TESTS_FIRMWARE_RNG_H
#define TESTS_FIRMWARE_RNG_H

#include <cstdint>
#include <map>
#include <vector>

#include "efi/rng.h"
#include "tests/firmware/stand_in_firmware.h"

namespace standin {

class Rng {
public:
    struct Call {
        bool raw;  // false: the default algorithm (null)
        uint32_t length;
    };

    explicit Rng(Firmware &fw);
    ~Rng();
    Rng(const Rng &) = delete;
    Rng &operator=(const Rng &) = delete;

    // Status of GetRNG for the RAW and the default algorithm.
    EFI_STATUS raw_status = EFI_SUCCESS;
    EFI_STATUS default_status = EFI_SUCCESS;
    // Bytes delivered: RAW gives 0x11, the default algorithm 0x22.
    std::vector<Call> calls;

    EFI_STATUS get_rng(const EFI_GUID *algorithm, UINTN length, UINT8 *value);
    static Rng *current();
    Firmware &firmware() { return fw_; }

private:
    Firmware &fw_;
    EFI_RNG_PROTOCOL protocol_{};
};

class PoolWatch {
public:
    explicit PoolWatch(Firmware &fw);
    ~PoolWatch();
    PoolWatch(const PoolWatch &) = delete;
    PoolWatch &operator=(const PoolWatch &) = delete;

    // A pool block allocated outside the stub (e.g. an earlier stage's table).
    void *allocate(EFI_MEMORY_TYPE type, uint32_t size);
    // Bytes of every block the stub freed, in order, as they were at FreePool.
    std::vector<std::vector<uint8_t>> freed;
    std::map<const void *, uint32_t> sizes;

    static PoolWatch *current();
    Firmware &firmware() { return fw_; }

private:
    Firmware &fw_;
    EFI_BOOT_SERVICES saved_{};
};

}  // namespace standin

#endif
