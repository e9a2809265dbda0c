// Device paths and what hangs on them, for the stand-in firmware: volumes
// with files (simple file system and file protocols), a device-path-from-
// text protocol, LocateDevicePath, and LoadFile2 devices.
//
//     standin::Storage storage(fw);
//     auto &boot = storage.add_volume(u"VenHw(1)");   // a volume with a path
//     boot.files[u"\\initrd.img"] = bytes;
//     fw.loaded_image()->DeviceHandle = boot.handle;  // the image's own volume
#ifndef TESTS_FIRMWARE_STORAGE_H
#define TESTS_FIRMWARE_STORAGE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "efi/device_path.h"
#include "efi/file.h"
#include "efi/load_file2.h"
#include "tests/firmware/stand_in_firmware.h"

namespace standin {

using Bytes = std::vector<uint8_t>;

struct Volume {
    EFI_HANDLE handle = nullptr;
    std::u16string device_text;                     // empty: no device path
    std::map<std::u16string, Bytes> files;           // by the name given to Open
    std::map<std::u16string, uint64_t> file_sizes;   // FileSize reported instead of the bytes' count
    uint32_t read_chunk = 0;                         // most bytes one Read delivers (0: all)
    std::vector<std::u16string> opened;              // names given to Open, in order
    int open_files = 0;                              // roots and files not closed yet
};

struct LoadFile2Device {
    EFI_HANDLE handle = nullptr;
    Bytes data;
    EFI_STATUS query_status = EFI_BUFFER_TOO_SMALL;  // answer to the size query
    EFI_STATUS load_status = EFI_SUCCESS;
    std::vector<Bytes> rest_paths;                   // FilePath of every LoadFile call
};

class Storage {
public:
    // with_from_text: whether the device-path-from-text protocol exists.
    explicit Storage(Firmware &fw, bool with_from_text = true);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    // A handle with a simple file system; with a device text its device path
    // is one hardware node that ConvertTextToDevicePath yields for that text.
    Volume &add_volume(const std::u16string &device_text = u"");
    // A handle with LoadFile2 on the given path (nodes without the end node).
    LoadFile2Device &add_load_file2(const Bytes &path, const Bytes &data);
    // Any handle with the given device path (for LocateDevicePath).
    void add_path(EFI_HANDLE handle, const Bytes &path);

    std::vector<std::u16string> converted;  // texts given to ConvertTextToDevicePath
    int open_files() const;

    static Storage *current();
    Firmware &firmware() { return fw_; }
    EFI_DEVICE_PATH_PROTOCOL *convert(const CHAR16 *text);
    EFI_STATUS locate_device_path(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device);

    struct FsInterface {
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL fs;
        Volume *volume;
    };
    struct FileInterface {
        EFI_FILE_PROTOCOL file;
        Volume *volume;
        bool root;
        std::u16string name;
        uint64_t position;
    };
    struct LoadFile2Interface {
        EFI_LOAD_FILE2_PROTOCOL protocol;
        LoadFile2Device *device;
    };

private:
    Firmware &fw_;
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL from_text_{};
    EFI_BOOT_SERVICES saved_{};
    std::vector<std::unique_ptr<Volume>> volumes_;
    std::vector<std::unique_ptr<FsInterface>> fs_;
    std::vector<std::unique_ptr<LoadFile2Device>> load_files_;
    std::vector<std::unique_ptr<LoadFile2Interface>> load_file_interfaces_;
    std::vector<std::pair<EFI_HANDLE, Bytes>> paths_;
};

// Node builders.
Bytes file_path_node(const std::u16string &text);  // with its NUL
Bytes end_node();

}  // namespace standin

#endif
