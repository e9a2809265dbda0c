// Single-call XZ decoder: the whole stream in one call, straight into the
// output buffer, which doubles as the LZMA2 dictionary.
#ifndef LIB_XZ_XZ_H
#define LIB_XZ_XZ_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum xz_mode { XZ_SINGLE = 0 };

enum xz_ret {
    XZ_OK = 0,
    XZ_STREAM_END = 1,
    XZ_UNSUPPORTED_CHECK = 2,
    XZ_MEM_ERROR = 3,
    XZ_MEMLIMIT_ERROR = 4,
    XZ_FORMAT_ERROR = 5,
    XZ_OPTIONS_ERROR = 6,
    XZ_DATA_ERROR = 7,
    XZ_BUF_ERROR = 8,
};

struct xz_buf {
    const uint8_t *in;
    size_t in_pos;
    size_t in_size;
    uint8_t *out;
    size_t out_pos;
    size_t out_size;
};

struct xz_dec;

// dict_max is ignored: in single-call mode no dictionary is allocated.
xz_dec *xz_dec_init(xz_mode mode, uint32_t dict_max);
xz_ret xz_dec_run(xz_dec *s, xz_buf *b);
void xz_dec_end(xz_dec *s);

// Supplied by the decoder's user: all memory the decoder takes, and the
// reflected CRC-32 table (polynomial 0xEDB88320) that the user has filled.
void *xz_hook_alloc(int32_t size);
void xz_hook_release(void *block);
const uint32_t *xz_hook_crc32_table();

}  // extern "C"

#endif
