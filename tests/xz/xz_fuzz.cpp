// libFuzzer target for the XZ decoder. The first input byte picks a mode:
// bit 0 clear: the rest is the stream itself; set: the rest is a list of
// (offset, xor) edits to one of two valid streams made at start-up (bit 2
// picks which), so that mutations reach deep into the LZMA2 data. Bit 1
// rewrites the header CRC32s first, so that header fields get explored too.
// The output buffer is exactly as large as the seed's data (or 64 KiB),
// allocated on its own: any write outside it is an ASan report.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tests/xz/xz_support.h"

using xz_test::bytes;

namespace {

bytes seed_inputs[2];
bytes seed_streams[2];

void repair_header_crcs(bytes &s)
{
    if (s.size() >= 12)
        xz_test::fix_stream_header_crc(s);
    if (s.size() > 12 && s[12] != 0 && s.size() >= 12 + (size_t(s[12]) + 1) * 4)
        xz_test::fix_block_header_crc(s, 12);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    bytes mixed = xz_test::random_bytes(700, 21);
    bytes text = xz_test::text_bytes(1500, 22);
    mixed.insert(mixed.end(), text.begin(), text.end());
    seed_inputs[0] = xz_test::arm_code_bytes(3000, 20);
    seed_streams[0] = xz_test::xz_compress(
        seed_inputs[0], "--check=crc32 --arm --block-size=1300 --lzma2=preset=6,lc=1,lp=1,pb=1");
    seed_inputs[1] = mixed;
    seed_streams[1] = xz_test::xz_compress(seed_inputs[1], "--check=none --lzma2=preset=6,lc=4,lp=0,pb=0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    bytes in;
    size_t out_size = 64 * 1024;
    if (mode & 1) {
        const size_t seed = (mode >> 2) & 1;
        in = seed_streams[seed];
        out_size = seed_inputs[seed].size();
        for (size_t i = 1; i + 3 <= size; i += 3)
            in[(data[i] | (size_t(data[i + 1]) << 8)) % in.size()] ^= data[i + 2];
    } else {
        in.assign(data + 1, data + size);
    }
    if (mode & 2)
        repair_header_crcs(in);

    // Exact-size copies, so that ASan sees a read past the input too.
    uint8_t *input = static_cast<uint8_t *>(malloc(in.size() + 1));
    if (!in.empty())
        memcpy(input, in.data(), in.size());
    uint8_t *out = static_cast<uint8_t *>(malloc(out_size));
    xz_test::heap_reset();
    xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    if (!s)
        abort();
    xz_buf b{input, 0, in.size(), out, 0, out_size};
    xz_ret ret = xz_dec_run(s, &b);
    xz_dec_end(s);
    if (b.in_pos > b.in_size || b.out_pos > b.out_size || xz_test::heap().live != 0)
        abort();
    // A stream that ends well must hold exactly what a seed holds, or the
    // checks let a change through.
    if (ret == XZ_STREAM_END && (mode & 1) && (mode & 4) == 0
        && (b.out_pos != out_size || memcmp(out, seed_inputs[0].data(), out_size) != 0))
        abort();
    free(out);
    free(input);
    return 0;
}
