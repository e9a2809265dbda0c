// The stand-in firmware's TCG2 event log and final-events table.
#include "tests/firmware/tcg2_event_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

Tcg2EventLog *current_log = nullptr;

// Little-endian whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void put32(Bytes &out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put16(Bytes &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

EFI_STATUS get_event_log(EFI_TCG2_PROTOCOL *, EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS *location,
                         EFI_PHYSICAL_ADDRESS *last_entry, BOOLEAN *truncated)
{
    Tcg2EventLog *log = Tcg2EventLog::current();
    // Recorded before enter runs, so asked also holds the calls that enter makes fail.
    log->asked.push_back(format);
    if (EFI_STATUS status = log->firmware().enter("GetEventLog"))
        return status;
    return log->get_event_log(format, location, last_entry, truncated);
}

}  // namespace

Bytes tcg_pcr_event(uint32_t pcr, uint32_t type, uint8_t digest_fill, const Bytes &data)
{
    Bytes out;
    put32(out, pcr);
    put32(out, type);
    // The digest has a fixed 20 bytes, so the event's data starts at offset 32 (4 + 4 + 20 + 4).
    out.insert(out.end(), 20, digest_fill);
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes spec_id_event(const std::vector<std::pair<uint16_t, uint16_t>> &algorithms)
{
    Bytes data;
    const char signature[16] = "Spec ID Event03";
    // Fifteen characters and the closing NUL fill the 16 bytes.
    data.insert(data.end(), signature, signature + 16);
    put32(data, 0);                      // platformClass
    data.push_back(0);                   // specVersionMinor
    data.push_back(2);                   // specVersionMajor
    data.push_back(0);                   // specErrata
    data.push_back(2);                   // uintnSize (in 32-bit words)
    put32(data, static_cast<uint32_t>(algorithms.size()));
    for (const auto &[id, size] : algorithms) {
        put16(data, id);
        put16(data, size);
    }
    data.push_back(0);  // vendorInfoSize
    // The list travels as the data of a 1.2-layout event. With one algorithm the data is 33 bytes
    // (16 + 4 + 4 + 4 + 4 + 1) and the whole event 65.
    return tcg_pcr_event(0, 3, 0, data);
}

Bytes tcg_pcr_event2(uint32_t pcr, uint32_t type, const std::vector<std::pair<uint16_t, uint16_t>> &digests,
                     const Bytes &data)
{
    Bytes out;
    put32(out, pcr);
    put32(out, type);
    put32(out, static_cast<uint32_t>(digests.size()));
    for (const auto &[id, size] : digests) {
        put16(out, id);
        // Each digest repeats the low byte of its algorithm id, so id 0x000b with size 32 gives 32
        // bytes of 0x0b, and digests of different algorithms can be told apart.
        out.insert(out.end(), size, static_cast<uint8_t>(id));
    }
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes concat(const std::vector<Bytes> &parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Tcg2EventLog *Tcg2EventLog::current()
{
    if (!current_log) {
        fprintf(stderr, "stand-in TCG2: a service was called with no event log\n");
        abort();
    }
    return current_log;
}

Tcg2EventLog::Tcg2EventLog(Firmware &fw) : fw_(fw)
{
    current_log = this;
    protocol_.GetEventLog = standin::get_event_log;
    fw_.add_protocol(fw_.add_handle(), EFI_TCG2_PROTOCOL_GUID, &protocol_);
}

Tcg2EventLog::~Tcg2EventLog() { current_log = nullptr; }

void Tcg2EventLog::set_log(EFI_TCG2_EVENT_LOG_FORMAT format, const Bytes &log, int64_t last_offset)
{
    Log &entry = logs_[format];
    entry.bytes = log;
    entry.raw = false;
    // Points into the map's own copy, which stays put when other formats are added; setting the
    // same format again may move it.
    entry.location = reinterpret_cast<uintptr_t>(entry.bytes.data());
    // Offset 0 names the first event, so only a negative offset gives a last entry of 0.
    entry.last_entry = last_offset < 0 ? 0 : entry.location + static_cast<uint64_t>(last_offset);
}

void Tcg2EventLog::set_raw(EFI_TCG2_EVENT_LOG_FORMAT format, uint64_t location, uint64_t last_entry)
{
    logs_[format] = {{}, location, last_entry, true};
}

void Tcg2EventLog::set_final_events(const Bytes &events, uint64_t number_of_events)
{
    // Starts again from a zeroed header, so a second call replaces the earlier events instead of
    // adding to them.
    final_table_.assign(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE), 0);
    final_table_[0] = 1;  // Version
    memcpy(final_table_.data() + 8, &number_of_events, 8);
    final_table_.insert(final_table_.end(), events.begin(), events.end());
    if (!fw_.table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID)) {
        fw_.add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_table_.data());
    } else {
        // Refilling the vector may have moved it, so the table is installed again with the current
        // address.
        fw_.install_configuration_table(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_table_.data());
        fw_.keep_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
    }
}

EFI_STATUS Tcg2EventLog::get_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS *location,
                                       EFI_PHYSICAL_ADDRESS *last_entry, BOOLEAN *truncated)
{
    if (!location || !last_entry || !truncated)
        return EFI_INVALID_PARAMETER;
    auto it = logs_.find(format);
    if (it == logs_.end())
        return EFI_INVALID_PARAMETER;  // format not supported
    *location = it->second.location;
    *last_entry = it->second.last_entry;
    *truncated = 0;
    return EFI_SUCCESS;
}

}  // namespace standin
