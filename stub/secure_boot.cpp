// Secure Boot state from "SecureBoot", "SetupMode" and "MokSBStateRT".
#include "stub/secure_boot.h"

namespace {

constexpr CHAR16 SECURE_BOOT_NAME[] = u"SecureBoot";
constexpr CHAR16 SETUP_MODE_NAME[] = u"SetupMode";
constexpr CHAR16 MOK_STATE_NAME[] = u"MokSBStateRT";

// Reads a one-byte variable; a variable of any other size does not fit.
EFI_STATUS read_byte(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes, uint8_t *value)
{
    UINTN size = 1;
    return stub_sys_table->RuntimeServices->GetVariable(name, guid, attributes, &size, value);
}

}  // namespace

stub_secure_boot_state stub_query_secure_boot(void)
{
    uint8_t secure_boot = 0;
    EFI_STATUS status = read_byte(SECURE_BOOT_NAME, &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND)
        return STUB_SECURE_BOOT_DISABLED;
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return STUB_SECURE_BOOT_UNDETERMINED;
    }

    // An unreadable SetupMode leaves the byte 0: user mode.
    uint8_t setup_mode = 0;
    read_byte(SETUP_MODE_NAME, &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1)
        return STUB_SECURE_BOOT_DISABLED;

    // An earlier loader may turn image checks off for this boot only, which
    // it shows with a volatile MokSBStateRT of 1.
    uint8_t mok_state = 0;
    UINT32 attributes = 0;
    status = read_byte(MOK_STATE_NAME, &STUB_MOK_VENDOR_GUID, &attributes, &mok_state);
    if (status == EFI_SUCCESS && !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
        return STUB_SECURE_BOOT_DISABLED;

    stub_log(STUB_LOG_INFO "UEFI Secure Boot is enabled.\n");
    return STUB_SECURE_BOOT_ENABLED;
}
