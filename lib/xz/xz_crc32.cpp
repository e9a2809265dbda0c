#include "lib/xz/xz_crc32.h"

namespace xz {

uint32_t crc32_update(const uint32_t *table, uint32_t crc, const uint8_t *data, size_t size)
{
    crc = ~crc;
    for (const uint8_t *end = data + size; data != end; ++data)
        crc = table[(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace xz
