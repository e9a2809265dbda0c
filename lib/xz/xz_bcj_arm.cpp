#include "lib/xz/xz_bcj_arm.h"

namespace xz {

void bcj_arm_decode_bl(uint8_t *p, uint32_t pos)
{
    // The 24-bit field holds pc + 8 + offset * 4, pc being the position.
    uint32_t target = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    uint32_t offset = ((target << 2) - (pos + 8)) >> 2;
    p[0] = uint8_t(offset);
    p[1] = uint8_t(offset >> 8);
    p[2] = uint8_t(offset >> 16);
}

}  // namespace xz
