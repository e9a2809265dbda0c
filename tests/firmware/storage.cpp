// The stand-in firmware's device paths, volumes, files and LoadFile2 devices.
#include "tests/firmware/storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// Gives a stub devices to load from: it turns text into binary device paths, finds the device
// whose path starts a longer one, and serves file and LoadFile2 contents from memory. Storage
// registers these functions in protocol structs and in the boot services table, and they find
// their state through current() or by casting the protocol pointer back to the struct around it.
// Each service passes through Firmware::enter, where an injected fault can end it early. One
// Storage must be alive whenever a service runs, and its Firmware must outlive it.
Storage *current_storage = nullptr;

Firmware &fw() { return Storage::current()->firmware(); }

// The length is 16 bits, low byte first, and counts the 4-byte header too: bytes 20, 0 give 20.
// Reading single bytes avoids any alignment demand on the node.
uint32_t node_length(const uint8_t *node) { return node[2] | (node[3] << 8); }

// Bytes of a path up to and including its end node.
Bytes path_bytes(const EFI_DEVICE_PATH_PROTOCOL *path)
{
    const uint8_t *at = reinterpret_cast<const uint8_t *>(path);
    Bytes out;
    for (;;) {
        uint32_t length = node_length(at);
        // A length of 0 would keep the loop on the same node forever. The bytes gathered so far
        // are returned, without an end node.
        if (length < 4) {
            fw().record_problem("device path node shorter than its header");
            return out;
        }
        out.insert(out.end(), at, at + length);
        if (at[0] == END_DEVICE_PATH_TYPE && at[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
            return out;
        at += length;
    }
}

// The length 20 is the 4-byte header plus a 16-byte GUID. Only the GUID's first field varies, so
// each id gives a different node; add_volume and convert must pass the same id for the same
// volume.
Bytes hardware_node(uint32_t id)
{
    Bytes node = {1, 4, 20, 0};
    EFI_GUID guid = {id, 0x4b45, 0x4c56, {'s', 't', 'a', 'n', 'd', 'i', 'n', 0}};
    const uint8_t *g = reinterpret_cast<const uint8_t *>(&guid);
    node.insert(node.end(), g, g + sizeof(guid));
    return node;
}

// Works only while the protocol struct sits at the very start of FileInterface, since new_file
// hands out a pointer to that member.
Storage::FileInterface &file_of(EFI_FILE_PROTOCOL *file)
{
    return *reinterpret_cast<Storage::FileInterface *>(file);
}

EFI_FILE_PROTOCOL *new_file(Volume *volume, bool root, const std::u16string &name);

EFI_STATUS file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name, UINT64 mode, UINT64)
{
    Storage::FileInterface &dir = file_of(self);
    // Noted before the fault check, so failed attempts are listed too; a null name is listed as an
    // empty one.
    dir.volume->opened.emplace_back(name ? name : u"");
    if (EFI_STATUS status = fw().enter("Open"))
        return status;
    // Files open only from the volume's root and only for reading.
    if (!dir.root || !out || !name || mode != EFI_FILE_MODE_READ)
        return EFI_INVALID_PARAMETER;
    // The name must equal the key in files exactly; neither case nor separators are adjusted.
    if (!dir.volume->files.count(name))
        return EFI_NOT_FOUND;
    *out = new_file(dir.volume, false, name);
    return EFI_SUCCESS;
}

EFI_STATUS file_close(EFI_FILE_PROTOCOL *self)
{
    Storage::FileInterface *file = &file_of(self);
    // The file is released before the fault check, so an injected Close failure still frees it and
    // lowers the count. The pointer is dead whatever status comes back.
    file->volume->open_files--;
    delete file;
    return fw().enter("Close");
}

EFI_STATUS file_read(EFI_FILE_PROTOCOL *self, UINTN *size, VOID *buffer)
{
    if (EFI_STATUS status = fw().enter("Read"))
        return status;
    Storage::FileInterface &file = file_of(self);
    if (file.root || !size || (*size && !buffer))
        return EFI_INVALID_PARAMETER;
    const Bytes &data = file.volume->files[file.name];
    // At the end nothing is left, and the read succeeds with a count of 0.
    uint64_t left = file.position < data.size() ? data.size() - file.position : 0;
    uint64_t count = *size < left ? *size : left;
    // A read_chunk of 0 means no limit. With 4, a 10-byte file read into a large buffer arrives as
    // 4, 4, 2 and then 0 bytes.
    if (file.volume->read_chunk && count > file.volume->read_chunk)
        count = file.volume->read_chunk;
    memcpy(buffer, data.data() + file.position, static_cast<size_t>(count));
    // Moves by the bytes really copied, even when the size reported to the caller is falsified.
    file.position += count;
    *size = fw().reported_size("Read", static_cast<UINTN>(count));
    return EFI_SUCCESS;
}

EFI_STATUS file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, VOID *buffer)
{
    if (EFI_STATUS status = fw().enter("GetInfo"))
        return status;
    Storage::FileInterface &file = file_of(self);
    if (!type || !same_guid(*type, EFI_FILE_INFO_ID) || !size)
        return EFI_UNSUPPORTED;
    // Keeps what follows the last backslash. Without one, rfind gives npos, and adding 1 wraps to
    // 0, which keeps the whole name.
    std::u16string leaf = file.name.substr(file.name.rfind(u'\\') + 1);
    // The name takes two bytes per unit plus its terminator, so a leaf of 5 units adds 12 bytes to
    // the struct.
    UINTN needed = static_cast<UINTN>(sizeof(EFI_FILE_INFO) + 2 * (leaf.size() + 1));
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    EFI_FILE_INFO info{};
    info.Size = needed;
    // An entry in file_sizes replaces the reported size only; Read still delivers the real
    // contents.
    auto forced = file.volume->file_sizes.find(file.name);
    info.FileSize = forced != file.volume->file_sizes.end() ? forced->second : file.volume->files[file.name].size();
    info.PhysicalSize = info.FileSize;
    memcpy(buffer, &info, sizeof(info));
    memcpy(static_cast<uint8_t *>(buffer) + sizeof(info), leaf.c_str(), 2 * (leaf.size() + 1));
    *size = needed;
    return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *new_file(Volume *volume, bool root, const std::u16string &name)
{
    // Owned by whoever opened it and deleted in file_close. Value initialisation leaves protocol
    // functions not set below null.
    auto *file = new Storage::FileInterface{};
    file->file.Revision = 0x00010000;
    file->file.Open = file_open;
    file->file.Close = file_close;
    file->file.Read = file_read;
    file->file.GetInfo = file_get_info;
    file->volume = volume;
    file->root = root;
    file->name = name;
    volume->open_files++;
    return &file->file;
}

EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs, EFI_FILE_PROTOCOL **root)
{
    if (EFI_STATUS status = fw().enter("OpenVolume"))
        return status;
    if (!root)
        return EFI_INVALID_PARAMETER;
    *root = new_file(reinterpret_cast<Storage::FsInterface *>(fs)->volume, true, u"\\");
    return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *convert_text_to_device_path(const CHAR16 *text)
{
    // This service returns a pointer and no status, so an injected fault shows up as null.
    if (fw().enter("ConvertTextToDevicePath"))
        return nullptr;
    return Storage::current()->convert(text);
}

EFI_STATUS locate_device_path(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device)
{
    if (EFI_STATUS status = fw().enter("LocateDevicePath"))
        return status;
    return Storage::current()->locate_device_path(guid, path, device);
}

EFI_STATUS load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN boot_policy,
                     UINTN *size, VOID *buffer)
{
    LoadFile2Device &device = *reinterpret_cast<Storage::LoadFile2Interface *>(self)->device;
    // Recorded ahead of the fault check, so failed loads count too; a null path adds an empty
    // entry.
    device.rest_paths.push_back(path ? path_bytes(path) : Bytes{});
    if (EFI_STATUS status = fw().enter("LoadFile"))
        return status;
    if (!size || boot_policy)
        return EFI_INVALID_PARAMETER;
    // A size query and a buffer that is too small get the same answer: the needed size, with the
    // status the device is set to give.
    if (!buffer || *size < device.data.size()) {
        *size = static_cast<UINTN>(device.data.size());
        return device.query_status;
    }
    // A failing load_status leaves the buffer untouched, yet the size is still written below.
    if (device.load_status == EFI_SUCCESS && !device.data.empty())
        memcpy(buffer, device.data.data(), device.data.size());
    *size = fw().reported_size("LoadFile", static_cast<UINTN>(device.data.size()));
    return device.load_status;
}

}  // namespace

