// The graphics step: choose the output device, apply the video request,
// describe the resulting mode in the framebuffer record.
#include "stub/graphics.h"
#include "stub/store_le.h"

namespace {

// Index of the highest set bit of a non-zero word.
uint32_t highest_bit(uint32_t value) { return 31u - static_cast<uint32_t>(__builtin_clz(value)); }
// Like highest_bit, this needs a non-zero word, because __builtin_ctz is undefined for zero. Both
// callers test for zero first.
uint32_t lowest_bit(uint32_t value) { return static_cast<uint32_t>(__builtin_ctz(value)); }

// Formats 0, 1 and 2 describe a linear framebuffer; Blt-only and beyond do not.
bool usable_format(int32_t format) { return static_cast<uint32_t>(format) <= PixelBitMask; }

// What the mode choice needs of one mode.
struct mode_facts {
    uint32_t width;
    uint32_t height;
    int32_t format;
    uint8_t depth;
};

// Copies plain values, so the result holds no pointer into the info and query_mode can free the
// firmware's block right away.
mode_facts facts_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info)
{
    return {info.HorizontalResolution, info.VerticalResolution, info.PixelFormat,
            stub_pixel_depth_bits(info.PixelFormat, info.PixelInformation)};
}

// QueryMode, copy, and give the firmware's block back at once.
EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t mode, mode_facts *facts)
{
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
    // QueryMode allocates the info block itself, so it has to go back through FreePool. On failure
    // facts stays unset, and callers must test the status before reading it.
    EFI_STATUS status = gop->QueryMode(gop, mode, &size, &info);
    if (status != EFI_SUCCESS)
        return status;
    *facts = facts_of(*info);
    stub_sys_table->BootServices->FreePool(info);
    return EFI_SUCCESS;
}

// Later steps dereference Mode and Mode->Info without a test. They rely on choose_device having
// dropped each device that fails here.
bool current_mode_usable(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
    return gop->Mode && gop->Mode->Info && usable_format(gop->Mode->Info->PixelFormat);
}

// First usable device, unless a usable one also carries the console-output mark.
EFI_GRAPHICS_OUTPUT_PROTOCOL *choose_device(const EFI_HANDLE *handles, uint32_t count,
                                            const EFI_GUID *protocol)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *first = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
        if (bs->HandleProtocol(handles[i], protocol, reinterpret_cast<VOID **>(&gop)) != EFI_SUCCESS || !gop)
            continue;
        if (!current_mode_usable(gop))
            continue;
        VOID *mark = nullptr;
        // Looked up only after the format test, so a marked device without a linear framebuffer
        // cannot win over a usable unmarked one.
        if (bs->HandleProtocol(handles[i], &STUB_CONSOLE_OUT_MARK_GUID, &mark) == EFI_SUCCESS)
            return gop;
        if (!first)
            first = gop;
    }
    // Still null when no device qualified; stub_configure_framebuffer turns that into
    // EFI_NOT_FOUND.
    return first;
}

