// The .xz container: stream header, blocks, index and stream footer, all
// decoded in one call from an input that holds the whole stream.
#include "lib/xz/xz.h"

#include <stddef.h>
#include <stdint.h>

#include "lib/xz/xz_crc32.h"
#include "lib/xz/xz_lzma2.h"
#include "lib/xz/xz_vli.h"

namespace xz {
namespace {

constexpr uint32_t STREAM_HEADER_SIZE = 12;
constexpr uint32_t STREAM_FOOTER_SIZE = 12;
constexpr uint32_t HEADER_MAGIC_SIZE = 6;
constexpr uint32_t HEADER_MAGIC_LOW = 0x587A37FD;   // FD '7' 'z' 'X'
constexpr uint32_t HEADER_MAGIC_HIGH = 0x005A;      // 'Z' 00
constexpr uint32_t FOOTER_MAGIC = 0x5A59;           // 'Y' 'Z'

enum check_type : uint32_t { CHECK_NONE = 0, CHECK_CRC32 = 1 };

constexpr uint32_t FILTER_ARM = 0x07;
constexpr uint32_t FILTER_LZMA2 = 0x21;
constexpr uint32_t LZMA2_DICT_BYTE_MAX = 40;

constexpr uint32_t BLOCK_FLAG_FILTERS = 0x03;      // filter count - 1
constexpr uint32_t BLOCK_FLAG_RESERVED = 0x3C;
constexpr uint32_t BLOCK_FLAG_COMPRESSED = 0x40;
constexpr uint32_t BLOCK_FLAG_UNCOMPRESSED = 0x80;

// Count and fingerprint of (unpadded size, uncompressed size) pairs, kept
// once from the blocks and once from the index records, which must agree.
struct record_hash {
    uint32_t count;
    uint32_t crc;
    uint32_t unpadded_sum;
    uint32_t uncompressed_sum;
};

constexpr bool operator==(const record_hash &a, const record_hash &b)
{
    return a.count == b.count && a.crc == b.crc && a.unpadded_sum == b.unpadded_sum
        && a.uncompressed_sum == b.uncompressed_sum;
}

struct stream_reader {
    const uint8_t *pos;
    const uint8_t *end;
    size_t avail() const { return size_t(end - pos); }
};

struct stream_output {
    uint8_t *pos;
    size_t room;
};

// What one block header selects.
struct block_header {
    uint32_t size;
    bool has_compressed;
    bool has_uncompressed;
    uint32_t compressed;
    uint32_t uncompressed;
    bool arm;
};

inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t le16(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// Whether the first size bytes at p (size <= 6) match the header magic. The
// magic is held in immediates: the code reaches no data table.
inline bool header_magic_matches(const uint8_t *p, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        uint32_t expected = i < 4 ? HEADER_MAGIC_LOW >> (8 * i) : HEADER_MAGIC_HIGH >> (8 * (i - 4));
        if (p[i] != (expected & 0xFF))
            return false;
    }
    return true;
}

}  // namespace
}  // namespace xz

// The decoder object: the stream block. The LZMA2 state is the second block.
struct xz_dec {
    xz::lzma2_dec *lzma2;
    const uint32_t *crc_table;
    uint32_t stream_flags;
    uint32_t check;
    xz::record_hash blocks;
};

