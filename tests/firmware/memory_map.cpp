// The stand-in firmware's memory map and address-bound page allocation.
#include "tests/firmware/memory_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// Simulates a memory map made of test-chosen regions and books pages in it by address. The table
// functions pass through Firmware::enter for injected failures and then reach the current
// MemoryMap. Requests for a fixed address are checked against the regions and booked page by page,
// while other allocation types go to the firmware's own allocator. Bookings do not alter the
// regions, so the reported map still shows those pages as conventional. What remains booked and
// was not named through keep becomes a problem at the end.
MemoryMap *current_map = nullptr;

EFI_STATUS get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key, UINTN *descriptor_size,
                          UINT32 *version)
{
    MemoryMap *map = MemoryMap::current();
    if (EFI_STATUS status = map->firmware().enter("GetMemoryMap"))
        return status;
    return map->get_memory_map(size, buffer, key, descriptor_size, version);
}

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS *memory)
{
    MemoryMap *map = MemoryMap::current();
    if (EFI_STATUS status = map->firmware().enter("AllocatePages"))
        return status;
    return map->allocate_pages(type, memory_type, pages, memory);
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    MemoryMap *map = MemoryMap::current();
    if (EFI_STATUS status = map->firmware().enter("FreePages"))
        return status;
    return map->free_pages(memory, pages);
}

constexpr uint64_t page_of(uint64_t address) { return address >> EFI_PAGE_SHIFT; }

}  // namespace

MemoryMap *MemoryMap::current()
{
    if (!current_map) {
        fprintf(stderr, "stand-in memory map: a service was called with no map\n");
        abort();
    }
    return current_map;
}

MemoryMap::MemoryMap(Firmware &fw) : fw_(fw)
{
    current_map = this;
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    saved_ = *bs;
    bs->GetMemoryMap = standin::get_memory_map;
    bs->AllocatePages = standin::allocate_pages;
    bs->FreePages = standin::free_pages;
}

MemoryMap::~MemoryMap()
{
    EFI_BOOT_SERVICES *bs = fw_.system_table()->BootServices;
    bs->GetMemoryMap = saved_.GetMemoryMap;
    bs->AllocatePages = saved_.AllocatePages;
    bs->FreePages = saved_.FreePages;
    for (void *ram : host_ram_)
        free(ram);
    current_map = nullptr;
}

MemoryMap &MemoryMap::add(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute)
{
    regions_.push_back({type, start, pages, attribute});
    return *this;
}

uint32_t MemoryMap::add_host_ram(uint32_t bytes, uint32_t align)
{
    void *ram = aligned_alloc(align, bytes);
    if (!ram)
        abort();
    host_ram_.push_back(ram);
    auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ram));
    // Only whole pages enter the map: 0x2800 bytes give two pages of 0x1000, and the rest goes
    // unreported.
    add(EfiConventionalMemory, address, bytes >> EFI_PAGE_SHIFT);
    return address;
}

std::vector<MemoryMap::PageFree> MemoryMap::held() const
{
    std::vector<PageFree> runs;
    for (const auto &[page, type] : booked_) {
        // Joins neighbouring pages whatever their memory type. Pages 0x100, 0x101 and 0x105, met
        // in this order, give a run of two at 0x100000 and a run of one at 0x105000.
        if (!runs.empty() && page_of(runs.back().address) + runs.back().pages == page)
            runs.back().pages++;
        else
            runs.push_back({page << EFI_PAGE_SHIFT, 1});
    }
    return runs;
}

void MemoryMap::keep(uint64_t address, uint32_t pages)
{
    // Works on whole pages: an address inside a page counts from the start of that page.
    for (uint64_t p = page_of(address); p < page_of(address) + pages; p++)
        kept_.insert(p);
}

std::vector<std::string> MemoryMap::problems() const
{
    std::vector<std::string> found = bad_calls_;
    for (const auto &run : held()) {
        for (uint64_t p = page_of(run.address); p < page_of(run.address) + run.pages; p++) {
            if (!kept_.count(p)) {
                char text[96];
                snprintf(text, sizeof(text), "page 0x%llx of a run of %u pages never freed",
                         static_cast<unsigned long long>(p << EFI_PAGE_SHIFT), run.pages);
                found.push_back(text);
                // One report per run is enough, naming its first page that was not kept.
                break;
            }
        }
    }
    return found;
}