Bytes file_path_node(const std::u16string &text)
{
    // Header, text and terminator: 3 units give 4 + 2 * 4 = 12. The node stores this low byte
    // first.
    uint32_t length = static_cast<uint32_t>(4 + 2 * (text.size() + 1));
    Bytes node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text.c_str());
    node.insert(node.end(), t, t + 2 * (text.size() + 1));
    return node;
}

Bytes end_node() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

Storage *Storage::current()
{
    // Callers use the result without checking it, so a missing Storage stops the test here with a
    // message.
    if (!current_storage) {
        fprintf(stderr, "stand-in storage: a service was called with no storage\n");
        abort();
    }
    return current_storage;
}

Storage::Storage(Firmware &fw, bool with_from_text) : fw_(fw)
{
    current_storage = this;
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    // The whole table is copied, but the destructor puts back only LocateDevicePath, so changes to
    // other entries survive it.
    saved_ = *bs;
    bs->LocateDevicePath = standin::locate_device_path;
    if (with_from_text) {
        from_text_.ConvertTextToDevicePath = convert_text_to_device_path;
        fw_.add_protocol(fw_.add_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &from_text_);
    }
}

Storage::~Storage()
{
    fw_.system_table()->BootServices->LocateDevicePath = saved_.LocateDevicePath;
    current_storage = nullptr;
}

