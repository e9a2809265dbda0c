#include "tools/image_builder.h"

#include "boot/boot_image.h"
#include "tools/child_process.h"
#include "tools/elf32.h"
#include "tools/image_layout.h"
#include "tools/output_file.h"

#include <algorithm>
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
        const std::string failed =
            "cannot create a work folder in " + parent + (env && *env ? " (TMPDIR)" : "") + ": ";
        // Absolute, so that no child reads a path in it as an option.
        std::error_code ec;
        std::string pattern = (fs::absolute(parent, ec) / "kelvo-mkimage.XXXXXX").string();
        if (ec)
            return failed + ec.message();
        if (!mkdtemp(pattern.data()))
            return failed + std::strerror(errno);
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
    // Takes ownership of fd. A negative value, as from a failed open(), is accepted and never
    // closed.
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

// A new file of the work folder, open for reading and writing.
std::string create_file(const std::string &path, int &fd)
{
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? "cannot create " + path + ": " + std::strerror(errno) : "";
}

// An XZ stream as far as its frame tells: header magic, footer magic and a
// length of whole 4-byte units.
bool is_xz_stream(const std::vector<uint8_t> &s)
{
    static constexpr uint8_t HEADER_MAGIC[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
    constexpr size_t HEADER_AND_FOOTER = 24;
    return s.size() >= HEADER_AND_FOOTER && s.size() % 4 == 0 &&
           std::equal(HEADER_MAGIC, HEADER_MAGIC + sizeof HEADER_MAGIC, s.begin()) && s[s.size() - 2] == 'Y' &&
           s.back() == 'Z';
}

// The payload: one XZ stream (CRC32 check, ARM branch converter, LZMA2 with a
// 32 MiB dictionary, one block) followed by the kernel's length, little-endian.
// The compressor reads a private copy of the kernel's bytes; |payload| gets
// the bytes written to |path|.
std::string make_payload(const BuildOptions &o, const std::vector<uint8_t> &kernel, const std::string &folder,
                         const std::string &path, std::vector<uint8_t> &payload)
{
    const std::string copy_path = folder + "/kernel";
    int raw_fd = -1;
    std::string err = create_file(copy_path, raw_fd);
    Fd copy(raw_fd);
    if (err.empty())
        err = write_fd(copy.get(), copy_path, kernel.data(), kernel.size());
    if (err.empty() && lseek(copy.get(), 0, SEEK_SET) != 0)
        err = "cannot read " + copy_path + ": " + std::strerror(errno);
    if (err.empty())
        err = create_file(path, raw_fd);
    Fd out(raw_fd);
    if (!err.empty())
        return err;
    err = run_child({o.compressor, "--format=xz", "--check=crc32", "--arm", "--lzma2=preset=9e,dict=32MiB", "-T1",
                     "--stdout"},
                    copy.get(), out.get());
    if (!err.empty())
        return "compressing the kernel " + o.kernel + ": " + err;
    if (!(err = read_path(path, payload)).empty())
        return err;
    if (!is_xz_stream(payload))
        return "compressing the kernel " + o.kernel + ": " + o.compressor + " wrote no XZ stream";
    uint8_t length[4];
    write_le32(length, uint32_t(kernel.size()));
    payload.insert(payload.end(), length, length + sizeof length);
    return write_fd(out.get(), path, length, sizeof length);
}

std::string link_image(const BuildOptions &o, const std::string &payload, const std::string &elf)
{
    // Absolute, so that the linker reads no path in the kit as an option.
    std::error_code ec;
    const fs::path kit = fs::absolute(o.kit_dir, ec);
    for (const char *part : {"image.ld", "libkelvo_image.a", "libfdt.a"}) {
        const bool there = !ec && fs::exists(kit / part, ec);
        if (ec)
            return "cannot read the image kit " + o.kit_dir + ": " + ec.message();
        if (!there)
            return "the image kit " + o.kit_dir + " has no " + part;
    }
    // --gc-sections leaves out the code that no road of the image reaches;
    // --pic-veneer makes any veneer the linker must add position independent.
    std::string err = run_child({o.linker, "-T", (kit / "image.ld").string(), "--emit-relocs",
                                 "--no-warn-rwx-segments", "-z", "noexecstack", "--gc-sections",
                                 "--pic-veneer", "-o", elf, "--whole-archive", (kit / "libkelvo_image.a").string(),
                                 "--no-whole-archive", (kit / "libfdt.a").string(), "-b", "binary",
                                 payload});
    return err.empty() ? "" : "linking the image: " + err;
}

// Leaves value untouched when the symbol is missing.
std::string required_symbol(const Elf32File &elf, const char *name, uint32_t &value)
{
    std::optional<uint32_t> v = elf.symbol(name);
    if (!v)
        return std::string("the linked image has no symbol ") + name;
    value = *v;
    return "";
}

// A kernel of |size| bytes must fit the length word and, with its
// zero-initialised data, the UEFI road's reservation.
std::string check_kernel_size(const BuildOptions &o, uintmax_t size)
{
    if (size == 0)
        return "the kernel " + o.kernel + " is empty";
    if (size > UINT32_MAX)
        return "the kernel " + o.kernel + " is too large for the image's 32-bit length word";
    if (size + o.kernel_bss_size > max_kernel_footprint())
        return "the kernel (" + std::to_string(size) + " bytes plus " + std::to_string(o.kernel_bss_size) +
               " bytes of zero-initialised data) does not fit the " + std::to_string(max_kernel_footprint()) +
               " bytes the UEFI road reserves for it";
    return "";
}

// The kernel, read once: its length word, the size limit and the
// compressor's input all come from these bytes, whatever becomes of the file
// meanwhile.
std::string read_kernel(const BuildOptions &o, std::vector<uint8_t> &bytes, struct stat &st)
{
    const std::string &path = o.kernel;
    // Non-blocking only so that opening a fifo cannot hang the builder.
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        struct stat link;
        if (errno == ENOENT)
            return "the kernel " + path +
                   (lstat(path.c_str(), &link) == 0 ? " is a link that leads nowhere" : " does not exist");
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    if (fstat(fd.get(), &st) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "the kernel " + path + " is not a regular file";
    // A kernel too large is refused before it is read; one that grew past
    // the limit meanwhile is read one byte past it.
    std::string err = check_kernel_size(o, uintmax_t(st.st_size));
    if (err.empty())
        err = read_fd(fd.get(), path, bytes, size_t(max_kernel_footprint()) + 1);
    if (err.empty())
        err = check_kernel_size(o, bytes.size());
    if (err.empty() && bytes.size() >= sizeof ELF_MAGIC &&
        std::equal(ELF_MAGIC, ELF_MAGIC + sizeof ELF_MAGIC, bytes.begin()))
        err = "the kernel " + path + " is an ELF file: give the raw image (objcopy -O binary)";
    return err;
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
    // Also the same file when both would land in one folder under one name:
    // one new file spelled two ways.
    Landing output_landing, elf_landing;
    if (!(err = landing(o.output, output_landing)).empty() || !(err = landing(o.keep_elf, elf_landing)).empty())
        return err;
    const bool same_place =
        same_file(output_landing.folder, elf_landing.folder) && output_landing.name == elf_landing.name;
    if (same_file(output_id, elf_id) || same_place)
        return "the output " + o.output + " and the ELF file " + o.keep_elf + " are the same file";
    return "";
}

}  // namespace

uint32_t max_kernel_footprint()
{
    // The kernel starts some way into the reservation, and that gap is lost to it. With the
    // figures in the header: 0x2000000 - (0x8000 - 0x3000) = 0x1ffb000 bytes.
    return BOOT_UEFI_RESERVE_SIZE - (BOOT_KERNEL_OFFSET - BOOT_UEFI_RESERVE_OFFSET);
}

std::string build_image(const BuildOptions &o)
{
    if (o.kernel.empty() || o.output.empty())
        return "a kernel and an output path are needed";
    std::vector<uint8_t> kernel;
    struct stat kernel_stat {};
    std::string err = read_kernel(o, kernel, kernel_stat);
    if (!err.empty() || !(err = check_outputs(o, kernel_stat)).empty())
        return err;

    WorkDir tmp;
    if (!(err = tmp.create()).empty())
        return err;
    const std::string payload = tmp.path() + "/payload.xz";  // image.ld places *payload.xz
    const std::string elf_path = tmp.path() + "/image.elf";

    std::vector<uint8_t> payload_bytes;
    err = make_payload(o, kernel, tmp.path(), payload, payload_bytes);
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
    // The payload's place holds exactly the payload, whatever the link did.
    if (l.payload_start > payload_end || payload_end > image.size() ||
        payload_end - l.payload_start != payload_bytes.size() ||
        !std::equal(payload_bytes.begin(), payload_bytes.end(), image.begin() + l.payload_start))
        return "the linked image does not hold the compressed kernel";
    write_boot_header(image.data(), l);
    write_size_record(image.data(), l);

    PendingOutput output;
    if (!(err = output.write(o.output, image)).empty())
        return err;
    // Complete: both into place, unless a stop arrived meanwhile; one that
    // arrives now waits until both are there. The image goes first, so that
    // no new ELF is left beside an old image.
    StopsHeld held;
    if (stop_signal())
        return "stopped";
    if (!(err = output.commit()).empty())
        return err;
    return o.keep_elf.empty() ? "" : kept_elf.commit();
}

}  // namespace tools
