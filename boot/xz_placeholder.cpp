// Stand-in for the XZ decoder until it lands (weak: the real one replaces it).
// It creates no decoder, so decompression halts with the out-of-memory message.
#include "lib/xz/xz.h"

extern "C" {
[[gnu::weak]] xz_dec *xz_dec_init(xz_mode, uint32_t) { return nullptr; }
[[gnu::weak]] xz_ret xz_dec_run(xz_dec *, xz_buf *) { return XZ_MEM_ERROR; }
[[gnu::weak]] void xz_dec_end(xz_dec *) {}
}
