// The stand-in firmware's own semantics that stub tests rely on.
#include <gtest/gtest.h>

#include "tests/firmware/exit_services.h"
#include "tests/firmware/stand_in_firmware.h"

namespace {

constexpr EFI_GUID T = {0xabcdef01, 0x1234, 0x5678, {9, 9, 9, 9, 9, 9, 9, 9}};

TEST(StandInFirmware, InstallConfigurationTable)
{
    standin::Firmware fw;
    EFI_BOOT_SERVICES *bs = fw.system_table()->BootServices;
    int first = 0, second = 0;
    // A null table asks for removal, which fails while the GUID has no entry. The same call
    // succeeds at the end of the test, when there is one to remove.
    EXPECT_EQ(bs->InstallConfigurationTable(&T, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(bs->InstallConfigurationTable(&T, &first), EFI_SUCCESS);
    EXPECT_EQ(bs->InstallConfigurationTable(&T, &second), EFI_SUCCESS);  // replaces
    // Has to be an ASSERT, because the next line reads entry 0 of the array.
    ASSERT_EQ(fw.system_table()->NumberOfTableEntries, 1u);
    EXPECT_EQ(fw.system_table()->ConfigurationTable[0].VendorTable, &second);
    EXPECT_EQ(fw.problems().size(), 1u) << "a table left installed is reported";
    EXPECT_EQ(bs->InstallConfigurationTable(&T, nullptr), EFI_SUCCESS);  // removes
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 0u);
    EXPECT_TRUE(fw.problems().empty());
}

TEST(StandInFirmware, PoolAccountingAndFaults)
{
    standin::Firmware fw;
    EFI_BOOT_SERVICES *bs = fw.system_table()->BootServices;
    // Calls are counted per service: request 1 passes, request 2 fails, and request 3 passes again
    // because the fault names one call only.
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
    VOID *a = nullptr;
    VOID *b = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 10, &a), EFI_SUCCESS);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 10, &b), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(bs->AllocatePool(EfiACPIReclaimMemory, 6, &b), EFI_SUCCESS);
    EXPECT_EQ(fw.pool_bytes(EfiLoaderData), 10u);
    EXPECT_EQ(fw.pool_bytes(EfiACPIReclaimMemory), 6u);
    // The 10-byte and the 6-byte block are still allocated, one problem each. The refused request
    // adds none.
    EXPECT_EQ(fw.problems().size(), 2u);
    // Excuses b alone, which stays allocated to the end; a must still be freed before the list is
    // empty.
    fw.keep(b);
    EXPECT_EQ(bs->FreePool(a), EFI_SUCCESS);
    EXPECT_TRUE(fw.problems().empty());
    EXPECT_EQ(bs->FreePool(a), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.problems().size(), 1u) << "a double free is reported";
}

TEST(StandInFirmware, PagesByType)
{
    standin::Firmware fw;
    fw.with_ram_mib(1);
    EFI_BOOT_SERVICES *bs = fw.system_table()->BootServices;
    EFI_PHYSICAL_ADDRESS address = 0;
    // 1 MiB holds 256 pages of 4 KiB, so 257 is the smallest count that cannot fit.
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 257, &address), EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &address), EFI_SUCCESS);
    EXPECT_EQ(address % EFI_PAGE_SIZE, 0u);
    EXPECT_EQ(fw.pages(EfiLoaderData), 2u);
    // A range must be freed with the count it was allocated with. The refused call leaves both
    // pages in place, so the next one can still free them.
    EXPECT_EQ(bs->FreePages(address, 1), EFI_NOT_FOUND);
    EXPECT_EQ(bs->FreePages(address, 2), EFI_SUCCESS);
    EXPECT_EQ(fw.problems().size(), 1u);  // the mismatched FreePages
}

TEST(StandInFirmware, Protocols)
{
    standin::Firmware fw;
    EFI_BOOT_SERVICES *bs = fw.system_table()->BootServices;
    int one = 0, two = 0;
    EFI_HANDLE h1 = fw.add_handle();
    EFI_HANDLE h2 = fw.add_handle();
    fw.add_protocol(h1, T, &one);
    fw.add_protocol(h2, T, &two);

    UINTN size = 0;
    // With no room given, the call only reports the bytes needed. The same variable then serves as
    // the capacity of the array.
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &T, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
    EFI_HANDLE handles[2] = {};
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &T, nullptr, &size, handles), EFI_SUCCESS);
    // Handles come back in the order they were added.
    EXPECT_EQ(handles[0], h1);
    EXPECT_EQ(handles[1], h2);
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_TCG2_PROTOCOL_GUID, nullptr, &size, handles), EFI_NOT_FOUND);

    VOID *interface = nullptr;
    EXPECT_EQ(bs->HandleProtocol(h2, &T, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &two);
    EXPECT_EQ(bs->HandleProtocol(h2, &EFI_TCG2_PROTOCOL_GUID, &interface), EFI_UNSUPPORTED);
    // Both handles offer T; the interface added first wins.
    EXPECT_EQ(bs->LocateProtocol(&T, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &one);
    EXPECT_EQ(bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface), EFI_NOT_FOUND);
    // A failed lookup clears the output, which still held &one from the call before.
    EXPECT_EQ(interface, nullptr);
}

