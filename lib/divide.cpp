// The 32-bit unsigned division the compiler calls (ARM run-time ABI names).
// ARMv4 has neither a divide instruction nor CLZ: plain shift and subtract.
#include "lib/lib_names.h"

#include <stdint.h>

extern "C" {

[[noreturn]] void boot_trap_divide_by_zero();

// Quotient in the low word (r0), remainder in the high word (r1).
uint64_t LIB_FN(__aeabi_uidivmod)(uint32_t n, uint32_t d)
{
    if (d == 0)
        boot_trap_divide_by_zero();
    uint32_t q = 0;
    uint32_t r = 0;
    for (int bit = 31; bit >= 0; --bit) {
        const uint32_t carry = r >> 31;  // r << 1 below may pass 32 bits when d > 2^31
        r = r << 1 | ((n >> bit) & 1);
        if (carry || r >= d) {
            r -= d;
            q |= 1u << bit;
        }
    }
    return uint64_t(r) << 32 | q;
}

uint32_t LIB_FN(__aeabi_uidiv)(uint32_t n, uint32_t d)
{
    return static_cast<uint32_t>(LIB_FN(__aeabi_uidivmod)(n, d));
}

}  // extern "C"
