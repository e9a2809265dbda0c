// UEFI status codes: errors have the top bit of the 32-bit EFI_STATUS set.
#ifndef INCLUDE_EFI_STATUS_H
#define INCLUDE_EFI_STATUS_H

#include "efi/types.h"

// Builds and tests the result codes that firmware calls return. An error is a small number
// combined with the top bit, so the single mask serves both to form the constants and to tell
// failure from success. The mask suits the 32-bit EFI_STATUS.
constexpr EFI_STATUS EFI_ERROR_BIT = 0x80000000u;

// Code 14 becomes 0x80000000 | 0xe = 0x8000000e, which is EFI_NOT_FOUND.
constexpr EFI_STATUS efi_error_code(UINTN code) { return EFI_ERROR_BIT | code; }
// Tests the top bit instead of comparing with EFI_SUCCESS, because non-zero values without that
// bit are warnings: 0x80000005 is an error, 5 is not.
constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_code(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_code(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_code(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_code(4);
// Usually a request to retry: calls with an in-out size report the needed size along with this
// status.
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_code(5);
// ReadKeyStroke returns this when no key is waiting, so a polling loop should not treat it as a
// fault.
constexpr EFI_STATUS EFI_NOT_READY = efi_error_code(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_code(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_code(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_code(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_code(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_code(11);
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_code(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_code(13);
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_code(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_code(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_code(16);
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_code(17);
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_code(18);
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_code(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_code(20);
constexpr EFI_STATUS EFI_ABORTED = efi_error_code(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_code(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_code(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_code(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_code(26);
constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_code(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_code(28);
// Numbering jumps from 28 to 31 here; the codes are set by UEFI and must not be closed up.
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_code(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_code(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_code(33);

static_assert(EFI_UNSUPPORTED == 0x80000003u && EFI_NOT_FOUND == 0x8000000eu);

#endif
