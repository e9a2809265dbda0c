/*
 * Turns the bytes of a little-endian ELF32 file into a list of sections and a map from symbol name
 * to value. parse checks the file header and the section header table, reads the section headers,
 * then resolves the section names and last the symbols. The lookups by name work on these stored
 * results and do not read the bytes again.
 */
#include "tools/elf32.h"

namespace tools {

uint32_t read_le32(const uint8_t *p)
{
    // Each byte is widened before the shift, since p[3] << 24 could overflow a signed int. The
    // bytes 78 56 34 12 give 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t read_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

namespace {

constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SYMBOL_SIZE = 16;

// Subtracting after the first test avoids the wrap that offset + size could have. With total 100
// and offset 90, size 10 fits and 11 does not.
bool in_bounds(size_t total, uint64_t offset, uint64_t size) { return offset <= total && size <= total - offset; }

std::string c_string(const std::vector<uint8_t> &bytes, uint64_t offset, uint64_t limit)
{
    std::string s;
    for (uint64_t i = offset; i < limit && bytes[i] != 0; ++i)
        s.push_back(char(bytes[i]));
    return s;
}

}  // namespace

std::optional<Elf32File> Elf32File::parse(std::vector<uint8_t> bytes, std::string &error)
{
    Elf32File f;
    f.bytes_ = std::move(bytes);
    const std::vector<uint8_t> &b = f.bytes_;
    if (b.size() < 52 || !std::equal(ELF_MAGIC, ELF_MAGIC + 4, b.begin()) || b[4] != ELFCLASS32 ||
        b[5] != ELFDATA2LSB) {
        error = "not a little-endian ELF32 file";
        return std::nullopt;
    }
    const uint32_t shoff = read_le32(&b[32]);
    const uint16_t shentsize = read_le16(&b[46]);
    const uint16_t shnum = read_le16(&b[48]);
    const uint16_t shstrndx = read_le16(&b[50]);
    // shstrndx >= shnum also rejects a file with no sections, so sections_[shstrndx] below exists.
    if (shentsize != SECTION_HEADER_SIZE || !in_bounds(b.size(), shoff, uint64_t(shnum) * shentsize) ||
        shstrndx >= shnum) {
        error = "bad ELF section header table";
        return std::nullopt;
    }
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint8_t *h = &b[shoff + i * SECTION_HEADER_SIZE];
        Elf32Section s;
        s.name_offset = read_le32(h);
        s.type = read_le32(h + 4);
        s.flags = read_le32(h + 8);
        s.addr = read_le32(h + 12);
        s.offset = read_le32(h + 16);
        s.size = read_le32(h + 20);
        s.link = read_le32(h + 24);
        s.info = read_le32(h + 28);
        if (s.type != SHT_NOBITS && !in_bounds(b.size(), s.offset, s.size)) {
            error = "ELF section outside the file";
            return std::nullopt;
        }
        f.sections_.push_back(s);
    }
    const Elf32Section names = f.sections_[shstrndx];
    // Names need a second pass, because the section that holds them can stand anywhere in the
    // table.
    for (Elf32Section &s : f.sections_)
        s.name = c_string(b, uint64_t(names.offset) + s.name_offset, uint64_t(names.offset) + names.size);

    for (const Elf32Section &s : f.sections_) {
        if (s.type != SHT_SYMTAB || s.link >= f.sections_.size())
            continue;
        const Elf32Section &strtab = f.sections_[s.link];
        for (uint32_t off = 0; off + SYMBOL_SIZE <= s.size; off += SYMBOL_SIZE) {
            const uint8_t *sym = &b[s.offset + off];
            std::string name = c_string(b, uint64_t(strtab.offset) + read_le32(sym),
                                        uint64_t(strtab.offset) + strtab.size);
            // emplace keeps the first value when a name occurs twice, as names of local symbols
            // may.
            if (!name.empty())
                f.symbols_.emplace(std::move(name), read_le32(sym + 4));
        }
    }
    return f;
}

// Returns the first match in table order. The pointer leads into sections_, so it must not outlive
// this object.
const Elf32Section *Elf32File::section(const std::string &name) const
{
    for (const Elf32Section &s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::optional<uint32_t> Elf32File::symbol(const std::string &name) const
{
    auto it = symbols_.find(name);
    if (it == symbols_.end())
        return std::nullopt;
    return it->second;
}

}  // namespace tools
