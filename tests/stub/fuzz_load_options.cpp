// Fuzz target: arbitrary load options through measurement and conversion.
#include <cstdlib>
#include <cstring>

#include "stub/stub.h"
#include "tests/firmware/stand_in_firmware.h"

// Aborts unless stub_load_options_to_utf8 returns a terminated line whose size lies between 1 and
// STUB_COMMAND_LINE_SIZE. The line is freed before the firmware's problems are checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    standin::Firmware fw;
    fw.with_tcg2();
    fw.with_loaded_image(data, static_cast<uint32_t>(size));
    stub_sys_table = fw.system_table();

    int32_t line_size = 0;
    char *line = stub_load_options_to_utf8(fw.loaded_image(), &line_size);
    // The size includes the terminator, hence the minus one.
    if (!line || line_size < 1 || line_size > static_cast<int32_t>(STUB_COMMAND_LINE_SIZE) ||
        strlen(line) > static_cast<size_t>(line_size - 1))
        abort();
    stub_sys_table->BootServices->FreePool(line);
    if (!fw.problems().empty())
        abort();
    stub_sys_table = nullptr;
    return 0;
}
