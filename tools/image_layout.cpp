/*
 * Writes the parts of the image that depend on the finished link: the start-up words, the PE
 * headers that share the same first bytes, and two words of the size record. Everything is derived
 * from one ImageLayout, whose addresses are offsets from the start of the image and double as file
 * offsets. The header region is cleared first and then filled field by field, so a field with no
 * write of its own is zero. Values are stored low byte first whatever the host.
 */
#include "tools/image_layout.h"

#include "boot/boot_image.h"

#include <cstring>

namespace tools {

namespace {

// The alignment must be a power of two. align_up(0x1234, 0x1000) is 0x2000, and an aligned value
// stays as it is.
constexpr uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// An ARM branch counts in words from 8 bytes past itself: (0x1000 - 0x20 - 8) >> 2 = 0x3f6.
static_assert(arm_branch(0x20, BOOT_TEXT_START) == 0xea0003f6);
// The section table begins exactly where the optional header ends: 0x58 + 0x90 = 0xe8. Changing
// one size means moving the other.
static_assert(0x58 + PE_OPTIONAL_HEADER_SIZE == PE_SECTION_TABLE_OFFSET);

void write_section(uint8_t *h, const char *name, uint32_t vsize, uint32_t vaddr, uint32_t raw_size,
                   uint32_t raw_ptr, uint32_t characteristics)
{
    // The name field is 8 bytes, so name may not be longer. No terminator is copied; the rest is
    // zero because the header region was cleared.
    std::memcpy(h, name, std::strlen(name));
    write_le32(h + 8, vsize);
    write_le32(h + 12, vaddr);
    write_le32(h + 16, raw_size);
    write_le32(h + 20, raw_ptr);
    // PointerToRelocations, PointerToLinenumbers, NumberOfRelocations and
    // NumberOfLinenumbers stay 0.
    write_le32(h + 36, characteristics);
}

}  // namespace

void write_le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void write_le16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t data_virtual_size(const ImageLayout &l)
{
    // Rounds the end address, not the size, so that data_start plus the result is aligned. With an
    // alignment of 0x1000, heap limit 0x12345 and data start 0x8000 give 0x13000 - 0x8000 =
    // 0xb000.
    return align_up(l.heap_limit, BOOT_SECTION_ALIGN) - l.data_start;
}

void write_boot_header(uint8_t *image, const ImageLayout &l)
{
    // The buffer must hold at least BOOT_TEXT_START bytes. Whatever the linked sections placed
    // here is dropped.
    std::memset(image, 0, BOOT_TEXT_START);

    // Executable prologue and boot header words.
    write_le32(image + 0x00, PROLOGUE_MZ);
    write_le32(image + 0x04, PROLOGUE_MZ);
    // Six no-ops, at 0x08 to 0x1c, let execution that starts at offset 0 run on into the branch at
    // 0x20.
    for (uint32_t off = 0x08; off < 0x20; off += 4)
        write_le32(image + off, ARM_NOP_MOV);
    write_le32(image + 0x20, arm_branch(0x20, BOOT_TEXT_START));
    write_le32(image + 0x24, BOOT_IMAGE_MAGIC);
    write_le32(image + 0x28, 0);
    write_le32(image + 0x2c, l.data_end);
    write_le32(image + 0x30, BOOT_ENDIAN_MARK);
    write_le32(image + 0x34, BOOT_TABLE_MARK);
    write_le32(image + 0x38, l.record_list);
    // Offset 0x3c is where a PE loader looks for the position of the PE header.
    write_le32(image + 0x3c, BOOT_PE_HEADER_OFFSET);

    // PE signature and COFF file header.
    uint8_t *pe = image + BOOT_PE_HEADER_OFFSET;
    write_le32(pe + 0x00, PE_SIGNATURE);
    write_le16(pe + 0x04, PE_MACHINE_ARMTHUMB_MIXED);
    write_le16(pe + 0x06, 2);                         // NumberOfSections
    // TimeDateStamp, PointerToSymbolTable, NumberOfSymbols: 0
    write_le16(pe + 0x14, PE_OPTIONAL_HEADER_SIZE);
    write_le16(pe + 0x16, PE_CHARACTERISTICS);

    // PE32 optional header.
    const uint32_t code_size = l.data_start - BOOT_TEXT_START;
    const uint32_t data_vsize = data_virtual_size(l);
    uint8_t *opt = pe + 0x18;
    write_le16(opt + 0x00, PE32_MAGIC);
    opt[0x02] = 2;                                    // MajorLinkerVersion
    opt[0x03] = 20;                                   // MinorLinkerVersion
    write_le32(opt + 0x04, code_size);                // SizeOfCode
    write_le32(opt + 0x08, data_vsize);               // SizeOfInitializedData
    write_le32(opt + 0x0c, 0);                        // SizeOfUninitializedData
    write_le32(opt + 0x10, l.entry_point);            // AddressOfEntryPoint
    write_le32(opt + 0x14, BOOT_TEXT_START);          // BaseOfCode
    write_le32(opt + 0x18, l.data_start);             // BaseOfData
    write_le32(opt + 0x1c, 0);                        // ImageBase
    write_le32(opt + 0x20, BOOT_SECTION_ALIGN);
    write_le32(opt + 0x24, BOOT_FILE_ALIGN);
    write_le16(opt + 0x2c, 3);                        // MajorImageVersion
    // Equals the rounded-up heap limit, since data_virtual_size() subtracted data_start.
    write_le32(opt + 0x38, l.data_start + data_vsize);  // SizeOfImage
    write_le32(opt + 0x3c, BOOT_TEXT_START);          // SizeOfHeaders
    write_le16(opt + 0x44, PE_SUBSYSTEM_EFI_APPLICATION);
    write_le32(opt + 0x5c, PE_DATA_DIRECTORIES);      // NumberOfRvaAndSizes; all directories 0

    uint8_t *sections = image + PE_SECTION_TABLE_OFFSET;
    write_section(sections, ".text", code_size, BOOT_TEXT_START, code_size, BOOT_TEXT_START,
                  PE_TEXT_CHARACTERISTICS);
    // The raw size stops at data_end, where the file ends, while the virtual size runs on to the
    // heap's end; a PE loader supplies the difference as zeros.
    write_section(sections + PE_SECTION_HEADER_SIZE, ".data", data_vsize, l.data_start,
                  l.data_end - l.data_start, l.data_start, PE_DATA_CHARACTERISTICS);

    write_le32(image + PE_HEADER_END, ARM_NOP_HINT);
    write_le32(image + PE_HEADER_END + 4, ARM_NOP_HINT);
}

void write_size_record(uint8_t *image, const ImageLayout &l)
{
    // Only the words at +8 and +12 are set. The eight bytes before them keep what the linked image
    // holds, so the sections must already be in place.
    uint8_t *record = image + l.record_list;
    write_le32(record + 8, l.length_word);
    write_le32(record + 12, l.kernel_bss_size);
}

}  // namespace tools
