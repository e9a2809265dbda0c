// The stand-in firmware's services. Each service function finds the one
// Firmware through current(), counts the call by name (for fault injection)
// and does what UEFI defines for it, as far as modelled.
#include "tests/firmware/stand_in_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

// Emulates UEFI boot, runtime, console and TCG2 services on host memory, and keeps books that a
// test can check afterwards. A call enters through a free function in the service table, passes
// enter(), where a fault can cut it short, and usually ends in the Firmware method of the same
// name. Pool blocks, pages, handles, variables and configuration tables live in containers of the
// one Firmware; problems() reports what is left in them along with the bad calls noted on the way.
// Scenario methods fill the same containers directly and are not counted as service calls.
Firmware *current_firmware = nullptr;

Firmware &fw() { return *Firmware::current(); }

constexpr uint8_t FRESH_MEMORY_FILL = 0xa5;

const char *memory_type_name(EFI_MEMORY_TYPE type)
{
    // Indexed by the numeric memory type, so the order must follow the enumeration: type 2 gives
    // "EfiLoaderData". The bound check relies on one name for each value below EfiMaxMemoryType.
    static const char *const names[] = {
        "EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode",
        "EfiBootServicesData", "EfiRuntimeServicesCode", "EfiRuntimeServicesData",
        "EfiConventionalMemory", "EfiUnusableMemory", "EfiACPIReclaimMemory", "EfiACPIMemoryNVS",
        "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace", "EfiPalCode", "EfiPersistentMemory",
        "EfiUnacceptedMemoryType"};
    return type < EfiMaxMemoryType ? names[type] : "invalid memory type";
}

// ---- Console ----

EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *text)
{
    // The text is recorded even when a fault is injected, so a test can see output that the caller
    // was told had failed.
    EFI_STATUS status = fw().enter("OutputString");
    fw().output_calls.emplace_back(text);
    return status;
}

EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *)
{
    if (EFI_STATUS status = fw().enter("ReadKeyStroke"))
        return status;
    // No key is ever pending, so a caller that polls without a limit would not come back.
    return EFI_NOT_READY;
}

// ---- Boot services ----

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS *memory)
{
    // A non-zero status from enter() is an injected fault: the call ends here with no side effect
    // beyond the count. Most of the services below share this pattern.
    if (EFI_STATUS status = fw().enter("AllocatePages"))
        return status;
    return fw().allocate_pages(type, memory_type, pages, memory);
}

EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    if (EFI_STATUS status = fw().enter("FreePages"))
        return status;
    return fw().free_pages(memory, pages);
}

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer)
{
    if (EFI_STATUS status = fw().enter("AllocatePool"))
        return status;
    return fw().allocate_pool(type, size, buffer);
}

EFI_STATUS free_pool(VOID *buffer)
{
    if (EFI_STATUS status = fw().enter("FreePool"))
        return status;
    return fw().free_pool(buffer);
}

EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **interface)
{
    if (EFI_STATUS status = fw().enter("HandleProtocol"))
        return status;
    return fw().handle_protocol(handle, guid, interface);
}

EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *,
                         UINTN *size, EFI_HANDLE *buffer)
{
    if (EFI_STATUS status = fw().enter("LocateHandle"))
        return status;
    return fw().locate_handle(type, guid, size, buffer);
}

EFI_STATUS locate_protocol(const EFI_GUID *guid, VOID *, VOID **interface)
{
    if (EFI_STATUS status = fw().enter("LocateProtocol"))
        return status;
    return fw().locate_protocol(guid, interface);
}

EFI_STATUS install_configuration_table(const EFI_GUID *guid, VOID *table)
{
    if (EFI_STATUS status = fw().enter("InstallConfigurationTable"))
        return status;
    return fw().install_configuration_table(guid, table);
}

EFI_STATUS stall(UINTN)
{
    // Returns at once without waiting; the requested time is ignored.
    return fw().enter("Stall");
}

// ---- Runtime services ----

EFI_STATUS get_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                        UINTN *size, VOID *data)
{
    if (EFI_STATUS status = fw().enter("GetVariable"))
        return status;
    return fw().get_variable(name, guid, attributes, size, data);
}

EFI_STATUS set_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN size,
                        const VOID *data)
{
    if (EFI_STATUS status = fw().enter("SetVariable"))
        return status;
    return fw().set_variable(name, guid, attributes, size, data);
}

// ---- TCG2 ----

