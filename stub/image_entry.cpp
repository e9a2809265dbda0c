// PE entry placeholder: refuses to run until the stub's boot road exists.
#include "efi/efi.h"

extern "C" [[gnu::visibility("default")]] EFI_STATUS stub_image_entry(EFI_HANDLE, EFI_SYSTEM_TABLE *)
{
    return EFI_UNSUPPORTED;
}
