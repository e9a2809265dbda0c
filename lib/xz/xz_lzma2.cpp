#include "lib/xz/xz_lzma2.h"

#include <string.h>

namespace xz {
namespace {

constexpr uint32_t RC_TOP = 1u << 24;
constexpr uint32_t PROB_BITS = 11;
constexpr uint16_t PROB_INIT = 1u << (PROB_BITS - 1);
constexpr uint32_t PROB_MOVE_BITS = 5;
constexpr uint32_t LZMA_LITERAL_STATES = 7;   // states below this follow a literal
constexpr uint32_t LZMA_MATCH_LEN_MIN = 2;
constexpr uint32_t LZMA2_PROPS_MAX = (4 * 5 + 4) * 9 + 8;   // pb 4, lp 4, lc 8

// The range decoder of one LZMA chunk. Its fields live in registers while a
// chunk is decoded; reading past the chunk's end sets overrun instead.
struct range_decoder {
    uint32_t range;
    uint32_t code;
    const uint8_t *in;
    const uint8_t *end;
    uint32_t overrun;
};

[[gnu::always_inline]] inline void rc_normalize(range_decoder &rc)
{
    if (rc.range < RC_TOP) {
        rc.range <<= 8;
        rc.code <<= 8;
        if (rc.in != rc.end) [[likely]]
            rc.code |= *rc.in++;
        else
            rc.overrun = 1;
    }
}

[[gnu::always_inline]] inline uint32_t rc_bit(range_decoder &rc, uint16_t *prob)
{
    rc_normalize(rc);
    uint32_t p = *prob;
    uint32_t bound = (rc.range >> PROB_BITS) * p;
    if (rc.code < bound) {
        rc.range = bound;
        *prob = uint16_t(p + (((1u << PROB_BITS) - p) >> PROB_MOVE_BITS));
        return 0;
    }
    rc.range -= bound;
    rc.code -= bound;
    *prob = uint16_t(p - (p >> PROB_MOVE_BITS));
    return 1;
}

// A bit tree of `bits` levels, most significant bit first.
[[gnu::always_inline]] inline uint32_t rc_tree(range_decoder &rc, uint16_t *probs, uint32_t bits)
{
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; ++i)
        m = (m << 1) | rc_bit(rc, &probs[m]);
    return m - (1u << bits);
}

// A bit tree read least significant bit first. Its nodes sit at probs[m - 1]
// so that every tree starts at its own first probability.
inline uint32_t rc_tree_reverse(range_decoder &rc, uint16_t *probs, uint32_t bits)
{
    uint32_t m = 1;
    uint32_t symbol = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        uint32_t bit = rc_bit(rc, &probs[m - 1]);
        m = (m << 1) | bit;
        symbol |= bit << i;
    }
    return symbol;
}

// Bits with fixed probability one half.
inline uint32_t rc_direct(range_decoder &rc, uint32_t bits)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        rc_normalize(rc);
        rc.range >>= 1;
        uint32_t bit = rc.code >= rc.range;
        rc.code -= rc.range & (0u - bit);
        value = (value << 1) | bit;
    }
    return value;
}

[[gnu::always_inline]] inline uint32_t decode_length(range_decoder &rc, lzma_length_probs &l, uint32_t pos_state)
{
    if (!rc_bit(rc, &l.choice))
        return LZMA_MATCH_LEN_MIN + rc_tree(rc, l.low[pos_state], 3);
    if (!rc_bit(rc, &l.choice2))
        return LZMA_MATCH_LEN_MIN + 8 + rc_tree(rc, l.mid[pos_state], 3);
    return LZMA_MATCH_LEN_MIN + 16 + rc_tree(rc, l.high, 8);
}

// The distance minus one of a new match of length len.
inline uint32_t decode_distance(range_decoder &rc, lzma_probs &p, uint32_t len)
{
    uint32_t dist_state = len - LZMA_MATCH_LEN_MIN;
    if (dist_state > LZMA_DIST_STATES - 1)
        dist_state = LZMA_DIST_STATES - 1;
    uint32_t slot = rc_tree(rc, p.dist_slot[dist_state], 6);
    if (slot < 4)
        return slot;
    uint32_t footer_bits = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << footer_bits;
    if (slot < LZMA_DIST_MODEL_END)
        return dist + rc_tree_reverse(rc, &p.dist_special[dist - slot], footer_bits);
    dist += rc_direct(rc, footer_bits - LZMA_ALIGN_BITS) << LZMA_ALIGN_BITS;
    return dist + rc_tree_reverse(rc, p.dist_align, LZMA_ALIGN_BITS);
}

