// Memory attribute protocol: reads, sets and clears the attribute bits
// (EFI_MEMORY_RO, EFI_MEMORY_XP, ...) of a range of memory.
#ifndef INCLUDE_EFI_MEMORY_ATTRIBUTE_PROTOCOL_H
#define INCLUDE_EFI_MEMORY_ATTRIBUTE_PROTOCOL_H

#include "efi/types.h"

// Lets a caller read and change the access attributes of a memory range given by base and length.
// Set adds the bits passed and Clear removes them, each leaving other bits alone, so swapping one
// protection for another takes both calls. The base and length must be multiples of the page size.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
    EFI_STATUS (*GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                      EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                      UINT64 *Attributes);
    EFI_STATUS (*SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                      EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                      UINT64 Attributes);
    EFI_STATUS (*ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                        EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                        UINT64 Attributes);
};
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, SetMemoryAttributes) == 4);
static_assert(offsetof(EFI_MEMORY_ATTRIBUTE_PROTOCOL, ClearMemoryAttributes) == 8);

#endif
