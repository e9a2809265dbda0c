// The EFI stub's chief header: its firmware access path, console printer,
// formatter, character classes, number parsers, TPM measurement, command line
// and option settings.
#ifndef STUB_STUB_H
#define STUB_STUB_H

#include <stdarg.h>
#include <stdint.h>

#include "efi/efi.h"

// The image is linked at 0 and runs where the firmware put it with no
// relocation applied, so the stub must reach its data PC-relatively, never
// through the global offset table: every stub symbol is hidden.
#pragma GCC visibility push(hidden)

extern "C" {

// ---- Firmware access ------------------------------------------------------

// The firmware's system table, stored once by the PE entry; every firmware
// call of the stub goes through it.
extern EFI_SYSTEM_TABLE *stub_sys_table;

// Set just before the first ExitBootServices call, whatever it returns, and
// never cleared: the firmware may have shut its boot services down on that
// call, so from then on the stub calls none but the memory services
// (AllocatePool, FreePool, AllocatePages, FreePages, GetMemoryMap and
// ExitBootServices) and writes nothing to the console.
extern uint8_t stub_exit_boot_services_called;

// VendorTable of the first configuration-table entry with this GUID, or null.
VOID *stub_find_config_table(const EFI_GUID *guid);

// ---- Console and log printer ----------------------------------------------

// Level prefixes pasted in front of a message literal (hence macros):
// stub_log(STUB_LOG_ERROR "ERROR: ...\n").
#define STUB_LOG_ERROR "\x01" "3"
#define STUB_LOG_WARNING "\x01" "4"
#define STUB_LOG_INFO "\x01" "6"
#define STUB_LOG_DEBUG "\x01" "7"
#define STUB_LOG_CONTINUATION "\x01" "c"

constexpr int32_t STUB_LOG_THRESHOLD_DEFAULT = 7;
constexpr uint32_t STUB_LOG_BUFFER_SIZE = 256;
constexpr uint32_t STUB_CONSOLE_CHUNK_UNITS = 128;

// Messages with a level print only when the level is below this.
extern int32_t stub_log_threshold;

// Prints a message (optional level prefix, then a format and its arguments).
// Returns 0 when dropped by the threshold, -1 when cut, else the length.
int32_t stub_log(const char *format, ...);
void stub_console_write_utf8(const char *text);
EFI_STATUS stub_console_write_ucs2(const CHAR16 *text);

// ---- Formatted output -----------------------------------------------------

// Bounded formatter: never writes past size, NUL-terminates when size > 0 and
// returns the full length the text would have.
int32_t stub_vformat(char *buffer, uint32_t size, const char *format, va_list args);
int32_t stub_format(char *buffer, uint32_t size, const char *format, ...);
int32_t stub_fmt_read_count(const char **cursor, va_list *args);
uint32_t stub_put_group_10000(char *end, uint32_t value);
void stub_put_four_digits(char *end, uint32_t value);

// ---- Character classes ----------------------------------------------------

enum stub_char_class_bit : uint8_t {
    STUB_CHAR_UPPER = 0x01,
    STUB_CHAR_LOWER = 0x02,
    STUB_CHAR_DIGIT = 0x04,
    STUB_CHAR_CONTROL = 0x08,
    STUB_CHAR_PUNCT = 0x10,
    STUB_CHAR_SPACE = 0x20,
    STUB_CHAR_HEX = 0x40,
    STUB_CHAR_HARD_SPACE = 0x80,
};

// Class bits of every 8-bit character (ISO 8859-1), indexed as unsigned.
extern const uint8_t stub_char_class[256];

// ---- Number parsers -------------------------------------------------------

enum stub_take_int_result {
    STUB_TAKE_INT_NONE = 0,
    STUB_TAKE_INT_LAST = 1,
    STUB_TAKE_INT_COMMA = 2,
    STUB_TAKE_INT_RANGE = 3,
};

uint64_t stub_parse_u64(const char *text, const char **end_out, uint32_t base);
int32_t stub_parse_long(const char *text, const char **end_out, uint32_t base);
stub_take_int_result stub_take_int(const char **cursor, int32_t *int_out);
const char *stub_take_int_list(const char *text, uint32_t capacity, int32_t *ints);
uint64_t stub_parse_size_suffix(const char *text, const char **end_out);

// ---- TPM measurement of tagged events -------------------------------------

enum stub_measure_row_index : uint32_t {
    STUB_MEASURE_ROW_INITRD = 0,
    STUB_MEASURE_ROW_LOAD_OPTIONS = 1,
};

constexpr uint32_t STUB_INITRD_TAG_ID = 0x8f3b22ec;
constexpr uint32_t STUB_LOAD_OPTIONS_TAG_ID = 0x8f3b22ed;
constexpr uint32_t STUB_MEASURE_PCR = 9;
constexpr uint32_t STUB_MEASURE_DESCRIPTION_SIZE = 52;

struct stub_measure_row {
    uint32_t pcr;
    uint32_t tag_id;
    uint32_t data_length;  // description bytes that form the event data, NUL included
    char description[STUB_MEASURE_DESCRIPTION_SIZE];
};
static_assert(sizeof(stub_measure_row) == 64);

extern const stub_measure_row stub_measured_data[2];

// The event record: an EFI_TCG2_EVENT whose data is a TCG_PCClientTaggedEvent.
// Packed; written byte-wise, never through this type.
struct [[gnu::packed]] stub_tagged_event {
    uint32_t Size;
    uint32_t HeaderSize;
    uint16_t HeaderVersion;
    uint32_t PCRIndex;
    uint32_t EventType;
    uint32_t taggedEventID;
    uint32_t taggedEventDataSize;
    // taggedEventData (taggedEventDataSize bytes) follows.
};
static_assert(offsetof(stub_tagged_event, HeaderSize) == 4);
static_assert(offsetof(stub_tagged_event, HeaderVersion) == 8);
static_assert(offsetof(stub_tagged_event, PCRIndex) == 10);
static_assert(offsetof(stub_tagged_event, EventType) == 14);
static_assert(offsetof(stub_tagged_event, taggedEventID) == 18);
static_assert(offsetof(stub_tagged_event, taggedEventDataSize) == 22);
static_assert(sizeof(stub_tagged_event) == 26);

constexpr uint32_t STUB_TCG2_EVENT_HEADER_SIZE = 14;
static_assert(STUB_TCG2_EVENT_HEADER_SIZE == sizeof(EFI_TCG2_EVENT_HEADER));
static_assert(offsetof(stub_tagged_event, HeaderSize) == offsetof(EFI_TCG2_EVENT, Header));

EFI_STATUS stub_tpm_measure_blob(const void *data, uint32_t size, uint32_t row);

// ---- Command line from the load options -----------------------------------

constexpr uint32_t STUB_COMMAND_LINE_SIZE = 1024;

// The load options as a NUL-terminated UTF-8 pool string of at most 1023
// bytes (null when the pool cannot be had); size_out gets its size with NUL.
char *stub_load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *loaded_image, int32_t *size_out);