EFI_STATUS hash_log_extend_event(EFI_TCG2_PROTOCOL *, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                 UINT64 length, EFI_TCG2_EVENT *event)
{
    // Unlike most services, this one does its work even under an injected fault, so that
    // tcg2_calls holds the attempt; the injected status then wins over the real one.
    EFI_STATUS injected = fw().enter("HashLogExtendEvent");
    EFI_STATUS status = fw().hash_log_extend_event(flags, data, length, event);
    return injected ? injected : status;
}

uint32_t load_le32(const void *at)
{
    uint32_t value;
    // memcpy allows any alignment. No bytes are swapped, so the result is little endian only on a
    // little-endian host.
    memcpy(&value, at, 4);
    return value;
}

}  // namespace

std::string guid_text(const EFI_GUID &g)
{
    // The text is 36 characters plus the terminator, which fits in 40. The first three fields
    // print as numbers and Data4 byte by byte.
    char text[40];
    snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The structure is 4 + 2 + 2 + 8 bytes with no padding, so comparing raw memory is exact.
bool same_guid(const EFI_GUID &a, const EFI_GUID &b) { return memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

std::string utf8_of(const std::u16string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // A high surrogate counts as half of a pair only if a low one follows; the bound check
        // keeps the look-ahead inside the string.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            // Joins the pair and steps over its second unit. For d83d de00 this is 0x10000 + (0x3d
            // << 10) + 0x200 = 0x1f600, which comes out below as f0 9f 98 80.
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        } else if (c >= 0xd800 && c <= 0xdfff) {
            // A surrogate without its partner has no UTF-8 form, so it becomes the replacement
            // character.
            c = 0xfffd;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

Firmware *Firmware::current()
{
    if (!current_firmware) {
        fprintf(stderr, "stand-in firmware: a service was called with no firmware\n");
        abort();
    }
    return current_firmware;
}

// Starts with a budget of 64 MiB, which is 16384 pages of 4 KiB; with_ram_mib() changes it. The
// budget applies to AllocatePages only, since pool blocks are not counted against it.
Firmware::Firmware() : ram_pages_(64ull << 20 >> EFI_PAGE_SHIFT)
{
    // The service functions carry no context pointer and find their object through the global, so
    // two live objects could not be told apart.
    if (current_firmware) {
        fprintf(stderr, "stand-in firmware: only one firmware at a time\n");
        abort();
    }
    current_firmware = this;

    system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    // UEFI keeps the major version in the upper 16 bits and the minor in the lower ones, as tens
    // and units: 2 and 70 stand for 2.7.
    system_table_.Hdr.Revision = (2u << 16) | 70;
    system_table_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
    static CHAR16 vendor[] = u"Kelvo stand-in firmware";
    system_table_.FirmwareVendor = vendor;
    system_table_.ConIn = &con_in_;
    system_table_.ConOut = &con_out_;
    system_table_.StdErr = &con_out_;
    system_table_.ConsoleInHandle = add_handle();
    system_table_.ConsoleOutHandle = add_handle();
    system_table_.StandardErrorHandle = system_table_.ConsoleOutHandle;
    system_table_.BootServices = &boot_services_;
    system_table_.RuntimeServices = &runtime_services_;

    con_out_.OutputString = output_string;
    con_in_.ReadKeyStroke = read_key_stroke;

    boot_services_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    boot_services_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
    // The standin:: prefix is needed because inside the class the bare name would find the member
    // function, which does not fit a service-table entry.
    boot_services_.AllocatePages = standin::allocate_pages;
    boot_services_.FreePages = standin::free_pages;
    boot_services_.AllocatePool = standin::allocate_pool;
    boot_services_.FreePool = standin::free_pool;
    boot_services_.HandleProtocol = standin::handle_protocol;
    boot_services_.LocateHandle = standin::locate_handle;
    boot_services_.LocateProtocol = standin::locate_protocol;
    boot_services_.InstallConfigurationTable = standin::install_configuration_table;
    boot_services_.Stall = stall;

    runtime_services_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
    runtime_services_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
    runtime_services_.GetVariable = standin::get_variable;
    runtime_services_.SetVariable = standin::set_variable;

    sync_tables();
}

Firmware::~Firmware()
{
    // Releases what was never freed, kept blocks included, so pointers handed out by the pool and
    // page services die with this object.
    for (auto &[block, info] : pool_)
        free(const_cast<void *>(block));
    for (auto &[range, info] : pages_)
        free(const_cast<void *>(range));
    current_firmware = nullptr;
}

Firmware &Firmware::with_ram_mib(uint32_t mib)
{
    // Widened before the shift, because 4096 MiB << 20 would already overflow 32 bits. As an
    // example, 1 MiB becomes 256 pages.
    ram_pages_ = static_cast<uint64_t>(mib) << 20 >> EFI_PAGE_SHIFT;
    return *this;
}

Firmware &Firmware::with_tcg2()
{
    // A second call must not register the protocol on another handle, which LocateHandle would
    // then report twice.
    if (tcg2_)
        return *this;
    tcg2_ = std::make_unique<EFI_TCG2_PROTOCOL>();
    tcg2_->HashLogExtendEvent = standin::hash_log_extend_event;
    add_protocol(add_handle(), EFI_TCG2_PROTOCOL_GUID, tcg2_.get());
    return *this;
}

EFI_HANDLE Firmware::add_handle()
{
    // The address of the separately allocated Handle serves as the EFI_HANDLE, so it stays the
    // same while handles_ grows.
    handles_.push_back(std::make_unique<Handle>());
    return handles_.back().get();
}

void Firmware::add_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface)
{
    // The handle must come from add_handle() of this object: find_handle() gives null for any
    // other, and the result is used unchecked. The interface is stored as a bare pointer and must
    // outlive its use.
    find_handle(handle)->protocols.emplace_back(guid, interface);
}

EFI_HANDLE Firmware::with_loaded_image(const void *options, uint32_t size)
{
    // The options are copied, so the caller's buffer may go away after the call.
    load_options_.assign(static_cast<const uint8_t *>(options),
                         static_cast<const uint8_t *>(options) + size);
    loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    loaded_image_.SystemTable = &system_table_;
    loaded_image_.LoadOptionsSize = size;
    loaded_image_.LoadOptions = size ? load_options_.data() : nullptr;
    loaded_image_.ImageCodeType = EfiLoaderCode;
    loaded_image_.ImageDataType = EfiLoaderData;
    // A later call updates the same loaded_image_ in place and returns the same handle, so the
    // protocol is registered once.
    if (!image_handle_) {
        image_handle_ = add_handle();
        add_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
    }
    return image_handle_;
}

EFI_HANDLE Firmware::with_loaded_image(const std::u16string &options)
{
    // The size is in bytes and leaves out the terminator: two UTF-16 units give 4.
    return with_loaded_image(options.data(), static_cast<uint32_t>(options.size() * 2));
}

void Firmware::add_table(const EFI_GUID &guid, void *table)
{
    // The flag marks the table as part of the scenario, so problems() does not report it as left
    // behind.
    tables_.push_back({{guid, table}, true});
    sync_tables();
}

void Firmware::add_variable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                            const std::vector<uint8_t> &data)
{
    // The GUID is part of the key as text, which gives the map an ordering that the plain
    // structure lacks. An existing variable of the same name and GUID is replaced.
    variables_[{name, guid_text(guid)}] = {attributes, data};
}

// nth counts from 1 and is compared with the running number in enter(), so calls made before this
// one count too: after two calls, nth 3 hits the next one.
void Firmware::fail(const std::string &service, unsigned nth, EFI_STATUS status)
{
    faults_.insert({service, {nth, status}});
}

void Firmware::fail_always(const std::string &service, EFI_STATUS status)
{
    // A count of 0 matches every call, since real call numbers start at 1.
    faults_.insert({service, {0, status}});
}

void Firmware::misreport_size(const std::string &service, unsigned nth, int64_t delta)
{
    misreports_.insert({service, {nth, delta}});
}

// Gives the size a service should claim. Only the reported number changes, not the bytes copied: 5
// bytes with a delta of 3 are reported as 8. enter() has already counted the running call, so
// calls() is its own number here.
UINTN Firmware::reported_size(const std::string &service, UINTN size) const
{
    auto [first, last] = misreports_.equal_range(service);
    for (auto it = first; it != last; ++it) {
        if (it->second.first == 0 || it->second.first == calls(service))
            return static_cast<UINTN>(size + it->second.second);
    }
    return size;
}

int Firmware::pool_type(const void *block) const
{
    auto it = pool_.find(block);
    // -1 cannot be mistaken for a memory type, as those start at 0.
    return it == pool_.end() ? -1 : it->second.type;
}

unsigned Firmware::calls(const std::string &service) const
{
    // Uses find() because operator[] would add an entry and is not available on a const map.
    auto it = calls_.find(service);
    return it == calls_.end() ? 0 : it->second;
}

EFI_STATUS Firmware::enter(const char *service)
{
    // Counting comes first, so on_enter sees the new number through calls(). The faults are looked
    // up after the hook, so a fault that the hook adds can still hit this very call.
    unsigned n = ++calls_[service];
    if (on_enter)
        on_enter(service);
    auto [first, last] = faults_.equal_range(service);
    for (auto it = first; it != last; ++it) {
        if (it->second.nth == 0 || it->second.nth == n)
            return it->second.status;
    }
    return EFI_SUCCESS;
}

std::u16string Firmware::console_units() const
{
    std::u16string all;
    for (const auto &call : output_calls)
        all += call;
    return all;
}

UINTN Firmware::pool_bytes(EFI_MEMORY_TYPE type) const
{
    UINTN total = 0;
    for (const auto &[block, info] : pool_)
        total += info.type == type ? info.size : 0;
    return total;
}

UINTN Firmware::pages(EFI_MEMORY_TYPE type) const
{
    UINTN total = 0;
    for (const auto &[range, info] : pages_)
        total += info.type == type ? info.count : 0;
    return total;
}

void *Firmware::table(const EFI_GUID &guid) const
{
    for (const auto &t : tables_) {
        if (same_guid(t.entry.VendorGuid, guid))
            return t.entry.VendorTable;
    }
    return nullptr;
}

const std::vector<uint8_t> *Firmware::variable(const std::u16string &name, const EFI_GUID &guid) const
{
    auto it = variables_.find({name, guid_text(guid)});
    return it == variables_.end() ? nullptr : &it->second.data;
}

void Firmware::keep(const void *memory) { kept_.push_back(memory); }

void Firmware::keep_table(const EFI_GUID &guid) { kept_tables_.push_back(guid); }

// Starts from the bad calls already recorded and adds everything still held: pool blocks, page
// ranges and installed tables. Memory is excused by the exact start address given to keep(),
// tables by GUID. Nothing is changed, so it can be called more than once.
std::vector<std::string> Firmware::problems() const
{
    std::vector<std::string> found = bad_calls_;
    auto kept = [this](const void *memory) {
        for (const void *k : kept_) {
            if (k == memory)
                return true;
        }
        return false;
    };
    for (const auto &[block, info] : pool_) {
        if (!kept(block))
            found.push_back("pool block of " + std::to_string(info.size) + " bytes (" +
                            memory_type_name(info.type) + ") never freed");
    }
    for (const auto &[range, info] : pages_) {
        if (!kept(range))
            found.push_back(std::to_string(info.count) + " pages (" + memory_type_name(info.type) +
                            ") never freed");
    }
    for (const auto &t : tables_) {
        // A scenario table that was replaced through InstallConfigurationTable has lost this flag
        // and is reported unless keep_table() names its GUID.
        bool allowed = t.from_scenario;
        for (const auto &g : kept_tables_)
            allowed = allowed || same_guid(g, t.entry.VendorGuid);
        if (!allowed)
            found.push_back("configuration table " + guid_text(t.entry.VendorGuid) + " left installed");
    }
    return found;
}

Firmware::Handle *Firmware::find_handle(EFI_HANDLE handle)
{
    // Compares addresses and never dereferences the argument, so a stale or made-up handle just
    // yields null.
    for (auto &h : handles_) {
        if (h.get() == handle)
            return h.get();
    }
    return nullptr;
}

// Rebuilds the contiguous entry array that the system table exposes. It must run after each change
// to tables_, because the vector may move its storage and the count would be out of date. Pointers
// to the old array do not survive it.
void Firmware::sync_tables()
{
    table_array_.clear();
    for (const auto &t : tables_)
        table_array_.push_back(t.entry);
    system_table_.NumberOfTableEntries = static_cast<UINTN>(table_array_.size());
    system_table_.ConfigurationTable = table_array_.empty() ? nullptr : table_array_.data();
}

EFI_STATUS Firmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer)
{
    // Conventional memory is the type of free memory, so it cannot be asked for as an allocation
    // type.
    if (!buffer || type >= EfiMaxMemoryType || type == EfiConventionalMemory)
        return EFI_INVALID_PARAMETER;
    // Exactly size bytes, so that the sanitizer sees every overrun; fresh
    // memory is never zero, so that nothing relies on that.
    void *block = malloc(size ? size : 1);
    if (!block)
        return EFI_OUT_OF_RESOURCES;
    memset(block, FRESH_MEMORY_FILL, size);
    // The recorded size is exact and is used by pool_bytes(), the leak report and the bounds check
    // on TCG2 events.
    pool_[block] = {type, size};
    *buffer = block;
    return EFI_SUCCESS;
}

