// Fuzz target: the number parsers. The first byte picks the base and the
// list capacity; the list array is exactly that large, so any write past it
// is caught.
#include <cstdlib>
#include <string>
#include <vector>

#include "stub/stub.h"

namespace {

void check_end(const char *end, const std::string &text)
{
    if (end < text.c_str() || end > text.c_str() + text.size())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint32_t base = data[0] % 17;
    if (base == 1)
        base = 0;
    uint32_t capacity = data[0] >> 4;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    const char *end = nullptr;
    stub_parse_u64(text.c_str(), &end, base);
    check_end(end, text);
    stub_parse_long(text.c_str(), &end, base);
    check_end(end, text);
    stub_parse_size_suffix(text.c_str(), &end);
    check_end(end, text);

    const char *cursor = text.c_str();
    int32_t value;
    while (stub_take_int(&cursor, &value) != STUB_TAKE_INT_NONE) {
        check_end(cursor, text);
        if (*cursor == '-')
            cursor++;
    }
    check_end(cursor, text);

    std::vector<int32_t> ints(capacity ? capacity : 1);
    check_end(stub_take_int_list(text.c_str(), capacity, ints.data()), text);
    return 0;
}
