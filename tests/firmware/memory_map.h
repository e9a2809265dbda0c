// A memory map for the stand-in firmware: GetMemoryMap over described
// regions, AllocatePages at an address (booked page by page inside the map's
// conventional regions) and FreePages of any part of such a booking.
// AllocateAnyPages and AllocateMaxAddress go on to the firmware's own host
// allocation, after the request has been recorded.
//
//     standin::Firmware fw;
//     standin::MemoryMap map(fw);
//     uint32_t ram = map.add_host_ram(40 << 20, 2 << 20);   // real, 2 MiB aligned
//     map.add(EfiConventionalMemory, 0x100000000ull, 0x10000);  // above 4 GiB
//     ... stub_place_kernel(...) ...
//     EXPECT_TRUE(map.problems().empty());
//
// Installs its services into the firmware's boot-services table while it lives.
#ifndef TESTS_FIRMWARE_MEMORY_MAP_H
#define TESTS_FIRMWARE_MEMORY_MAP_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/firmware/stand_in_firmware.h"

namespace standin {

class MemoryMap {
public:
    struct Region {
        uint32_t type;
        uint64_t start;
        uint64_t pages;
        uint64_t attribute;
    };
    struct PageRequest {
        EFI_ALLOCATE_TYPE type;
        EFI_MEMORY_TYPE memory_type;
        uint32_t pages;
        uint64_t address;  // the wanted address, or the ceiling
        EFI_STATUS status;
    };
    struct PageFree {
        uint64_t address;
        uint32_t pages;
    };

    explicit MemoryMap(Firmware &fw);
    ~MemoryMap();
    MemoryMap(const MemoryMap &) = delete;
    MemoryMap &operator=(const MemoryMap &) = delete;

    static MemoryMap *current();

    // ---- Scenario ----
    MemoryMap &add(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute = 0);
    // Host memory of bytes, aligned to align, described as conventional
    // memory; returns its address.
    uint32_t add_host_ram(uint32_t bytes, uint32_t align);
    // Forgets every described region (host RAM stays allocated).
    void clear_regions() { regions_.clear(); }
    // The descriptor size the firmware reports (the stride stays at least 40).
    void set_descriptor_size(uint32_t size) { descriptor_size_ = size; }
    // From the nth GetMemoryMap call on (1-based, size queries included),
    // the descriptor size becomes size: a map whose layout changes.
    void set_descriptor_size_from(uint32_t nth, uint32_t size)
    {
        resize_at_ = nth;
        resize_to_ = size;
    }
    // After the next size query, the map gains this many descriptors.
    void grow_after_size_query(uint32_t descriptors) { grow_ = descriptors; }
    // AllocateAddress at this address fails with EFI_NOT_FOUND.
    void refuse_address(uint64_t address) { refused_.insert(address); }
    // Runs just before the map is written into a buffer.
    std::function<void()> before_read;

    // ---- What the stub did ----
    std::vector<PageRequest> requests;  // every AllocatePages that reached the firmware
    std::vector<PageFree> frees;        // every FreePages of booked pages
    uint32_t get_memory_map_calls = 0;
    // Booked pages as runs [start, start + pages).
    std::vector<PageFree> held() const;
    uint32_t map_key() const { return map_key_; }

    // Booked pages that the stub hands on (the kernel's reservation).
    void keep(uint64_t address, uint32_t pages);
    // Booked pages never freed and not kept, and bad frees.
    std::vector<std::string> problems() const;

    // ---- Services ----
    EFI_STATUS get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key,
                              UINTN *descriptor_size, UINT32 *version);
    EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                              EFI_PHYSICAL_ADDRESS *memory);
    EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

    Firmware &firmware() { return fw_; }

private:
    bool inside_conventional(uint64_t start, uint64_t pages) const;
    uint32_t stride() const { return descriptor_size_ < 40 ? 40 : descriptor_size_; }

    Firmware &fw_;
    EFI_BOOT_SERVICES saved_{};
    std::vector<Region> regions_;
    std::vector<void *> host_ram_;
    uint32_t descriptor_size_ = 48;  // larger than the structure, as on real firmware
    uint32_t grow_ = 0;
    uint32_t resize_at_ = 0;  // 0: never
    uint32_t resize_to_ = 0;
    uint32_t map_key_ = 0x1000;
    std::set<uint64_t> refused_;
    std::map<uint64_t, EFI_MEMORY_TYPE> booked_;  // page number -> type
    std::set<uint64_t> kept_;                     // page numbers
    std::vector<std::string> bad_calls_;
};

}  // namespace standin

#endif
