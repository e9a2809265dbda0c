// PCI functions of the stand-in firmware, each a handle with a PCI I/O
// protocol: a bus number, a class word and a command word in configuration
// space, and per-device faults. DisconnectController is swapped in and
// recorded; so is every configuration write.
#ifndef TESTS_FIRMWARE_PCI_IO_H
#define TESTS_FIRMWARE_PCI_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "efi/pci_io.h"
#include "tests/firmware/stand_in_firmware.h"

namespace standin {

class PciBus {
public:
    struct Device {
        EFI_PCI_IO_PROTOCOL protocol{};  // first: the stub hands it back as This
        PciBus *bus_owner = nullptr;
        EFI_HANDLE handle = nullptr;
        uint32_t bus = 0;
        uint16_t class_word = 0;  // offset 0x0a
        uint16_t command = 0;     // offset 0x04
        bool fail_location = false;
        bool fail_class_read = false;
        bool fail_command_read = false;
        bool fail_write = false;
    };

    explicit PciBus(Firmware &fw);
    ~PciBus();
    PciBus(const PciBus &) = delete;
    PciBus &operator=(const PciBus &) = delete;

    Device &add(uint32_t bus, uint16_t class_word, uint16_t command);
    // A handle that carries the PCI I/O GUID with a null interface.
    EFI_HANDLE add_null_interface();

    // In order: "disconnect N" and "write N 0xVVVV" (N = index of add()).
    std::vector<std::string> events;
    int index_of(EFI_HANDLE handle) const;

    EFI_STATUS config(Device *device, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                      UINTN count, VOID *buffer);
    static PciBus *current();
    Firmware &firmware() { return fw_; }

private:
    Firmware &fw_;
    EFI_BOOT_SERVICES saved_{};
    std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace standin

#endif
