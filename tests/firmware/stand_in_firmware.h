// A small UEFI of our own for host tests: a system table with boot and
// runtime services in the 32-bit layout, console capture, pool and page
// accounting by memory type, configuration tables, a protocol database,
// variables, a TCG2 protocol and fault injection by service name.
//
// A test reads like a scenario:
//     standin::Firmware fw;                         // console, 64 MiB of RAM
//     fw.with_tcg2();                               // a TPM
//     fw.fail("HashLogExtendEvent", 1, EFI_DEVICE_ERROR);
//     ... call the stub with fw.system_table() ...
//     EXPECT_TRUE(fw.problems().empty());           // nothing leaked
//
// One Firmware exists at a time; its services find it through current().
// Services not modelled yet are null in the tables: a stub that calls one
// crashes the test at once. Extend by adding a member and a service function
// in stand_in_firmware.cpp.
#ifndef TESTS_FIRMWARE_STAND_IN_FIRMWARE_H
#define TESTS_FIRMWARE_STAND_IN_FIRMWARE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi.h"

namespace standin {

std::string guid_text(const EFI_GUID &guid);
bool same_guid(const EFI_GUID &a, const EFI_GUID &b);
// UTF-16 to UTF-8 for reading captured console text (lone surrogates as U+FFFD).
std::string utf8_of(const std::u16string &text);

struct Tcg2Call {
    UINT64 flags;
    EFI_PHYSICAL_ADDRESS data_to_hash;
    UINT64 data_to_hash_len;
    std::vector<uint8_t> hashed;  // the bytes at data_to_hash
    std::vector<uint8_t> event;   // the event record, Size bytes
    int event_pool_type;          // memory type of the event's pool block; -1: not a pool block
};

class Firmware {
public:
    Firmware();
    ~Firmware();
    Firmware(const Firmware &) = delete;
    Firmware &operator=(const Firmware &) = delete;

    static Firmware *current();
    EFI_SYSTEM_TABLE *system_table() { return &system_table_; }

    // ---- Scenario ----
    Firmware &with_ram_mib(uint32_t mib);
    // A TCG2 protocol on a handle of its own (once); HashLogExtendEvent records
    // every call in tcg2_calls.
    Firmware &with_tcg2();
    EFI_HANDLE add_handle();
    void add_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
    // The running image's handle with a loaded-image protocol whose load
    // options are the given bytes (copied; size may be odd). Called again,
    // it replaces the options of the same image.
    EFI_HANDLE with_loaded_image(const void *options, uint32_t size);
    EFI_HANDLE with_loaded_image(const std::u16string &options);
    EFI_LOADED_IMAGE_PROTOCOL *loaded_image() { return &loaded_image_; }
    // A table present before the stub runs (not counted as left behind).
    void add_table(const EFI_GUID &guid, void *table);
    void add_variable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                      const std::vector<uint8_t> &data);

    // ---- Fault injection ----
    // Fails the nth call (1-based, counted from the firmware's start) of the
    // named service with status, without performing it; a failed
    // HashLogExtendEvent and OutputString still record what they were given.
    void fail(const std::string &service, unsigned nth, EFI_STATUS status);
    // Fails every call of the named service from now on.
    void fail_always(const std::string &service, EFI_STATUS status);
    // The nth call (1-based; 0: every call) of the named service writes back
    // a size delta bytes off the one it produced: LocateHandle, GetVariable
    // and Read when they succeed, LoadFile on every load into a buffer.
    void misreport_size(const std::string &service, unsigned nth, int64_t delta);
    // The size a service writes back for the call just entered.
    UINTN reported_size(const std::string &service, UINTN size) const;
    unsigned calls(const std::string &service) const;

    // ---- What the stub did ----
    std::vector<std::u16string> output_calls;  // one entry per OutputString
    std::u16string console_units() const;
    std::string console() const { return utf8_of(console_units()); }
    std::vector<Tcg2Call> tcg2_calls;

    UINTN pool_bytes(EFI_MEMORY_TYPE type) const;
    size_t pool_blocks() const { return pool_.size(); }
    bool is_pool(const void *block) const { return pool_.count(block) != 0; }
    // Memory type of a pool block; -1 when it is none.
    int pool_type(const void *block) const;
    UINTN pages(EFI_MEMORY_TYPE type) const;
    void *table(const EFI_GUID &guid) const;
    size_t table_count() const { return tables_.size(); }
    const std::vector<uint8_t> *variable(const std::u16string &name, const EFI_GUID &guid) const;

    // A pool block or page range the stub hands on (e.g. to the kernel):
    // not a leak at the end of the test.
    void keep(const void *memory);
    // A configuration table the stub may leave installed.
    void keep_table(const EFI_GUID &guid);
    // Everything that should not be so at the end of a test: pool and pages
    // still allocated and not kept, tables left installed, bad frees.
    std::vector<std::string> problems() const;

    // Runs at the start of every counted service call (layers watch the
    // order of calls through it).
    std::function<void(const char *service)> on_enter;

    // ---- Service implementations (called through the tables) ----
    EFI_STATUS enter(const char *service);
    EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer);
    EFI_STATUS free_pool(VOID *buffer);
    EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN count,
                              EFI_PHYSICAL_ADDRESS *memory);
    EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN count);
    EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **interface);
    EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, UINTN *size,
                             EFI_HANDLE *buffer);
    EFI_STATUS locate_protocol(const EFI_GUID *guid, VOID **interface);
    EFI_STATUS install_configuration_table(const EFI_GUID *guid, VOID *table);
    EFI_STATUS get_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                            UINTN *size, VOID *data);
    EFI_STATUS set_variable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                            UINTN size, const VOID *data);
    EFI_STATUS hash_log_extend_event(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                     const EFI_TCG2_EVENT *event);
    void record_problem(std::string problem) { bad_calls_.push_back(std::move(problem)); }

private:
    struct Fault {
        unsigned nth;  // 0: every call
        EFI_STATUS status;
    };
    struct PoolBlock {
        EFI_MEMORY_TYPE type;
        UINTN size;
    };
    struct PageRange {
        EFI_MEMORY_TYPE type;
        UINTN count;
    };
    struct Handle {
        std::vector<std::pair<EFI_GUID, void *>> protocols;
    };
    struct Table {
        EFI_CONFIGURATION_TABLE entry;
        bool from_scenario;
    };
    struct Variable {
        UINT32 attributes;
        std::vector<uint8_t> data;
    };

    Handle *find_handle(EFI_HANDLE handle);
    void sync_tables();

    EFI_SYSTEM_TABLE system_table_{};
    EFI_BOOT_SERVICES boot_services_{};
    EFI_RUNTIME_SERVICES runtime_services_{};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out_{};
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in_{};
    EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
    EFI_HANDLE image_handle_ = nullptr;
    std::vector<uint8_t> load_options_;
    std::unique_ptr<EFI_TCG2_PROTOCOL> tcg2_;

    uint64_t ram_pages_;
    std::map<std::string, unsigned> calls_;
    std::multimap<std::string, Fault> faults_;
    std::multimap<std::string, std::pair<unsigned, int64_t>> misreports_;
    std::map<const void *, PoolBlock> pool_;
    std::map<const void *, PageRange> pages_;
    std::vector<const void *> kept_;
    std::vector<std::unique_ptr<Handle>> handles_;
    std::vector<EFI_CONFIGURATION_TABLE> table_array_;
    std::vector<Table> tables_;
    std::vector<EFI_GUID> kept_tables_;
    std::map<std::pair<std::u16string, std::string>, Variable> variables_;
    std::vector<std::string> bad_calls_;
};

}  // namespace standin

#endif
