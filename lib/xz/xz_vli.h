// Variable-length integers of the .xz format (7 bits a byte, low first).
#ifndef LIB_XZ_XZ_VLI_H
#define LIB_XZ_XZ_VLI_H

#include <stdint.h>

namespace xz {

enum class vli_result {
    ok,
    invalid,    // cut short, longer than 9 bytes or not in its shortest form
    too_large,  // well formed, but the value does not fit in 32 bits
};

// Reads one integer from [*pos, end) and advances *pos past it.
vli_result vli_decode(const uint8_t **pos, const uint8_t *end, uint32_t *value);

}  // namespace xz

#endif
