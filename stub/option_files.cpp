// Loading the files that "dtb=" or "initrd=" name in the UTF-16 load
// options: each through a device path written as text, or from the image's
// own volume, all back to back into one page allocation.
#include <string.h>

#include "stub/files.h"
#include "stub/memory.h"

namespace {

// Finds each occurrence of an option in the load options, cuts out the file name behind it and
// appends that file to one growing buffer. For each name, load_named_file picks the volume, trying
// the name as a device path first and the image's own device second, and append_file enlarges the
// buffer and reads the data. The file_buffer carries address and size from one file to the next. A
// helper that fails after the buffer exists has already released it, so the callers just pass the
// status up.
constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
// One unit of the name array stays free for the terminating NUL.
constexpr uint32_t NAME_LIMIT = STUB_FILE_NAME_UNITS - 1;

// Load options and device-path nodes need not be 2-byte aligned.
CHAR16 unit_at(const uint8_t *text, uint32_t index)
{
    return static_cast<CHAR16>(text[2 * index] | (text[2 * index + 1] << 8));
}

bool ends_name(CHAR16 unit) { return unit == 0 || unit == u' ' || unit == u'\n'; }

uint64_t round_to_page(uint64_t size) { return (size + EFI_PAGE_SIZE - 1) & ~uint64_t{EFI_PAGE_SIZE - 1}; }

// The result buffer; physical address 0 is a valid place for it.
struct file_buffer {
    uint32_t address;
    uint32_t total;
    // Tells whether pages have been allocated, since an address of 0 cannot.
    bool held;
};

// Opens the volume that a device-path text names, and takes the text of the
// file-path node behind it as the name. EFI_UNSUPPORTED or EFI_NOT_FOUND
// send the caller to the image's own volume.
EFI_STATUS open_device_path_volume(CHAR16 *name, EFI_FILE_PROTOCOL **root)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    // The protocol is looked up once and kept in a global for later names.
    if (!stub_devpath_from_text) {
        EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *from_text = nullptr;
        if (bs->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr,
                               reinterpret_cast<VOID **>(&from_text)) != EFI_SUCCESS || !from_text)
            return EFI_UNSUPPORTED;
        stub_devpath_from_text = from_text;
    }
    EFI_DEVICE_PATH_PROTOCOL *path = stub_devpath_from_text->ConvertTextToDevicePath(name);
    if (!path)
        return EFI_NOT_FOUND;

    // This status stands if no file system matches the path, as with a plain file name, and makes
    // load_named_file turn to the image's own volume.
    EFI_STATUS status = EFI_NOT_FOUND;
    EFI_DEVICE_PATH_PROTOCOL *rest = path;
    EFI_HANDLE handle = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    // LocateDevicePath moves rest to the first node behind the part that the handle matches; that
    // node should hold the file path.
    if (bs->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle) == EFI_SUCCESS &&
        bs->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<VOID **>(&fs)) ==
            EFI_SUCCESS &&
        fs) {
        if (rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_FILEPATH_DP) {
            stub_log(STUB_LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
                     rest->Type, rest->SubType);
            // Unlike the two statuses above, this one ends the load with no second try on the
            // image's own volume.
            status = EFI_LOAD_ERROR;
        } else {
            // The node length counts its own 4-byte header: a length of 24 leaves 20 bytes, or 10
            // units. A length no larger than the header gives an empty name.
            uint32_t length = rest->Length[0] | (rest->Length[1] << 8);
            uint32_t units = length > sizeof(*rest) ? (length - sizeof(*rest)) / 2 : 0;
            if (units > NAME_LIMIT)
                units = NAME_LIMIT;
            const uint8_t *text = reinterpret_cast<const uint8_t *>(rest) + sizeof(*rest);
            // The text lies inside the converted path, so it must be copied out before that is
            // freed below.
            for (uint32_t i = 0; i < units; i++)
                name[i] = unit_at(text, i);
            name[units] = 0;
            status = fs->OpenVolume(fs, root);
            if (status != EFI_SUCCESS)
                stub_log(STUB_LOG_ERROR "ERROR: Failed to open volume\n");
        }
    }
    // The converted path is ours to give back.
    bs->FreePool(path);
    return status;
}

