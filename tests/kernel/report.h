// One machine-readable report of key=value lines, written line by line.
#ifndef TESTS_KERNEL_REPORT_H
#define TESTS_KERNEL_REPORT_H

#include <cstddef>
#include <cstdint>

namespace bench {

class report_writer {
 public:
  void text(const char* key, const char* value);
  void hex(const char* key, std::uint32_t value);
  // Bytes as lowercase hex, split over lines "key=..." of at most 256 bytes each.
  void hex_bytes(const char* key, const std::uint8_t* bytes, std::size_t count);

 private:
  void put(char c);
  void put(const char* s);
  void put_hex(std::uint32_t value);
  void end_line();

  static constexpr std::size_t capacity = 600;
  char line_[capacity];
  std::size_t used_ = 0;
};

}  // namespace bench

#endif
