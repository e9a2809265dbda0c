// The boot head's compiled operations and the state they share with its
// instruction-level code. All of it is reachable from assembly (extern "C").
//
// Visibility: the compiled code reaches exactly the ten targets of boot_got
// through the GOT, so those are declared with default visibility (GCC then
// loads their addresses from GOT slots under -fpic); everything else stays
// hidden and is reached PC-relatively.
#ifndef BOOT_BOOT_H
#define BOOT_BOOT_H

#include <stdint.h>

#include "boot/boot_image.h"

extern "C" {

// Zero-initialised area (boot/zero_area.S), cleared before boot_unpack_kernel.
[[gnu::visibility("default")]] extern uint32_t boot_heap_end;     // 0: no upper limit
[[gnu::visibility("default")]] extern uint32_t boot_heap_start;
[[gnu::visibility("default")]] extern uint32_t boot_output_base;
[[gnu::visibility("default")]] extern uint32_t boot_machine_id;
[[gnu::visibility("default")]] extern uint32_t boot_crc32_table[256];
[[gnu::visibility("default")]] extern int32_t boot_alloc_count;   // live blocks
[[gnu::visibility("default")]] extern uint32_t boot_alloc_next;   // 0: heap unused

// The payload (linker script): the XZ stream, then the little-endian
// decompressed length; boot_payload_end is the byte after that length word.
[[gnu::visibility("default")]] extern const uint8_t boot_payload_start[];
[[gnu::visibility("default")]] extern const uint8_t boot_payload_end[];

// Brings every slot of boot_got to the place the image runs at, once per
// place (the offset the slots carry is kept beside them); returns the load
// offset. Instruction-level, no stack; callable before any other compiled
// code of the image runs (the device-tree library reads through the GOT).
uint32_t boot_adjust_got();

// Firmware hand-off entry: the EFI stub's way into the boot head after boot
// services are left (r0 kernel destination, r1 device tree, r2 its size).
// Instruction-level; never returns.
[[noreturn, gnu::visibility("hidden")]] void boot_firmware_handoff(uint32_t kernel_destination,
                                                                   const void *tree,
                                                                   uint32_t tree_size);

// RAM-base finder. Runs before the zero-initialised area is cleared: it uses no
// global variable. `tree` is whatever the boot loader passed in r2.
uint32_t boot_find_ram_base(uint32_t guess, uint32_t tree);
// First cell of a root property; 1 when the root or the property is missing
// or the property is shorter than one cell.
uint32_t boot_root_cell_count(const void *tree, const char *name);
// A number of `count` big-endian cells: two cells (first high) when count > 1.
uint64_t boot_read_cell_value(const uint8_t *cells, uint32_t count);

// Decompression. The error callback receives one NUL-terminated message.
using boot_error_callback = void (*)(const char *message);
uint32_t boot_unpack_kernel(uint32_t output, uint32_t heap_start, uint32_t heap_end,
                            uint32_t machine_number);
// Succeeds only when the stream ends with exactly output_size bytes written;
// the decoder never writes past output + output_size.
int32_t boot_xz_decompress(const uint8_t *input, uint32_t input_length, uint8_t *output,
                           uint32_t output_size, boot_error_callback error_callback);
// The payload's decompressed-length word, read byte by byte.
uint32_t boot_kernel_length();
// Fills boot_crc32_table: reflected CRC-32, polynomial 0xEDB88320.
void boot_fill_crc32_table();

// Scratch heap: a bump allocator whose memory comes back all at once when the
// last live block is released.
void *boot_scratch_alloc(int32_t size);
void boot_scratch_release(void *block);

// Halting. The boot head has no output device: boot_puts writes nothing.
void boot_puts(const char *text);
[[noreturn, gnu::visibility("default")]] void boot_halt_with_message(const char *message);
[[noreturn]] void boot_trap_divide_by_zero();
[[noreturn]] void boot_trap_buffer_overflow(const char *routine_name);
// Halt messages of a length word whose placement sums pass 4 GiB: the
// kernel's end, the moved image's base, the moved image's heap end.
extern const char boot_msg_kernel_end[];
extern const char boot_msg_move_base[];
extern const char boot_msg_moved_image[];

}  // extern "C"

#endif
