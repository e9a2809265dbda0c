// LZMA2 decoding straight into the output buffer, which is the dictionary.
#ifndef LIB_XZ_XZ_LZMA2_H
#define LIB_XZ_XZ_LZMA2_H

#include <stddef.h>
#include <stdint.h>

#include "lib/xz/xz.h"

namespace xz {

constexpr uint32_t LZMA_STATES = 12;
constexpr uint32_t LZMA_POS_STATES_MAX = 16;        // pb <= 4
constexpr uint32_t LZMA_LITERAL_CODER_SIZE = 0x300;
constexpr uint32_t LZMA_LITERAL_CODERS_MAX = 16;    // lc + lp <= 4 in LZMA2
constexpr uint32_t LZMA_DIST_STATES = 4;
constexpr uint32_t LZMA_DIST_SLOTS = 64;
constexpr uint32_t LZMA_DIST_MODEL_END = 14;        // first slot with direct bits
constexpr uint32_t LZMA_DIST_SPECIAL = 114;         // probabilities of slots 4..13
constexpr uint32_t LZMA_ALIGN_BITS = 4;

struct lzma_length_probs {
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[LZMA_POS_STATES_MAX][8];
    uint16_t mid[LZMA_POS_STATES_MAX][8];
    uint16_t high[256];
};

struct lzma_probs {
    uint16_t is_match[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t is_rep[LZMA_STATES];
    uint16_t is_rep0[LZMA_STATES];
    uint16_t is_rep1[LZMA_STATES];
    uint16_t is_rep2[LZMA_STATES];
    uint16_t is_rep0_long[LZMA_STATES][LZMA_POS_STATES_MAX];
    uint16_t dist_slot[LZMA_DIST_STATES][LZMA_DIST_SLOTS];
    uint16_t dist_special[LZMA_DIST_SPECIAL];
    uint16_t dist_align[1u << LZMA_ALIGN_BITS];
    lzma_length_probs match_len;
    lzma_length_probs rep_len;
    uint16_t literal[LZMA_LITERAL_CODERS_MAX][LZMA_LITERAL_CODER_SIZE];
};

// Everything the LZMA2 decoder keeps between chunks of one block.
struct lzma2_dec {
    lzma_probs probs;
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;   // distances minus one
    uint32_t lc, lp_mask, pb_mask;
    uint32_t need_props;
    uint32_t need_dict_reset;
};

// Where one block's LZMA2 data is and where its output goes.
struct lzma2_io {
    const uint8_t *in;       // advanced past the data that was used
    const uint8_t *in_end;
    uint8_t *out;            // advanced past the bytes written
    size_t out_room;         // bytes that may still be written
    xz_ret room_error;       // the result when a chunk does not fit in out_room
};

// Decodes one block's LZMA2 data up to and including its end marker.
// Returns XZ_STREAM_END at the end marker, XZ_DATA_ERROR for corrupt or cut
// data, or io.room_error when the output would pass out_room.
xz_ret lzma2_decode(lzma2_dec *s, lzma2_io &io);

}  // namespace xz

#endif
