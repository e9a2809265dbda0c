// A minimal reader for the little-endian ELF32 files the image link produces.
#ifndef TOOLS_ELF32_H
#define TOOLS_ELF32_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct Elf32Section {
    std::string name;
    uint32_t name_offset = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
};

class Elf32File {
public:
    // Parses |bytes|; on failure returns nullopt and sets |error|.
    static std::optional<Elf32File> parse(std::vector<uint8_t> bytes, std::string &error);

    const std::vector<Elf32Section> &sections() const { return sections_; }
    const Elf32Section *section(const std::string &name) const;
    std::optional<uint32_t> symbol(const std::string &name) const;
    // Every named symbol, local ones included, with its value.
    const std::map<std::string, uint32_t> &symbols() const { return symbols_; }
    // The bytes of a section that occupies file space (not SHT_NOBITS).
    const uint8_t *contents(const Elf32Section &s) const { return bytes_.data() + s.offset; }

    static constexpr uint32_t SHT_PROGBITS = 1;
    static constexpr uint32_t SHT_SYMTAB = 2;
    static constexpr uint32_t SHT_REL = 9;
    static constexpr uint32_t SHT_NOBITS = 8;
    static constexpr uint32_t SHF_ALLOC = 2;

private:
    std::vector<uint8_t> bytes_;
    std::vector<Elf32Section> sections_;
    std::map<std::string, uint32_t> symbols_;
};

// The first four bytes of every ELF file.
inline constexpr uint8_t ELF_MAGIC[4] = {0x7f, 'E', 'L', 'F'};

uint32_t read_le32(const uint8_t *p);
uint16_t read_le16(const uint8_t *p);

}  // namespace tools

#endif
