#include "tools/image_builder.h"

#include "boot/boot_image.h"
#include "tools/child_process.h"
#include "tools/elf32.h"
#include "tools/image_layout.h"
#include "tools/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tools {

namespace fs = std::filesystem;

namespace {

// The builder's private work folder, under TMPDIR (else /tmp), removed with
// its contents.
class WorkDir {
public:
    WorkDir() = default;
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    ~WorkDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    std::string create()
    {
        const char *env = std::getenv("TMPDIR");
        const std::string parent = env && *env ? env : "/tmp";
        std::string pattern = parent + "/kelvo-mkimage.XXXXXX";
        if (!mkdtemp(pattern.data()))
            return "cannot create a work folder in " + parent + (env && *env ? " (TMPDIR)" : "") +
                   ": " + std::strerror(errno);
        path_ = pattern;
        return "";
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The payload: one XZ stream (CRC32 check, ARM branch converter, LZMA2 with a
// 32 MiB dictionary, one block) followed by the kernel's length, little-endian.
// The compressor reads the kernel from the descriptor the builder checked.
std::string make_payload(const BuildOptions &o, int kernel_fd, uint32_t kernel_size,
                         const std::string &path)
{
    Fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return "cannot create " + path + ": " + std::strerror(errno);
    std::string err = run_child({o.compressor, "--format=xz", "--check=crc32", "--arm",
                                 "--lzma2=preset=9e,dict=32MiB", "-T1", "--stdout"},
                                kernel_fd, out.get());
    if (!err.empty())
        return "compressing the kernel " + o.kernel + ": " + err;
    struct stat written;
    if (fstat(out.get(), &written) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (written.st_size == 0)
        return "compressing the kernel " + o.kernel + ": " + o.compressor + " wrote nothing";
    uint8_t length[4];
    write_le32(length, kernel_size);
    return write_fd(out.get(), path, length, sizeof length);
}

std::string link_image(const BuildOptions &o, const std::string &payload, const std::string &elf)
{
    const fs::path kit(o.kit_dir);
    for (const char *part : {"image.ld", "libkelvo_image.a", "libfdt.a"})
        if (!fs::exists(kit / part))
            return "the image kit " + o.kit_dir + " has no " + part;
    // --gc-sections leaves out the code that no road of the image reaches;
    // --pic-veneer makes any veneer the linker must add position independent.
    std::string err = run_child({o.linker, "-T", (kit / "image.ld").string(), "--emit-relocs",
                                 "--no-warn-rwx-segments", "-z", "noexecstack", "--gc-sections",
                                 "--pic-veneer", "-o", elf, "--whole-archive", (kit / "libkelvo_image.a").string(),
                                 "--no-whole-archive", (kit / "libfdt.a").string(), "-b", "binary",
                                 payload});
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

// The kernel, opened once: the compressor reads this descriptor, so the file
// checked here is the file compressed.
std::string open_kernel(const std::string &path, int &fd, struct stat &st)
{
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return "the kernel " + path + " does not exist";
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    if (fstat(fd, &st) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "the kernel " + path + " is not a regular file";
    // Non-blocking only so that opening a fifo cannot hang the builder.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return "";
}

// The outputs must be regular files or nothing yet, and neither the kernel
// nor each other.
std::string check_outputs(const BuildOptions &o, const struct stat &kernel)
{
    const FileIdentity kernel_id{true, kernel.st_dev, kernel.st_ino};
    FileIdentity output_id, elf_id;
    std::string err = output_identity(o.output, output_id);
    if (err.empty() && !o.keep_elf.empty())
        err = output_identity(o.keep_elf, elf_id);
    if (!err.empty())
        return err;
    if (same_file(output_id, kernel_id))
        return "the output " + o.output + " is the kernel " + o.kernel + " itself";
    if (same_file(elf_id, kernel_id))
        return "the ELF file " + o.keep_elf + " is the kernel " + o.kernel + " itself";
    if (o.keep_elf.empty())
        return "";
    // Neither there yet: the same file when the paths lead to the same place.
    std::error_code ec_output, ec_elf;
    const fs::path output_place = fs::weakly_canonical(o.output, ec_output);
    const fs::path elf_place = fs::weakly_canonical(o.keep_elf, ec_elf);
    const bool same_place = !ec_output && !ec_elf && output_place == elf_place;
    if (same_file(output_id, elf_id) || (!output_id.exists && same_place))
        return "the output " + o.output + " and the ELF file " + o.keep_elf + " are the same file";
    return "";
}

}  // namespace

uint32_t max_kernel_footprint()
{
    return BOOT_UEFI_RESERVE_SIZE - (BOOT_KERNEL_OFFSET - BOOT_UEFI_RESERVE_OFFSET);
}

std::string build_image(const BuildOptions &o)
{
    if (o.kernel.empty() || o.output.empty())
        return "a kernel and an output path are needed";
    int raw_kernel_fd = -1;
    struct stat kernel_stat {};
    std::string err = open_kernel(o.kernel, raw_kernel_fd, kernel_stat);
    Fd kernel_fd(raw_kernel_fd);
    if (!err.empty())
        return err;
    const uintmax_t kernel_size = uintmax_t(kernel_stat.st_size);
    if (kernel_size == 0)
        return "the kernel " + o.kernel + " is empty";
    if (kernel_size > UINT32_MAX)
        return "the kernel " + o.kernel + " is too large for the image's 32-bit length word";
    if (kernel_size + o.kernel_bss_size > max_kernel_footprint())
        return "the kernel (" + std::to_string(kernel_size) + " bytes plus " +
               std::to_string(o.kernel_bss_size) + " bytes of zero-initialised data) does not fit the " +
               std::to_string(max_kernel_footprint()) + " bytes the UEFI road reserves for it";
    if (!(err = check_outputs(o, kernel_stat)).empty())
        return err;

    WorkDir tmp;
    if (!(err = tmp.create()).empty())
        return err;
    const std::string payload = tmp.path() + "/payload.xz";  // image.ld places *payload.xz
    const std::string elf_path = tmp.path() + "/image.elf";

    err = make_payload(o, kernel_fd.get(), uint32_t(kernel_size), payload);
    if (err.empty())
        err = link_image(o, payload, elf_path);
    if (!err.empty())
        return err;

    std::vector<uint8_t> elf_bytes;
    if (!(err = read_path(elf_path, elf_bytes)).empty())
        return err;
    // Kept for inspection: the same bytes the image is made from.
    PendingOutput kept_elf;
    if (!o.keep_elf.empty() && !(err = kept_elf.write(o.keep_elf, elf_bytes)).empty())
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

    PendingOutput output;
    if (!(err = output.write(o.output, image)).empty())
        return err;
    // Complete: both into place, unless a stop arrived meanwhile; one that
    // arrives now waits until both are there.
    StopsHeld held;
    if (stop_signal())
        return "stopped";
    if (!o.keep_elf.empty() && !(err = kept_elf.commit()).empty())
        return err;
    return output.commit();
}

}  // namespace tools
