// PCI I/O protocol, 32-bit layout: the configuration-space access and the
// location query the stub uses; the other members are slots only.
#ifndef INCLUDE_EFI_PCI_IO_H
#define INCLUDE_EFI_PCI_IO_H

#include "efi/types.h"

// Gives access to a PCI device's configuration space and to its segment, bus, device and function
// numbers. Read and Write in the Pci pair share one signature, with the width code choosing the
// size of each access. The untyped members hold their places so that the typed ones keep their
// offsets.
enum EFI_PCI_IO_PROTOCOL_WIDTH {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
    EfiPciIoWidthUint64 = 3,
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL_WIDTH) == 4);

// Declared ahead because the function type below takes a pointer to it before its definition.
struct EFI_PCI_IO_PROTOCOL;

// Count is in units of Width, not bytes: EfiPciIoWidthUint32 with Count 4 moves 16 bytes.
typedef EFI_STATUS (*EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This,
                                                 EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                                 UINTN Count, VOID *Buffer);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
    VOID *Read;
    VOID *Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_PCI_IO_PROTOCOL_CONFIG Read;
    EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
    VOID *PollMem;
    VOID *PollIo;
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    // Two poll pointers and two 8-byte access pairs come first: 8 + 16 = 24.
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    VOID *CopyMem;
    VOID *Map;
    VOID *Unmap;
    VOID *AllocateBuffer;
    VOID *FreeBuffer;
    VOID *Flush;
    EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber,
                              UINTN *DeviceNumber, UINTN *FunctionNumber);
    VOID *Attributes;
    VOID *GetBarAttributes;
    VOID *SetBarAttributes;
    UINT64 RomSize;
    VOID *RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS, Write) == 4);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 80);

#endif
