// Bounded formatter of conversion directives, with UTF-16 to UTF-8 for "%ls"
// and "%lc" and decimal digits of 64-bit values from 32-bit arithmetic only.
#include "stub/stub.h"

namespace {

// Directive flags.
constexpr uint32_t FLAG_ZERO = 0x01;
constexpr uint32_t FLAG_SIGNED = 0x02;
constexpr uint32_t FLAG_PLUS = 0x04;
constexpr uint32_t FLAG_BLANK = 0x08;
constexpr uint32_t FLAG_LEFT = 0x10;
constexpr uint32_t FLAG_LOWER = 0x20;
constexpr uint32_t FLAG_ALT = 0x40;

enum length_modifier { LENGTH_NONE, LENGTH_HH, LENGTH_H, LENGTH_L, LENGTH_LL };

// Distinct from precision 0, with which a zero value prints no digits.
constexpr int32_t NO_PRECISION = -1;
constexpr uint32_t DIGIT_BUFFER_SIZE = 22;  // octal digits of 2^64 - 1
constexpr char DIGITS[] = "0123456789ABCDEF";
constexpr char NULL_TEXT[] = "(null)";

// The output position runs on past the buffer's end; bytes are stored only
// below size.
struct output {
    char *buffer;
    uint32_t size;
    uint32_t position;

    void put(char c)
    {
        if (position < size)
            buffer[position] = c;
        position++;
    }

    // A negative count writes nothing, so callers pass width minus length without clamping it.
    void repeat(char c, int64_t count)
    {
        for (; count > 0; count--)
            put(c);
    }

