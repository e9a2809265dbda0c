// Fuzz target: the option parser on an arbitrary command line, and the
// parameter splitter walked over it directly.
#include <cstdlib>
#include <string>

#include "stub/stub.h"
#include "tests/firmware/stand_in_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    std::string original = line;

    standin::Firmware fw;
    stub_sys_table = fw.system_table();
    stub_log_threshold = STUB_LOG_THRESHOLD_DEFAULT;
    if (stub_parse_cmdline_options(line.c_str()) != EFI_SUCCESS || line != original ||
        !fw.problems().empty())
        abort();
    stub_sys_table = nullptr;

    // Every step moves on and stays inside the text.
    char *text = line.data();
    char *end = text + line.size();
    for (char *position = stub_skip_blanks(text); *position;) {
        char *name;
        char *value;
        char *next = stub_split_next_param(position, &name, &value);
        if (next <= position || next > end || name < position || name > end ||
            (value && (value < name || value > end)))
            abort();
        position = next;
    }
    return 0;
}
