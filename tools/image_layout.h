// The values of one built image that its header words, PE fields and size
// record are made of, and the header writer.
#ifndef TOOLS_IMAGE_LAYOUT_H
#define TOOLS_IMAGE_LAYOUT_H

#include <cstdint>

namespace tools {

struct ImageLayout {
    uint32_t payload_start = 0;     // P
    uint32_t length_word = 0;       // P + S: the decompressed-length word
    uint32_t data_start = 0;        // D
    uint32_t data_end = 0;          // E, the file's length
    uint32_t heap_limit = 0;        // T + BOOT_HEAP_SIZE
    uint32_t record_list = 0;       // boot_record_list
    uint32_t entry_point = 0;       // the EFI stub's PE entry
    uint32_t kernel_bss_size = 0;   // the kernel's zero-initialised size
};

// .data's virtual size: the initialised data, zero-initialised area, stack and
// scratch heap, rounded so that SizeOfImage is a multiple of SectionAlignment.
// (The heap lies inside the image so that UEFI's loader reserves it too.)
uint32_t data_virtual_size(const ImageLayout &l);

// Fills [0, BOOT_TEXT_START) of |image|: prologue, boot header words, PE header,
// section table and the two no-op words; everything else there is zero.
void write_boot_header(uint8_t *image, const ImageLayout &l);

// Fills the size record's variable words (the record list sits at l.record_list).
void write_size_record(uint8_t *image, const ImageLayout &l);

void write_le32(uint8_t *p, uint32_t v);
void write_le16(uint8_t *p, uint16_t v);

// Fixed words of the prologue and the PE header.
constexpr uint32_t PROLOGUE_MZ = 0xe2255a4d;        // "MZ", an eor that the second copy undoes
constexpr uint32_t ARM_NOP_MOV = 0xe1a00000;        // mov r0, r0
constexpr uint32_t ARM_NOP_HINT = 0xe320f000;       // nop
constexpr uint32_t PE_SIGNATURE = 0x00004550;       // "PE\0\0"
constexpr uint16_t PE_MACHINE_ARMTHUMB_MIXED = 0x01c2;
constexpr uint16_t PE_OPTIONAL_HEADER_SIZE = 0x90;
constexpr uint16_t PE_CHARACTERISTICS = 0x0306;
constexpr uint16_t PE32_MAGIC = 0x010b;
constexpr uint16_t PE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint32_t PE_DATA_DIRECTORIES = 6;
constexpr uint32_t PE_TEXT_CHARACTERISTICS = 0x60000020;
constexpr uint32_t PE_DATA_CHARACTERISTICS = 0xc0000040;
constexpr uint32_t PE_SECTION_TABLE_OFFSET = 0xe8;
constexpr uint32_t PE_SECTION_HEADER_SIZE = 40;
constexpr uint32_t PE_HEADER_END = PE_SECTION_TABLE_OFFSET + 2 * PE_SECTION_HEADER_SIZE;  // 0x138

// The branch at 0x20 to the start code at 0x1000.
constexpr uint32_t arm_branch(uint32_t from, uint32_t to)
{
    return 0xea000000 | (((to - from - 8) >> 2) & 0x00ffffff);
}

}  // namespace tools

#endif