EFI_STATUS Firmware::free_pool(VOID *buffer)
{
    // Looking the pointer up before free() turns a double free or a foreign pointer into a
    // recorded problem instead of heap corruption.
    auto it = pool_.find(buffer);
    if (it == pool_.end()) {
        record_problem("FreePool of a pointer that is no pool block");
        return EFI_INVALID_PARAMETER;
    }
    free(buffer);
    pool_.erase(it);
    return EFI_SUCCESS;
}

EFI_STATUS Firmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN count,
                                    EFI_PHYSICAL_ADDRESS *memory)
{
    if (!memory || memory_type >= EfiMaxMemoryType || memory_type == EfiConventionalMemory)
        return EFI_INVALID_PARAMETER;
    if (type == AllocateAddress)
        return EFI_NOT_FOUND;  // host memory cannot be had at a chosen address
    // The pages in use are added up afresh from the live ranges, so there is no separate counter
    // that could drift from pages_.
    uint64_t used = 0;
    for (const auto &[range, info] : pages_)
        used += info.count;
    if (count == 0 || used + count > ram_pages_)
        return count == 0 ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
    void *range = aligned_alloc(EFI_PAGE_SIZE, static_cast<size_t>(count) * EFI_PAGE_SIZE);
    if (!range)
        return EFI_OUT_OF_RESOURCES;
    uint64_t address = reinterpret_cast<uintptr_t>(range);
    // The ceiling applies to the last byte, inclusive: two pages at 0x1000 end at 0x2fff and pass
    // with a ceiling of 0x2fff. The host picks the address, so a range that ends too high is given
    // back and the request fails without another try.
    if (type == AllocateMaxAddress && address + count * EFI_PAGE_SIZE - 1 > *memory) {
        free(range);
        return EFI_NOT_FOUND;
    }
    memset(range, FRESH_MEMORY_FILL, static_cast<size_t>(count) * EFI_PAGE_SIZE);
    pages_[range] = {memory_type, count};
    *memory = address;
    return EFI_SUCCESS;
}

