// Device-path node kinds and the device-path-from-text protocol.
#ifndef INCLUDE_EFI_DEVICE_PATH_H
#define INCLUDE_EFI_DEVICE_PATH_H

#include "efi/types.h"

// Supplies the constants for recognising device-path nodes and the firmware interface that builds
// nodes or whole paths from text.
constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {
    0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;
// The end node is a bare header: Type, SubType and two Length bytes, with no payload.
constexpr UINT16 END_DEVICE_PATH_LENGTH = 4;

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
    EFI_DEVICE_PATH_PROTOCOL *(*ConvertTextToDeviceNode)(const CHAR16 *TextDeviceNode);
    // Returns a pointer instead of a status, so failure shows as null.
    EFI_DEVICE_PATH_PROTOCOL *(*ConvertTextToDevicePath)(const CHAR16 *TextDevicePath);
};
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 4);

#endif
