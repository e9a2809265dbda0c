// The UEFI side of the test kernel's report: when the device tree it was
// handed names the firmware's system table in /chosen, the configuration
// tables reached through it.
#ifndef TESTS_KERNEL_UEFI_REPORT_H
#define TESTS_KERNEL_UEFI_REPORT_H

#include <cstdint>

#include "tests/kernel/report.h"

namespace bench {

// A flattened device tree already checked for its magic and size.
struct tree_view {
  const std::uint8_t* base;
  std::uint32_t size;
};

// CRC-32 (the .xz and zlib polynomial) of size bytes; the four bytes at
// skip_offset are read as zero (pass 0xffffffff to skip nothing).
std::uint32_t crc32_bytes(const std::uint32_t* table, const std::uint8_t* bytes,
                          std::uint32_t size, std::uint32_t skip_offset);

// Reports the system table, its configuration-table array and the records of
// the tables the image installs. Writes nothing when /chosen carries no
// "kelvo,uefi-system-table".
void report_uefi_tables(report_writer& out, tree_view tree, const std::uint32_t* crc_table);

}  // namespace bench

#endif
