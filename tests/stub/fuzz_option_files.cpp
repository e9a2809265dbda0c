// Fuzz target: arbitrary load options through the search for "initrd="
// files, their names and the volumes they lead to.
#include <cstdlib>
#include <cstring>

#include "stub/files.h"
#include "stub/memory.h"
#include "tests/firmware/storage.h"

// Builds two volumes with a few small files, points the loaded image at the raw input and runs
// stub_load_option_files on it. Afterwards it checks the pages still held against the reported
// total, the names that were opened, and that no file stays open.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    standin::Firmware fw;
    standin::Storage storage(fw);
    standin::Volume &own = storage.add_volume();
    own.files[u"a"] = standin::Bytes(3000, 0x5a);
    own.files[u"b\\c"] = standin::Bytes(5000, 0x3c);
    own.files[u""] = {};
    standin::Volume &other = storage.add_volume(u"VenHw(1)");
    other.files[u"\\a"] = standin::Bytes(10, 1);
    fw.with_loaded_image(data, static_cast<uint32_t>(size));
    // Exactly the options' bytes, so that any read beyond them is caught.
    uint8_t *options = static_cast<uint8_t *>(malloc(size ? size : 1));
    memcpy(options, data, size);
    fw.loaded_image()->LoadOptions = options;
    fw.loaded_image()->DeviceHandle = own.handle;
    stub_sys_table = fw.system_table();
    // This global outlives the local firmware object, so it is cleared before and after the run.
    stub_devpath_from_text = nullptr;

    uint32_t address = 0, total = 0;
    EFI_STATUS status = stub_load_option_files(fw.loaded_image(), u"initrd=", 14, 0xffffffff, 0xffffffff,
                                               &address, &total);
    if (status == EFI_SUCCESS || status == EFI_NOT_READY) {
        // Nothing loaded must be reported as EFI_NOT_READY, and that status must mean a total of
        // 0.
        if (fw.pages(EfiLoaderData) != stub_page_count(total) || (status == EFI_NOT_READY) != (total == 0))
            abort();
        stub_release_pages(total, address);
    }
    for (const auto &name : own.opened) {
        // Names that reach the volume have at most 255 units and no slash left.
        if (name.size() > 255 || name.find(u'/') != std::u16string::npos)
            abort();
    }
    if (!fw.problems().empty() || storage.open_files() != 0)
        abort();
    free(options);
    stub_devpath_from_text = nullptr;
    stub_sys_table = nullptr;
    return 0;
}