EFI_STATUS open_own_volume(EFI_HANDLE device, EFI_FILE_PROTOCOL **root)
{
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    EFI_STATUS status = stub_sys_table->BootServices->HandleProtocol(
        device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<VOID **>(&fs));
    if (status != EFI_SUCCESS || !fs) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to handle fs_proto\n");
        return status != EFI_SUCCESS ? status : EFI_UNSUPPORTED;
    }
    status = fs->OpenVolume(fs, root);
    if (status != EFI_SUCCESS)
        stub_log(STUB_LOG_ERROR "ERROR: Failed to open volume\n");
    return status;
}

// Tries the lower ceiling first and goes up to hard_limit only when memory below it has run out.
// Any other result of the first try, success included, is final.
EFI_STATUS allocate_below(uint32_t size, uint32_t *address, uint32_t soft_limit, uint32_t hard_limit)
{
    if (soft_limit < hard_limit) {
        EFI_STATUS status = stub_alloc_pages_max(size, address, soft_limit);
        if (status != EFI_OUT_OF_RESOURCES)
            return status;
    }
    return stub_alloc_pages_max(size, address, hard_limit);
}

// Appends an open file to the buffer. On failure the buffer is released.
EFI_STATUS append_file(EFI_FILE_PROTOCOL *file, file_buffer *buffer, uint32_t soft_limit, uint32_t hard_limit)
{
    // EFI_FILE_INFO ends in a file name of variable length; the byte array reserves room for it,
    // while the structure gives the alignment.
    union {
        EFI_FILE_INFO info;
        uint8_t bytes[STUB_FILE_INFO_SIZE];
    } info;
    UINTN info_size = sizeof(info);
    EFI_STATUS status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, &info);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to get file info\n");
        stub_release_pages(buffer->total, buffer->address);
        return status;
    }
    uint64_t size = info.info.FileSize;
    uint64_t new_total = buffer->total + size;
    // The first test also catches sizes so large that the 64-bit sum would wrap.
    if (size >= FOUR_GIB || new_total >= FOUR_GIB) {
        // The buffer's size and address are 32-bit.
        stub_log(STUB_LOG_ERROR "ERROR: Failed to allocate memory for files\n");
        stub_release_pages(buffer->total, buffer->address);
        return EFI_OUT_OF_RESOURCES;
    }
    // New pages are needed only when the file does not fit in the slack of the last one. With 5000
    // bytes held, 3000 more make 8000, and both round to 8192, so the buffer stays where it is.
    if (round_to_page(new_total) > round_to_page(buffer->total)) {
        uint32_t fresh = 0;
        status = allocate_below(static_cast<uint32_t>(new_total), &fresh, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_ERROR "ERROR: Failed to allocate memory for files\n");
            stub_release_pages(buffer->total, buffer->address);
            return status;
        }
        if (buffer->held) {
            // The earlier files move along, which keeps them back to back; the old pages can go
            // only after the copy.
            memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(fresh)),
                   reinterpret_cast<const void *>(static_cast<uintptr_t>(buffer->address)), buffer->total);
            stub_release_pages(buffer->total, buffer->address);
        }
        buffer->address = fresh;
        buffer->held = true;
    }

    // Appending starts right after the last byte of the previous file, with no padding between
    // them.
    uint8_t *at = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(buffer->address + buffer->total));
    uint32_t due = static_cast<uint32_t>(size);
    while (due) {
        UINTN count = due;
        status = file->Read(file, &count, at);
        // A read that delivers nothing (or more than asked) would never end the file.
        if (status == EFI_SUCCESS && (count == 0 || count > due))
            status = EFI_DEVICE_ERROR;
        if (status != EFI_SUCCESS) {
            stub_log(STUB_LOG_ERROR "ERROR: Failed to read file\n");
            // The pages now cover new_total, while buffer->total still has the old size, so the
            // release must use the new one.
            stub_release_pages(static_cast<uint32_t>(new_total), buffer->address);
            return status;
        }
        at += count;
        due -= count;
    }
    buffer->total = static_cast<uint32_t>(new_total);
    return EFI_SUCCESS;
}

