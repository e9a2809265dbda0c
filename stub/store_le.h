// Byte-wise little-endian stores for fields of packed firmware records.
#ifndef STUB_STORE_LE_H
#define STUB_STORE_LE_H

#include <stdint.h>

// Shifts the value out lowest byte first, so neither the target's alignment nor the host's byte
// order matters: 0x1234 is stored as 34 12.
inline void stub_store_le16(uint8_t *at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void stub_store_le32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void stub_store_le64(uint8_t *at, uint64_t value)
{
    // The cast keeps the low half, which must come first.
    stub_store_le32(at, static_cast<uint32_t>(value));
    stub_store_le32(at + 4, static_cast<uint32_t>(value >> 32));
}

#endif
