// The device-tree and exit tests' firmware, loader and hand-off.
#include "tests/stub/fdt_exit_fixture.h"

#include <cstring>

#include "efi/memory_attributes.h"
#include "stub/cpu_state.h"
#include "stub/files.h"
#include "stub/memory.h"
#include "stub/pci.h"

namespace fdt_exit {

FileLoad file_load;
Events events;

std::vector<uint8_t> make_tree(unsigned reservations, bool with_chosen)
{
    std::vector<uint8_t> tree(4096);
    fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size()));
    fdt_setprop_string(tree.data(), 0, "model", "stand-in board");
    // Entries are 4 KiB long and 64 KiB apart, so they do not touch: i = 2 reserves 0x48020000.
    for (unsigned i = 0; i < reservations; i++)
        fdt_add_mem_rsv(tree.data(), 0x48000000ull + i * 0x10000, 0x1000);
    if (with_chosen) {
        int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
        fdt_setprop_string(tree.data(), chosen, "bootargs", "from tree");
        fdt_setprop_string(tree.data(), chosen, "stdout-path", "/serial");
    }
    // Packing drops the free space, so the vector's size equals the header's totalsize; adding a
    // property later needs fdt_open_into first.
    fdt_pack(tree.data());
    tree.resize(fdt_totalsize(tree.data()));
    return tree;
}

void FdtExitTest::SetUp()
{
    StubTest::SetUp();
    file_load = {};
    events = {};
    image = fw.with_loaded_image(u"console=ttyAMA0");
    // The expected virtual addresses and sizes in the tests are worked out from these four
    // regions, two of them runtime; a change here changes those numbers.
    map.add(EfiConventionalMemory, 0x40000000, 0x8000)
        .add(EfiRuntimeServicesCode, 0x80000000, 1024, EFI_MEMORY_RUNTIME)
        .add(EfiBootServicesData, 0x90000000, 16)
        .add(EfiRuntimeServicesData, 0x9ff34000, 3, EFI_MEMORY_RUNTIME);
}

void FdtExitTest::TearDown()
{
    for (const auto &problem : map.problems())
        ADD_FAILURE() << problem;
    for (const auto &problem : exit.problems())
        ADD_FAILURE() << problem;
    StubTest::TearDown();
}

EFI_STATUS FdtExitTest::run(const char *command_line)
{
    handoff.called = false;
    // setjmp gives 0 when armed and non-zero when the hand-off jumps back, so the stub's own
    // return value is seen only if it did not hand off.
    if (setjmp(handoff.jump) != 0)
        return EFI_SUCCESS;
    return stub_finalize_fdt_and_leave_firmware(image, fw.loaded_image(), IMAGE_ADDRESS, command_line);
}

void FdtExitTest::start_over()
{
    exit.start_over();
    stub_exit_boot_services_called = 0;
}

void FdtExitTest::keep_handed_on()
{
    fw.keep(handoff.tree);
    fw.keep(published());
    fw.keep_table(STUB_MEMORY_MAP_TABLE_GUID);
    for (const auto &call : exit.virtual_map_calls)
        fw.keep(call.buffer);
    // The address stays 0 unless the loader gave out pages.
    if (file_load.address)
        fw.keep(reinterpret_cast<void *>(static_cast<uintptr_t>(file_load.address)));
}

stub_memory_map_record *FdtExitTest::published() const
{
    return static_cast<stub_memory_map_record *>(fw.table(STUB_MEMORY_MAP_TABLE_GUID));
}

std::vector<uint8_t> FdtExitTest::chosen_bytes(const char *name) const
{
    int chosen = fdt_path_offset(handoff.tree, "/chosen");
    int length = 0;
    const auto *value = static_cast<const uint8_t *>(fdt_getprop(handoff.tree, chosen, name, &length));
    // A missing /chosen ends here too: its negative offset makes fdt_getprop return null.
    if (!value)
        return {};
    return {value, value + length};
}

std::string FdtExitTest::chosen_string(const char *name) const
{
    std::vector<uint8_t> bytes = chosen_bytes(name);
    // The property's closing NUL stays in the string, so expected values must include it.
    return {bytes.begin(), bytes.end()};
}

uint32_t FdtExitTest::chosen_be32(const char *name) const
{
    std::vector<uint8_t> bytes = chosen_bytes(name);
    // Reads the last four bytes, which is the low half of an 8-byte property; a missing or shorter
    // one gives 0.
    return bytes.size() < 4 ? 0 : stub_read_be32(bytes.data() + bytes.size() - 4);
}

}  // namespace fdt_exit

using namespace fdt_exit;

extern "C" EFI_STATUS stub_load_option_files(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, const CHAR16 *option,
                                             uint32_t option_size, uint32_t soft_limit, uint32_t hard_limit,
                                             uint32_t *address_out, uint32_t *size_out)
{
    file_load.calls++;
    EXPECT_EQ(loaded_image, standin::Firmware::current()->loaded_image());
    // option_size counts bytes, two for each CHAR16.
    EXPECT_EQ(std::u16string(option, option_size / 2), u"dtb=");
    EXPECT_EQ(soft_limit, UINT32_MAX);
    EXPECT_EQ(hard_limit, UINT32_MAX);
    // Only this status clears the outputs; other errors leave them unwritten.
    if (file_load.status == EFI_NOT_READY) {
        *address_out = 0;
        *size_out = 0;
    }
    if (file_load.status != EFI_SUCCESS)
        return file_load.status;
    auto size = static_cast<uint32_t>(file_load.blob.size());
    EFI_STATUS status = stub_alloc_pages_max(size, &file_load.address, hard_limit);
    if (status != EFI_SUCCESS)
        return status;
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(file_load.address)), file_load.blob.data(), size);
    *address_out = file_load.address;
    *size_out = size;
    return EFI_SUCCESS;
}

extern "C" void stub_stop_pci_bridge_dma(void)
{
    events.pci_stops++;
    // Keeping the count at this moment lets a test prove the order of the two.
    events.map_reads_at_pci_stop = standin::Firmware::current()->calls("GetMemoryMap");
}

extern "C" void stub_record_exit_cpu_state(void)
{
    events.cpu_state_recorded = true;
}
