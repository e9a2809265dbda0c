// Stopping PCI bus masters before the kernel takes over.
#ifndef STUB_PCI_H
#define STUB_PCI_H

#include "efi/pci_io.h"
#include "stub/stub.h"

#pragma GCC visibility push(hidden)
extern "C" {

// Configuration-space words, each accessed as one 16-bit unit.
constexpr uint32_t STUB_PCI_COMMAND = 0x04;
constexpr uint32_t STUB_PCI_CLASS = 0x0a;  // sub-class (low byte), base class (high byte)
constexpr uint16_t STUB_PCI_COMMAND_BUS_MASTER = 0x4;
constexpr uint16_t STUB_PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr uint16_t STUB_PCI_CLASS_BRIDGE_P2P = 0x0604;

// Disconnects the drivers of every non-VGA function behind a bridge, then
// clears Bus Master Enable in every PCI-to-PCI bridge. Never fails.
void stub_stop_pci_bridge_dma(void);

}  // extern "C"
#pragma GCC visibility pop

#endif