// ---- Options --------------------------------------------------------------

extern uint8_t stub_opt_noinitrd;
extern uint8_t stub_opt_novamap;
extern uint8_t stub_opt_disable_pci_dma;
extern uint8_t stub_efi_flag;

EFI_STATUS stub_parse_cmdline_options(const char *command_line);
char *stub_split_next_param(char *text, char **param_out, char **value_out);
int stub_list_has_word(const char *word_list, const char *word);
char *stub_skip_blanks(const char *text);
int stub_efi_flag_unset(void);

// ---- Video option ---------------------------------------------------------

enum stub_video_kind : uint32_t {
    STUB_VIDEO_NONE = 0,
    STUB_VIDEO_MODE = 1,
    STUB_VIDEO_RESOLUTION = 2,
    STUB_VIDEO_AUTO = 3,
    STUB_VIDEO_LIST = 4,
};

constexpr int32_t STUB_VIDEO_ANY_FORMAT = -1;

struct stub_video_mode_request {
    uint32_t kind;  // a stub_video_kind; any other value means none
    union {
        uint32_t mode;   // STUB_VIDEO_MODE
        uint32_t width;  // STUB_VIDEO_RESOLUTION
    };
    uint32_t height;
    int32_t format;  // 0 RGB, 1 BGR, negative any
    uint8_t depth;   // 0 any
};
static_assert(offsetof(stub_video_mode_request, mode) == 4);
static_assert(offsetof(stub_video_mode_request, depth) == 16);

extern stub_video_mode_request stub_video_request;

void stub_parse_video_request(const char *text);
int stub_starts_with(const char *text, const char *prefix);

}  // extern "C"

#pragma GCC visibility pop

#endif