// Takes back whole ranges only, by start address and exact count: freeing 2 pages of a 4-page
// range is refused and recorded.
EFI_STATUS Firmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN count)
{
    auto it = pages_.find(reinterpret_cast<void *>(static_cast<uintptr_t>(memory)));
    // On a 32-bit host the cast in the lookup drops the upper half of the address, so this test
    // keeps a high address from matching a low range.
    if (memory >> 32 || it == pages_.end() || it->second.count != count) {
        record_problem("FreePages of a range that was not allocated as such");
        return EFI_NOT_FOUND;
    }
    free(const_cast<void *>(it->first));
    pages_.erase(it);
    return EFI_SUCCESS;
}

EFI_STATUS Firmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **interface)
{
    Handle *h = find_handle(handle);
    if (!h || !guid || !interface)
        return EFI_INVALID_PARAMETER;
    for (const auto &[g, i] : h->protocols) {
        // A match counts even if its interface is null, so success does not promise a usable
        // pointer.
        if (same_guid(g, *guid)) {
            *interface = i;
            return EFI_SUCCESS;
        }
    }
    *interface = nullptr;
    return EFI_UNSUPPORTED;
}

EFI_STATUS Firmware::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, UINTN *size,
                                   EFI_HANDLE *buffer)
{
    if (!size || (type == ByProtocol && !guid) || type == ByRegisterNotify)
        return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> found;
    for (const auto &h : handles_) {
        bool match = type == AllHandles;
        for (const auto &p : h->protocols)
            match = match || same_guid(p.first, *guid);
        if (match)
            found.push_back(h.get());
    }
    if (found.empty())
        return EFI_NOT_FOUND;
    UINTN needed = static_cast<UINTN>(found.size() * sizeof(EFI_HANDLE));
    // Tested before the buffer pointer, so the usual first query with size 0 and a null buffer
    // learns the size: three matches with 4-byte handles need 12.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!buffer)
        return EFI_INVALID_PARAMETER;
    memcpy(buffer, found.data(), needed);
    *size = reported_size("LocateHandle", needed);
    return EFI_SUCCESS;
}

