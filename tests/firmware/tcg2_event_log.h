// A TCG2 protocol of the stand-in firmware that hands out an event log in
// the formats given to it, and helpers that build log events byte by byte.
//
//     standin::Tcg2EventLog tpm(fw);
//     tpm.set_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, events, last_offset);
//     tpm.set_final_events({event2(...)});
#ifndef TESTS_FIRMWARE_TCG2_EVENT_LOG_H
#define TESTS_FIRMWARE_TCG2_EVENT_LOG_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "efi/tcg2_event_log.h"
#include "tests/firmware/stand_in_firmware.h"

namespace standin {

using Bytes = std::vector<uint8_t>;

// TCG_PCR_EVENT (1.2 layout) with a 20-byte digest of fill bytes.
Bytes tcg_pcr_event(uint32_t pcr, uint32_t type, uint8_t digest_fill, const Bytes &data);
// The Spec ID event of a crypto-agile log listing (algorithm, digest size).
Bytes spec_id_event(const std::vector<std::pair<uint16_t, uint16_t>> &algorithms);
// TCG_PCR_EVENT2 with one digest per (algorithm, digest size) and data.
Bytes tcg_pcr_event2(uint32_t pcr, uint32_t type, const std::vector<std::pair<uint16_t, uint16_t>> &digests,
                     const Bytes &data);
Bytes concat(const std::vector<Bytes> &parts);

class Tcg2EventLog {
public:
    explicit Tcg2EventLog(Firmware &fw);
    ~Tcg2EventLog();
    Tcg2EventLog(const Tcg2EventLog &) = delete;
    Tcg2EventLog &operator=(const Tcg2EventLog &) = delete;

    // The log handed out for a format; last_offset is the last event's
    // offset in it, or -1 for an EventLogLastEntry of 0.
    void set_log(EFI_TCG2_EVENT_LOG_FORMAT format, const Bytes &log, int64_t last_offset);
    // Reports a location (and last entry) as given, for logs that lie.
    void set_raw(EFI_TCG2_EVENT_LOG_FORMAT format, uint64_t location, uint64_t last_entry);
    // Installs the final-events table with these events (NumberOfEvents as given).
    void set_final_events(const Bytes &events, uint64_t number_of_events);

    const uint8_t *log_data(EFI_TCG2_EVENT_LOG_FORMAT format) const { return logs_.at(format).bytes.data(); }
    std::vector<EFI_TCG2_EVENT_LOG_FORMAT> asked;  // formats of every GetEventLog call

    EFI_STATUS get_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS *location,
                             EFI_PHYSICAL_ADDRESS *last_entry, BOOLEAN *truncated);
    static Tcg2EventLog *current();
    Firmware &firmware() { return fw_; }

private:
    struct Log {
        Bytes bytes;
        uint64_t location = 0;
        uint64_t last_entry = 0;
        bool raw = false;
    };
    Firmware &fw_;
    EFI_TCG2_PROTOCOL protocol_{};
    std::map<EFI_TCG2_EVENT_LOG_FORMAT, Log> logs_;
    Bytes final_table_;
};

}  // namespace standin

#endif
