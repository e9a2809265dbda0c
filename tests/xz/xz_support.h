// Test support for the XZ decoder: its hooks with a heap that counts blocks
// and fails on request, inputs made here, compression by the xz command and
// decoding into an exact-size buffer between guard bytes.
#ifndef TESTS_XZ_XZ_SUPPORT_H
#define TESTS_XZ_XZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lib/xz/xz.h"

namespace xz_test {

using bytes = std::vector<uint8_t>;

// The heap behind xz_hook_alloc and xz_hook_release.
struct heap_log {
    std::vector<int32_t> sizes;   // every request, in order
    int live = 0;                 // blocks handed out and not released
    int fail_at = 0;              // 1-based request to refuse; 0: none
};
heap_log &heap();
void heap_reset();

uint32_t crc32(const uint8_t *data, size_t size);

// Inputs, all deterministic.
bytes random_bytes(size_t size, uint32_t seed);
bytes text_bytes(size_t size, uint32_t seed);
bytes arm_code_bytes(size_t size, uint32_t seed);   // many BL instructions
bytes kernel_like_bytes(size_t size, uint32_t seed); // code, text, tables, zeros, noise

// data compressed by `xz --format=xz -T1 <args>`; aborts when xz fails.
bytes xz_compress(const bytes &data, const std::string &args);

struct decode_result {
    xz_ret ret;
    size_t in_pos;
    size_t out_pos;
    bytes out;           // the out_size bytes of the output buffer
    bool guards_intact;  // nothing written before or after the buffer
};

// One xz_dec_init / xz_dec_run / xz_dec_end over the whole input into a
// buffer of out_size bytes, telling the decoder told_size as its out_size.
decode_result xz_decode(const bytes &in, size_t out_size, size_t told_size);
inline decode_result xz_decode(const bytes &in, size_t out_size)
{
    return xz_decode(in, out_size, out_size);
}

// Offsets of the parts of a valid single-stream input.
struct stream_layout {
    size_t block_header;   // first block header
    size_t block_data;     // its compressed data
    size_t index;
    size_t footer;
};
stream_layout layout_of(const bytes &stream);

// Rewrites the CRC32 of the stream header, or of the block header at offset.
void fix_stream_header_crc(bytes &stream);
void fix_block_header_crc(bytes &stream, size_t offset);

}  // namespace xz_test

#endif
