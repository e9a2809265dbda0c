// CRC-32 (reflected, polynomial 0xEDB88320) over the user's lookup table.
#ifndef LIB_XZ_XZ_CRC32_H
#define LIB_XZ_XZ_CRC32_H

#include <stddef.h>
#include <stdint.h>

namespace xz {

// The CRC-32 of [data, data + size), continuing from crc (0 to start).
uint32_t crc32_update(const uint32_t *table, uint32_t crc, const uint8_t *data, size_t size);

// The CRC-32 of a fully decoded block, in one pass with the ARM branch
// converter when arm is set: every whole word (block position 0 at data) is
// converted in place just before it is hashed, so the block is read once.
// A final partial word stays as it is.
uint32_t crc32_block(const uint32_t *table, uint8_t *data, size_t size, bool arm);

}  // namespace xz

#endif