// Each rejected request falls back to the current mode, so a bad number costs an error message but
// not the display.
uint32_t choose_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t current)
{
    uint32_t mode = stub_video_request.mode;
    if (mode == current)
        return current;
    // Modes count from 0: with a MaxMode of 4, mode 3 is the last one accepted.
    if (mode >= gop->Mode->MaxMode) {
        stub_log(STUB_LOG_ERROR "ERROR: Requested mode is invalid\n");
        return current;
    }
    mode_facts facts;
    if (query_mode(gop, mode, &facts) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!usable_format(facts.format)) {
        stub_log(STUB_LOG_ERROR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return mode;
}

// Width and height must match exactly, while a negative format or a depth of 0 matches anything. A
// request for 1024x768 with format -1 and depth 32 takes either 8-bit colour order but refuses a
// 16-bit bitmask mode.
bool matches_resolution(const mode_facts &facts)
{
    const stub_video_mode_request &r = stub_video_request;
    return facts.width == r.width && facts.height == r.height &&
           (r.format < 0 || r.format == facts.format) && (r.depth == 0 || r.depth == facts.depth);
}

// The current mode is tested first, which avoids a mode switch when it already fits. Otherwise the
// lowest-numbered match wins.
uint32_t choose_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t current)
{
    if (matches_resolution(facts_of(*gop->Mode->Info)))
        return current;
    uint32_t max_mode = gop->Mode->MaxMode;
    for (uint32_t mode = 0; mode < max_mode; mode++) {
        mode_facts facts;
        if (mode == current || query_mode(gop, mode, &facts) != EFI_SUCCESS)
            continue;
        if (usable_format(facts.format) && matches_resolution(facts))
            return mode;
    }
    stub_log(STUB_LOG_ERROR "ERROR: Couldn't find requested mode\n");
    return current;
}

// Largest area wins, then the larger depth; ties keep the earlier candidate.
uint32_t choose_largest(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t current)
{
    // Starting from the current mode keeps it unless another is strictly better, and leaves a
    // valid answer even if each query fails.
    mode_facts best_facts = facts_of(*gop->Mode->Info);
    uint32_t best = current;
    uint32_t best_area = best_facts.width * best_facts.height;
    uint8_t best_depth = best_facts.depth;
    uint32_t max_mode = gop->Mode->MaxMode;
    for (uint32_t mode = 0; mode < max_mode; mode++) {
        mode_facts facts;
        if (mode == current || query_mode(gop, mode, &facts) != EFI_SUCCESS)
            continue;
        if (!usable_format(facts.format))
            continue;
        uint32_t area = facts.width * facts.height;
        // Skips a smaller area, and an equal area without more depth. If the best is 1920x1080 at
        // 32 bits (area 2073600), the same size at 24 bits is skipped, but 1920x1200 at 16 bits is
        // taken, because area counts before depth.
        if (area < best_area || (facts.depth <= best_depth && area <= best_area))
            continue;
        best = mode;
        best_area = area;
        best_depth = facts.depth;
    }
    return best;
}

// Changes no mode; it prints those that can be queried and then holds the screen so the list can
// be read.
void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t current)
{
    uint32_t max_mode = gop->Mode->MaxMode;
    stub_log("Available graphics modes are 0-%u\n", max_mode - 1);
    stub_console_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (uint32_t mode = 0; mode < max_mode; mode++) {
        mode_facts facts;
        if (query_mode(gop, mode, &facts) != EFI_SUCCESS)
            continue;
        // Unsigned, so that a negative format also lands above PixelBltOnly and is shown as "xxx"
        // with the '-' sign.
        uint32_t format = static_cast<uint32_t>(facts.format);
        const char *label = format == PixelRedGreenBlueReserved8BitPerColor ? "rgb"
                            : format == PixelBlueGreenRedReserved8BitPerColor ? "bgr"
                            : format == PixelBitMask                         ? ""
                            : format == PixelBltOnly                         ? "blt"
                                                                             : "xxx";
        // Under printf rules a precision of zero prints no digits for the value 0. The line
        // therefore ends in "-rgb" for format 0, and in "-16" for a 16-bit bitmask mode, whose
        // label is empty.
        unsigned depth = format == PixelBitMask ? facts.depth : 0;
        stub_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", mode, mode == current ? '*' : ' ',
                 format >= PixelBltOnly ? '-' : ' ', facts.width, facts.height, label, depth);
    }
    stub_console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    EFI_STATUS status = stub_wait_key_timeout(STUB_KEY_WAIT_USEC, &key);
    // A time-out is a normal end of the wait. Other failures, such as a missing console input, can
    // return at once, so the Stall keeps the list visible.
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        stub_log(STUB_LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        stub_sys_table->BootServices->Stall(STUB_KEY_WAIT_USEC);
    }
}

// Only picks a number; stub_configure_framebuffer does the switch. Listing and unknown request
// kinds keep the current mode.
uint32_t choose_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop)
{
    uint32_t current = gop->Mode->Mode;
    switch (stub_video_request.kind) {
    case STUB_VIDEO_MODE:
        return choose_by_number(gop, current);
    case STUB_VIDEO_RESOLUTION:
        return choose_by_resolution(gop, current);
    case STUB_VIDEO_AUTO:
        return choose_largest(gop, current);
    case STUB_VIDEO_LIST:
        list_modes(gop, current);
        return current;
    default:
        return current;
    }
}

// The offset must be that of a size field, since the matching position byte directly follows it in
// the record.
void set_colour(uint8_t *record, uint32_t offset, uint8_t size, uint8_t position)
{
    record[offset] = size;
    record[offset + 1] = position;
}