EFI_STATUS MemoryMap::get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key,
                                     UINTN *descriptor_size, UINT32 *version)
{
    get_memory_map_calls++;
    // Zero turns this off. Otherwise the descriptor size changes from the chosen call onwards,
    // which catches a caller that reuses the size from an earlier call.
    if (resize_at_ && get_memory_map_calls >= resize_at_)
        descriptor_size_ = resize_to_;
    if (!size || !key || !descriptor_size || !version)
        return EFI_INVALID_PARAMETER;
    UINTN needed = static_cast<UINTN>(regions_.size()) * stride();
    *descriptor_size = descriptor_size_;
    *version = EFI_MEMORY_DESCRIPTOR_VERSION;
    // The size and version are already filled in here, so a caller can probe with a null buffer
    // and learn how much to allocate.
    if (*size < needed || !buffer) {
        *size = needed;
        // The map grows after the needed size was reported, so a retry with exactly that size
        // fails again. With five regions and grow_ at 2, the caller hears the size for five while
        // seven now exist. The loop leaves grow_ at zero, so later calls do not grow the map
        // again.
        for (; grow_ > 0; grow_--)
            add(EfiBootServicesData, 0xf0000000ull + regions_.size() * EFI_PAGE_SIZE, 1);
        return EFI_BUFFER_TOO_SMALL;
    }
    if (before_read)
        before_read();
    auto *out = reinterpret_cast<uint8_t *>(buffer);
    for (const Region &r : regions_) {
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = r.type;
        d.PhysicalStart = r.start;
        d.NumberOfPages = r.pages;
        d.Attribute = r.attribute;
        // Entries lie stride() bytes apart, which can exceed the structure, so the whole slot is
        // cleared before the known fields are copied in.
        memset(out, 0, stride());
        memcpy(out, &d, sizeof(d));
        out += stride();
    }
    *size = needed;
    *key = ++map_key_;
    return EFI_SUCCESS;
}

bool MemoryMap::inside_conventional(uint64_t start, uint64_t pages) const
{
    for (const Region &r : regions_) {
        // Testing start first keeps the unsigned subtraction from wrapping. The range must fit in
        // one region: with 16 pages at 0x100000, a start of 0x10c000 is 12 pages in, so 4 pages
        // fit and 5 do not.
        if (r.type == EfiConventionalMemory && start >= r.start && page_of(start - r.start) + pages <= r.pages)
            return true;
    }
    return false;
}

EFI_STATUS MemoryMap::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS *memory)
{
    if (!memory)
        return EFI_INVALID_PARAMETER;
    // Keeps the address as asked for, since the firmware's allocator may overwrite *memory below.
    PageRequest request{type, memory_type, static_cast<uint32_t>(pages), *memory, EFI_SUCCESS};
    // These pages are not booked, so held() and problems() know nothing of them.
    if (type != AllocateAddress) {
        request.status = fw_.allocate_pages(type, memory_type, pages, memory);
        requests.push_back(request);
        return request.status;
    }
    uint64_t first = page_of(*memory);
    if ((*memory & (EFI_PAGE_SIZE - 1)) || pages == 0) {
        request.status = EFI_INVALID_PARAMETER;
    } else if (refused_.count(*memory) || !inside_conventional(*memory, pages)) {
        request.status = EFI_NOT_FOUND;
    } else {
        // The whole range is checked before any page is booked, so a refused request leaves no
        // partial booking behind.
        for (uint64_t p = first; p < first + pages; p++) {
            if (booked_.count(p))
                request.status = EFI_NOT_FOUND;
        }
    }
    if (request.status == EFI_SUCCESS) {
        for (uint64_t p = first; p < first + pages; p++)
            booked_[p] = memory_type;
    }
    // Refused requests are logged too, with the status the caller received.
    requests.push_back(request);
    return request.status;
}

EFI_STATUS MemoryMap::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    uint64_t first = page_of(memory);
    // Only the first page decides who owns the range; an unbooked one is left to the firmware,
    // which gave out pages for the other allocation types.
    if (!booked_.count(first))
        return fw_.free_pages(memory, pages);  // host pages of the firmware's own
    // Checks everything before erasing anything: freeing four pages where three are booked records
    // a problem and leaves all three booked. Freeing only part of a booking is allowed, and the
    // rest stays held.
    for (uint64_t p = first; p < first + pages; p++) {
        if (!booked_.count(p)) {
            bad_calls_.push_back("FreePages passes the end of a booked range");
            return EFI_NOT_FOUND;
        }
    }
    for (uint64_t p = first; p < first + pages; p++)
        booked_.erase(p);
    frees.push_back({memory, static_cast<uint32_t>(pages)});
    return EFI_SUCCESS;
}

}  // namespace standin
