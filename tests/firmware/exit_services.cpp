// The stand-in firmware's ExitBootServices and SetVirtualAddressMap.
#include "tests/firmware/exit_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// Models leaving boot services by replacing three table entries with functions that forward to the
// current ExitServices object. The on_enter hook feeds service names to watch, which lists those
// run since the last map read; exit_boot_services accepts a key only while that list is empty and
// the key is the last one read. The object is built after MemoryMap because it wraps the
// GetMemoryMap entry it finds in the table.
ExitServices *current_exit = nullptr;

EFI_STATUS get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key, UINTN *descriptor_size,
                          UINT32 *version)
{
    return ExitServices::current()->get_memory_map(size, buffer, key, descriptor_size, version);
}

EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN key)
{
    ExitServices *exit = ExitServices::current();
    return exit->exit_boot_services(image, key);
}

EFI_STATUS set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version, EFI_MEMORY_DESCRIPTOR *map)
{
    return ExitServices::current()->set_virtual_address_map(size, descriptor_size, version, map);
}

}  // namespace

ExitServices *ExitServices::current()
{
    if (!current_exit) {
        fprintf(stderr, "stand-in exit services: a service was called with none\n");
        abort();
    }
    return current_exit;
}

ExitServices::ExitServices(Firmware &fw) : fw_(fw)
{
    current_exit = this;
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    EFI_RUNTIME_SERVICES *rs = fw_.system_table()->RuntimeServices;
    // Both tables are copied whole, but the destructor puts back only the three replaced entries,
    // so later changes to other entries survive.
    saved_ = *bs;
    saved_runtime_ = *rs;
    bs->GetMemoryMap = standin::get_memory_map;
    bs->ExitBootServices = standin::exit_boot_services;
    rs->SetVirtualAddressMap = standin::set_virtual_address_map;
    fw_.on_enter = [this](const char *service) { watch(service); };
}

ExitServices::~ExitServices()
{
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    bs->GetMemoryMap = saved_.GetMemoryMap;
    bs->ExitBootServices = saved_.ExitBootServices;
    fw_.system_table()->RuntimeServices->SetVirtualAddressMap = saved_runtime_.SetVirtualAddressMap;
    // The hook captured this, so it must not outlive the object.
    fw_.on_enter = nullptr;
    current_exit = nullptr;
}

void ExitServices::watch(const char *service)
{
    std::string name = service;
    if (name == "GetMemoryMap" || name == "ExitBootServices")
        return;
    after_read.push_back(name);
    if (exit_keys.empty())
        return;
    // After a failed ExitBootServices call the firmware may have shut its
    // other services down; after a successful one, the memory services too.
    bool memory_service =
        name == "AllocatePool" || name == "FreePool" || name == "AllocatePages" || name == "FreePages";
    // After a failed exit AllocatePool passes and SetMode is reported; after a successful one
    // AllocatePool is reported too.
    if (exited ? name != "SetVirtualAddressMap" : !memory_service)
        bad_calls_.push_back(name + " called after ExitBootServices");
}

EFI_STATUS ExitServices::get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key,
                                        UINTN *descriptor_size, UINT32 *version)
{
    EFI_STATUS status = saved_.GetMemoryMap(size, buffer, key, descriptor_size, version);
    // A size query has no buffer or fails, so it neither renews the key nor clears the list.
    if (status == EFI_SUCCESS && buffer) {
        have_key_ = true;
        key_ = *key;
        after_read.clear();
    }
    return status;
}

EFI_STATUS ExitServices::exit_boot_services(EFI_HANDLE image, UINTN key)
{
    // Recorded before the hook and any injected failure, so refused attempts count too, and watch
    // already applies its after-exit rules to services the hook calls.
    exit_keys.push_back(key);
    if (on_exit_call)
        on_exit_call();
    if (EFI_STATUS status = fw_.enter("ExitBootServices"))
        return status;
    if (exited) {
        bad_calls_.push_back("ExitBootServices called after a successful exit");
        return EFI_INVALID_PARAMETER;
    }
    // If the last read gave key 7, an AllocatePool call makes 7 stale; a new read giving 8 empties
    // the list, and 8 is accepted.
    if (!image || !have_key_ || key != key_ || !after_read.empty())
        return EFI_INVALID_PARAMETER;
    exited = true;
    return EFI_SUCCESS;
}

EFI_STATUS ExitServices::set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32 version,
                                                 EFI_MEMORY_DESCRIPTOR *map)
{
    VirtualMapCall call{size, descriptor_size, version, map, {}};
    // The bytes are copied because the caller may reuse its buffer, and stored before enter so
    // that a refused call can be inspected.
    if (map && size)
        call.descriptors.assign(reinterpret_cast<uint8_t *>(map), reinterpret_cast<uint8_t *>(map) + size);
    virtual_map_calls.push_back(call);
    if (EFI_STATUS status = fw_.enter("SetVirtualAddressMap"))
        return status;
    if (!exited)
        return EFI_UNSUPPORTED;
    return EFI_SUCCESS;
}

}  // namespace standin
