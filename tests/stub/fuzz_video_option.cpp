// Fuzz target: the video option's request parser.
#include <string>

#include "stub/stub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    stub_video_request = {};
    stub_parse_video_request(text.c_str());
    return 0;
}
