// Fuzz target: the crypto-agile event parse and the final-events walk. The
// input holds a log (led by its Spec ID event) and a final-events area; each
// lies in a buffer of exactly its own size, so any read past it is caught.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stub/tpm_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    uint32_t log_size = (data[0] | data[1] << 8) % (size - 5);
    uint32_t last_offset = data[2] | data[3] << 8;
    uint32_t count = data[4] | data[5] << 8;
    data += 6;
    size -= 6;
    std::vector<uint8_t> log(data, data + log_size);
    std::vector<uint8_t> events(data + log_size, data + size);

    stub_tcg2_bytes spec_id = {log.data(), log_size};
    if (last_offset <= log_size) {
        stub_tcg2_bytes last = {log.data() + last_offset, log_size - last_offset};
        uint32_t event_size = stub_tcg2_event2_size(spec_id, last);
        if (event_size > last.size || (event_size != 0 && event_size < 16))
            abort();
    }
    uint32_t total = stub_tcg2_final_events_size(spec_id, {events.data(), static_cast<uint32_t>(events.size())}, count);
    if (total > events.size())
        abort();
    return 0;
}
