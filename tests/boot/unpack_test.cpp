// Scratch heap, result-to-message mapping and CRC table of the decompression
// driver, against a scripted stand-in for the XZ decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "lib/xz/xz.h"

// The boot head's zero-initialised area and payload, owned here.
extern "C" {
// These globals are shared by the code under test and every test here, so each test first calls
// reset_state to start from a known heap. The output base and machine id are not reset; only
// boot_unpack_kernel's results are checked through them.
uint32_t boot_heap_end, boot_heap_start, boot_output_base, boot_machine_id;
uint32_t boot_crc32_table[256];
int32_t boot_alloc_count;
uint32_t boot_alloc_next;
}
asm(".pushsection .rodata\n"
    ".globl boot_payload_start, boot_payload_end\n"
    "boot_payload_start: .ascii \"XZSTREAM\"\n"
    ".byte 0x10, 0, 0, 0\n"
    "boot_payload_end:\n"
    ".popsection\n");

namespace {

// A halt that the test can observe: it records the message and unwinds.
struct Halted : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Halts and progress text are kept apart from the messages passed to the error callback, so a test
// can tell which route a message took.
std::vector<std::string> halt_messages;
std::vector<std::string> progress;

// The stand-in decoder: takes its blocks from the hooks like the real one,
// reports a scripted result and checks what it was handed.
struct ScriptedDecoder {
    // All three are multiples of 8, so alignment adds no gaps and the blocks end at 1208 + 56 +
    // 28456 = 29720 bytes from the heap start.
    std::vector<int32_t> block_sizes{1208, 56, 28456};
    xz_ret result = XZ_STREAM_END;
    bool fills_output = true;   // else the stream ends with nothing written
    bool ran = false;
    bool crc_table_ready_at_init = false;
    xz_buf seen{};
    // The blocks still held, in the order they were taken; xz_dec_end has to give back exactly
    // these for the live count to reach 0.
    std::vector<void *> blocks;
} decoder;

std::vector<std::string> messages;
void record_message(const char *message) { messages.emplace_back(message); }

constexpr uint32_t HEAP_SIZE = 0x10000;
alignas(8) uint8_t heap[HEAP_SIZE + 8];
uint32_t H() { return uint32_t(reinterpret_cast<uintptr_t>(heap)); }

// An end of 0 means that the heap has no upper limit other than the top of the address space.
void reset_state(uint32_t heap_end = H() + HEAP_SIZE)
{
    boot_heap_start = H();
    boot_heap_end = heap_end;
    // Zero marks an unused heap: the first request then starts at boot_heap_start.
    boot_alloc_next = 0;
    boot_alloc_count = 0;
    // Clearing the table makes crc_table_ready_at_init meaningful; otherwise a table filled by an
    // earlier test would pass the check.
    memset(boot_crc32_table, 0, sizeof boot_crc32_table);
    decoder = ScriptedDecoder{};
    messages.clear();
    halt_messages.clear();
    progress.clear();
}

uint32_t addr(void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

extern "C" {
xz_dec *xz_dec_init(xz_mode mode, uint32_t)
{
    EXPECT_EQ(mode, XZ_SINGLE);
    // Looking at entry 1 during creation proves that the driver filled the table before it called
    // the decoder, not merely at some point before returning.
    decoder.crc_table_ready_at_init = xz_hook_crc32_table()[1] == 0x77073096;
    for (int32_t size : decoder.block_sizes) {
        void *b = xz_hook_alloc(size);
        if (b == nullptr) {
            // A failed creation returns no handle, so the caller cannot end it. Blocks already
            // taken must go back here, or the live count would stay above 0 and the heap would
            // never rewind.
            for (void *held : decoder.blocks)
                xz_hook_release(held);
            decoder.blocks.clear();
            return nullptr;
        }
        decoder.blocks.push_back(b);
    }
    // The handle only has to be non-null; the run and end functions ignore it and use the global
    // decoder.
    return reinterpret_cast<xz_dec *>(&decoder);
}
xz_ret xz_dec_run(xz_dec *, xz_buf *b)
{
    // The copy is taken before out_pos moves, so tests see the buffer as the driver set it up.
    decoder.seen = *b;
    decoder.ran = true;
    // Only the position moves and no output byte is written. This lets tests pass output addresses
    // with no memory behind them.
    if (decoder.fills_output)
        b->out_pos = b->out_size;
    return decoder.result;
}
void xz_dec_end(xz_dec *)
{
    for (void *held : decoder.blocks)
        xz_hook_release(held);
    // Emptying the list keeps a second end call from releasing the same blocks again.
    decoder.blocks.clear();
}
void boot_puts(const char *text) { progress.emplace_back(text); }
void boot_halt_with_message(const char *message)
{
    halt_messages.emplace_back(message);
    // The boot code relies on a halt not coming back. Throwing keeps that promise while returning
    // control to the test, which must expect Halted.
    throw Halted(message);
}
}

// ---- scratch heap ----

struct AllocCase {
    const char *what;
    uint32_t next_offset;  // boot_alloc_next - H, or 0 for an unused heap
    int32_t size;
    bool succeeds;
    uint32_t block_offset;      // when it succeeds
    // Checked for failures too, because a refused request can still move the next address.
    uint32_t next_after;        // boot_alloc_next - H afterwards
};

class ScratchAlloc : public ::testing::TestWithParam<AllocCase> {};

TEST_P(ScratchAlloc, OneRequest)
{
    const AllocCase &c = GetParam();
    reset_state();
    // An offset of 0 leaves boot_alloc_next at 0, so those cases also cover the first use of the
    // heap.
    if (c.next_offset != 0)
        boot_alloc_next = H() + c.next_offset;
    void *block = boot_scratch_alloc(c.size);
    if (c.succeeds) {
        EXPECT_EQ(addr(block), H() + c.block_offset) << c.what;
        EXPECT_EQ(addr(block) % 8, 0u);
        EXPECT_EQ(boot_alloc_count, 1) << c.what;
    } else {
        EXPECT_EQ(block, nullptr) << c.what;
        EXPECT_EQ(boot_alloc_count, 0) << c.what;
    }
    EXPECT_EQ(boot_alloc_next - H(), c.next_after) << c.what;
}

// A block must end strictly below the heap end: 0xffff bytes from offset 0 fit, 0x10000 do not. In
// the alignment case, next 1 is raised to 8 and the 8 bytes then end at 16. The stored next is not
// rounded itself, which is why it can be 0xffff.
INSTANTIATE_TEST_SUITE_P(
    Heap, ScratchAlloc,
    ::testing::Values(AllocCase{"one byte short of the whole heap fits", 0, 0xffff, true, 0, 0xffff},
                      AllocCase{"a block ending at the heap end fails", 0, 0x10000, false, 0, 0x10000},
                      AllocCase{"size 0 is a live block", 0, 0, true, 0, 0},
                      AllocCase{"start aligned up before the size is added", 1, 8, true, 8, 16},
                      AllocCase{"from an aligned next", 0x20, 0x10, true, 0x20, 0x30}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(ScratchHeap, NegativeSizeChangesNothing)
{
    reset_state();
    boot_alloc_next = H() + 24;
    boot_alloc_count = 2;
    // Unlike a request that is too large, a negative size is refused before the next address
    // moves.
    EXPECT_EQ(boot_scratch_alloc(-1), nullptr);
    EXPECT_EQ(boot_scratch_alloc(INT32_MIN), nullptr);
    EXPECT_EQ(boot_alloc_next, H() + 24);
    EXPECT_EQ(boot_alloc_count, 2);
}

TEST(ScratchHeap, FailedRequestFillsTheHeapUntilAllIsReleased)
{
    reset_state();
    void *first = boot_scratch_alloc(8);
    EXPECT_EQ(addr(first), H());
    // The refused request moves next to offset 8 + 0x10000, past the end. That is why the small
    // request after it fails as well, although 8 bytes would have fitted behind the first block.
    EXPECT_EQ(boot_scratch_alloc(0x10000), nullptr);
    EXPECT_EQ(boot_scratch_alloc(8), nullptr);  // next already lies beyond the end
    EXPECT_EQ(boot_alloc_count, 1);
    // Refused requests were not counted, so this single release brings the count to 0 and rewinds
    // the heap.
    boot_scratch_release(first);
    EXPECT_EQ(boot_alloc_count, 0);
    EXPECT_EQ(boot_alloc_next, H());
    EXPECT_EQ(addr(boot_scratch_alloc(8)), H());
}

TEST(ScratchHeap, MemoryComesBackOnlyWithTheLastBlock)
{
    reset_state();
    void *a = boot_scratch_alloc(16);
    void *b = boot_scratch_alloc(16);
    boot_scratch_release(a);
    // Releasing the first block lowers the count from 2 to 1 and frees no space; next stays behind
    // both blocks.
    EXPECT_EQ(boot_alloc_next, H() + 32);
    boot_scratch_release(b);
    EXPECT_EQ(boot_alloc_next, H());
}

TEST(ScratchHeap, ReleaseWithNothingLive)
{
    reset_state();
    boot_alloc_next = H() + 40;
    boot_scratch_release(nullptr);
    // The heap rewinds only when the count lands on exactly 0. Here it goes from 0 to -1, so next
    // keeps its place.
    EXPECT_EQ(boot_alloc_count, -1);
    EXPECT_EQ(boot_alloc_next, H() + 40);
}

TEST(ScratchHeap, NoUpperLimitWhenTheEndIsZero)
{
    reset_state(0);
    // Addresses only: nothing is written to the blocks.
    EXPECT_EQ(addr(boot_scratch_alloc(0x10000000)), H());
    EXPECT_EQ(addr(boot_scratch_alloc(8)), H() + 0x10000000);
}

TEST(ScratchHeap, RequestPastTheTopOfTheAddressSpaceFails)
{
    reset_state(0);
    // Even with no heap limit, 0xfffff000 + 0x1000 is 2^32, which no longer fits in 32 bits and
    // must be refused rather than wrap to 0.
    boot_heap_start = 0xfffff000;
    EXPECT_EQ(boot_scratch_alloc(0x1000), nullptr);  // would end exactly at 2^32
    EXPECT_EQ(boot_scratch_alloc(8), nullptr);       // and nothing wraps to low memory
    // Rounding 0xfffffffd up to a multiple of 8 gives 2^32, so even a request of size 0 fails.
    boot_alloc_next = 0xfffffffd;
    EXPECT_EQ(boot_scratch_alloc(0), nullptr);       // aligning up wraps
    EXPECT_EQ(boot_alloc_count, 0);
    EXPECT_EQ(boot_scratch_alloc(0x10), nullptr);    // still exhausted
}

// ---- decompression ----

TEST(Crc32Table, MatchesTheKnownCheckValue)
{
    boot_fill_crc32_table();
    // This is the usual reflected CRC-32: start with all ones, index by the low byte, and invert
    // at the end. The digits 1 to 9 have the published check value 0xcbf43926.
    uint32_t crc = 0xffffffff;
    for (const char *p = "123456789"; *p; ++p)
        crc = boot_crc32_table[(crc ^ uint8_t(*p)) & 0xff] ^ (crc >> 8);
    EXPECT_EQ(crc ^ 0xffffffff, 0xcbf43926u);
    EXPECT_EQ(boot_crc32_table[0], 0u);
    // Entry 128 is the polynomial itself: seven shifts bring 0x80 down to 1, and the eighth shifts
    // that bit out and XORs the polynomial into 0.
    EXPECT_EQ(boot_crc32_table[128], 0xedb88320u);
}

struct ResultCase {
    xz_ret result;
    const char *message;  // nullptr: success
};

class XzResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(XzResult, MapsToOneMessage)
{
    const ResultCase &c = GetParam();
    reset_state();
    // The result must be set after reset_state, which replaces the whole decoder with its
    // defaults.
    decoder.result = c.result;
    static const uint8_t input[] = {0xfd, '7', 'z', 'X', 'Z', 0};
    uint8_t output[4];
    int32_t r = boot_xz_decompress(input, sizeof input, output, sizeof output, record_message);
    if (c.message == nullptr) {
        EXPECT_EQ(r, 0);
        // The callback is for errors alone, so success must leave it uncalled.
        EXPECT_TRUE(messages.empty());
    } else {
        EXPECT_EQ(r, -1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
    }
    EXPECT_TRUE(decoder.crc_table_ready_at_init);
    EXPECT_EQ(decoder.seen.in, input);
    EXPECT_EQ(decoder.seen.in_pos, 0u);
    EXPECT_EQ(decoder.seen.in_size, sizeof input);
    EXPECT_EQ(decoder.seen.out, output);
    EXPECT_EQ(decoder.seen.out_pos, 0u);
    EXPECT_EQ(decoder.seen.out_size, sizeof output);  // bounded by the length given
    EXPECT_EQ(boot_alloc_count, 0);  // every block went back
    EXPECT_EQ(boot_alloc_next, H());
}

TEST(XzDecompress, StreamEndingShortOfTheLengthIsCorrupt)
{
    reset_state();
    // The decoder still reports XZ_STREAM_END, but out_pos stays at 0 of 4. The end of the stream
    // counts as success only when the output is full.
    decoder.fills_output = false;
    static const uint8_t input[] = {0xfd, '7', 'z', 'X', 'Z', 0};
    uint8_t output[4];
    EXPECT_EQ(boot_xz_decompress(input, sizeof input, output, sizeof output, record_message), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ-compressed data is corrupt");
    EXPECT_EQ(boot_alloc_count, 0);
}

const char CORRUPT[] = "XZ-compressed data is corrupt";
const char BUG[] = "Bug in the XZ decompressor";
// Memory, format and options errors have their own text, and data and buffer errors share one. Any
// other result listed here, including the raw values 9 and 15, gives the bug message, so XZ_OK is
// not a success for this single-call use.
INSTANTIATE_TEST_SUITE_P(
    Results, XzResult,
    ::testing::Values(ResultCase{XZ_STREAM_END, nullptr},
                      ResultCase{XZ_MEM_ERROR, "XZ decompressor ran out of memory"},
                      ResultCase{XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
                      ResultCase{XZ_OPTIONS_ERROR,
                                 "Input was encoded with settings that are not supported by this XZ decoder"},
                      ResultCase{XZ_DATA_ERROR, CORRUPT}, ResultCase{XZ_BUF_ERROR, CORRUPT},
                      ResultCase{XZ_OK, BUG}, ResultCase{XZ_UNSUPPORTED_CHECK, BUG},
                      ResultCase{XZ_MEMLIMIT_ERROR, BUG}, ResultCase{xz_ret(9), BUG},
                      ResultCase{xz_ret(15), BUG}),
    [](const auto &info) { return "result" + std::to_string(info.index); });

TEST(XzDecompress, DecoderThatCannotBeCreatedReportsOutOfMemoryAndLeavesTheHeapEmpty)
{
    // The third block would end exactly at the heap end.
    reset_state(H() + 1208 + 56 + 28456);
    uint8_t out[4];
    EXPECT_EQ(boot_xz_decompress(heap, 4, out, sizeof out, record_message), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ decompressor ran out of memory");
    EXPECT_EQ(boot_alloc_count, 0);
    EXPECT_EQ(boot_alloc_next, H());

    // One more byte puts the end of the last block, at offset 29720, strictly below the heap end
    // of 29721, so creation succeeds.
    reset_state(H() + 1208 + 56 + 28456 + 1);
    EXPECT_EQ(boot_xz_decompress(heap, 4, out, sizeof out, record_message), 0);
}

TEST(UnpackKernel, DecodesThePayloadIntoTheDestination)
{
    // Both heap bounds are cleared so that the later checks prove boot_unpack_kernel stored its
    // own arguments there.
    reset_state(0);
    boot_heap_start = 0;
    alignas(8) static uint8_t kernel[16];
    const uint32_t out = addr(kernel);
    EXPECT_EQ(boot_unpack_kernel(out, H(), H() + HEAP_SIZE, 0xffffffff), 0u);
    EXPECT_EQ(boot_output_base, out);
    EXPECT_EQ(boot_heap_start, H());
    EXPECT_EQ(boot_heap_end, H() + HEAP_SIZE);
    EXPECT_EQ(boot_machine_id, 0xffffffffu);
    // The input runs from the payload start to the end of the length word.
    EXPECT_EQ(decoder.seen.in, boot_payload_start);
    // The 8 stream bytes and the 4-byte length word are passed together, so the decoder's input
    // includes the length.
    EXPECT_EQ(decoder.seen.in_size, 12u);
    EXPECT_EQ(decoder.seen.out, kernel);
    EXPECT_EQ(decoder.seen.out_size, 16u);  // the payload's length word
    EXPECT_TRUE(halt_messages.empty());
    EXPECT_EQ(progress, (std::vector<std::string>{"Uncompressing Kelvo...", " done, booting the kernel.\n"}));
}

TEST(UnpackKernel, KernelThatWouldEndPastTheTopOfMemoryHaltsBeforeDecoding)
{
    // The length word says 16: at 4 GiB - 16 the kernel ends exactly at 2^32.
    for (uint32_t output : {0xfffffff0u, 0xffffffffu}) {
        reset_state();
        // The output size is known from the length word before any decoding, so the range check
        // can halt first. The ran flag is cleared by each reset and confirms this for both
        // addresses.
        EXPECT_THROW(boot_unpack_kernel(output, H(), H() + HEAP_SIZE, 0xffffffff), Halted);
        ASSERT_EQ(halt_messages.size(), 1u);
        EXPECT_STREQ(halt_messages[0].c_str(), boot_msg_kernel_end);
        EXPECT_FALSE(decoder.ran);
    }
    reset_state(0);
    // 0xffffffef + 16 is 0xffffffff, the highest end that still fits in 32 bits.
    EXPECT_EQ(boot_unpack_kernel(0xffffffef, H(), H() + HEAP_SIZE, 0xffffffff), 0u);  // ends at 2^32 - 1
    EXPECT_TRUE(decoder.ran);
}

TEST(UnpackKernel, CorruptPayloadHaltsWithTheDecoderMessage)
{
    reset_state();
    decoder.result = XZ_DATA_ERROR;
    alignas(8) static uint8_t kernel[16];
    // A failure inside the decoder reaches the halt function as its message, so boot_unpack_kernel
    // does not return to its caller with a damaged kernel.
    EXPECT_THROW(boot_unpack_kernel(addr(kernel), H(), H() + HEAP_SIZE, 0x183), Halted);
    ASSERT_EQ(halt_messages.size(), 1u);
    EXPECT_EQ(halt_messages[0], CORRUPT);
}
