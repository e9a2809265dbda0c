// Whether UEFI Secure Boot is in force, from the firmware's variables.
#ifndef STUB_SECURE_BOOT_H
#define STUB_SECURE_BOOT_H

#include "stub/stub.h"

constexpr EFI_GUID STUB_MOK_VENDOR_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

extern "C" {

enum stub_secure_boot_state : uint32_t {
    STUB_SECURE_BOOT_UNDETERMINED = 1,
    STUB_SECURE_BOOT_DISABLED = 2,
    STUB_SECURE_BOOT_ENABLED = 3,
};
static_assert(sizeof(stub_secure_boot_state) == 4);

stub_secure_boot_state stub_query_secure_boot(void);

}  // extern "C"

#endif
