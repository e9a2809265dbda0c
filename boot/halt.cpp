// Fatal errors: the boot head has no output device, so a halt walks its
// message through boot_puts (which writes nothing) and stops for good.
#include "boot/boot.h"

void boot_puts(const char *text)
{
    while (*text != '\0')
        ++text;
}

void boot_halt_with_message(const char *message)
{
    boot_puts("\n\n");
    boot_puts(message);
    boot_puts("\n\n -- System halted");
    for (;;)
        asm volatile("");  // interrupt masks, caches and MMU stay as they are
}

void boot_trap_divide_by_zero() { boot_halt_with_message("Attempting division by 0!"); }

void boot_trap_buffer_overflow(const char *) { boot_halt_with_message("detected buffer overflow"); }

// The device-tree library is built with stack protection: it reads the guard
// through its own GOT slot and calls the failure routine on a smashed frame.
extern "C" {
[[gnu::visibility("default")]] extern const uint32_t __stack_chk_guard;
const uint32_t __stack_chk_guard = 0x00f1d0c5;
[[noreturn, gnu::visibility("default")]] void __stack_chk_fail();
void __stack_chk_fail() { boot_trap_buffer_overflow("__stack_chk_fail"); }
}