inline uint32_t state_after_literal(uint32_t state)
{
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

void lzma_reset_state(lzma2_dec *s)
{
    uint16_t *probs = &s->probs.is_match[0][0];
    // Only the literal coders of the current lc + lp are ever read.
    size_t used = offsetof(lzma_probs, literal) / sizeof(uint16_t)
        + (size_t(LZMA_LITERAL_CODER_SIZE) << s->lc) * (s->lp_mask + 1);
    for (size_t i = 0; i < used; ++i)
        probs[i] = PROB_INIT;
    s->state = 0;
    s->rep0 = s->rep1 = s->rep2 = s->rep3 = 0;
}

// Sets lc, lp and pb from an LZMA2 properties byte; false when it is invalid.
bool lzma_set_props(lzma2_dec *s, uint32_t props)
{
    if (props > LZMA2_PROPS_MAX)
        return false;
    // props = (pb * 5 + lp) * 9 + lc, taken apart without division.
    uint32_t pb = 0, lp = 0, lc = props;
    for (; lc >= 45; lc -= 45)
        ++pb;
    for (; lc >= 9; lc -= 9)
        ++lp;
    if (lc + lp > 4)
        return false;
    s->lc = lc;
    s->lp_mask = (1u << lp) - 1;
    s->pb_mask = (1u << pb) - 1;
    return true;
}

// Decodes one LZMA chunk of packed input bytes into [out, out + unpacked).
// dict is the first byte of the dictionary (the last reset).
xz_ret lzma_decode_chunk(lzma2_dec *s, const uint8_t *in, uint32_t packed, const uint8_t *dict,
                         uint8_t *out, uint32_t unpacked)
{
    if (packed < 5 || in[0] != 0)
        return XZ_DATA_ERROR;
    range_decoder rc;
    rc.range = 0xFFFFFFFF;
    rc.code = (uint32_t(in[1]) << 24) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 8) | in[4];
    rc.in = in + 5;
    rc.end = in + packed;
    rc.overrun = 0;

    lzma_probs &p = s->probs;
    uint32_t state = s->state;
    uint32_t rep0 = s->rep0, rep1 = s->rep1, rep2 = s->rep2, rep3 = s->rep3;
    const uint32_t lc = s->lc, lp_mask = s->lp_mask, pb_mask = s->pb_mask;
    uint8_t *pos = out;
    uint8_t *const end = out + unpacked;
    xz_ret ret = XZ_DATA_ERROR;

    while (pos != end) {
        if (rc.overrun)
            goto out;
        uint32_t done = uint32_t(pos - dict);
        uint32_t pos_state = done & pb_mask;

        if (!rc_bit(rc, &p.is_match[state][pos_state])) {
            uint32_t prev = done ? pos[-1] : 0;
            uint16_t *probs = p.literal[((done & lp_mask) << lc) + (prev >> (8 - lc))];
            uint32_t symbol = 1;
            if (state < LZMA_LITERAL_STATES) {
                do
                    symbol = (symbol << 1) | rc_bit(rc, &probs[symbol]);
                while (symbol < 0x100);
            } else {
                // After a match the byte at rep0 steers the probabilities
                // until the first bit where the two differ.
                uint32_t match_byte = *(pos - rep0 - 1);
                uint32_t offset = 0x100;
                do {
                    match_byte <<= 1;
                    uint32_t match_bit = match_byte & offset;
                    uint32_t bit = rc_bit(rc, &probs[offset + match_bit + symbol]);
                    symbol = (symbol << 1) | bit;
                    offset &= bit ? match_bit : ~match_bit;
                } while (symbol < 0x100);
            }
            *pos++ = uint8_t(symbol);
            state = state_after_literal(state);
            continue;
        }

        // A new match and a repeated one read their lengths from different
        // probabilities but with one copy of the length decoder.
        const uint32_t is_rep = rc_bit(rc, &p.is_rep[state]);
        lzma_length_probs *lengths = &p.match_len;
        if (is_rep) {
            if (done == 0)
                goto out;
            if (!rc_bit(rc, &p.is_rep0[state])) {
                if (!rc_bit(rc, &p.is_rep0_long[state][pos_state])) {
                    state = state < LZMA_LITERAL_STATES ? 9 : 11;
                    if (rep0 >= done)
                        goto out;
                    *pos = *(pos - rep0 - 1);
                    ++pos;
                    continue;
                }
            } else {
                uint32_t dist;
                if (!rc_bit(rc, &p.is_rep1[state])) {
                    dist = rep1;
                } else {
                    if (!rc_bit(rc, &p.is_rep2[state])) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            lengths = &p.rep_len;
        }
        const uint32_t len = decode_length(rc, *lengths, pos_state);
        if (!is_rep) {
            // The end-of-payload marker (0xFFFFFFFF) fails the distance
            // test below: LZMA2 chunks carry none.
            uint32_t dist = decode_distance(rc, p, len);
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = dist;
            state = state < LZMA_LITERAL_STATES ? 7 : 10;
        } else {
            state = state < LZMA_LITERAL_STATES ? 8 : 11;
        }

        if (rep0 >= done || len > uint32_t(end - pos))
            goto out;
        {
            const uint8_t *src = pos - rep0 - 1;
            uint8_t *stop = pos + len;
            do
                *pos++ = *src++;
            while (pos != stop);
        }
    }

    // The encoder's flush leaves exactly one pending normalisation, after
    // which every input byte is used and the code is zero.
    rc_normalize(rc);
    if (!rc.overrun && rc.in == rc.end && rc.code == 0)
        ret = XZ_OK;

out:
    s->state = state;
    s->rep0 = rep0;
    s->rep1 = rep1;
    s->rep2 = rep2;
    s->rep3 = rep3;
    return ret;
}

inline uint32_t be16(const uint8_t *p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

}  // namespace

xz_ret lzma2_decode(lzma2_dec *s, lzma2_io &io)
{
    const uint8_t *dict = io.out;
    s->need_dict_reset = 1;
    s->need_props = 1;

    for (;;) {
        if (io.in == io.in_end)
            return XZ_DATA_ERROR;
        uint32_t control = *io.in;
        if (control == 0) {
            ++io.in;
            return XZ_STREAM_END;
        }

        // 0x01 and 0xE0..0xFF reset the dictionary; new properties (and so
        // a state reset) must come before the next LZMA chunk.
        if (control == 1 || control >= 0xE0) {
            dict = io.out;
            s->need_dict_reset = 0;
            s->need_props = 1;
        } else if (s->need_dict_reset) {
            return XZ_DATA_ERROR;
        }

        size_t avail = size_t(io.in_end - io.in);
        if (control < 0x80) {
            // Uncompressed chunk: control, size - 1 (big-endian), bytes.
            if (control > 2)
                return XZ_DATA_ERROR;
            if (avail < 3)
                return XZ_DATA_ERROR;
            uint32_t size = be16(io.in + 1) + 1;
            if (avail - 3 < size)
                return XZ_DATA_ERROR;
            if (size > io.out_room)
                return io.room_error;
            memcpy(io.out, io.in + 3, size);
            io.in += 3 + size;
            io.out += size;
            io.out_room -= size;
            continue;
        }

        // LZMA chunk: control with bits 16..20 of unpacked - 1, the rest of
        // unpacked - 1 and packed - 1 (big-endian), the properties byte when
        // bit 6 is set, then the range-coded bytes.
        uint32_t reset = (control >> 5) & 3;
        uint32_t header = reset >= 2 ? 6 : 5;
        if (avail < header)
            return XZ_DATA_ERROR;
        uint32_t unpacked = ((control & 0x1F) << 16) + be16(io.in + 1) + 1;
        uint32_t packed = be16(io.in + 3) + 1;
        if (reset >= 2) {
            if (!lzma_set_props(s, io.in[5]))
                return XZ_DATA_ERROR;
            s->need_props = 0;
        } else if (s->need_props) {
            return XZ_DATA_ERROR;
        }
        if (reset >= 1)
            lzma_reset_state(s);
        if (avail - header < packed)
            return XZ_DATA_ERROR;
        if (unpacked > io.out_room)
            return io.room_error;
        xz_ret ret = lzma_decode_chunk(s, io.in + header, packed, dict, io.out, unpacked);
        if (ret != XZ_OK)
            return ret;
        io.in += header + packed;
        io.out += unpacked;
        io.out_room -= unpacked;
    }
}

}  // namespace xz
