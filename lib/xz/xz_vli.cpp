/*
 * Gathers seven bits a byte until one has its top bit clear, and writes the caller's position and
 * value only for well-formed input.
 */
#include "lib/xz/xz_vli.h"

namespace xz {

vli_result vli_decode(const uint8_t **pos, const uint8_t *end, uint32_t *value)
{
    constexpr uint32_t max_bytes = 9;
    const uint8_t *p = *pos;
    uint32_t result = 0;
    bool too_large = false;
    for (uint32_t i = 0; i < max_bytes; ++i) {
        if (p == end)
            return vli_result::invalid;
        uint32_t byte = *p++;
        uint32_t bits = byte & 0x7F;
        uint32_t shift = 7 * i;
        if (shift >= 32) {
            too_large |= bits != 0;
        } else {
            result |= bits << shift;
            // At the fifth byte the shift is 28 and four bits fit: 0x0F passes, 0x10 sets
            // too_large. For the first byte, shifting by 32 would be undefined.
            too_large |= shift > 0 && (bits >> (32 - shift)) != 0;
        }
        if (!(byte & 0x80)) {
            // A final zero byte after others is a longer form of a shorter number.
            if (byte == 0 && i > 0)
                return vli_result::invalid;
            *pos = p;
            *value = result;
            return too_large ? vli_result::too_large : vli_result::ok;
        }
    }
    return vli_result::invalid;
}

}  // namespace xz
