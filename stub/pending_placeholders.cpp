// Temporary stand-ins for steps of the boot road that are not in the tree
// yet: each does nothing or reports EFI_UNSUPPORTED, and gives way to the
// real definition when that is linked.
#include "stub/boot_sequence.h"

[[gnu::weak]] stub_framebuffer_record *stub_framebuffer_table_create(void) { return nullptr; }

[[gnu::weak]] EFI_STATUS stub_configure_framebuffer(stub_framebuffer_record *, const EFI_GUID *, uint32_t)
{
    return EFI_UNSUPPORTED;
}

[[gnu::weak]] void stub_framebuffer_table_release(stub_framebuffer_record *) {}

[[gnu::weak]] EFI_STATUS stub_fetch_initrd(EFI_LOADED_IMAGE_PROTOCOL *, uint32_t, uint32_t, void **)
{
    return EFI_UNSUPPORTED;
}