namespace xz {
namespace {

constexpr size_t block_size(size_t size)
{
    return (size + 7) & ~size_t(7);
}

constexpr size_t STREAM_BLOCK_SIZE = block_size(sizeof(xz_dec));
constexpr size_t LZMA2_BLOCK_SIZE = block_size(sizeof(lzma2_dec));
static_assert(STREAM_BLOCK_SIZE + LZMA2_BLOCK_SIZE <= 30 * 1024, "decoder state over budget");
// The boot head sizes its heap tests by these two figures, those of the
// 32-bit target; a 64-bit host has wider pointers in the stream block.
static_assert(sizeof(void *) != 4 || (STREAM_BLOCK_SIZE == 32 && LZMA2_BLOCK_SIZE == 28312),
              "decoder block sizes changed");

void hash_record(const uint32_t *table, record_hash &h, uint32_t unpadded, uint32_t uncompressed)
{
    uint8_t bytes[8];
    for (uint32_t i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(unpadded >> (8 * i));
        bytes[4 + i] = uint8_t(uncompressed >> (8 * i));
    }
    h.count += 1;
    h.crc = crc32_update(table, h.crc, bytes, sizeof bytes);
    h.unpadded_sum += unpadded;
    h.uncompressed_sum += uncompressed;
}

xz_ret decode_stream_header(xz_dec *s, stream_reader &r)
{
    size_t magic = r.avail() < HEADER_MAGIC_SIZE ? r.avail() : HEADER_MAGIC_SIZE;
    if (!header_magic_matches(r.pos, magic))
        return XZ_FORMAT_ERROR;
    if (r.avail() < STREAM_HEADER_SIZE)
        return XZ_DATA_ERROR;
    const uint8_t *flags = r.pos + HEADER_MAGIC_SIZE;
    if (crc32_update(s->crc_table, 0, flags, 2) != le32(flags + 2))
        return XZ_DATA_ERROR;
    // Reserved bits set, or a check other than none and CRC32.
    if (flags[0] != 0 || (flags[1] != CHECK_NONE && flags[1] != CHECK_CRC32))
        return XZ_OPTIONS_ERROR;
    s->stream_flags = (uint32_t(flags[0]) << 8) | flags[1];
    s->check = flags[1];
    r.pos += STREAM_HEADER_SIZE;
    return XZ_OK;
}

// Filter flags: ID, size of properties, properties. Only the chains
// [LZMA2] and [ARM, LZMA2] are decoded.
xz_ret decode_filter(stream_reader &h, uint32_t index, uint32_t count, block_header &block)
{
    uint32_t id, props_size;
    vli_result id_ok = vli_decode(&h.pos, h.end, &id);
    if (id_ok == vli_result::invalid || vli_decode(&h.pos, h.end, &props_size) != vli_result::ok
        || props_size > h.avail())
        return XZ_DATA_ERROR;
    const uint8_t *props = h.pos;
    h.pos += props_size;
    if (id_ok != vli_result::ok)
        return XZ_OPTIONS_ERROR;

    bool last = index + 1 == count;
    if (last) {
        if (id != FILTER_LZMA2 || props_size != 1 || props[0] > LZMA2_DICT_BYTE_MAX)
            return XZ_OPTIONS_ERROR;
        return XZ_OK;
    }
    // The branch converter's only property is a start offset, which must be 0.
    if (id != FILTER_ARM || index != 0 || (props_size != 0 && (props_size != 4 || le32(props) != 0)))
        return XZ_OPTIONS_ERROR;
    block.arm = true;
    return XZ_OK;
}

xz_ret decode_block_header(xz_dec *s, stream_reader &r, block_header &block)
{
    block.size = (uint32_t(r.pos[0]) + 1) * 4;
    if (r.avail() < block.size)
        return XZ_DATA_ERROR;
    const uint8_t *crc = r.pos + block.size - 4;
    if (crc32_update(s->crc_table, 0, r.pos, block.size - 4) != le32(crc))
        return XZ_DATA_ERROR;

    stream_reader h{r.pos + 2, crc};
    uint32_t flags = r.pos[1];
    r.pos += block.size;
    if (flags & BLOCK_FLAG_RESERVED)
        return XZ_OPTIONS_ERROR;
    block.has_compressed = flags & BLOCK_FLAG_COMPRESSED;
    block.has_uncompressed = flags & BLOCK_FLAG_UNCOMPRESSED;
    block.arm = false;
    // Sizes too large for 32 bits cannot be met by a 32-bit buffer.
    if (block.has_compressed && vli_decode(&h.pos, h.end, &block.compressed) != vli_result::ok)
        return XZ_DATA_ERROR;
    if (block.has_uncompressed && vli_decode(&h.pos, h.end, &block.uncompressed) != vli_result::ok)
        return XZ_DATA_ERROR;
    if (block.has_compressed && block.compressed == 0)
        return XZ_DATA_ERROR;

    uint32_t count = (flags & BLOCK_FLAG_FILTERS) + 1;
    if (count > 2)
        return XZ_OPTIONS_ERROR;
    for (uint32_t i = 0; i < count; ++i) {
        xz_ret ret = decode_filter(h, i, count, block);
        if (ret != XZ_OK)
            return ret;
    }
    for (; h.pos != h.end; ++h.pos)
        if (*h.pos != 0)
            return XZ_OPTIONS_ERROR;
    return XZ_OK;
}

xz_ret decode_block(xz_dec *s, stream_reader &r, stream_output &out)
{
    block_header block;
    xz_ret ret = decode_block_header(s, r, block);
    if (ret != XZ_OK)
        return ret;

    lzma2_io io;
    io.in = r.pos;
    io.in_end = r.end;
    if (block.has_compressed && block.compressed < r.avail())
        io.in_end = r.pos + block.compressed;
    io.out = out.pos;
    io.out_room = out.room;
    io.room_error = XZ_BUF_ERROR;
    if (block.has_uncompressed && block.uncompressed <= out.room) {
        io.out_room = block.uncompressed;
        io.room_error = XZ_DATA_ERROR;
    }
    ret = lzma2_decode(s->lzma2, io);
    if (ret != XZ_STREAM_END)
        return ret;

    uint32_t compressed = uint32_t(io.in - r.pos);
    uint32_t uncompressed = uint32_t(io.out - out.pos);
    if ((block.has_compressed && compressed != block.compressed)
        || (block.has_uncompressed && uncompressed != block.uncompressed))
        return XZ_DATA_ERROR;
    r.pos = io.in;

    // Block padding: zero bytes up to a multiple of four.
    for (uint32_t i = compressed; i & 3; ++i) {
        if (r.pos == r.end || *r.pos != 0)
            return XZ_DATA_ERROR;
        ++r.pos;
    }

    // The converter runs only now that the whole block is decoded: LZMA2
    // matches read the unconverted bytes, since the output is the dictionary.
    // It shares its pass with the check; a stream without checks pays for
    // an unused CRC (the image's payload always has one).
    uint32_t crc = 0;
    if (block.arm || s->check == CHECK_CRC32)
        crc = crc32_block(s->crc_table, out.pos, uncompressed, block.arm);
    uint32_t check_size = 0;
    if (s->check == CHECK_CRC32) {
        check_size = 4;
        if (r.avail() < check_size || crc != le32(r.pos))
            return XZ_DATA_ERROR;
        r.pos += check_size;
    }
    out.pos = io.out;
    out.room -= uncompressed;
    hash_record(s->crc_table, s->blocks, block.size + compressed + check_size, uncompressed);
    return XZ_OK;
}

xz_ret decode_index(xz_dec *s, stream_reader &r, uint32_t *index_size)
{
    const uint8_t *start = r.pos;
    ++r.pos;   // the index indicator, 0
    uint32_t count;
    if (vli_decode(&r.pos, r.end, &count) != vli_result::ok || count != s->blocks.count)
        return XZ_DATA_ERROR;
    record_hash records{};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t unpadded, uncompressed;
        if (vli_decode(&r.pos, r.end, &unpadded) != vli_result::ok
            || vli_decode(&r.pos, r.end, &uncompressed) != vli_result::ok)
            return XZ_DATA_ERROR;
        hash_record(s->crc_table, records, unpadded, uncompressed);
    }
    while ((r.pos - start) & 3) {
        if (r.pos == r.end || *r.pos != 0)
            return XZ_DATA_ERROR;
        ++r.pos;
    }
    if (r.avail() < 4)
        return XZ_DATA_ERROR;
    uint32_t size = uint32_t(r.pos - start);
    if (crc32_update(s->crc_table, 0, start, size) != le32(r.pos) || !(records == s->blocks))
        return XZ_DATA_ERROR;
    r.pos += 4;
    *index_size = size + 4;
    return XZ_OK;
}

xz_ret decode_stream_footer(xz_dec *s, stream_reader &r, uint32_t index_size)
{
    if (r.avail() < STREAM_FOOTER_SIZE)
        return XZ_DATA_ERROR;
    const uint8_t *f = r.pos;
    // CRC32 of backward size and flags; backward size = index size / 4 - 1.
    if (crc32_update(s->crc_table, 0, f + 4, 6) != le32(f)
        || le32(f + 4) != index_size / 4 - 1
        || ((uint32_t(f[8]) << 8) | f[9]) != s->stream_flags
        || le16(f + 10) != FOOTER_MAGIC)
        return XZ_DATA_ERROR;
    r.pos += STREAM_FOOTER_SIZE;
    return XZ_STREAM_END;
}

xz_ret decode_stream(xz_dec *s, stream_reader &r, stream_output &out)
{
    s->blocks = record_hash{};
    xz_ret ret = decode_stream_header(s, r);
    while (ret == XZ_OK) {
        if (r.pos == r.end)
            return XZ_DATA_ERROR;
        if (*r.pos == 0)
            break;
        ret = decode_block(s, r, out);
    }
    if (ret != XZ_OK)
        return ret;
    uint32_t index_size;
    ret = decode_index(s, r, &index_size);
    if (ret != XZ_OK)
        return ret;
    return decode_stream_footer(s, r, index_size);
}

}  // namespace
}  // namespace xz

