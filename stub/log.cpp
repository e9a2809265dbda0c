// The log printer: level filter, "EFI stub: " prefix, 256-byte formatting.
#include "stub/stub.h"

// Prints formatted messages to the console, dropping those whose level, given by a mark byte and a
// digit before the text, is at or above this threshold.
int32_t stub_log_threshold = STUB_LOG_THRESHOLD_DEFAULT;

namespace {

constexpr char LEVEL_MARK = 0x01;

bool has_level_digit(const char *message)
{
    return message[0] == LEVEL_MARK && message[1] >= '0' && message[1] <= '7';
}

}  // namespace

int32_t stub_log(const char *format, ...)
{
    // Without a digit the level is -1, which passes any threshold from 0 up and prints no prefix.
    int32_t level = has_level_digit(format) ? format[1] - '0' : -1;
    if (level >= stub_log_threshold)
        return 0;
    if (level >= 0)
        stub_console_write_utf8("EFI stub: ");
    const char *body = format;
    if (has_level_digit(format) || (format[0] == LEVEL_MARK && format[1] == 'c'))
        body += 2;

    char text[STUB_LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int32_t n = stub_vformat(text, sizeof(text), body, args);
    va_end(args);

    stub_console_write_utf8(text);
    // A length of 256 or more did not fit with its terminator; the unsigned cast catches negative
    // results too.
    if (static_cast<uint32_t>(n) > STUB_LOG_BUFFER_SIZE - 1) {
        stub_console_write_utf8("[Message truncated]\n");
        return -1;
    }
    return n;
}
