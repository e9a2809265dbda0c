/*
 * Makes inputs for the decoder, compresses them with the installed xz command and decodes them
 * under watch. A generator's bytes go through xz_compress, and xz_decode then runs one init, run
 * and end into a guarded buffer. During that run the decoder calls the hooks at the end, which
 * record its requests in the single log behind heap(). The log lives on between decodes, so a test
 * calls heap_reset before it counts. layout_of and the fix functions let tests alter a stream and
 * make its checksums match again. The log and the CRC table have no locking, so one thread must
 * use them.
 */
#include "tests/xz/xz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace xz_test {
namespace {

uint32_t crc_table[256];

const uint32_t *filled_crc_table()
{
    // Entry 1 of a filled table is not zero, so it doubles as the "filled" mark. Entry 0 could
    // not, as it is 0 either way.
    if (crc_table[1] == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
            crc_table[i] = c;
        }
    }
    return crc_table;
}

// xorshift32: small, deterministic, good enough for test data.
struct rng {
    // Must not be 0, from which xorshift never gets away. The generators therefore start from seed
    // | 1, so seeds 20 and 21 give the same sequence.
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

void put_le32(bytes &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void set_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

}  // namespace

heap_log &heap()
{
    static heap_log log;
    return log;
}

void heap_reset()
{
    // Also clears fail_at. Call it with no decoder open: a block released afterwards would take
    // live below 0.
    heap() = heap_log{};
}

uint32_t crc32(const uint8_t *data, size_t size)
{
    const uint32_t *t = filled_crc_table();
    // Starts from all ones and inverts at the end, as the .xz CRC32 requires; empty data gives 0.
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i)
        c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

bytes random_bytes(size_t size, uint32_t seed)
{
    rng r{seed | 1};
    bytes out(size);
    for (auto &b : out)
        b = uint8_t(r.next() >> 24);
    return out;
}

bytes text_bytes(size_t size, uint32_t seed)
{
    static const char *const words[] = {
        "the", "kernel", "image", "is", "loaded", "at", "an", "address", "of", "its",
        "own", "choosing", "and", "decompressed", "into", "memory", "before", "entry",
        "with", "interrupts", "masked", "cache", "clean", "device", "tree", "boot",
        "loader", "firmware", "table", "page", "stack", "heap", "0x8000", "\n", ", ",
    };
    constexpr size_t nwords = sizeof words / sizeof words[0];
    rng r{seed | 1};
    bytes out;
    // Whole words overshoot the size, and the resize below cuts the last one.
    while (out.size() < size) {
        const char *w = words[r.next() % nwords];
        out.insert(out.end(), w, w + strlen(w));
        out.push_back(' ');
    }
    out.resize(size);
    return out;
}

bytes arm_code_bytes(size_t size, uint32_t seed)
{
    // A few instruction shapes repeated with varying registers, a BL (0xEB)
    // to nearby functions every few words, and literal pools.
    rng r{seed | 1};
    bytes out;
    // Call targets as word indexes. Having just 16 makes the same targets recur, and the + 1 keeps
    // the modulus above 0 for sizes under 4.
    uint32_t functions[16];
    for (auto &f : functions)
        f = r.next() % (uint32_t(size) / 4 + 1);
    while (out.size() < size) {
        uint32_t pick = r.next() % 10;
        uint32_t word;
        if (pick < 3) {
            uint32_t here = uint32_t(out.size() / 4);
            // A BL counts words from two instructions ahead of itself. From word 10 to word 4 the
            // offset is 4 - 10 - 2 = -8, stored in 24 bits as 0xFFFFF8.
            int32_t offset = int32_t(functions[r.next() % 16]) - int32_t(here) - 2;
            word = 0xEB000000u | (uint32_t(offset) & 0x00FFFFFF);
        } else if (pick < 6) {
            word = 0xE1A00000u | ((r.next() % 13) << 12) | (r.next() % 13);   // mov
        } else if (pick < 8) {
            word = 0xE5900000u | ((r.next() % 13) << 16) | ((r.next() % 13) << 12) | ((r.next() % 64) * 4);
        } else if (pick < 9) {
            word = 0xE3500000u | ((r.next() % 13) << 16) | (r.next() % 256);   // cmp
        } else {
            word = 0xC0008000u + (r.next() % 0x100000) * 4;   // literal
        }
        put_le32(out, word);
    }
    out.resize(size);
    return out;
}

bytes kernel_like_bytes(size_t size, uint32_t seed)
{
    rng r{seed | 1};
    bytes out;
    while (out.size() < size) {
        // 4 to 67 KiB in steps of 1 KiB. Code gets this length in half of the draws; the other
        // kinds get a fraction of it.
        size_t part = 4096 + (r.next() % 64) * 1024;
        bytes piece;
        switch (r.next() % 8) {
        case 0: case 1: case 2: case 3:
            piece = arm_code_bytes(part, r.next());
            break;
        case 4: case 5:
            piece = text_bytes(part / 2, r.next());
            break;
        case 6:
            piece.assign(part / 2, 0);
            break;
        default:
            piece = random_bytes(part / 8, r.next());
            break;
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(size);
    return out;
}

bytes xz_compress(const bytes &data, const std::string &args)
{
    char in_name[] = "/tmp/kelvo_xz_in_XXXXXX";
    int fd = mkstemp(in_name);
    // A short write counts as failure, or xz would compress a truncated input.
    if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size()))
        abort();
    close(fd);
    // The caller's options come after -T1, so a -T2 among them wins.
    std::string cmd = "xz --format=xz -T1 " + args + " -c " + in_name;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        abort();
    bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.insert(out.end(), buf, buf + n);
    // The status is judged only after the unlink, so the input file goes away even when xz fails.
    int status = pclose(p);
    unlink(in_name);
    if (status != 0) {
        fprintf(stderr, "xz failed: %s\n", cmd.c_str());
        abort();
    }
    return out;
}

decode_result xz_decode(const bytes &in, size_t out_size, size_t told_size)
{
    bytes buffer(GUARD + out_size + GUARD, GUARD_BYTE);
    xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
    if (!s)
        abort();
    // An empty input still gets a valid pointer, as the boot head would pass.
    uint8_t none = 0;
    // The decoder's window starts behind the front guard. told_size may exceed the room there, in
    // which case only the stream's own length keeps the writes inside.
    xz_buf b{in.empty() ? &none : in.data(), 0, in.size(), buffer.data() + GUARD, 0, told_size};
    xz_ret ret = xz_dec_run(s, &b);
    xz_dec_end(s);

    decode_result r{ret, b.in_pos, b.out_pos, {}, true};
    for (size_t i = 0; i < GUARD; ++i)
        if (buffer[i] != GUARD_BYTE || buffer[GUARD + out_size + i] != GUARD_BYTE)
            r.guards_intact = false;
    // Copies the whole window whatever out_pos says; bytes the decoder did not write still hold
    // the guard value.
    r.out.assign(buffer.begin() + GUARD, buffer.begin() + GUARD + out_size);
    return r;
}

stream_layout layout_of(const bytes &stream)
{
    stream_layout l;
    l.block_header = 12;
    // The size byte counts units of four, less one: 2 means a header of 12 bytes, so the data
    // starts at 24.
    l.block_data = l.block_header + (size_t(stream[l.block_header]) + 1) * 4;
    l.footer = stream.size() - 12;
    // Found backwards from the footer, whose size field uses the same units: 1 means the index
    // starts 8 bytes before it.
    l.index = l.footer - (size_t(get_le32(&stream[l.footer + 4])) + 1) * 4;
    return l;
}

void fix_stream_header_crc(bytes &stream)
{
    set_le32(&stream[8], crc32(&stream[6], 2));
}

void fix_block_header_crc(bytes &stream, size_t offset)
{
    // The size byte must be right already, as it decides where the CRC32 goes. For 2, bytes 0 to 7
    // are summed and the result lands in 8 to 11.
    size_t size = (size_t(stream[offset]) + 1) * 4;
    set_le32(&stream[offset + size - 4], crc32(&stream[offset], size - 4));
}

}  // namespace xz_test

// The decoder's hooks, as its user supplies them.
extern "C" {

void *xz_hook_alloc(int32_t size)
{
    auto &h = xz_test::heap();
    // Logged before the refusal, so fail_at counts this request, while live counts only blocks
    // handed out.
    h.sizes.push_back(size);
    if (h.fail_at != 0 && int(h.sizes.size()) == h.fail_at)
        return nullptr;
    ++h.live;
    // Blocks come uninitialised, as from the boot head's heap.
    void *p = malloc(size_t(size));
    // A fixed pattern instead of zeros, so that code relying on cleared memory goes wrong in the
    // tests.
    memset(p, 0xCD, size_t(size));
    return p;
}

void xz_hook_release(void *block)
{
    --xz_test::heap().live;
    free(block);
}

const uint32_t *xz_hook_crc32_table()
{
    return xz_test::filled_crc_table();
}

}  // extern "C"
