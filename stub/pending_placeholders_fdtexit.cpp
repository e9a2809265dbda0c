// Stand-ins for operations of steps not in this tree yet; the real
// definitions replace them.
#include "stub/exit.h"
#include "stub/fdt.h"

// No files are loaded yet: every option names none.
[[gnu::weak]] EFI_STATUS stub_load_option_files(const EFI_LOADED_IMAGE_PROTOCOL *, const CHAR16 *,
                                                uint32_t, uint32_t, uint32_t, uint32_t *address_out,
                                                uint32_t *size_out)
{
    *address_out = 0;
    *size_out = 0;
    return EFI_NOT_READY;
}