    // A multi-byte character goes in whole, with room for the final NUL
    // behind it, or not at all (a NUL marks where it would have started).
    void put_sequence(const char *bytes, uint32_t length)
    {
        // The test for size 0 comes first because size - 1 would wrap. With size 8 and position 5,
        // a three-byte character does not fit: the NUL goes to 5 and position becomes 8, so
        // nothing later can be stored behind that NUL.
        if (size != 0 && position + length <= size - 1) {
            for (uint32_t i = 0; i < length; i++)
                buffer[position + i] = bytes[i];
        } else if (position < size) {
            buffer[position] = 0;
        }
        position += length;
    }
};

bool is_high_surrogate(uint32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// UTF-8 bytes of the units from source, stopping at a zero unit or before a
// character that would pass the limit (a high surrogate needs four bytes left).
uint32_t utf16_length(const CHAR16 *source, uint32_t limit)
{
    uint32_t n = 0;
    uint32_t i = 0;
    while (n < limit) {
        uint32_t unit = source[i];
        if (unit == 0)
            break;
        if (is_high_surrogate(unit)) {
            if (!(n + 3 < limit))
                break;
            // In a terminated source this read stays in bounds, since the current unit is not
            // zero. A high surrogate without its partner counts three bytes, the size of the
            // U+FFFD written for it.
            if (is_low_surrogate(source[i + 1])) {
                n += 4;
                i += 2;
            } else {
                n += 3;
                i += 1;
            }
            continue;
        }
        uint32_t need = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (n + need > limit)
            break;
        n += need;
        i++;
    }
    return n;
}

// Writes exactly length bytes, decoding the units as utf16_length counted them.
void put_utf16(output &out, const CHAR16 *source, uint32_t length)
{
    uint32_t start = out.position;
    uint32_t i = 0;
    // Progress is measured in bytes of output, even those past the buffer's end, so the loop ends
    // only if each character here takes the length utf16_length gave it. Change the two functions
    // together.
    while (out.position - start < length) {
        uint32_t code = source[i++];
        if (code < 0x80) {
            out.put(static_cast<char>(code));
            continue;
        }
        if (is_high_surrogate(code) && is_low_surrogate(source[i])) {
            // For example, the pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as
            // F0 9F 98 80.
            code = 0x10000 + ((code - 0xd800) << 10) + (source[i] - 0xdc00);
            i++;
        } else if (is_high_surrogate(code) || is_low_surrogate(code)) {
            code = 0xfffd;
        }
        char bytes[4];
        uint32_t count;
        if (code < 0x800) {
            bytes[0] = static_cast<char>(0xc0 | (code >> 6));
            count = 2;
        } else if (code < 0x10000) {
            bytes[0] = static_cast<char>(0xe0 | (code >> 12));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xf0 | (code >> 18));
            count = 4;
        }
        // Each following byte carries six bits, highest first; for a three-byte character the
        // shifts are 6 and 0.
        for (uint32_t k = 1; k < count; k++)
            bytes[k] = static_cast<char>(0x80 | ((code >> (6 * (count - 1 - k))) & 0x3f));
        out.put_sequence(bytes, count);
    }
}

// Writes the 20 decimal digits of v (leading zeros included) before end,
// from five base-10000 groups of 32-bit sums over v's 16-bit quarters.
void put_decimal_20(char *end, uint64_t v)
{
    uint32_t q0 = static_cast<uint32_t>(v) & 0xffff;
    uint32_t q1 = static_cast<uint32_t>(v) >> 16;
    uint32_t q2 = static_cast<uint32_t>(v >> 32) & 0xffff;
    uint32_t q3 = static_cast<uint32_t>(v >> 48);

    // The factors are the base-10000 digits of 2^16 (6, 5536), 2^32 (42, 9496, 7296) and 2^48
    // (281, 4749, 7671, 656). Groups run from the lowest up because each passes its carry on. Even
    // with all quarters at 65535 the largest sum is about 1.13 billion, so 32 bits suffice.
    uint32_t carry = stub_put_group_10000(end, q0 + 5536 * q1 + 7296 * q2 + 656 * q3);
    carry = stub_put_group_10000(end - 4, carry + 6 * q1 + 9496 * q2 + 7671 * q3);
    carry = stub_put_group_10000(end - 8, carry + 42 * q2 + 4749 * q3);
    carry = stub_put_group_10000(end - 12, carry + 281 * q3);
    // The last carry is at most 1844, the top group of 2^64 - 1, and so within the four-digit
    // range.
    stub_put_four_digits(end - 16, carry);
}

// Digits of a non-zero magnitude, most significant first, ending at end.
// Returns their count.
uint32_t put_digits(char *end, uint64_t magnitude, uint32_t base, uint32_t flags)
{
    uint32_t count = 0;
    if (base == 10) {
        put_decimal_20(end, magnitude);
        count = 20;
        // Drops leading zeros: 42 goes from 20 digits to 2. The magnitude must not be zero, or the
        // scan would run past the digits written.
        while (end[-static_cast<int32_t>(count)] == '0')
            count--;
        return count;
    }
    // Setting bit 0x20 turns 'A' to 'F' into lower case and leaves '0' to '9' unchanged, as they
    // already have it.
    char lower = (flags & FLAG_LOWER) ? 0x20 : 0;
    while (magnitude != 0) {
        // The mask works only for a power of two, here 8 or 16; decimal has returned above.
        uint32_t digit = static_cast<uint32_t>(magnitude) & (base - 1);
        magnitude = base == 16 ? magnitude >> 4 : magnitude >> 3;
        *--end = DIGITS[digit] | lower;
        count++;
    }
    return count;
}

struct directive {
    uint32_t flags;
    int32_t width;
    int32_t precision;
    length_modifier length;
};

// Works out the sizes first and then writes padding, sign, prefix, zeros and digits in that order.
// Here h is the number of digit positions including leading zeros, and width shrinks by whatever
// the sign and prefix take.
void put_number(output &out, const directive &d, uint64_t value, uint32_t base, char conversion)
{
    char sign = 0;
    uint64_t magnitude = value;
    int64_t width = d.width;
    if (d.flags & FLAG_SIGNED) {
        if (static_cast<int64_t>(value) < 0) {
            // Unsigned negation is also right for the lowest 64-bit value, whose magnitude 2^63
            // has no signed form.
            magnitude = 0 - value;
            sign = '-';
        } else if (d.flags & FLAG_PLUS) {
            sign = '+';
        } else if (d.flags & FLAG_BLANK) {
            sign = ' ';
        }
        if (sign)
            width--;
    }

    char digits[DIGIT_BUFFER_SIZE];
    // Zero yields no digits here; its single '0' comes from the default minimum of one position
    // below.
    uint32_t count = magnitude ? put_digits(digits + DIGIT_BUFFER_SIZE, magnitude, base, d.flags) : 0;

    int64_t h = d.precision == NO_PRECISION ? 1 : d.precision;
    if (h < count)
        h = count;
    bool prefix = false;
    if (d.flags & FLAG_ALT) {
        // Octal gets one more zero only if precision has not supplied one: "%#o" of 8 gives 010,
        // while "%#.3o" of 8 is already 010. Zero with precision 0 still prints 0.
        if (base == 8 && h == count) {
            // A zero value takes the prefix too, as 0x0, unless precision 0 leaves it without
            // digits.
            h++;
        } else if (base == 16 && h > 0) {
            prefix = true;
            width -= 2;
        }
    }
    // Zero padding counts as digits so that it lands behind the sign and prefix: "%05d" of -42 has
    // width 4 left, h becomes 4, and the result is -0042.
    if ((d.flags & FLAG_ZERO) && h < width)
        h = width;

    if (!(d.flags & FLAG_LEFT))
        out.repeat(' ', width - h);
    if (sign)
        out.put(sign);
    if (prefix) {
        out.put('0');
        out.put(conversion == 'X' ? 'X' : 'x');
    }
    out.repeat('0', h - count);
    for (uint32_t i = DIGIT_BUFFER_SIZE - count; i < DIGIT_BUFFER_SIZE; i++)
        out.put(digits[i]);
    if (d.flags & FLAG_LEFT)
        out.repeat(' ', width - h);
}

void put_text(output &out, const directive &d, const char *text, uint32_t length)
{
    // Widened before subtracting, so that text longer than the field gives a negative pad and not
    // a huge unsigned one.
    int64_t pad = static_cast<int64_t>(d.width) - length;
    if (!(d.flags & FLAG_LEFT))
        out.repeat(' ', pad);
    for (uint32_t i = 0; i < length; i++)
        out.put(text[i]);
    if (d.flags & FLAG_LEFT)
        out.repeat(' ', pad);
}

void put_wide_text(output &out, const directive &d, const CHAR16 *source, int32_t precision)
{
    // Precision limits UTF-8 bytes, not UTF-16 units, and a character is never split to meet it.
    uint32_t limit = precision == NO_PRECISION ? UINT32_MAX : static_cast<uint32_t>(precision);
    uint32_t length = utf16_length(source, limit);
    int64_t pad = static_cast<int64_t>(d.width) - length;
    if (!(d.flags & FLAG_LEFT))
        out.repeat(' ', pad);
    put_utf16(out, source, length);
    if (d.flags & FLAG_LEFT)
        out.repeat(' ', pad);
}

uint32_t bounded_length(const char *text, int32_t precision)
{
    uint32_t n = 0;
    // The precision test comes before the read, so a text without a NUL is fine if precision keeps
    // within it.
    while ((precision == NO_PRECISION || n < static_cast<uint32_t>(precision)) && text[n])
        n++;
    return n;
}

// Sign-extends every size to 64 bits, so that put_number needs to test one sign bit only: "%hhd"
// of 200 becomes -56. A single 'l' reads 32 bits, as no modifier does.
uint64_t take_signed(va_list *args, length_modifier length)
{
    switch (length) {
    case LENGTH_HH:
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(va_arg(*args, int))));
    case LENGTH_H:
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(va_arg(*args, int))));
    case LENGTH_LL:
        return static_cast<uint64_t>(va_arg(*args, long long));
    default:
        return static_cast<uint64_t>(static_cast<int64_t>(va_arg(*args, int32_t)));
    }
}

