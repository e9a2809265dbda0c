// The decoder on a 64-bit host (the image and the other host tests are
// 32-bit): streams as the image carries them, and several blocks, decode to
// their originals. A plain program, since GoogleTest is built for -m32 only.
#include <stdio.h>

#include "tests/xz/xz_support.h"

using namespace xz_test;

int main()
{
    struct {
        const char *name;
        bytes original;
        const char *args;
    } cases[] = {
        {"payload", kernel_like_bytes(600 * 1024 + 3, 64), "--check=crc32 --arm --lzma2=preset=9e,dict=32MiB"},
        {"blocks", arm_code_bytes(300 * 1024, 65), "--check=crc32 --arm --block-size=100001 --lzma2=preset=1"},
    };
    int failures = 0;
    for (const auto &c : cases) {
        heap_reset();
        const decode_result r = xz_decode(xz_compress(c.original, c.args), c.original.size());
        const bool ok = r.ret == XZ_STREAM_END && r.out == c.original && r.guards_intact && heap().live == 0;
        printf("%s: %s\n", c.name, ok ? "decoded" : "FAILED");
        failures += !ok;
    }
    return failures == 0 ? 0 : 1;
}