EFI_STATUS Firmware::locate_protocol(const EFI_GUID *guid, VOID **interface)
{
    if (!guid || !interface)
        return EFI_INVALID_PARAMETER;
    // Handles are searched in the order they were added, so the first one with the protocol wins.
    for (const auto &h : handles_) {
        for (const auto &[g, i] : h->protocols) {
            if (same_guid(g, *guid)) {
                *interface = i;
                return EFI_SUCCESS;
            }
        }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::install_configuration_table(const EFI_GUID *guid, VOID *table)
{
    if (!guid)
        return EFI_INVALID_PARAMETER;
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (same_guid(it->entry.VendorGuid, *guid)) {
            if (table) {
                it->entry.VendorTable = table;
                // The table now belongs to the caller, so problems() expects it to be removed or
                // kept by name.
                it->from_scenario = false;
            } else {
                tables_.erase(it);
            }
            // Returning right after this matters, because erase() has made the iterator invalid.
            sync_tables();
            return EFI_SUCCESS;
        }
    }
    // Removing a table that is not installed is an error, while a non-null pointer adds a new
    // entry.
    if (!table)
        return EFI_NOT_FOUND;
    tables_.push_back({{*guid, table}, false});
    sync_tables();
    return EFI_SUCCESS;
}

EFI_STATUS Firmware::get_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                  UINTN *size, VOID *data)
{
    if (!name || !guid || !size)
        return EFI_INVALID_PARAMETER;
    auto it = variables_.find({name, guid_text(*guid)});
    if (it == variables_.end())
        return EFI_NOT_FOUND;
    UINTN needed = static_cast<UINTN>(it->second.data.size());
    // Only the size is written in this case; the attributes and the data stay untouched.
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    // An empty variable can be read with a null data pointer. memcpy is skipped for it, since a
    // null argument is undefined there even for zero bytes.
    if (!data && needed)
        return EFI_INVALID_PARAMETER;
    if (needed)
        memcpy(data, it->second.data.data(), needed);
    *size = reported_size("GetVariable", needed);
    if (attributes)
        *attributes = it->second.attributes;
    return EFI_SUCCESS;
}

