// Stopping PCI bus masters: disconnect the drivers behind bridges, then turn
// off bus mastering in the bridges themselves.
#include "stub/pci.h"

namespace {

// Takes a snapshot of all handles that carry the PCI I/O protocol and walks it twice, first to
// disconnect drivers and then to clear bus mastering in bridges. Both passes get their protocol
// pointer here, and a null result makes them skip the handle. Failures are at most logged, since
// the caller gets no status.
EFI_PCI_IO_PROTOCOL *pci_io_of(EFI_HANDLE handle)
{
    VOID *interface = nullptr;
    if (stub_sys_table->BootServices->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS)
        return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL *>(interface);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL *pci, uint32_t offset, uint16_t *word)
{
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, word) == EFI_SUCCESS;
}

void disconnect_behind_bridge(EFI_HANDLE handle)
{
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
    if (!pci)
        return;
    UINTN segment, bus, device, function;
    // Functions on bus 0 are not behind a bridge and keep their drivers.
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0)
        return;
    uint16_t class_word;
    // A function whose class cannot be read is left alone, as a VGA display is.
    if (!read_config_word(pci, STUB_PCI_CLASS, &class_word) || class_word == STUB_PCI_CLASS_DISPLAY_VGA)
        return;
    // The two null arguments ask for all drivers and all children of the handle to be
    // disconnected.
    stub_sys_table->BootServices->DisconnectController(handle, nullptr, nullptr);
}

void clear_bridge_bus_master(EFI_HANDLE handle)
{
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
    if (!pci)
        return;
    uint16_t class_word;
    if (!read_config_word(pci, STUB_PCI_CLASS, &class_word) || class_word != STUB_PCI_CLASS_BRIDGE_P2P)
        return;
    uint16_t command;
    // Bridges that have the bit clear already are not written to.
    if (!read_config_word(pci, STUB_PCI_COMMAND, &command) || !(command & STUB_PCI_COMMAND_BUS_MASTER))
        return;
    // The other command bits must survive: 0x0007 becomes 0x0003.
    command = static_cast<uint16_t>(command & ~STUB_PCI_COMMAND_BUS_MASTER);
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, STUB_PCI_COMMAND, 1, &command) != EFI_SUCCESS)
        stub_log(STUB_LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

}  // namespace

void stub_stop_pci_bridge_dma(void)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    UINTN size = 0;
    // A call with size 0 only asks how many bytes the handle list needs, so EFI_BUFFER_TOO_SMALL
    // is the answer that leads on. The two statuses tested next mean that there are no handles.
    EFI_STATUS status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND)
        return;
    if (status != EFI_BUFFER_TOO_SMALL) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    VOID *buffer = nullptr;
    if (bs->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    EFI_HANDLE *handles = static_cast<EFI_HANDLE *>(buffer);
    // The second call overwrites size, so the allocated length is kept apart.
    UINTN buffer_size = size;
    if (bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, handles) != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        bs->FreePool(buffer);
        return;
    }

    // Never walk past the buffer, whatever size the firmware reports. Every
    // disconnection happens before the first bridge stops mastering.
    uint32_t count = (size < buffer_size ? size : buffer_size) / sizeof(EFI_HANDLE);
    for (uint32_t i = 0; i < count; i++)
        disconnect_behind_bridge(handles[i]);
    for (uint32_t i = 0; i < count; i++)
        clear_bridge_bus_master(handles[i]);
    bs->FreePool(buffer);
}
