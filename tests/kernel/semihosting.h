// Semihosting calls of the test programs (ARM state, privileged modes).
#ifndef TESTS_KERNEL_SEMIHOSTING_H
#define TESTS_KERNEL_SEMIHOSTING_H

#include <cstdint>

namespace bench {

enum class semihost_op : std::uint32_t {
  write0 = 0x04,
  exit_extended = 0x20,
};

inline std::uint32_t semihost_call(semihost_op op, const void* arg) {
  register std::uint32_t r0 asm("r0") = static_cast<std::uint32_t>(op);
  register const void* r1 asm("r1") = arg;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
  return r0;
}

// Writes a NUL-terminated text to the host's console.
inline void semihost_write0(const char* text) { semihost_call(semihost_op::write0, text); }

// Ends the emulator with the given exit status.
[[noreturn]] inline void semihost_exit(std::uint32_t status) {
  constexpr std::uint32_t application_exit = 0x20026;
  const std::uint32_t block[2] = {application_exit, status};
  semihost_call(semihost_op::exit_extended, block);
  for (;;) {
  }
}

}  // namespace bench

#endif
