#include "lib/xz/xz_bcj_arm.h"

namespace xz {

void bcj_arm_decode(uint8_t *buf, size_t size)
{
    // Every word-aligned little-endian BL (condition AL, opcode byte 0xEB)
    // holds pc + 8 + offset * 4 in its 24-bit field; the bytes of a final
    // partial word stay as they are.
    for (size_t i = 0; size - i >= 4; i += 4) {
        if (buf[i + 3] != 0xEB)
            continue;
        uint32_t target = (uint32_t(buf[i + 2]) << 16) | (uint32_t(buf[i + 1]) << 8) | buf[i];
        uint32_t offset = ((target << 2) - uint32_t(i + 8)) >> 2;
        buf[i] = uint8_t(offset);
        buf[i + 1] = uint8_t(offset >> 8);
        buf[i + 2] = uint8_t(offset >> 16);
    }
}

}  // namespace xz
