#include "lib/xz/xz_crc32.h"

#include "lib/xz/xz_bcj_arm.h"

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

[[gnu::always_inline]] inline uint32_t step(const uint32_t *table, uint32_t reg, uint8_t byte)
{
    return table[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

// Runs the converter over the word at p, filter position pos, when it is a
// BL; the test is inline, the rare conversion is not.
[[gnu::always_inline]] inline void convert_word(uint8_t *p, uint32_t pos)
{
    if (bcj_arm_is_bl(p)) [[unlikely]]
        bcj_arm_decode_bl(p, pos);
}

// The four bytes of one word.
[[gnu::always_inline]] inline uint32_t step_word(const uint32_t *table, uint32_t reg, const uint8_t *p)
{
    reg = step(table, reg, p[0]);
    reg = step(table, reg, p[1]);
    reg = step(table, reg, p[2]);
    return step(table, reg, p[3]);
}

// crc32_update and crc32_block in one loop; data is written only when arm is set.
uint32_t crc32_pass(const uint32_t *table, uint32_t crc, uint8_t *data, size_t size, bool arm)
{
    uint32_t reg = ~crc;
    uint8_t *const start = data;
    if (size >= LANES_MIN_SIZE) {
        // The register is linear in its start value and the data, so four
        // equal parts can run side by side from 0 (the first from reg) and
        // be joined by shifting each result past the parts that follow it.
        // Four independent table chains hide the latency of the loads. Each
        // part is a whole number of words, so the converter meets every
        // word in it at its own position.
        const size_t lane = size / (LANES * 4) * 4;
        uint32_t r0 = reg, r1 = 0, r2 = 0, r3 = 0;
        for (uint8_t *end = data + lane; data != end; data += 4) {
            if (arm) {
                const uint32_t pos = uint32_t(data - start);
                convert_word(data, pos);
                convert_word(data + lane, pos + uint32_t(lane));
                convert_word(data + 2 * lane, pos + uint32_t(2 * lane));
                convert_word(data + 3 * lane, pos + uint32_t(3 * lane));
            }
            r0 = step_word(table, r0, data);
            r1 = step_word(table, r1, data + lane);
            r2 = step_word(table, r2, data + 2 * lane);
            r3 = step_word(table, r3, data + 3 * lane);
        }
        const uint32_t shift = zero_bytes_factor(lane);
        reg = mul_mod_poly(shift, r0) ^ r1;
        reg = mul_mod_poly(shift, reg) ^ r2;
        reg = mul_mod_poly(shift, reg) ^ r3;
        data = start + LANES * lane;
    }
    for (uint8_t *end = start + size; data != end; ++data) {
        const size_t pos = size_t(data - start);
        if (arm && pos % 4 == 0 && size - pos >= 4)
            convert_word(data, uint32_t(pos));
        reg = step(table, reg, *data);
    }
    return ~reg;
}

}  // namespace

uint32_t crc32_update(const uint32_t *table, uint32_t crc, const uint8_t *data, size_t size)
{
    // Without the converter the pass only reads.
    return crc32_pass(table, crc, const_cast<uint8_t *>(data), size, false);
}

uint32_t crc32_block(const uint32_t *table, uint8_t *data, size_t size, bool arm)
{
    return crc32_pass(table, 0, data, size, arm);
}

}  // namespace xz