TEST(StandInFirmware, Variables)
{
    standin::Firmware fw;
    EFI_RUNTIME_SERVICES *rt = fw.system_table()->RuntimeServices;
    fw.add_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
    uint8_t value = 0;
    // Starts at 0 although a buffer is passed, so the first read fails and raises it to 1, just
    // enough for the second.
    UINTN size = 0;
    UINT32 attributes = 0;
    EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, &value), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, &value), EFI_SUCCESS);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(rt->SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_SUCCESS);  // deletes
    // Null means the variable is gone, not that it exists with no data.
    EXPECT_EQ(fw.variable(u"SecureBoot", EFI_GLOBAL_VARIABLE), nullptr);
    EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &value), EFI_NOT_FOUND);
}

// A firmware with 64 KiB of RAM and a loaded image, watched for services
// called after ExitBootServices.
struct StandInFirmwareExit : ::testing::Test {
    // Must stay the first member: map, exit and bs are all initialised from it, and destruction in
    // reverse order removes them before the firmware they use.
    standin::Firmware fw;
    standin::MemoryMap map{fw};
    standin::ExitServices exit{fw};
    EFI_BOOT_SERVICES *bs = fw.system_table()->BootServices;
    EFI_HANDLE image = nullptr;

    void SetUp() override
    {
        // 16 pages of 4 KiB make 0x10000 bytes, ending at 0x40010000.
        map.add(EfiConventionalMemory, 0x40000000, 16);
        image = fw.with_loaded_image(u"");
    }
};

// The key is stale once the map was read again or anything ran after the
// read; after the exit only GetMemoryMap and runtime services are allowed.
TEST_F(StandInFirmwareExit, WantsTheKeyOfAnUntouchedMap)
{
    // The bytes are read as memory descriptors, which hold 64-bit fields, so the array needs their
    // alignment.
    alignas(8) uint8_t buffer[256];
    UINTN size = sizeof(buffer), key = 0, descriptor_size = 0;
    UINT32 version = 0;
    auto read = [&] {
        // GetMemoryMap overwrites size with the length of the map, so the full capacity must be
        // restored before every read.
        size = sizeof(buffer);
        ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(buffer), &key,
                                   &descriptor_size, &version), EFI_SUCCESS);
    };

    read();
    UINTN old_key = key;
    read();
    // Nothing but the second read separates this key from a valid one, so reading alone must
    // retire it.
    EXPECT_EQ(bs->ExitBootServices(image, old_key), EFI_INVALID_PARAMETER);
    VOID *pool = nullptr;
    // Runs after the latest read, so even the newest key no longer fits.
    ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &pool), EFI_SUCCESS);
    EXPECT_EQ(bs->ExitBootServices(image, key), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(exit.exited);
    read();
    EXPECT_EQ(bs->ExitBootServices(image, key), EFI_SUCCESS);
    EXPECT_TRUE(exit.exited);
    EXPECT_TRUE(exit.problems().empty());

    // A runtime service, so it must add no problem although boot services have ended.
    EXPECT_EQ(fw.system_table()->RuntimeServices->SetVirtualAddressMap(0, descriptor_size, version, nullptr),
              EFI_SUCCESS);
    EXPECT_TRUE(exit.problems().empty());
    // The status is ignored; what counts is that the watcher notes the call by name.
    bs->FreePool(pool);
    EXPECT_EQ(exit.problems(), std::vector<std::string>{"FreePool called after ExitBootServices"});
}

// After a failed ExitBootServices call only the memory services may follow.
TEST_F(StandInFirmwareExit, AfterAFailedCallOnlyMemoryServices)
{
    // Allocated before the failed exit so that FreePool has a block to release afterwards.
    VOID *pool = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &pool), EFI_SUCCESS);
    // No map was read, so 0 is no valid key. The failure alone starts the restriction, while
    // exited stays false.
    EXPECT_EQ(bs->ExitBootServices(image, 0), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(exit.exited);

    bs->FreePool(pool);
    ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &pool), EFI_SUCCESS);
    bs->FreePool(pool);
    UINTN size = 0, key = 0, descriptor_size = 0;
    UINT32 version = 0;
    EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(exit.problems().empty());

    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = fw.system_table()->ConOut;
    out->OutputString(out, u"late");
    bs->InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr);
    // Problems are listed in call order and use the same wording as after a successful exit.
    EXPECT_EQ(exit.problems(), (std::vector<std::string>{"OutputString called after ExitBootServices",
                                                         "InstallConfigurationTable called after ExitBootServices"}));
}

}  // namespace
