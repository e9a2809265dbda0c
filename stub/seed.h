// Random seed for the kernel: a configuration table filled from the RNG
// protocol, the "RandomSeed" variable and an earlier stage's table.
#ifndef STUB_SEED_H
#define STUB_SEED_H

#include "efi/rng.h"
#include "stub/stub.h"

constexpr EFI_GUID STUB_SEED_TABLE_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

extern "C" {

// The table: a little-endian u32 byte count, then the seed bytes.
constexpr uint32_t STUB_SEED_SIZE = 0;
constexpr uint32_t STUB_SEED_BYTES = 4;

constexpr uint32_t STUB_RNG_SEED_BYTES = 32;
constexpr uint32_t STUB_PREVIOUS_SEED_MAX = 0x200;

EFI_STATUS stub_install_seed_table(void);
EFI_STATUS stub_rng_read_bytes(uint32_t size, uint8_t *out);

// Overwrites secret bytes with zeros in a way the compiler must keep, also
// when the memory is freed or never read again.
void stub_wipe(void *buffer, uint32_t size);

}  // extern "C"

#endif
