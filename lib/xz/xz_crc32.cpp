#include "lib/xz/xz_crc32.h"

namespace xz {
namespace {

constexpr uint32_t CRC32_POLY = 0xEDB88320;   // reflected
constexpr uint32_t X0 = 0x80000000;           // the polynomial 1, reflected
constexpr uint32_t X8 = X0 >> 8;              // x^8, reflected
constexpr uint32_t LANES = 4;
constexpr size_t LANES_MIN_SIZE = 256;        // below this, one lane is faster

// a * b modulo the CRC polynomial, both reflected.
uint32_t mul_mod_poly(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = X0; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b >> 1) ^ (CRC32_POLY & (0u - (b & 1)));
    }
    return product;
}

// x^(8 * n) modulo the polynomial: what n zero bytes do to a CRC register.
uint32_t zero_bytes_factor(size_t n)
{
    uint32_t result = X0;
    for (uint32_t base = X8; n != 0; n >>= 1) {
        if (n & 1)
            result = mul_mod_poly(result, base);
        base = mul_mod_poly(base, base);
    }
    return result;
}

inline uint32_t step(const uint32_t *table, uint32_t reg, uint8_t byte)
{
    return table[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

}  // namespace

uint32_t crc32_update(const uint32_t *table, uint32_t crc, const uint8_t *data, size_t size)
{
    uint32_t reg = ~crc;
    if (size >= LANES_MIN_SIZE) {
        // The register is linear in its start value and the data, so four
        // equal parts can run side by side from 0 (the first from reg) and
        // be joined by shifting each result past the parts that follow it.
        // Four independent table chains hide the latency of the loads.
        const size_t lane = size / LANES;
        const uint8_t *p = data;
        uint32_t r0 = reg, r1 = 0, r2 = 0, r3 = 0;
        for (const uint8_t *end = data + lane; p != end; ++p) {
            r0 = step(table, r0, p[0]);
            r1 = step(table, r1, p[lane]);
            r2 = step(table, r2, p[2 * lane]);
            r3 = step(table, r3, p[3 * lane]);
        }
        const uint32_t shift = zero_bytes_factor(lane);
        reg = mul_mod_poly(shift, r0) ^ r1;
        reg = mul_mod_poly(shift, reg) ^ r2;
        reg = mul_mod_poly(shift, reg) ^ r3;
        data += LANES * lane;
        size -= LANES * lane;
    }
    for (const uint8_t *end = data + size; data != end; ++data)
        reg = step(table, reg, *data);
    return ~reg;
}

}  // namespace xz
