// The ARM branch converter (filter 0x07), decoding direction.
#ifndef LIB_XZ_XZ_BCJ_ARM_H
#define LIB_XZ_XZ_BCJ_ARM_H

#include <stddef.h>
#include <stdint.h>

namespace xz {

// Turns the absolute targets of BL instructions back into relative ones, in
// place, for a block whose first byte is at filter position 0.
void bcj_arm_decode(uint8_t *buf, size_t size);

}  // namespace xz

#endif
