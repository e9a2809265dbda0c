// Weak stand-ins for the decoder's hooks, so that an image links before its
// user binds them; the user's own definitions replace these. Without them
// the decoder gets no memory: xz_dec_init returns null and nothing else runs.
#include "lib/xz/xz.h"

extern "C" {

[[gnu::weak]] void *xz_hook_alloc(int32_t)
{
    return nullptr;
}

[[gnu::weak]] void xz_hook_release(void *) {}

[[gnu::weak]] const uint32_t *xz_hook_crc32_table()
{
    return nullptr;
}

}  // extern "C"
