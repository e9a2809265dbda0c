// Payload decompression: the whole XZ stream in one decoder call, straight
// into the kernel destination, with the decoder's memory from the scratch heap.
#include "boot/boot.h"
#include "lib/xz/xz.h"

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;
constexpr char OUT_OF_MEMORY[] = "XZ decompressor ran out of memory";
constexpr char CORRUPT[] = "XZ-compressed data is corrupt";

const char *xz_result_message(xz_ret result)
{
    switch (result) {
    case XZ_MEM_ERROR:
        return OUT_OF_MEMORY;
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        return CORRUPT;
    default:
        return "Bug in the XZ decompressor";
    }
}

}  // namespace

// A damaged length word: the placement sums it takes part in, each refused
// with its own message (the move's two are made by the instruction-level
// placement test).
const char boot_msg_kernel_end[] = "Kernel would end past the top of memory";
const char boot_msg_move_base[] = "Relocation address is past the top of memory";
const char boot_msg_moved_image[] = "Relocated image would end past the top of memory";

void boot_fill_crc32_table()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ CRC32_POLYNOMIAL : r >> 1;
        boot_crc32_table[i] = r;
    }
}

int32_t boot_xz_decompress(const uint8_t *input, uint32_t input_length, uint8_t *output,
                           uint32_t output_size, boot_error_callback error_callback)
{
    boot_fill_crc32_table();
    const char *message = OUT_OF_MEMORY;
    if (xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0)) {
        xz_buf buf{input, 0, input_length, output, 0, output_size};
        const xz_ret result = xz_dec_run(decoder, &buf);
        xz_dec_end(decoder);
        if (result == XZ_STREAM_END && buf.out_pos == output_size)
            return 0;
        // A stream that ends short of the length it was given is as corrupt
        // as one that needs more room.
        message = result == XZ_STREAM_END ? CORRUPT : xz_result_message(result);
    }
    error_callback(message);
    return -1;
}

uint32_t boot_kernel_length()
{
    // The word's address is formed as a number: boot_payload_end is the end of
    // the payload, not an array the word lies in.
    const auto *word = reinterpret_cast<const uint8_t *>(uintptr_t(boot_payload_end) - 4);
    return uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16
        | uint32_t(word[3]) << 24;
}

uint32_t boot_unpack_kernel(uint32_t output, uint32_t heap_start, uint32_t heap_end,
                            uint32_t machine_number)
{
    boot_output_base = output;
    boot_heap_start = heap_start;
    boot_heap_end = heap_end;
    boot_machine_id = machine_number;
    // The length word is input like the stream: a kernel that would end past
    // 4 GiB is refused before anything is written. The boot-loader road's
    // placement test has refused it already; the firmware road has none.
    const uint32_t length = boot_kernel_length();
    if (length > UINT32_MAX - output)
        boot_halt_with_message(boot_msg_kernel_end);
    boot_puts("Uncompressing Kelvo...");
    // The input runs to the end of the length word; the decoder stops at the
    // stream footer and never reads it.
    const uint32_t input_length =
        uint32_t(uintptr_t(boot_payload_end) - uintptr_t(boot_payload_start));
    if (boot_xz_decompress(boot_payload_start, input_length,
                           reinterpret_cast<uint8_t *>(uintptr_t(output)), length,
                           boot_halt_with_message) != 0)
        boot_halt_with_message("decompressor returned an error");
    boot_puts(" done, booting the kernel.\n");
    return 0;
}

// The decoder's hooks.
void *xz_hook_alloc(int32_t size) { return boot_scratch_alloc(size); }
void xz_hook_release(void *block) { boot_scratch_release(block); }
const uint32_t *xz_hook_crc32_table() { return boot_crc32_table; }