// Zero-extends in the same way; "%hhu" of 300 gives 44.
uint64_t take_unsigned(va_list *args, length_modifier length)
{
    switch (length) {
    case LENGTH_HH:
        return static_cast<uint8_t>(va_arg(*args, unsigned));
    case LENGTH_H:
        return static_cast<uint16_t>(va_arg(*args, unsigned));
    case LENGTH_LL:
        return va_arg(*args, unsigned long long);
    default:
        return va_arg(*args, uint32_t);
    }
}

}  // namespace

// Reads a width or precision and moves the cursor past it. Without digits the result is 0, so
// "%.d" means precision 0. The list comes by pointer so that an argument taken for '*' is also
// consumed for the caller.
int32_t stub_fmt_read_count(const char **cursor, va_list *args)
{
    const char *p = *cursor;
    if (*p == '*') {
        *cursor = p + 1;
        return va_arg(*args, int32_t);
    }
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + static_cast<uint32_t>(*p++ - '0');
    *cursor = p;
    return static_cast<int32_t>(value);
}

// Fills the four bytes before end from right to left, with leading zeros: 42 becomes 0042.
void stub_put_four_digits(char *end, uint32_t value)
{
    for (int i = 1; i <= 4; i++) {
        uint32_t quotient = (value * 3277) >> 15;  // value / 10, exact below 10000
        end[-i] = static_cast<char>('0' + (value - quotient * 10));
        value = quotient;
    }
}

// Writes the lowest four digits and returns the rest as carry: 12345678 writes 5678 and returns
// 1234.
uint32_t stub_put_group_10000(char *end, uint32_t value)
{
    uint32_t quotient = value / 10000;
    stub_put_four_digits(end, value - quotient * 10000);
    return quotient;
}

