// Basic UEFI data types for a 32-bit image: UINTN and pointers are 4 bytes,
// 64-bit fields are 8-byte aligned as on ARM (also on the i386 host build,
// whose ABI would otherwise align them to 4).
#ifndef INCLUDE_EFI_TYPES_H
#define INCLUDE_EFI_TYPES_H

#include <stddef.h>
#include <stdint.h>

// UEFI's calling convention is the platform's standard one on ARM (AAPCS) and
// on IA-32 (cdecl), so the service pointers below need no attribute.

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
// The attribute forces 8-byte alignment where the ABI gives less. Without it, i386 would place
// PhysicalStart of EFI_MEMORY_DESCRIPTOR at 4 instead of 8.
typedef uint64_t UINT64 __attribute__((aligned(8)));
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64 __attribute__((aligned(8)));
// Follows the pointer width, so sizes and counts passed to firmware are 32 bits here.
typedef uint32_t UINTN;
typedef int32_t INTN;
// One byte, with 0 as false.
typedef uint8_t BOOLEAN;
typedef char CHAR8;
// Being char16_t, it accepts u"..." literals directly.
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
// 64 bits wide even though pointers are 32, so an address at or above 4 GiB is lost when cast to a
// pointer; check the range first.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

static_assert(sizeof(void *) == 4, "UEFI declarations are for a 32-bit image");
static_assert(sizeof(UINTN) == 4 && sizeof(CHAR16) == 2);
static_assert(alignof(UINT64) == 8);

// The first three fields are stored in native byte order and Data4 as plain bytes, so the struct
// can be compared with memcmp as it has no padding.
struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

struct EFI_TABLE_HEADER {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    // Computed over HeaderSize bytes with this field taken as zero.
    UINT32 CRC32;
    UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

enum EFI_MEMORY_TYPE {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    // Free memory; the map also reports other types that become usable once boot services have
    // ended.
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
    EfiUnacceptedMemoryType = 15,
    // Bound of the defined types, not a type itself.
    EfiMaxMemoryType = 16,
};

enum EFI_ALLOCATE_TYPE {
    AllocateAnyPages = 0,
    // The address argument is an upper limit on entry and receives the chosen address on return.
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

enum EFI_LOCATE_SEARCH_TYPE {
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

enum EFI_TIMER_DELAY {
    TimerCancel = 0,
    TimerPeriodic = 1,
    TimerRelative = 2,
};

enum EFI_INTERFACE_TYPE {
    EFI_NATIVE_INTERFACE = 0,
};

enum EFI_RESET_TYPE {
    EfiResetCold = 0,
    EfiResetWarm = 1,
    EfiResetShutdown = 2,
    EfiResetPlatformSpecific = 3,
};

static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "enums cross the firmware interface as 32-bit values");

constexpr UINTN EFI_PAGE_SIZE = 4096;
// Must agree with EFI_PAGE_SIZE: 1 << 12 = 4096.
constexpr UINT32 EFI_PAGE_SHIFT = 12;

// Event types and task priority levels.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// Contains the EVT_NOTIFY_SIGNAL bit (0x200) plus 1, so test for the whole value rather than for
// single bits.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;
// A higher number runs first: work at TPL_NOTIFY can interrupt work at TPL_CALLBACK, but not the
// reverse.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// One entry of the memory map. Walk the map by the descriptor size the firmware returns, not by
// sizeof, since that stride may be larger.
struct EFI_MEMORY_DESCRIPTOR {
    UINT32 Type;
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    EFI_VIRTUAL_ADDRESS VirtualStart;
    // Counts 4096-byte pages whatever the CPU's page size: 256 pages are 1 MiB.
    UINT64 NumberOfPages;
    UINT64 Attribute;
};
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
// Bit 63 marks a range the runtime services need, which must get a virtual address in
// SetVirtualAddressMap.
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

// The generic device-path node header; a path is a run of nodes closed by an
// end node (type 0x7f, sub-type 0xff).
struct EFI_DEVICE_PATH_PROTOCOL {
    UINT8 Type;
    UINT8 SubType;
    // Little-endian node length that includes this 4-byte header. Held as two bytes because nodes
    // can be unaligned; for example {0x2c, 0x01} means 300. A walk must reject lengths below 4, or
    // it would not advance properly.
    UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

struct EFI_TIME {
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
    UINT8 Minute;
    UINT8 Second;
    UINT8 Pad1;
    UINT32 Nanosecond;
    // Offset from UTC in minutes, or 2047 when unspecified.
    INT16 TimeZone;
    UINT8 Daylight;
    UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
    UINT32 Resolution;
    UINT32 Accuracy;
    BOOLEAN SetsToZero;
};

#endif
