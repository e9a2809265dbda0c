// The stand-in firmware's PCI functions.
#include "tests/firmware/pci_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// Models PCI functions as handles whose configuration traffic ends in PciBus::config() and can be
// read back from events. add() builds a Device, hooks the static callbacks into its protocol and
// registers it with the firmware; a callback then turns the protocol pointer back into its Device
// and works through the bus in current_bus. The constructor sets that pointer and swaps in
// DisconnectController, and the destructor undoes both, so the Firmware must outlive the bus.
PciBus *current_bus = nullptr;

PciBus::Device *device_of(EFI_PCI_IO_PROTOCOL *protocol)
{
    // Works because protocol is the first member of Device, so both share one address; moving that
    // member would break the callbacks.
    return reinterpret_cast<PciBus::Device *>(protocol);
}

EFI_STATUS config_read(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                       VOID *buffer)
{
    return PciBus::current()->config(device_of(This), false, width, offset, count, buffer);
}

EFI_STATUS config_write(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                        VOID *buffer)
{
    return PciBus::current()->config(device_of(This), true, width, offset, count, buffer);
}

EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL *This, UINTN *segment, UINTN *bus, UINTN *device, UINTN *function)
{
    PciBus::Device *d = device_of(This);
    if (d->fail_location)
        return EFI_DEVICE_ERROR;
    if (!segment || !bus || !device || !function)
        return EFI_INVALID_PARAMETER;
    *segment = 0;
    *bus = d->bus;
    *device = 0;
    *function = 0;
    return EFI_SUCCESS;
}

EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child)
{
    PciBus *bus = PciBus::current();
    EFI_STATUS status = bus->firmware().enter("DisconnectController");
    if (driver || child)
        bus->firmware().record_problem("DisconnectController: only a whole disconnect is expected");
    // Logged even when a fault was injected, so events shows the attempt. A handle that add() did
    // not make appears as -1.
    bus->events.push_back("disconnect " + std::to_string(bus->index_of(controller)));
    return status;
}

}  // namespace

PciBus *PciBus::current()
{
    if (!current_bus) {
        fprintf(stderr, "stand-in PCI: a service was called with no bus\n");
        abort();
    }
    return current_bus;
}

PciBus::PciBus(Firmware &fw) : fw_(fw)
{
    current_bus = this;
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    saved_ = *bs;
    bs->DisconnectController = disconnect_controller;
}

PciBus::~PciBus()
{
    // Puts back this one entry and not the whole saved table, so that entries swapped by others,
    // such as PoolWatch, stay in place.
    fw_.system_table()->BootServices->DisconnectController = saved_.DisconnectController;
    current_bus = nullptr;
}

// Each Device is allocated on its own, so the returned reference and the protocol address given to
// the firmware stay valid while devices_ grows.
PciBus::Device &PciBus::add(uint32_t bus, uint16_t class_word, uint16_t command)
{
    auto device = std::make_unique<Device>();
    device->protocol.Pci.Read = config_read;
    device->protocol.Pci.Write = config_write;
    device->protocol.GetLocation = get_location;
    device->bus_owner = this;
    device->bus = bus;
    device->class_word = class_word;
    device->command = command;
    device->handle = fw_.add_handle();
    fw_.add_protocol(device->handle, EFI_PCI_IO_PROTOCOL_GUID, &device->protocol);
    devices_.push_back(std::move(device));
    return *devices_.back();
}

EFI_HANDLE PciBus::add_null_interface()
{
    EFI_HANDLE handle = fw_.add_handle();
    // HandleProtocol on this handle succeeds and yields null, so a caller that tests only the
    // status would go on with a null protocol.
    fw_.add_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    return handle;
}

int PciBus::index_of(EFI_HANDLE handle) const
{
    for (size_t i = 0; i < devices_.size(); i++) {
        if (devices_[i]->handle == handle)
            return static_cast<int>(i);
    }
    return -1;
}

EFI_STATUS PciBus::config(Device *device, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                          UINTN count, VOID *buffer)
{
    if (width != EfiPciIoWidthUint16 || count != 1 || !buffer) {
        fw_.record_problem("PCI configuration access other than one 16-bit word");
        return EFI_INVALID_PARAMETER;
    }
    uint16_t *word = offset == 0x0a ? &device->class_word : offset == 0x04 ? &device->command : nullptr;
    if (!word) {
        fw_.record_problem("PCI configuration access at an unexpected offset");
        return EFI_UNSUPPORTED;
    }
    if (write) {
        uint16_t value;
        memcpy(&value, buffer, 2);
        char text[48];
        snprintf(text, sizeof(text), "write %d 0x%04x", index_of(device->handle), value);
        // Recorded before the fault test, so a refused write shows up too: 0x0003 to the first
        // device gives "write 0 0x0003". Only the command word can change; a write to the class
        // word ends in EFI_DEVICE_ERROR.
        events.push_back(text);
        if (device->fail_write || word != &device->command)
            return EFI_DEVICE_ERROR;
        *word = value;
        return EFI_SUCCESS;
    }
    if ((word == &device->class_word && device->fail_class_read) ||
        (word == &device->command && device->fail_command_read))
        return EFI_DEVICE_ERROR;
    memcpy(buffer, word, 2);
    return EFI_SUCCESS;
}

}  // namespace standin
