// Graphics output: the framebuffer record published for the kernel, the
// choice of device and mode, and the key wait after the mode list.
#ifndef STUB_GRAPHICS_H
#define STUB_GRAPHICS_H

#include "efi/graphics_output.h"
#include "stub/stub.h"

constexpr EFI_GUID STUB_FRAMEBUFFER_TABLE_GUID = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
// Marks a console output device; only its presence on a handle is tested.
constexpr EFI_GUID STUB_CONSOLE_OUT_MARK_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

constexpr uint32_t STUB_KEY_WAIT_USEC = 10000000;

// Hidden, so that the image reaches them PC-relatively (see stub.h).
#pragma GCC visibility push(hidden)

extern "C" {

// The framebuffer description the kernel reads: 64 bytes, little-endian,
// packed; fields at 54 and 58 are unaligned, so it is written byte-wise at
// these offsets and never through this type.
struct [[gnu::packed]] stub_framebuffer_record {
    uint8_t zero0[15];
    uint8_t kind;  // 0x70
    uint16_t zero16;
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    uint32_t base_low;
    uint32_t size;
    uint32_t zero32;
    uint16_t line_length;
    uint8_t red_size;
    uint8_t red_pos;
    uint8_t green_size;
    uint8_t green_pos;
    uint8_t blue_size;
    uint8_t blue_pos;
    uint8_t reserved_size;
    uint8_t reserved_pos;
    uint8_t zero46[4];
    uint8_t one50;  // 1
    uint8_t zero51;
    uint16_t zero52;
    uint32_t flags;
    uint32_t base_high;
    uint16_t zero62;
};
static_assert(offsetof(stub_framebuffer_record, kind) == 15);
static_assert(offsetof(stub_framebuffer_record, width) == 18);
static_assert(offsetof(stub_framebuffer_record, height) == 20);
static_assert(offsetof(stub_framebuffer_record, depth) == 22);
static_assert(offsetof(stub_framebuffer_record, base_low) == 24);
static_assert(offsetof(stub_framebuffer_record, size) == 28);
static_assert(offsetof(stub_framebuffer_record, line_length) == 36);
static_assert(offsetof(stub_framebuffer_record, red_size) == 38);
static_assert(offsetof(stub_framebuffer_record, reserved_pos) == 45);
static_assert(offsetof(stub_framebuffer_record, one50) == 50);
static_assert(offsetof(stub_framebuffer_record, flags) == 54);
static_assert(offsetof(stub_framebuffer_record, base_high) == 58);
static_assert(sizeof(stub_framebuffer_record) == 64);

constexpr uint8_t STUB_FRAMEBUFFER_KIND = 0x70;
constexpr uint32_t STUB_FRAMEBUFFER_FLAG_VALID = 1u << 0;
constexpr uint32_t STUB_FRAMEBUFFER_FLAG_64BIT_BASE = 1u << 1;

// A zero-filled record already installed as a configuration table, or null.
stub_framebuffer_record *stub_framebuffer_table_create(void);
// Removes the table and frees the record; nothing for null.
void stub_framebuffer_table_release(stub_framebuffer_record *record);
// Chooses a device and mode and fills the record (only on success).
EFI_STATUS stub_configure_framebuffer(stub_framebuffer_record *record, const EFI_GUID *protocol,
                                      uint32_t handle_buffer_size);
uint8_t stub_pixel_depth_bits(int32_t pixel_format, EFI_PIXEL_BITMASK masks);
void stub_mask_position_width(uint32_t mask, uint8_t *position, uint8_t *size);
EFI_STATUS stub_wait_key_timeout(uint32_t usec, EFI_INPUT_KEY *key);

}  // extern "C"

#pragma GCC visibility pop

#endif
