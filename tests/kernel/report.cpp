/*
 * Builds each report line in one fixed buffer and hands it to the host as a single semihosting
 * write.
 */
#include "tests/kernel/report.h"

#include "tests/kernel/semihosting.h"

namespace bench {

namespace {
constexpr char hex_digits[] = "0123456789abcdef";
// 256 bytes make 512 digits, which leaves 86 of the 598 usable characters for the key and '='.
constexpr std::size_t bytes_per_line = 256;
}  // namespace

void report_writer::put(char c) {
  // Characters past the limit are dropped; the last two places stay free for the newline and NUL
  // that end_line adds unchecked.
  if (used_ + 2 < capacity) line_[used_++] = c;
}

void report_writer::put(const char* s) {
  while (*s) put(*s++);
}

void report_writer::put_hex(std::uint32_t value) {
  put("0x");
  for (int shift = 28; shift >= 0; shift -= 4) put(hex_digits[(value >> shift) & 0xf]);
}

void report_writer::end_line() {
  line_[used_++] = '\n';
  line_[used_] = '\0';
  semihost_write0(line_);
  used_ = 0;
}

void report_writer::text(const char* key, const char* value) {
  used_ = 0;
  put(key);
  put('=');
  put(value);
  end_line();
}

void report_writer::hex(const char* key, std::uint32_t value) {
  used_ = 0;
  put(key);
  put('=');
  put_hex(value);
  end_line();
}

void report_writer::hex_bytes(const char* key, const std::uint8_t* bytes, std::size_t count) {
  // A count of 0 writes no line.
  while (count > 0) {
    const std::size_t n = count < bytes_per_line ? count : bytes_per_line;
    used_ = 0;
    put(key);
    put('=');
    for (std::size_t i = 0; i < n; ++i) {
      put(hex_digits[bytes[i] >> 4]);
      put(hex_digits[bytes[i] & 0xf]);
    }
    end_line();
    bytes += n;
    count -= n;
  }
}

}  // namespace bench