// The reserved zero fields, apart from zero51, are not written, so the record must arrive
// zero-filled. The mode must have a linear format, because the last colour branch takes whatever
// is neither bitmask nor RGB.
void fill_record(stub_framebuffer_record *out, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &mode)
{
    uint8_t *record = reinterpret_cast<uint8_t *>(out);
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info = *mode.Info;
    uint16_t height = static_cast<uint16_t>(info.VerticalResolution);
    uint16_t depth = 32;
    // Four bytes per pixel for the two 8-bit colour orders. The scan line counts, not the visible
    // width, as it may be padded: 1376 pixels per line give 5504 bytes even if 1366 are shown.
    uint32_t line = 4 * info.PixelsPerScanLine;
    if (info.PixelFormat == PixelBitMask) {
        const EFI_PIXEL_BITMASK &masks = info.PixelInformation;
        const uint32_t each[4] = {masks.RedMask, masks.GreenMask, masks.BlueMask, masks.ReservedMask};
        depth = 0;
        for (uint32_t i = 0; i < 4; i++) {
            uint8_t position, size;
            stub_mask_position_width(each[i], &position, &size);
            // The four size and position pairs lie two bytes apart, so i = 0 to 3 writes at
            // offsets 38, 40, 42 and 44.
            set_colour(record, offsetof(stub_framebuffer_record, red_size) + 2 * i, size, position);
            depth = static_cast<uint16_t>(depth + size);
        }
        // Masks 0xf800, 0x7e0, 0x1f and 0 have widths 5, 6, 5 and 0, so the depth is 16 and 1024
        // pixels per line make 2048 bytes.
        line = (info.PixelsPerScanLine * depth) / 8;
    } else if (info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor) {
        set_colour(record, offsetof(stub_framebuffer_record, red_size), 8, 0);
        set_colour(record, offsetof(stub_framebuffer_record, green_size), 8, 8);
        set_colour(record, offsetof(stub_framebuffer_record, blue_size), 8, 16);
        set_colour(record, offsetof(stub_framebuffer_record, reserved_size), 8, 24);
    } else {
        set_colour(record, offsetof(stub_framebuffer_record, red_size), 8, 16);
        set_colour(record, offsetof(stub_framebuffer_record, green_size), 8, 8);
        set_colour(record, offsetof(stub_framebuffer_record, blue_size), 8, 0);
        set_colour(record, offsetof(stub_framebuffer_record, reserved_size), 8, 24);
    }
    uint16_t line_length = static_cast<uint16_t>(line);
    uint32_t base_low = static_cast<uint32_t>(mode.FrameBufferBase);
    uint32_t base_high = static_cast<uint32_t>(mode.FrameBufferBase >> 32);

    record[offsetof(stub_framebuffer_record, kind)] = STUB_FRAMEBUFFER_KIND;
    stub_store_le16(record + offsetof(stub_framebuffer_record, width),
                    static_cast<uint16_t>(info.HorizontalResolution));
    stub_store_le16(record + offsetof(stub_framebuffer_record, height), height);
    stub_store_le16(record + offsetof(stub_framebuffer_record, depth), depth);
    stub_store_le32(record + offsetof(stub_framebuffer_record, base_low), base_low);
    // Computed from the stored line length, so padding is included: 4096 bytes times 768 lines is
    // 3145728.
    stub_store_le32(record + offsetof(stub_framebuffer_record, size),
                    static_cast<uint32_t>(line_length) * height);
    stub_store_le16(record + offsetof(stub_framebuffer_record, line_length), line_length);
    record[offsetof(stub_framebuffer_record, one50)] = 1;
    record[offsetof(stub_framebuffer_record, zero51)] = 0;
    // A base of 0x880000000 is split into low 0x80000000 and high 8, giving flags 3; a base below
    // 4 GiB gives flags 1.
    stub_store_le32(record + offsetof(stub_framebuffer_record, flags),
                    STUB_FRAMEBUFFER_FLAG_VALID | (base_high ? STUB_FRAMEBUFFER_FLAG_64BIT_BASE : 0));
    stub_store_le32(record + offsetof(stub_framebuffer_record, base_high), base_high);
}

}  // namespace

// For bitmask modes this is the span from the lowest to the highest bit in any mask: 0xf800, 0x7e0
// and 0x1f combine to 0xffff, so 15 + 1 - 0 = 16. Without any mask bit the depth is 0, which also
// keeps zero away from the bit helpers.
uint8_t stub_pixel_depth_bits(int32_t pixel_format, EFI_PIXEL_BITMASK masks)
{
    if (pixel_format != PixelBitMask)
        return 32;
    uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
    if (all == 0)
        return 0;
    return static_cast<uint8_t>(highest_bit(all) + 1 - lowest_bit(all));
}

// Mask 0x7e0 has lowest bit 5 and highest bit 10, so position is 5 and size 6. The size is a span,
// so it equals the number of set bits only for a contiguous mask.
void stub_mask_position_width(uint32_t mask, uint8_t *position, uint8_t *size)
{
    if (mask == 0) {
        *position = 0;
        *size = 0;
        return;
    }
    *position = static_cast<uint8_t>(lowest_bit(mask));
    *size = static_cast<uint8_t>(highest_bit(mask) + 1 - lowest_bit(mask));
}

EFI_STATUS stub_configure_framebuffer(stub_framebuffer_record *record, const EFI_GUID *protocol,
                                      uint32_t handle_buffer_size)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    VOID *buffer = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, handle_buffer_size, &buffer);
    if (status != EFI_SUCCESS)
        return status;
    UINTN size = handle_buffer_size;
    EFI_HANDLE *handles = static_cast<EFI_HANDLE *>(buffer);
    // The buffer size is fixed by the caller and there is no retry: if the handles do not fit,
    // LocateHandle fails and its status is returned.
    status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
    if (status != EFI_SUCCESS) {
        bs->FreePool(buffer);
        return status;
    }
    // Never walk past the buffer, whatever size the firmware reports.
    uint32_t bytes = size < handle_buffer_size ? size : handle_buffer_size;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = choose_device(handles, bytes / sizeof(EFI_HANDLE), protocol);
    if (!gop) {
        bs->FreePool(buffer);
        return EFI_NOT_FOUND;
    }
    uint32_t target = choose_mode(gop);
    // A failed switch is not fatal; the record then describes the mode the device still reports.
    if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS)
        stub_log(STUB_LOG_ERROR "ERROR: Failed to set requested mode\n");
    // Must follow SetMode, which updates the Mode data read here.
    fill_record(record, *gop->Mode);
    bs->FreePool(buffer);
    return EFI_SUCCESS;
}
