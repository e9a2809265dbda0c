// The device-path-from-text protocol, cached once found. A file of its own,
// so that tests may reset it without linking the file loader.
#include "stub/files.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *stub_devpath_from_text = nullptr;