EFI_STATUS Firmware::set_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                                  UINTN size, const VOID *data)
{
    if (!name || !*name || !guid || (size && !data))
        return EFI_INVALID_PARAMETER;
    auto key = std::make_pair(std::u16string(name), guid_text(*guid));
    // Either a zero size or zero attributes deletes the variable, and the status tells whether it
    // existed.
    if (size == 0 || attributes == 0) {
        return variables_.erase(key) ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    variables_[key] = {attributes, std::vector<uint8_t>(bytes, bytes + size)};
    return EFI_SUCCESS;
}

EFI_STATUS Firmware::hash_log_extend_event(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                           const EFI_TCG2_EVENT *event)
{
    // Address and length must fit in 32 bits, because both are used as host pointer arithmetic
    // below.
    if (!event || (data >> 32) || (length >> 32))
        return EFI_INVALID_PARAMETER;
    Tcg2Call call{flags, data, length, {}, {}, pool_type(event)};
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(data));
    // Copied now, so the record shows the bytes as they were at the call even if the caller
    // overwrites them later.
    call.hashed.assign(bytes, bytes + length);
    uint32_t event_size = load_le32(event);
    auto block = pool_.find(event);
    // Cuts a too large Size down to the block so that the copy below stays inside it. An event
    // outside the pool has no known bound and is taken at its word.
    if (block != pool_.end() && event_size > block->second.size) {
        record_problem("HashLogExtendEvent: event Size passes its pool block");
        event_size = block->second.size;
    }
    const uint8_t *record = reinterpret_cast<const uint8_t *>(event);
    call.event.assign(record, record + event_size);
    // Stored before the size check, so a malformed event is refused but can still be inspected.
    tcg2_calls.push_back(std::move(call));
    // Size must cover its own 4 bytes plus the header length held in the next word: a header
    // length of 40 needs a Size of at least 44. The first test ensures that this word is inside
    // the event.
    if (event_size < sizeof(EFI_TCG2_EVENT) || event_size < 4 + load_le32(record + 4))
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

}  // namespace standin
