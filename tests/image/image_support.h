// Helpers for the image tests: a scratch folder, generated kernels, and
// running the image builder and xz the way a user would.
#ifndef TESTS_IMAGE_IMAGE_SUPPORT_H
#define TESTS_IMAGE_IMAGE_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
