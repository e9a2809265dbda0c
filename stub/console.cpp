// Console output: UTF-8 text to the firmware's UTF-16 ConOut, in chunks.
#include "stub/stub.h"

EFI_STATUS stub_console_write_ucs2(const CHAR16 *text)
{
    // The console may be gone with the boot services.
    if (stub_exit_boot_services_called)
        return EFI_SUCCESS;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = stub_sys_table->ConOut;
    return out->OutputString(out, text);
}

namespace {

uint32_t leading_ones(uint8_t c)
{
    uint32_t n = 0;
    while (n < 8 && (c & (0x80u >> n)))
        n++;
    return n;
}

// Decodes the multi-byte sequence led by p[0] (n = its leading ones, 2 to 4).
// Returns the code point, or -1 when the sequence is cut short, overlong,
// a surrogate or beyond U+10FFFF.
int32_t decode_sequence(const uint8_t *p, uint32_t n)
{
    uint32_t value = p[0] & (0x7fu >> n);
    for (uint32_t k = 1; k < n; k++) {
        if ((p[k] & 0xc0) != 0x80)
            return -1;  // also stops at the terminating NUL
        value = (value << 6) | (p[k] & 0x3f);
    }
    static constexpr uint32_t shortest_from[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value >= 0x110000 || (value >= 0xd800 && value <= 0xdfff) || value < shortest_from[n])
        return -1;
    return static_cast<int32_t>(value);
}

}  // namespace

void stub_console_write_utf8(const char *text)
{
    CHAR16 units[STUB_CONSOLE_CHUNK_UNITS];
    uint32_t pending = 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);

    while (*p) {
        uint8_t c = *p;
        if (c == '\n')
            units[pending++] = u'\r';

        uint32_t n = leading_ones(c);
        int32_t value = (n >= 2 && n <= 4) ? decode_sequence(p, n) : -1;
        if (value < 0) {
            // ASCII, a stray continuation byte or an invalid lead byte: the
            // byte's own value, and scanning goes on right behind it.
            units[pending++] = c;
            p++;
        } else if (value < 0x10000) {
            units[pending++] = static_cast<CHAR16>(value);
            p += n;
        } else {
            uint32_t v = static_cast<uint32_t>(value) - 0x10000;
            units[pending++] = static_cast<CHAR16>(0xd800 + (v >> 10));
            units[pending++] = static_cast<CHAR16>(0xdc00 + (v & 0x3ff));
            p += n;
        }

        if (pending >= STUB_CONSOLE_CHUNK_UNITS - 2 || *p == 0) {
            units[pending] = 0;
            stub_console_write_ucs2(units);
            pending = 0;
        }
    }
}
