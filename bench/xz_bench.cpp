// Decodes three payloads, compressed as the image carries its kernel, with
// our single-call decoder and with liblzma's single-call buffer decoder, and
// prints for each the median throughput of both, their spread and the ratio.
//
//   xz_bench [cache folder]
//
// The rounds interleave: every round decodes every payload with both
// decoders, the two in alternating order, so drift on a shared machine
// reaches both alike; the ratio is taken per round. Compressing the payloads
// takes a while; each stream is kept in the cache folder (default: the
// working directory) and made again when it no longer decodes to its payload.
#include <lzma.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/xz/xz_support.h"

using xz_test::bytes;

namespace {

constexpr int ROUNDS = 21;
constexpr const char *PAYLOAD_ARGS = "--check=crc32 --arm --lzma2=preset=9e,dict=32MiB";

struct payload_kind {
    const char *name;
    size_t size;
    std::function<bytes(size_t)> make;
};

const payload_kind kinds[] = {
    {"kernel-like", 25 * 1024 * 1024 + 123, [](size_t n) { return xz_test::kernel_like_bytes(n, 2026); }},
    {"text", 12 * 1024 * 1024, [](size_t n) { return xz_test::text_bytes(n, 2027); }},
    {"incompressible", 12 * 1024 * 1024, [](size_t n) { return xz_test::random_bytes(n, 2028); }},
};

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

struct subject {
    const payload_kind *kind;
    bytes original;
    bytes stream;    // for liblzma
    bytes payload;   // the stream, then the decompressed-length word
    std::vector<double> ours, theirs, ratio;   // seconds, seconds, theirs / ours
};

// One timed decode into out, checked against the original afterwards; a
// negative time when it failed.
double timed(const std::function<bool(bytes &)> &decode, bytes &out, const bytes &expected)
{
    memset(out.data(), 0, out.size());
    const double t0 = now();
    const bool ok = decode(out);
    const double t = now() - t0;
    return ok && out == expected ? t : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void prepare(subject &s, const std::string &cache_dir)
{
    s.original = s.kind->make(s.kind->size);
    const std::string cache = cache_dir + "/xz_bench_" + s.kind->name + ".xz";
    bytes out(s.original.size());
    if (!read_file(cache, s.stream) || !decode_liblzma(s.stream, out) || out != s.original) {
        printf("compressing the %zu-byte %s payload with xz %s (once)...\n", s.original.size(), s.kind->name,
               PAYLOAD_ARGS);
        fflush(stdout);
        s.stream = xz_test::xz_compress(s.original, PAYLOAD_ARGS);
        write_file(cache, s.stream);
    }
    s.payload = s.stream;
    for (int i = 0; i < 4; ++i)
        s.payload.push_back(uint8_t(s.original.size() >> (8 * i)));
}

void print_row(const subject &s)
{
    const double mib = double(s.original.size()) / (1024 * 1024);
    auto rate = [mib](const std::vector<double> &t, const char *who) {
        const auto [fast, slow] = std::minmax_element(t.begin(), t.end());
        printf("  %-8s %7.1f MiB/s median, %.1f to %.1f\n", who, mib / median(t), mib / *slow, mib / *fast);
    };
    printf("%s: %zu bytes, stream %zu bytes\n", s.kind->name, s.original.size(), s.stream.size());
    rate(s.ours, "ours");
    rate(s.theirs, "liblzma");
    const auto [low, high] = std::minmax_element(s.ratio.begin(), s.ratio.end());
    printf("  ratio ours/liblzma %.3f median, %.3f to %.3f\n", median(s.ratio), *low, *high);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string cache_dir = argc > 1 ? argv[1] : ".";
    std::vector<subject> subjects(std::size(kinds));
    for (size_t i = 0; i < subjects.size(); ++i) {
        subjects[i].kind = &kinds[i];
        prepare(subjects[i], cache_dir);
    }

    for (int round = 0; round < ROUNDS; ++round) {
        for (subject &s : subjects) {
            bytes out(s.original.size());
            const auto ours = [&](bytes &o) { return decode_ours(s.payload, o); };
            const auto theirs = [&](bytes &o) { return decode_liblzma(s.stream, o); };
            double t_ours, t_theirs;
            if (round % 2 == 0) {
                t_ours = timed(ours, out, s.original);
                t_theirs = timed(theirs, out, s.original);
            } else {
                t_theirs = timed(theirs, out, s.original);
                t_ours = timed(ours, out, s.original);
            }
            if (t_ours < 0 || t_theirs < 0) {
                printf("%s: decoding failed (ours %s, liblzma %s)\n", s.kind->name, t_ours < 0 ? "failed" : "ok",
                       t_theirs < 0 ? "failed" : "ok");
                return 1;
            }
            s.ours.push_back(t_ours);
            s.theirs.push_back(t_theirs);
            s.ratio.push_back(t_theirs / t_ours);
        }
    }

    printf("%d interleaved rounds; streams: ARM branch converter + LZMA2, 32 MiB dictionary, CRC32; "
           "liblzma %s\n", ROUNDS, lzma_version_string());
    for (const subject &s : subjects)
        print_row(s);
    return 0;
}
