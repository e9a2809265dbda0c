// Number parsers for option values: no blanks, no plus sign, no overflow test.
#include "stub/stub.h"

namespace {

// Reads integers, ranges, lists and sizes out of NUL-terminated option text. stub_parse_u64 does
// the digit work and reports the first character it did not use, which is how stub_take_int
// notices missing digits. The signed parsers keep the low 32 bits of its result, and
// stub_take_int_list calls stub_take_int in a loop, steered by the separator that it reports.
constexpr uint32_t MAX_BASE = 16;

bool is_hex_digit(char c)
{
    return stub_char_class[static_cast<uint8_t>(c)] & (STUB_CHAR_DIGIT | STUB_CHAR_HEX);
}

bool is_x(char c) { return c == 'x' || c == 'X'; }

// 0 to 15 for a hexadecimal digit, 16 for anything else.
uint32_t digit_value(char c)
{
    uint8_t bits = stub_char_class[static_cast<uint8_t>(c)];
    if (bits & STUB_CHAR_DIGIT)
        return static_cast<uint32_t>(c - '0');
    // Setting bit 0x20 folds upper case to lower: 'F' becomes 'f' and gives 15.
    if (bits & STUB_CHAR_HEX)
        return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    return 16;
}

}  // namespace

uint64_t stub_parse_u64(const char *text, const char **end_out, uint32_t base)
{
    const char *p = text;
    // digit_value gives 16 for every non-digit, the NUL included: a larger
    // base would take it as a digit and read on past the text.
    if (base > MAX_BASE) {
        if (end_out)
            *end_out = text;
        return 0;
    }
    if (base == 0) {
        if (p[0] != '0') {
            // A hexadecimal digit must follow the x: "0xg" is read as octal and gives 0, with the
            // end at the x.
            base = 10;
        } else if (is_x(p[1]) && is_hex_digit(p[2])) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    } else if (base == 16 && p[0] == '0' && is_x(p[1])) {
        p += 2;
    }

    uint64_t value = 0;
    for (;; p++) {
        uint32_t digit = digit_value(*p);
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    if (end_out)
        *end_out = p;
    return value;
}

int32_t stub_parse_long(const char *text, const char **end_out, uint32_t base)
{
    // Negating as unsigned avoids signed overflow: "-2147483648" gives 0x80000000, which is
    // INT32_MIN.
    if (text[0] == '-')
        return static_cast<int32_t>(0u - static_cast<uint32_t>(stub_parse_u64(text + 1, end_out, base)));
    return static_cast<int32_t>(static_cast<uint32_t>(stub_parse_u64(text, end_out, base)));
}

stub_take_int_result stub_take_int(const char **cursor, int32_t *int_out)
{
    const char *p = *cursor;
    if (!p || *p == 0)
        return STUB_TAKE_INT_NONE;
    bool negative = *p == '-';
    if (negative)
        *cursor = ++p;

    uint32_t value = static_cast<uint32_t>(stub_parse_u64(p, cursor, 0));
    if (negative)
        value = 0u - value;
    if (int_out)
        *int_out = static_cast<int32_t>(value);
    // No digit was used. By now *int_out holds 0 and the cursor has passed any minus sign.
    if (*cursor == p)
        return STUB_TAKE_INT_NONE;

    if (**cursor == ',') {
        (*cursor)++;
        return STUB_TAKE_INT_COMMA;
    }
    // The '-' stays under the cursor; the caller steps over it.
    return **cursor == '-' ? STUB_TAKE_INT_RANGE : STUB_TAKE_INT_LAST;
}

const char *stub_take_int_list(const char *text, uint32_t capacity, int32_t *ints)
{
    // With capacity 0 the list is only counted, and ints[0] serves as scratch space for each
    // integer.
    bool count_only = capacity == 0;
    uint32_t i = 1;
    while (count_only || i < capacity) {
        int32_t *target = count_only ? &ints[0] : &ints[i];
        stub_take_int_result result = stub_take_int(&text, target);
        if (result == STUB_TAKE_INT_NONE)
            break;
        if (result == STUB_TAKE_INT_RANGE) {
            text++;  // over the '-'; the upper bound is read again as the next integer
            int32_t lower = *target;
            int32_t upper = stub_parse_long(text, nullptr, 0);
            if (upper < lower)
                break;
            uint32_t span = static_cast<uint32_t>(upper) - static_cast<uint32_t>(lower);
            if (!count_only) {
                uint32_t room = capacity - i;
                for (uint32_t k = 0; k < span && k < room; k++)
                    target[k] = static_cast<int32_t>(static_cast<uint32_t>(lower) + k);
            }
            // The loop above stores the members below upper; upper itself is read in the next
            // round. For "3-6" span is 3: 3, 4 and 5 are stored, i moves by 2 here and by 1 below,
            // and 6 takes the next slot. For "5-5" the wrap here is undone below, so 5 is entered
            // once.
            i += span - 1;
        }
        i++;
        if (result == STUB_TAKE_INT_LAST)
            break;
    }
    // Slot 0 is the count's, so values start at 1: after "1,3-5" i is 5 and the count is 4.
    ints[0] = static_cast<int32_t>(i - 1);
    return text;
}

uint64_t stub_parse_size_suffix(const char *text, const char **end_out)
{
    const char *p;
    uint64_t value = stub_parse_u64(text, &p, 0);
    uint32_t shift;
    // The same bit folds case here. After a 0x prefix an 'e' is already used up as a digit: "0x1e"
    // is 30.
    switch (*p | 0x20) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    case 'p': shift = 50; break;
    case 'e': shift = 60; break;
    default: shift = 0; break;
    }
    if (shift) {
        value <<= shift;
        p++;
    }
    if (end_out)
        *end_out = p;
    return value;
}
