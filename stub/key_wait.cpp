// One key stroke from the console input, or a time-out.
#include "stub/graphics.h"

EFI_STATUS stub_wait_key_timeout(uint32_t usec, EFI_INPUT_KEY *key)
{
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in = stub_sys_table->ConIn;
    if (!con_in)
        return EFI_UNSUPPORTED;
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    EFI_EVENT timer = nullptr;
    EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS)
        return status;
    // The timer counts 100-nanosecond units.
    status = bs->SetTimer(timer, TimerRelative, static_cast<uint64_t>(usec) * 10);
    if (status == EFI_SUCCESS) {
        // The key event first: when both are signalled, the key is read.
        EFI_EVENT events[2] = {con_in->WaitForKey, timer};
        UINTN index = 0;
        status = bs->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS)
            status = index != 0 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
    }
    bs->CloseEvent(timer);
    return status;
}
