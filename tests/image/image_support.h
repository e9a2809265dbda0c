// Helpers for the image tests: a scratch folder, generated kernels, and
// running the image builder and xz the way a user would.
#ifndef TESTS_IMAGE_IMAGE_SUPPORT_H
#define TESTS_IMAGE_IMAGE_SUPPORT_H

#include "tools/elf32.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace image_test {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (fs::temp_directory_path() / "kelvo-image-test.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() { fs::remove_all(path_); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    fs::path path() const { return path_; }

private:
    fs::path path_;
};

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// A kernel-like blob: ARM branch-and-link words mixed with noise, so that the
// branch converter and LZMA both have work.
inline std::vector<uint8_t> kernel_blob(size_t size, uint32_t seed)
{
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = (i % 16 == 3) ? 0xeb : uint8_t((i % 5 == 0) ? x >> 24 : i >> 4);
    }
    return v;
}

inline std::string quote(const std::string &s) { return "'" + s + "'"; }

// What xz unpacks from |stream|; nullopt when xz refuses it.
inline std::optional<std::vector<uint8_t>> xz_unpack(const uint8_t *begin, const uint8_t *end)
{
    ScratchDir dir;
    write_bytes(dir.file("stream.xz"), {begin, end});
    if (std::system(("xz -dc " + quote(dir.file("stream.xz")) + " > " + quote(dir.file("unpacked"))).c_str()) != 0)
        return std::nullopt;
    return read_bytes(dir.file("unpacked"));
}

// The kernel a built image carries: what xz unpacks from the stream between
// boot_payload_start (from the kept ELF) and the length word, when the
// length word agrees with it; nullopt otherwise.
inline std::optional<std::vector<uint8_t>> carried_kernel(const std::string &image_path, const std::string &elf_path)
{
    const std::vector<uint8_t> image = read_bytes(image_path);
    std::string err;
    const std::optional<tools::Elf32File> elf = tools::Elf32File::parse(read_bytes(elf_path), err);
    if (!elf || image.size() < 0x40 || !elf->symbol("boot_payload_start"))
        return std::nullopt;
    const uint32_t start = *elf->symbol("boot_payload_start");
    const uint32_t record = tools::read_le32(&image[0x38]);
    if (uint64_t(record) + 12 > image.size())
        return std::nullopt;
    const uint32_t length_word = tools::read_le32(&image[record + 8]);
    if (start > length_word || uint64_t(length_word) + 4 > image.size())
        return std::nullopt;
    std::optional<std::vector<uint8_t>> kernel = xz_unpack(&image[start], &image[length_word]);
    if (!kernel || kernel->size() != tools::read_le32(&image[length_word]))
        return std::nullopt;
    return kernel;
}

// Runs the builder, with |env| (NAME=value words) added to its environment;
// returns its exit status and what it printed to stderr.
inline int run_mkimage(const std::string &args, std::string *stderr_text = nullptr, const std::string &env = "")
{
    ScratchDir err_dir;
    const std::string err = err_dir.file("stderr");
    const int rc = std::system((env + " " + KELVO_MKIMAGE + " " + args + " 2>" + quote(err)).c_str());
    if (stderr_text) {
        std::vector<uint8_t> b = read_bytes(err);
        stderr_text->assign(b.begin(), b.end());
    }
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace image_test

#endif
