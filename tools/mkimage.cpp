// kelvo-mkimage: builds a boot image from a raw kernel image.
#include "tools/child_process.h"
#include "tools/image_builder.h"

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#ifndef KELVO_DEFAULT_KIT_DIR
// Must be a string literal: USAGE joins it to its neighbours at compile time, so a build that
// defines it has to include the quotes.
#define KELVO_DEFAULT_KIT_DIR ""
#endif

namespace {

// The defaults named here repeat the initialisers in BuildOptions by hand; change both together.
const char USAGE[] =
    "usage: kelvo-mkimage --kernel FILE --output IMAGE [options]\n"
    "  --kernel FILE         raw kernel image (the payload; not an ELF file)\n"
    "  -o, --output IMAGE    the boot image to write\n"
    "  --bss-size N          the kernel's zero-initialised size in bytes (default 0)\n"
    "  --kit DIR             image kit: image.ld, libkelvo_image.a, libfdt.a\n"
    "                        (default " KELVO_DEFAULT_KIT_DIR ")\n"
    "  --linker PROGRAM      ARM linker (default arm-none-eabi-ld)\n"
    "  --xz PROGRAM          XZ compressor (default xz)\n"
    "  --keep-elf FILE       keep the linked ELF image for inspection\n"
    "  -h, --help            show this text\n"
    "exit status: 0 success, 1 failure, 2 usage error, 128 + N stopped by signal N\n";

// A byte count: decimal digits without a leading zero, or 0x and hexadecimal
// digits; no sign, no blanks, below 4 GiB.
bool parse_size(const char *text, uint32_t &out)
{
    int base = 10;
    // A lone "0" passes on as decimal zero, while "010" is refused.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0' && text[1] != '\0') {
        return false;   // would read as octal elsewhere
    }
    // Catches an empty argument and also a bare "0x", whose prefix has just been skipped.
    if (*text == '\0')
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; ++p) {
        // The casts matter because the ctype functions are undefined for negative char values.
        // "0x1F" gives 1, then 1 * 16 + 15 = 31.
        const int digit = std::isdigit(uint8_t(*p)) ? *p - '0'
                          : base == 16 && std::isxdigit(uint8_t(*p)) ? std::tolower(uint8_t(*p)) - 'a' + 10
                                                                     : -1;
        if (digit < 0)
            return false;
        v = v * uint64_t(base) + uint64_t(digit);
        // Checked after each digit, so v is at most UINT32_MAX before the next step and the 64-bit
        // arithmetic cannot wrap. 4294967295 passes, 4294967296 does not; on failure `out` keeps
        // its old value.
        if (v > UINT32_MAX)
            return false;
    }
    out = uint32_t(v);
    return true;
}

// Where the value of the option |arg| goes, or nullptr.
std::string *text_option(tools::BuildOptions &o, const std::string &arg)
{
    if (arg == "--kernel")
        return &o.kernel;
    if (arg == "--output" || arg == "-o")
        return &o.output;
    if (arg == "--kit")
        return &o.kit_dir;
    if (arg == "--linker")
        return &o.linker;
    if (arg == "--xz")
        return &o.compressor;
    if (arg == "--keep-elf")
        return &o.keep_elf;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    tools::BuildOptions o;
    o.kit_dir = KELVO_DEFAULT_KIT_DIR;
    // Each option takes the next argument as its value, even one that starts with a dash, and a
    // repeated option overrides the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        std::string *text = text_option(o, arg);
        // text_option returns nullptr for --bss-size too, since its value is a number; it is told
        // apart from unknown arguments here.
        if (!text && arg != "--bss-size") {
            std::fprintf(stderr, "kelvo-mkimage: %s %s\n%s",
                         arg.rfind('-', 0) == 0 ? "unknown option" : "unexpected argument", arg.c_str(), USAGE);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelvo-mkimage: %s needs a value\n%s", arg.c_str(), USAGE);
            return 2;
        }
        const char *value = argv[++i];
        if (text) {
            *text = value;
        } else if (!parse_size(value, o.kernel_bss_size)) {
            std::fprintf(stderr,
                         "kelvo-mkimage: --bss-size needs a byte count below 4 GiB, in decimal or "
                         "0x hexadecimal, not '%s'\n",
                         value);
            return 2;
        }
    }
    // An option given an empty value counts as missing here.
    if (o.kernel.empty() || o.output.empty()) {
        std::fprintf(stderr, "kelvo-mkimage: --kernel and --output are required\n%s", USAGE);
        return 2;
    }
    // Comes before build_image creates anything on disk. On a stop it returns normally, so its
    // destructors remove the work folder and any uncommitted output.
    tools::install_stop_handlers();
    const std::string err = tools::build_image(o);
    // Looked at before `err`, so a stop decides the exit status even if the build returned a
    // message or had already succeeded.
    if (const int sig = tools::stop_signal()) {
        // Cleaned up: end the way the signal would have ended the builder.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        // Reached only if raise() returns, as with a blocked signal; SIGTERM, 15, then gives 143.
        return 128 + sig;
    }
    if (!err.empty()) {
        std::fprintf(stderr, "kelvo-mkimage: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
