// Graphics output devices with a list of modes, and a console input with
// pending keys, timer events and WaitForEvent, for the stand-in firmware.
#ifndef TESTS_FIRMWARE_GRAPHICS_H
#define TESTS_FIRMWARE_GRAPHICS_H

#include <cstdint>
#include <set>
#include <vector>

#include "efi/graphics_output.h"
#include "tests/firmware/stand_in_firmware.h"

namespace standin {

struct GopMode {
    uint32_t width;
    uint32_t height;
    int32_t format;
    EFI_PIXEL_BITMASK masks;
    uint32_t pixels_per_line;
};

// A handle with a graphics output protocol (and the console-output mark
// when asked). QueryMode hands out pool blocks the stub must free.
class GopDevice {
public:
    GopDevice(Firmware &fw, std::vector<GopMode> modes, uint32_t current, bool console_mark = false,
              uint64_t framebuffer_base = 0x40000000);
    GopDevice(const GopDevice &) = delete;
    GopDevice &operator=(const GopDevice &) = delete;

    EFI_HANDLE handle;
    std::vector<GopMode> modes;
    std::set<uint32_t> query_fails;     // mode numbers whose QueryMode fails
    EFI_STATUS set_mode_status = EFI_SUCCESS;
    std::vector<uint32_t> queried;      // QueryMode calls
    std::vector<uint32_t> set_modes;    // SetMode calls
    uint32_t current() const { return mode_.Mode; }

    EFI_STATUS query_mode(uint32_t mode, UINTN *size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info);
    EFI_STATUS set_mode(uint32_t mode);
    Firmware &firmware() { return fw_; }

    struct Interface {
        EFI_GRAPHICS_OUTPUT_PROTOCOL gop;
        GopDevice *owner;
    };

private:
    static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const GopMode &mode);

    Firmware &fw_;
    Interface interface_{};
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
};

// Replaces the console input with one that has a WaitForKey event, and
// models CreateEvent, SetTimer, WaitForEvent and CloseEvent. A set timer
// counts as signalled (it fires eventually); WaitForEvent reports the first
// signalled event in the order given.
class ConsoleInput {
public:
    explicit ConsoleInput(Firmware &fw);
    ~ConsoleInput();
    ConsoleInput(const ConsoleInput &) = delete;
    ConsoleInput &operator=(const ConsoleInput &) = delete;

    std::vector<EFI_INPUT_KEY> keys;      // pending key strokes
    std::vector<UINT64> timer_settings;   // TriggerTime of every SetTimer
    std::vector<UINT32> created_types;    // Type of every CreateEvent
    size_t open_events() const { return events_.size(); }

    static ConsoleInput *current();
    Firmware &firmware() { return fw_; }
    EFI_STATUS create_event(UINT32 type, EFI_EVENT_NOTIFY notify, EFI_EVENT *event);
    EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger);
    EFI_STATUS wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index);
    EFI_STATUS close_event(EFI_EVENT event);
    EFI_STATUS read_key(EFI_INPUT_KEY *key);

private:
    Firmware &fw_;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in_{};
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *saved_con_in_;
    EFI_BOOT_SERVICES saved_{};
    int key_event_ = 0;
    std::set<EFI_EVENT> events_;
    std::set<EFI_EVENT> armed_;
    std::vector<std::unique_ptr<int>> tokens_;
};

}  // namespace standin

#endif
