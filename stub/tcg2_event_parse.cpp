// Parse of crypto-agile TPM events against the log's Spec ID event. The
// firmware's records are read byte-wise and only within the bytes given.
#include <string.h>

#include "stub/tpm_log.h"

namespace {

constexpr char SPEC_ID_SIGNATURE[TCG_SPEC_ID_SIGNATURE_SIZE] = "Spec ID Event03";

bool has(stub_tcg2_bytes bytes, uint64_t offset, uint32_t width)
{
    return offset + width <= bytes.size;
}

uint32_t get16(stub_tcg2_bytes bytes, uint32_t offset)
{
    return bytes.base[offset] | uint32_t{bytes.base[offset + 1]} << 8;
}

uint32_t get32(stub_tcg2_bytes bytes, uint32_t offset)
{
    return get16(bytes, offset) | get16(bytes, offset + 2) << 16;
}

// The Spec ID event as a valid header of a crypto-agile log, limited to its
// own bytes so that its digest-size list never reaches into other events.
bool spec_id_event(stub_tcg2_bytes spec_id, stub_tcg2_bytes *limited, uint32_t *algorithms)
{
    if (!has(spec_id, TCG_SPEC_ID_DIGEST_SIZES, 0))
        return false;
    if (get32(spec_id, TCG_PCR_EVENT_PCR_INDEX) != 0 || get32(spec_id, TCG_PCR_EVENT_EVENT_TYPE) != EV_NO_ACTION)
        return false;
    for (uint32_t i = 0; i < TCG_PCR_EVENT_DIGEST_SIZE; i++) {
        if (spec_id.base[TCG_PCR_EVENT_DIGEST + i] != 0)
            return false;
    }
    if (memcmp(spec_id.base + TCG_SPEC_ID_SIGNATURE, SPEC_ID_SIGNATURE, TCG_SPEC_ID_SIGNATURE_SIZE) != 0)
        return false;
    uint64_t own = uint64_t{TCG_PCR_EVENT_HEADER_SIZE} + get32(spec_id, TCG_PCR_EVENT_EVENT_SIZE);
    if (own < spec_id.size)
        spec_id.size = static_cast<uint32_t>(own);
    *limited = spec_id;
    *algorithms = get32(spec_id, TCG_SPEC_ID_NUMBER_OF_ALGORITHMS);
    return *algorithms != 0;
}

// Digest size that the Spec ID event lists for an algorithm, or -1.
int32_t digest_size(stub_tcg2_bytes spec_id, uint32_t algorithms, uint32_t algorithm)
{
    for (uint32_t i = 0; i < algorithms; i++) {
        uint64_t entry = TCG_SPEC_ID_DIGEST_SIZES + uint64_t{i} * TCG_SPEC_ID_ALGORITHM_SIZE_ENTRY;
        if (!has(spec_id, entry, TCG_SPEC_ID_ALGORITHM_SIZE_ENTRY))
            return -1;
        if (get16(spec_id, static_cast<uint32_t>(entry)) == algorithm)
            return static_cast<int32_t>(get16(spec_id, static_cast<uint32_t>(entry) + 2));
    }
    return -1;
}

}  // namespace

uint32_t stub_tcg2_event2_size(stub_tcg2_bytes spec_id, stub_tcg2_bytes event)
{
    uint32_t algorithms = 0;
    if (!spec_id_event(spec_id, &spec_id, &algorithms))
        return 0;
    if (!has(event, TCG_PCR_EVENT2_DIGESTS, 0))
        return 0;
    uint32_t count = get32(event, TCG_PCR_EVENT2_DIGEST_COUNT);
    if (count != algorithms)
        return 0;

    uint64_t offset = TCG_PCR_EVENT2_DIGESTS;
    for (uint32_t i = 0; i < count; i++) {
        if (!has(event, offset, 2))
            return 0;
        int32_t size = digest_size(spec_id, algorithms, get16(event, static_cast<uint32_t>(offset)));
        if (size < 0)
            return 0;
        offset += 2 + static_cast<uint32_t>(size);
    }
    if (!has(event, offset, 4))
        return 0;
    uint32_t event_size = get32(event, static_cast<uint32_t>(offset));
    if (event_size == 0 && get32(event, TCG_PCR_EVENT2_EVENT_TYPE) == 0)
        return 0;
    // The whole event, data included, must lie within the readable bytes.
    uint64_t total = offset + 4 + event_size;
    if (total > event.size)
        return 0;
    return static_cast<uint32_t>(total);
}

uint32_t stub_tcg2_final_events_size(stub_tcg2_bytes spec_id, stub_tcg2_bytes events, uint32_t count)
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        stub_tcg2_bytes rest = {events.base + total, events.size - total};
        uint32_t size = stub_tcg2_event2_size(spec_id, rest);
        if (size == 0)
            break;
        total += size;
    }
    return total;
}