Volume &Storage::add_volume(const std::u16string &device_text)
{
    // Held by pointer so that the address stays valid when the vector grows; the interface and
    // open files keep it.
    volumes_.push_back(std::make_unique<Volume>());
    Volume &volume = *volumes_.back();
    volume.device_text = device_text;
    volume.handle = fw_.add_handle();
    fs_.push_back(std::make_unique<FsInterface>());
    fs_.back()->fs.Revision = 0x00010000;
    fs_.back()->fs.OpenVolume = open_volume;
    fs_.back()->volume = &volume;
    fw_.add_protocol(volume.handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_.back()->fs);
    // The size after the push is the volume's number counted from 1, matching i + 1 in convert. A
    // volume without device text gets no path, so LocateDevicePath cannot find it.
    if (!device_text.empty())
        add_path(volume.handle, hardware_node(static_cast<uint32_t>(volumes_.size())));
    return volume;
}

LoadFile2Device &Storage::add_load_file2(const Bytes &path, const Bytes &data)
{
    load_files_.push_back(std::make_unique<LoadFile2Device>());
    LoadFile2Device &device = *load_files_.back();
    device.handle = fw_.add_handle();
    device.data = data;
    load_file_interfaces_.push_back(std::make_unique<LoadFile2Interface>());
    load_file_interfaces_.back()->protocol.LoadFile = load_file;
    load_file_interfaces_.back()->device = &device;
    fw_.add_protocol(device.handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file_interfaces_.back()->protocol);
    // The path must come without an end node, because locate_device_path matches it as the
    // beginning of a longer path.
    add_path(device.handle, path);
    return device;
}

void Storage::add_path(EFI_HANDLE handle, const Bytes &path) { paths_.emplace_back(handle, path); }

int Storage::open_files() const
{
    int open = 0;
    for (const auto &v : volumes_)
        open += v->open_files;
    return open;
}

EFI_DEVICE_PATH_PROTOCOL *Storage::convert(const CHAR16 *text_in)
{
    std::u16string text = text_in ? text_in : u"";
    converted.push_back(text);
    Bytes path;
    std::u16string rest = text;
    for (size_t i = 0; i < volumes_.size(); i++) {
        const std::u16string &device = volumes_[i]->device_text;
        if (device.empty() || text.compare(0, device.size(), device) != 0)
            continue;
        // The device text must end the text or be followed by a slash, so "D1" does not match
        // "D10/x".
        if (text.size() > device.size() && text[device.size()] != u'/')
            continue;
        path = hardware_node(static_cast<uint32_t>(i + 1));
        // Drops the device and the slash: for device "D1", "D1/x" leaves "x". If no volume
        // matches, the whole text stays in rest and becomes a file node.
        rest = text.size() > device.size() ? text.substr(device.size() + 1) : u"";
        break;
    }
    if (rest.rfind(u"Mac(", 0) == 0) {
        Bytes mac = {3, 11, 4, 0};  // a messaging node where a file was expected
        path.insert(path.end(), mac.begin(), mac.end());
    } else if (!rest.empty()) {
        Bytes node = file_path_node(rest);
        path.insert(path.end(), node.begin(), node.end());
    }
    // Added even when nothing came before, so a path is never without its end.
    Bytes end = end_node();
    path.insert(path.end(), end.begin(), end.end());
    VOID *block = nullptr;
    // The block passes to the caller and is reported as a leak unless it is freed or kept.
    if (fw_.allocate_pool(EfiBootServicesData, static_cast<UINTN>(path.size()), &block) != EFI_SUCCESS)
        return nullptr;
    memcpy(block, path.data(), path.size());
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(block);
}

EFI_STATUS Storage::locate_device_path(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device)
{
    if (!guid || !path || !*path || !device)
        return EFI_INVALID_PARAMETER;
    Bytes whole = path_bytes(*path);
    size_t best = 0;
    EFI_HANDLE found = nullptr;
    for (const auto &[handle, prefix] : paths_) {
        VOID *interface = nullptr;
        // Only handles that carry the requested protocol compete, however well their path fits.
        if (fw_.handle_protocol(handle, guid, &interface) != EFI_SUCCESS)
            continue;
        // The longest matching prefix wins, and the first one on a tie. It must be shorter than
        // the whole path, so at least the end node remains: with nodes of 20, 12 and 4 bytes, a
        // 20-byte prefix leaves the caller at the 12-byte node.
        if (prefix.size() > best && prefix.size() < whole.size() &&
            memcmp(prefix.data(), whole.data(), prefix.size()) == 0) {
            best = prefix.size();
            found = handle;
        }
    }
    // On failure the caller's path and device stay as they were. On success the path is moved
    // forward within the caller's own memory, not copied.
    if (!found)
        return EFI_NOT_FOUND;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*path) + best);
    *device = found;
    return EFI_SUCCESS;
}

}  // namespace standin
