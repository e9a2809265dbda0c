// PE entry placeholder: refuses to run until the stub's boot road exists.
#include <cstdint>

extern "C" [[gnu::visibility("default")]] uint32_t stub_image_entry(void *, void *)
{
    return 0x80000003;  // EFI_UNSUPPORTED
}
