#include "tools/image_builder.h"

#include "boot/boot_image.h"
#include "tools/elf32.h"
#include "tools/image_layout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tools {

namespace fs = std::filesystem;

namespace {

// A scratch folder that disappears with its contents.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "kelvo-mkimage.XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string &path, std::vector<uint8_t> &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path + ": " + std::strerror(errno);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        return "cannot read " + path;
    return "";
}

std::string write_file(const std::string &path, const uint8_t *data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    out.close();
    if (!out)
        return "cannot write " + path;
    return "";
}

// Runs argv[0] found on PATH, without a shell, with stdout sent to
// |stdout_path| when given. Returns an empty string when it exits with 0.
std::string run(const std::vector<std::string> &args, const std::string &stdout_path = "")
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return "cannot run " + args[0] + ": " + std::strerror(rc);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return args[0] + " failed" +
               (WIFEXITED(status) ? " with exit status " + std::to_string(WEXITSTATUS(status))
                                  : std::string(" (killed by a signal)"));
    return "";
}

// The payload: one XZ stream (CRC32 check, ARM branch converter, LZMA2 with a
// 32 MiB dictionary, one block) followed by the kernel's length, little-endian.
std::string make_payload(const BuildOptions &o, uint32_t kernel_size, const std::string &path)
{
    std::string err = run({o.compressor, "--format=xz", "--check=crc32", "--arm",
                           "--lzma2=preset=9e,dict=32MiB", "-T1", "--stdout", "--", o.kernel},
                          path);
    if (!err.empty())
        return "compressing the kernel: " + err;
    std::vector<uint8_t> stream;
    if (!(err = read_file(path, stream)).empty())
        return err;
    if (stream.empty())
        return "compressing the kernel: " + o.compressor + " wrote nothing";
    uint8_t length[4];
    write_le32(length, kernel_size);
    stream.insert(stream.end(), length, length + 4);
    return write_file(path, stream.data(), stream.size());
}

std::string link_image(const BuildOptions &o, const std::string &payload, const std::string &elf)
{
    const fs::path kit(o.kit_dir);
    for (const char *part : {"image.ld", "libkelvo_image.a", "libfdt.a"})
        if (!fs::exists(kit / part))
            return "the image kit " + o.kit_dir + " has no " + part;
    // --gc-sections leaves out the code that no road of the image reaches.
    std::string err = run({o.linker, "-T", (kit / "image.ld").string(), "--emit-relocs",
                           "--no-warn-rwx-segments", "-z", "noexecstack", "--gc-sections", "-o", elf,
                           "--whole-archive", (kit / "libkelvo_image.a").string(), "--no-whole-archive",
                           (kit / "libfdt.a").string(), "-b", "binary", payload});
    return err.empty() ? "" : "linking the image: " + err;
}

std::string required_symbol(const Elf32File &elf, const char *name, uint32_t &value)
{
    std::optional<uint32_t> v = elf.symbol(name);
    if (!v)
        return std::string("the linked image has no symbol ") + name;
    value = *v;
    return "";
}

}  // namespace

uint32_t max_kernel_footprint()
{
    return BOOT_UEFI_RESERVE_SIZE - (BOOT_KERNEL_OFFSET - BOOT_UEFI_RESERVE_OFFSET);
}

std::string build_image(const BuildOptions &o)
{
    std::error_code ec;
    if (o.kernel.empty() || o.output.empty())
        return "a kernel and an output path are needed";
    if (!fs::is_regular_file(o.kernel, ec))
        return "the kernel " + o.kernel + " does not exist or is not a regular file";
    const uintmax_t kernel_size = fs::file_size(o.kernel, ec);
    if (ec)
        return "cannot read " + o.kernel + ": " + ec.message();
    if (kernel_size == 0)
        return "the kernel " + o.kernel + " is empty";
    if (kernel_size > UINT32_MAX)
        return "the kernel " + o.kernel + " is too large for the image's 32-bit length word";
    if (kernel_size + o.kernel_bss_size > max_kernel_footprint())
        return "the kernel (" + std::to_string(kernel_size) + " bytes plus " +
               std::to_string(o.kernel_bss_size) + " bytes of zero-initialised data) does not fit the " +
               std::to_string(max_kernel_footprint()) + " bytes the UEFI road reserves for it";
    if (access(o.kernel.c_str(), R_OK) != 0)
        return "cannot read " + o.kernel + ": " + std::strerror(errno);

    TempDir tmp;
    if (tmp.path().empty())
        return std::string("cannot create a temporary folder: ") + std::strerror(errno);
    const std::string payload = tmp.path() + "/payload.xz";  // image.ld places *payload.xz
    const std::string elf_path = o.keep_elf.empty() ? tmp.path() + "/image.elf" : o.keep_elf;

    std::string err = make_payload(o, uint32_t(kernel_size), payload);
    if (err.empty())
        err = link_image(o, payload, elf_path);
    if (!err.empty())
        return err;

    std::vector<uint8_t> elf_bytes;
    if (!(err = read_file(elf_path, elf_bytes)).empty())
        return err;
    std::optional<Elf32File> elf = Elf32File::parse(std::move(elf_bytes), err);
    if (!elf)
        return "reading the linked image: " + err;

    ImageLayout l;
    uint32_t payload_end = 0;
    l.kernel_bss_size = o.kernel_bss_size;
    for (auto [name, value] : {std::pair{"boot_payload_start", &l.payload_start},
                               {"boot_payload_end", &payload_end},
                               {"boot_data_start", &l.data_start},
                               {"boot_data_end", &l.data_end},
                               {"boot_heap_limit", &l.heap_limit},
                               {"boot_record_list", &l.record_list},
                               {"stub_image_entry", &l.entry_point}})
        if (!(err = required_symbol(*elf, name, *value)).empty())
            return err;
    l.length_word = payload_end - 4;

    // The file is the loaded image: every allocated section at its address.
    std::vector<uint8_t> image(l.data_end, 0);
    for (const Elf32Section &s : elf->sections()) {
        if (!(s.flags & Elf32File::SHF_ALLOC) || s.type == Elf32File::SHT_NOBITS || s.size == 0)
            continue;
        if (uint64_t(s.addr) + s.size > image.size())
            return "section " + s.name + " lies beyond the end of the image";
        std::memcpy(image.data() + s.addr, elf->contents(s), s.size);
    }
    write_boot_header(image.data(), l);
    write_size_record(image.data(), l);

    // Write aside, then rename: the output is never half-written.
    const std::string partial = o.output + ".partial";
    if (!(err = write_file(partial, image.data(), image.size())).empty()) {
        fs::remove(partial, ec);
        return err;
    }
    fs::rename(partial, o.output, ec);
    if (ec) {
        fs::remove(partial, ec);
        return "cannot write " + o.output + ": " + ec.message();
    }
    return "";
}

}  // namespace tools