// Opens one named file on its volume and appends it. On failure the buffer
// is released.
EFI_STATUS load_named_file(EFI_HANDLE device, CHAR16 *name, file_buffer *buffer, uint32_t soft_limit,
                           uint32_t hard_limit)
{
    EFI_FILE_PROTOCOL *root = nullptr;
    EFI_STATUS status = open_device_path_volume(name, &root);
    // Only these two statuses mean that the name did not lead to a volume by itself.
    if (status == EFI_UNSUPPORTED || status == EFI_NOT_FOUND)
        status = open_own_volume(device, &root);
    if (status != EFI_SUCCESS) {
        stub_release_pages(buffer->total, buffer->address);
        return status;
    }
    // UEFI file paths separate directories with backslashes. This comes after the device-path
    // attempt, which needs the text as it was written.
    for (CHAR16 *c = name; *c; c++) {
        if (*c == u'/')
            *c = u'\\';
    }
    EFI_FILE_PROTOCOL *file = nullptr;
    status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        stub_log(STUB_LOG_ERROR "ERROR: Failed to open file: %ls\n", name);
        root->Close(root);
        stub_release_pages(buffer->total, buffer->address);
        return status;
    }
    status = append_file(file, buffer, soft_limit, hard_limit);
    file->Close(file);
    root->Close(root);
    return status;
}

}  // namespace

// Called before the options are searched and able to replace both pointer and size; this
// definition leaves them as they are.
void stub_load_options_hook(const VOID **, uint32_t *) {}

// Sizes are in bytes, while the search below counts 16-bit units. The outputs are written only
// when every named file has loaded, or when there was nothing to load.
EFI_STATUS stub_load_option_files(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const CHAR16 *option,
                                  uint32_t option_size, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t *address_out, uint32_t *size_out)
{
    if (!address_out || !size_out)
        return EFI_INVALID_PARAMETER;
    const VOID *options = loaded_image->LoadOptions;
    uint32_t options_size = loaded_image->LoadOptionsSize;
    stub_load_options_hook(&options, &options_size);

    const uint8_t *text = static_cast<const uint8_t *>(options);
    uint32_t length = options_size / 2;
    uint32_t n = option_size / 2;
    file_buffer buffer = {0, 0, false};
    CHAR16 name[STUB_FILE_NAME_UNITS];

    for (;;) {
        uint32_t k = 0;
        // The strict comparison asks for at least one unit behind the option, so an option at the
        // very end of the text counts as absent.
        while (k + n < length && memcmp(text + 2 * k, option, option_size) != 0)
            k++;
        if (k + n >= length)
            break;
        // Leading separators are dropped, so "dtb=/a.dtb" and "dtb=a.dtb" give the same name.
        uint32_t i = k + n;
        while (i < length && (unit_at(text, i) == u'\\' || unit_at(text, i) == u'/'))
            i++;
        uint32_t copied = 0;
        while (i < length && copied < NAME_LIMIT) {
            // The index moves past the ending unit too, so the next search begins behind it.
            CHAR16 unit = unit_at(text, i++);
            if (ends_name(unit))
                break;
            name[copied++] = unit;
        }
        name[copied] = 0;
        // The search goes on behind this name. With "dtb=a.dtb x", 11 units long, i is 10 here and
        // 1 unit remains, too short for another match.
        text += 2 * i;
        length -= i;

        EFI_STATUS status = load_named_file(loaded_image->DeviceHandle, name, &buffer, soft_limit, hard_limit);
        if (status != EFI_SUCCESS)
            return status;
    }
    *address_out = buffer.address;
    *size_out = buffer.total;
    // No name found and nothing but empty files look the same to the caller: address 0, size 0 and
    // EFI_NOT_READY.
    return buffer.total ? EFI_SUCCESS : EFI_NOT_READY;
}