// Returns the length the whole text would have, without the NUL, so a result of size or more means
// it was cut. With size 0 the buffer is never touched.
int32_t stub_vformat(char *buffer, uint32_t size, const char *format, va_list arg_list)
{
    output out{buffer, size, 0};
    va_list args;
    // The helpers take a pointer to the list; a local copy has the proper type for that even where
    // va_list is an array that decays as a parameter.
    va_copy(args, arg_list);
    const char *p = format;

    for (;;) {
        char c = *p++;
        if (c == 0)
            break;
        if (c != '%') {
            out.put(c);
            continue;
        }
        if (*p == '%') {
            out.put('%');
            p++;
            continue;
        }

        directive d{0, 0, NO_PRECISION, LENGTH_NONE};
        // Flags may come in any order and repeat. Leading zeros are consumed here, so a width
        // starts at a non-zero digit.
        for (;; p++) {
            uint32_t flag = *p == '-' ? FLAG_LEFT
                          : *p == '+' ? FLAG_PLUS
                          : *p == ' ' ? FLAG_BLANK
                          : *p == '#' ? FLAG_ALT
                          : *p == '0' ? FLAG_ZERO
                                      : 0;
            if (!flag)
                break;
            d.flags |= flag;
        }
        d.width = stub_fmt_read_count(&p, &args);
        if (d.width < 0) {
            d.flags |= FLAG_LEFT;
            // Negating as unsigned avoids signed overflow; the lowest value stays negative and
            // simply gives no padding.
            d.width = static_cast<int32_t>(0u - static_cast<uint32_t>(d.width));
        }
        if (d.flags & FLAG_LEFT)
            d.flags &= ~FLAG_ZERO;
        if (*p == '.') {
            p++;
            d.precision = stub_fmt_read_count(&p, &args);
            // A given precision overrides zero padding, while a negative one from '*' counts as
            // absent and keeps the flag.
            if (d.precision >= 0)
                d.flags &= ~FLAG_ZERO;
            else
                d.precision = NO_PRECISION;
        }
        if (*p == 'h' || *p == 'l') {
            bool doubled = p[1] == p[0];
            d.length = *p == 'h' ? (doubled ? LENGTH_HH : LENGTH_H) : (doubled ? LENGTH_LL : LENGTH_L);
            p += doubled ? 2 : 1;
        }

        char conversion = *p;
        // A format that ends inside a directive ends the text there.
        if (conversion == 0)
            break;
        p++;
        switch (conversion) {
        case 'c':
            if (d.length == LENGTH_L) {
                // The added zero unit stops the scan, so a lone surrogate has a readable successor
                // and a zero character prints nothing but padding.
                CHAR16 unit[2] = {static_cast<CHAR16>(va_arg(args, unsigned)), 0};
                put_wide_text(out, d, unit, NO_PRECISION);
            } else {
                char byte = static_cast<char>(va_arg(args, int));
                put_text(out, d, &byte, 1);
            }
            continue;
        case 's': {
            if (d.length == LENGTH_L) {
                const CHAR16 *source = va_arg(args, const CHAR16 *);
                if (source) {
                    put_wide_text(out, d, source, d.precision);
                    continue;
                }
                // The six characters are shown whole or not at all: "%.3ls" of null prints just
                // the padding.
                put_text(out, d, NULL_TEXT, d.precision == NO_PRECISION || d.precision >= 6 ? 6 : 0);
                continue;
            }
            const char *text = va_arg(args, const char *);
            if (!text) {
                put_text(out, d, NULL_TEXT, d.precision == NO_PRECISION || d.precision >= 6 ? 6 : 0);
                continue;
            }
            put_text(out, d, text, bounded_length(text, d.precision));
            continue;
        }
        case 'd':
        case 'i':
            d.flags = (d.flags | FLAG_SIGNED) & ~FLAG_ALT;
            put_number(out, d, take_signed(&args, d.length), 10, conversion);
            continue;
        case 'u':
            d.flags &= ~FLAG_ALT;
            put_number(out, d, take_unsigned(&args, d.length), 10, conversion);
            continue;
        case 'o':
            put_number(out, d, take_unsigned(&args, d.length), 8, conversion);
            continue;
        case 'x':
            d.flags |= FLAG_LOWER;
            put_number(out, d, take_unsigned(&args, d.length), 16, conversion);
            continue;
        case 'X':
            put_number(out, d, take_unsigned(&args, d.length), 16, conversion);
            continue;
        case 'p':
            d.flags |= FLAG_LOWER;
            // Pads addresses to eight digits: 0x1000 prints as 00001000.
            if (d.precision == NO_PRECISION)
                d.precision = 8;
            put_number(out, d, reinterpret_cast<uintptr_t>(va_arg(args, const void *)), 16, conversion);
            continue;
        default:
            break;
        }
        // Known conversions continue the loop, so only the default case gets here. The size of an
        // unknown argument cannot be told, so later directives could not be read reliably.
        break;  // a conversion the formatter does not know ends the text
    }
    va_end(args);

    // Ends the text at its length or in the last byte: "abcdef" with size 4 leaves "abc" and
    // returns 6.
    if (size != 0)
        buffer[out.position < size - 1 ? out.position : size - 1] = 0;
    return static_cast<int32_t>(out.position);
}

int32_t stub_format(char *buffer, uint32_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t n = stub_vformat(buffer, size, format, args);
    va_end(args);
    return n;
}
