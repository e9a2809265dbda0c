// The initial RAM disk and its configuration table.
#include "stub/initrd.h"

#include "efi/device_path.h"
#include "stub/files.h"
#include "stub/memory.h"

// Loads the initial RAM disk and publishes its address and size in a configuration table.
// stub_fetch_initrd first tries the LoadFile2 device found through the path below, and turns to
// the files named on the command line only on EFI_NOT_FOUND. In both cases the data ends up in
// pages that publish takes over and frees if the table cannot be installed. The caller's table
// pointer is written only after installation, so it keeps its old value when the RAM disk is
// disabled, absent or failed.
const uint8_t stub_initrd_device_path[STUB_INITRD_DEVICE_PATH_SIZE] = {
    MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0,
    // KELVO_EFI_INITRD_MEDIA_GUID in its stored byte order
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};

namespace {

constexpr CHAR16 INITRD_OPTION[] = u"initrd=";
// Size in bytes without the terminator: seven characters of two bytes each.
constexpr uint32_t INITRD_OPTION_SIZE = sizeof(INITRD_OPTION) - sizeof(CHAR16);
static_assert(INITRD_OPTION_SIZE == 14);

// Asks the LoadFile2 device on the initrd media path for the initial RAM disk.
EFI_STATUS load_through_load_file2(uint32_t hard_limit, uint32_t *base, uint32_t *size, uint32_t *allocated)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    // The firmware only reads the path; it moves our pointer to the rest.
    EFI_DEVICE_PATH_PROTOCOL *rest =
        reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(stub_initrd_device_path));
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &rest, &handle);
    if (status != EFI_SUCCESS)
        return status;
    EFI_LOAD_FILE2_PROTOCOL *load_file = nullptr;
    status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, reinterpret_cast<VOID **>(&load_file));
    if (status != EFI_SUCCESS)
        return status;
    if (!load_file)
        return EFI_NOT_FOUND;

    UINTN wanted = 0;
    // A call with no buffer asks for the size, so "buffer too small" is the one good answer, with
    // the size left in wanted. Anything else becomes EFI_LOAD_ERROR, which does not start the
    // command-line fallback.
    if (load_file->LoadFile(load_file, rest, 0, &wanted, nullptr) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;
    uint32_t pages = 0;
    status = stub_alloc_pages_max(wanted, &pages, hard_limit);
    if (status != EFI_SUCCESS)
        return status;
    UINTN loaded = wanted;
    if (load_file->LoadFile(load_file, rest, 0, &loaded, reinterpret_cast<VOID *>(static_cast<uintptr_t>(pages))) !=
        EFI_SUCCESS) {
        // Released with the size allocated, whatever the loader wrote back.
        stub_release_pages(wanted, pages);
        return EFI_LOAD_ERROR;
    }
    *base = pages;
    *allocated = wanted;
    // Never claim more than the pages hold.
    *size = loaded < wanted ? loaded : wanted;
    stub_log(STUB_LOG_INFO "Loaded initrd from KELVO_EFI_INITRD_MEDIA_GUID device path\n");
    // An empty RAM disk is not measured, and a failed measurement does not stop the load.
    if (*size != 0 && stub_tpm_measure_blob(reinterpret_cast<const void *>(static_cast<uintptr_t>(pages)),
                                            *size, STUB_MEASURE_ROW_INITRD) == EFI_SUCCESS)
        stub_log(STUB_LOG_INFO "Measured initrd data into PCR 9\n");
    return EFI_SUCCESS;
}

// Owns the pages from the call on: both failure paths release them, using the allocated size,
// which can exceed the size published. After success the pages and the table must stay, since the
// installed entry points to them.
EFI_STATUS publish(uint32_t base, uint32_t size, uint32_t pages_size, stub_initrd_table **out_table)
{
    EFI_BOOT_SERVICES *bs = stub_sys_table->BootServices;
    VOID *pool = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(stub_initrd_table), &pool);
    if (status != EFI_SUCCESS) {
        stub_release_pages(pages_size, base);
        return status;
    }
    stub_initrd_table *table = static_cast<stub_initrd_table *>(pool);
    table->base = base;
    table->size = size;
    status = bs->InstallConfigurationTable(&KELVO_EFI_INITRD_MEDIA_GUID, table);
    if (status != EFI_SUCCESS) {
        bs->FreePool(pool);
        stub_release_pages(pages_size, base);
        return status;
    }
    if (out_table)
        *out_table = table;
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS stub_fetch_initrd(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, uint32_t soft_limit,
                             uint32_t hard_limit, stub_initrd_table **out_table)
{
    if (stub_opt_noinitrd)
        return EFI_SUCCESS;
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t pages_size = 0;
    EFI_STATUS status = load_through_load_file2(hard_limit, &base, &size, &pages_size);
    if (status == EFI_NOT_FOUND) {
        if (!loaded_image)
            return EFI_SUCCESS;
        status = stub_load_option_files(loaded_image, INITRD_OPTION, INITRD_OPTION_SIZE, soft_limit,
                                        hard_limit, &base, &size);
        // These two results count as having no RAM disk to load, so the boot goes on without a
        // table and without an error message.
        if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED)
            return EFI_SUCCESS;
        if (status == EFI_SUCCESS) {
            stub_log(STUB_LOG_INFO "Loaded initrd from command line option\n");
            // This loader reports only one size, so it also serves as the size to release if
            // publish fails.
            pages_size = size;
        }
    }
    if (status == EFI_SUCCESS)
        status = publish(base, size, pages_size, out_table);
    if (status != EFI_SUCCESS)
        stub_log(STUB_LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", status);
    return status;
}
