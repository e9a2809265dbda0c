// Load-file-2 protocol (GUID in efi/guids.h).
#ifndef INCLUDE_EFI_LOAD_FILE2_H
#define INCLUDE_EFI_LOAD_FILE2_H

#include "efi/types.h"

// Declares the one-function interface that loads a file into a caller's buffer, with BufferSize
// carrying the size both ways.
struct EFI_LOAD_FILE2_PROTOCOL {
    EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                           BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);

#endif
