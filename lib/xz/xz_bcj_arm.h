// The ARM branch converter (filter 0x07), decoding direction, one word at a
// time: the CRC-32 pass over a decoded block runs it (xz_crc32.h).
#ifndef LIB_XZ_XZ_BCJ_ARM_H
#define LIB_XZ_XZ_BCJ_ARM_H

#include <stdint.h>

namespace xz {

// Whether the little-endian word at p is a BL with condition AL (opcode byte
// 0xEB), the only instruction the converter changes.
inline bool bcj_arm_is_bl(const uint8_t *p)
{
    return p[3] == 0xEB;
}

// Turns the absolute target of the BL at p, at filter position pos (a
// multiple of 4; the block's first byte is at 0), back into a relative one.
void bcj_arm_decode_bl(uint8_t *p, uint32_t pos);

}  // namespace xz

#endif
