// Decodes one kernel-like payload of about 25 MiB, compressed as the image
// carries it, with our single-call decoder and with liblzma's single-call
// buffer decoder, and prints both throughputs and their ratio.
//
//   xz_bench [cache.xz]
//
// Compressing the payload takes a while; the stream is kept in the cache file
// (default: xz_bench_payload.xz in the working directory) and made again when
// it no longer decodes to the generated payload.
#include <lzma.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "tests/xz/xz_support.h"

using xz_test::bytes;

namespace {

constexpr size_t PAYLOAD_SIZE = 25 * 1024 * 1024 + 123;
constexpr int ROUNDS = 5;
constexpr const char *PAYLOAD_ARGS = "--check=crc32 --arm --lzma2=preset=9e,dict=32MiB";

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool read_file(const std::string &path, bytes &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[1 << 16];
    size_t n;
    out.clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

void write_file(const std::string &path, const bytes &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
}

// Our decoder over the stream and its length word, as the boot head calls it.
bool decode_ours(const bytes &payload, bytes &out)
{
    xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    if (!s)
        return false;
    xz_buf b{payload.data(), 0, payload.size(), out.data(), 0, out.size()};
    xz_ret ret = xz_dec_run(s, &b);
    xz_dec_end(s);
    return ret == XZ_STREAM_END && b.out_pos == out.size();
}

bool decode_liblzma(const bytes &stream, bytes &out)
{
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos, stream.size(),
                                             out.data(), &out_pos, out.size());
    return ret == LZMA_OK && out_pos == out.size();
}

// The best of ROUNDS runs, in seconds; negative when a run failed.
template <typename F>
double best_time(F decode, bytes &out, const bytes &expected)
{
    double best = 1e9;
    for (int i = 0; i < ROUNDS; ++i) {
        memset(out.data(), 0, out.size());
        double t0 = now();
        bool ok = decode(out);
        double t = now() - t0;
        if (!ok || out != expected)
            return -1;
        if (t < best)
            best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string cache = argc > 1 ? argv[1] : "xz_bench_payload.xz";
    const bytes kernel = xz_test::kernel_like_bytes(PAYLOAD_SIZE, 2026);
    bytes out(kernel.size());

    bytes stream;
    if (!read_file(cache, stream) || !decode_liblzma(stream, out) || out != kernel) {
        printf("compressing the %zu-byte payload with xz %s (once)...\n", kernel.size(), PAYLOAD_ARGS);
        stream = xz_test::xz_compress(kernel, PAYLOAD_ARGS);
        write_file(cache, stream);
    }
    bytes payload = stream;   // the stream, then the decompressed-length word
    for (int i = 0; i < 4; ++i)
        payload.push_back(uint8_t(kernel.size() >> (8 * i)));

    const double ours = best_time([&](bytes &o) { return decode_ours(payload, o); }, out, kernel);
    const double theirs = best_time([&](bytes &o) { return decode_liblzma(stream, o); }, out, kernel);
    if (ours < 0 || theirs < 0) {
        printf("decoding failed (ours %s, liblzma %s)\n", ours < 0 ? "failed" : "ok",
               theirs < 0 ? "failed" : "ok");
        return 1;
    }
    const double mib = double(kernel.size()) / (1024 * 1024);
    printf("payload: %zu bytes, stream: %zu bytes (ARM branch converter + LZMA2, 32 MiB dictionary, CRC32)\n",
           kernel.size(), stream.size());
    printf("ours:    %8.1f MiB/s (%.1f ms, best of %d)\n", mib / ours, ours * 1e3, ROUNDS);
    printf("liblzma: %8.1f MiB/s (%.1f ms, best of %d, %s)\n", mib / theirs, theirs * 1e3, ROUNDS,
           lzma_version_string());
    printf("ratio ours/liblzma: %.3f\n", theirs / ours);
    return 0;
}