extern "C" {

xz_dec *xz_dec_init(xz_mode mode, uint32_t /*dict_max*/)
{
    if (mode != XZ_SINGLE)
        return nullptr;
    auto *s = static_cast<xz_dec *>(xz_hook_alloc(int32_t(xz::STREAM_BLOCK_SIZE)));
    if (!s)
        return nullptr;
    s->lzma2 = static_cast<xz::lzma2_dec *>(xz_hook_alloc(int32_t(xz::LZMA2_BLOCK_SIZE)));
    if (!s->lzma2) {
        xz_hook_release(s);
        return nullptr;
    }
    return s;
}

xz_ret xz_dec_run(xz_dec *s, xz_buf *b)
{
    if (b->in_pos > b->in_size || b->out_pos > b->out_size)
        return XZ_BUF_ERROR;
    s->crc_table = xz_hook_crc32_table();
    xz::stream_reader r{b->in + b->in_pos, b->in + b->in_size};
    xz::stream_output out{b->out + b->out_pos, b->out_size - b->out_pos};
    uint8_t *out_start = out.pos;
    xz_ret ret = xz::decode_stream(s, r, out);
    b->in_pos = size_t(r.pos - b->in);
    b->out_pos += size_t(out.pos - out_start);
    return ret;
}

void xz_dec_end(xz_dec *s)
{
    if (!s)
        return;
    xz_hook_release(s->lzma2);
    xz_hook_release(s);
}

}  // extern "C"
