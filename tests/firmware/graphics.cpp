// The stand-in firmware's graphics output devices and console input.
#include "tests/firmware/graphics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// Plays the firmware side of mode setting and of waiting for keys or timers. The free functions
// are what the protocol and service tables point to: each finds its object, lets Firmware::enter
// inject a failure, and only then calls the method that does the work. Graphics calls find their
// GopDevice through the protocol pointer, so several devices can exist, while the event and key
// calls share the single current ConsoleInput. Its events are plain addresses, tracked in one set
// while open and in another while their timer is armed.
ConsoleInput *current_input = nullptr;

// Works only while gop is the first member of Interface, because then a pointer to it is also a
// pointer to the whole Interface.
GopDevice &device_of(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
    return *reinterpret_cast<GopDevice::Interface *>(gop)->owner;
}

EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 mode, UINTN *size,
                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
{
    GopDevice &device = device_of(gop);
    // An injected failure returns here, before the device sees the call, so it does not appear in
    // queried.
    if (EFI_STATUS status = device.firmware().enter("QueryMode"))
        return status;
    return device.query_mode(mode, size, info);
}

EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, UINT32 mode)
{
    GopDevice &device = device_of(gop);
    if (EFI_STATUS status = device.firmware().enter("SetMode"))
        return status;
    return device.set_mode(mode);
}

// The priority level and the context are ignored, and the notify function is checked but not kept,
// so it does not run.
EFI_STATUS create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY notify, VOID *, EFI_EVENT *event)
{
    ConsoleInput *in = ConsoleInput::current();
    if (EFI_STATUS status = in->firmware().enter("CreateEvent"))
        return status;
    return in->create_event(type, notify, event);
}

EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger)
{
    ConsoleInput *in = ConsoleInput::current();
    if (EFI_STATUS status = in->firmware().enter("SetTimer"))
        return status;
    return in->set_timer(event, type, trigger);
}

EFI_STATUS wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index)
{
    ConsoleInput *in = ConsoleInput::current();
    if (EFI_STATUS status = in->firmware().enter("WaitForEvent"))
        return status;
    return in->wait_for_event(count, events, index);
}

EFI_STATUS close_event(EFI_EVENT event)
{
    ConsoleInput *in = ConsoleInput::current();
    if (EFI_STATUS status = in->firmware().enter("CloseEvent"))
        return status;
    return in->close_event(event);
}

EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key)
{
    ConsoleInput *in = ConsoleInput::current();
    if (EFI_STATUS status = in->firmware().enter("ReadKeyStroke"))
        return status;
    return in->read_key(key);
}

}  // namespace

