// Memory-descriptor attribute bits that the stub tests beyond those of
// efi/types.h.
#ifndef INCLUDE_EFI_MEMORY_ATTRIBUTES_H
#define INCLUDE_EFI_MEMORY_ATTRIBUTES_H

#include "efi/types.h"

// The range may be removed while the system runs; the kernel must not sit there.
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

#endif