GopDevice::GopDevice(Firmware &fw, std::vector<GopMode> modes_in, uint32_t current, bool console_mark,
                     uint64_t framebuffer_base)
    : modes(std::move(modes_in)), fw_(fw)
{
    interface_.gop.QueryMode = standin::query_mode;
    interface_.gop.SetMode = standin::set_mode;
    // The firmware is given addresses inside this object, so the device must stay in place for as
    // long as the protocol is used.
    interface_.gop.Mode = &mode_;
    interface_.owner = this;
    mode_.MaxMode = static_cast<UINT32>(modes.size());
    mode_.Mode = current;
    // at() throws when current is not an index into modes, so a wrong test setup stops here.
    info_ = info_of(modes.at(current));
    // Info points at info_ for good; set_mode overwrites info_ in place and the stub sees the new
    // mode through the same pointer.
    mode_.Info = &info_;
    mode_.SizeOfInfo = sizeof(info_);
    mode_.FrameBufferBase = framebuffer_base;
    handle = fw.add_handle();
    fw.add_protocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface_.gop);
    if (console_mark) {
        // The mark has no functions behind it, only an address; being static, it outlives the
        // device and is shared by all marked devices.
        static int mark;
        static constexpr EFI_GUID CONSOLE_OUT_MARK = {
            0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
        fw.add_protocol(handle, CONSOLE_OUT_MARK, &mark);
    }
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GopDevice::info_of(const GopMode &mode)
{
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
    info.HorizontalResolution = mode.width;
    info.VerticalResolution = mode.height;
    info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(mode.format);
    info.PixelInformation = mode.masks;
    info.PixelsPerScanLine = mode.pixels_per_line;
    return info;
}

EFI_STATUS GopDevice::query_mode(uint32_t mode, UINTN *size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
{
    // Recorded before the checks, so rejected mode numbers are listed too. With three modes, 0 to
    // 2 are valid and 3 is refused.
    queried.push_back(mode);
    if (!size || !info || mode >= modes.size())
        return EFI_INVALID_PARAMETER;
    if (query_fails.count(mode))
        return EFI_DEVICE_ERROR;
    VOID *block = nullptr;
    // Each successful query hands out a new block that the caller owns. On failure the caller's
    // size and info are left as they were.
    if (EFI_STATUS status = fw_.allocate_pool(EfiBootServicesData, sizeof(**info), &block))
        return status;
    *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(block) = info_of(modes[mode]);
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(block);
    *size = sizeof(**info);
    return EFI_SUCCESS;
}

EFI_STATUS GopDevice::set_mode(uint32_t mode)
{
    set_modes.push_back(mode);
    // The range check comes first, so a bad mode number gives EFI_UNSUPPORTED even when
    // set_mode_status holds another error. Either failure leaves the current mode unchanged.
    if (mode >= modes.size())
        return EFI_UNSUPPORTED;
    if (set_mode_status != EFI_SUCCESS)
        return set_mode_status;
    mode_.Mode = mode;
    info_ = info_of(modes[mode]);
    return EFI_SUCCESS;
}

ConsoleInput *ConsoleInput::current()
{
    if (!current_input) {
        fprintf(stderr, "stand-in console input: a service was called with no console input\n");
        abort();
    }
    return current_input;
}

ConsoleInput::ConsoleInput(Firmware &fw) : fw_(fw)
{
    current_input = this;
    con_in_.ReadKeyStroke = read_key_stroke;
    // Only the address of key_event_ matters; wait_for_event compares against it and reads the
    // pending keys for the state.
    con_in_.WaitForKey = &key_event_;
    saved_con_in_ = fw_.system_table()->ConIn;
    fw_.system_table()->ConIn = &con_in_;
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    // The table is copied after ConIn is replaced, which is harmless to the order because ConIn
    // lives in the system table and has its own saved pointer.
    saved_ = *bs;
    bs->CreateEvent = standin::create_event;
    bs->SetTimer = standin::set_timer;
    bs->WaitForEvent = standin::wait_for_event;
    bs->CloseEvent = standin::close_event;
}

ConsoleInput::~ConsoleInput()
{
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    bs->CreateEvent = saved_.CreateEvent;
    bs->SetTimer = saved_.SetTimer;
    bs->WaitForEvent = saved_.WaitForEvent;
    bs->CloseEvent = saved_.CloseEvent;
    fw_.system_table()->ConIn = saved_con_in_;
    current_input = nullptr;
}

EFI_STATUS ConsoleInput::create_event(UINT32 type, EFI_EVENT_NOTIFY notify, EFI_EVENT *event)
{
    created_types.push_back(type);
    // A notify function is required only for the two notify types, so a plain timer event may pass
    // null.
    if (!event || (notify == nullptr && (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL))))
        return EFI_INVALID_PARAMETER;
    // The address of a fresh int serves as the event. Tokens are kept after CloseEvent, so an
    // address is not reused and a second close is noticed.
    tokens_.push_back(std::make_unique<int>(0));
    *event = tokens_.back().get();
    events_.insert(*event);
    return EFI_SUCCESS;
}

EFI_STATUS ConsoleInput::set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger)
{
    timer_settings.push_back(trigger);
    if (!events_.count(event))
        return EFI_INVALID_PARAMETER;
    // Any type but TimerCancel arms the event. The trigger time is recorded for the test but does
    // not decide which event fires first.
    if (type == TimerCancel)
        armed_.erase(event);
    else
        armed_.insert(event);
    return EFI_SUCCESS;
}

EFI_STATUS ConsoleInput::wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index)
{
    for (UINTN i = 0; i < count; i++) {
        // With the key event first and an armed timer second, a pending key gives index 0 and no
        // key gives index 1. Waiting consumes neither: the key stays until read_key and the timer
        // stays armed.
        bool key = events[i] == &key_event_ && !keys.empty();
        if (key || armed_.count(events[i])) {
            *index = i;
            return EFI_SUCCESS;
        }
    }
    // Nothing here could ever signal, so the wait is reported as a problem instead of hanging the
    // test.
    fw_.record_problem("WaitForEvent on events that never fire");
    return EFI_INVALID_PARAMETER;
}

EFI_STATUS ConsoleInput::close_event(EFI_EVENT event)
{
    // The key event was never in events_, so closing it is reported just like a double close.
    if (!events_.erase(event)) {
        fw_.record_problem("CloseEvent of an event that is not open");
        return EFI_INVALID_PARAMETER;
    }
    // Without this a closed timer would still satisfy WaitForEvent.
    armed_.erase(event);
    return EFI_SUCCESS;
}

EFI_STATUS ConsoleInput::read_key(EFI_INPUT_KEY *key)
{
    if (keys.empty())
        return EFI_NOT_READY;
    *key = keys.front();
    keys.erase(keys.begin());
    return EFI_SUCCESS;
}

}  // namespace standin
