// The image builder's refusals: each case names the user's file and the
// reason, and leaves every file around it (the kernel, an existing output,
// links, the work folder's parent) byte for byte and kind for kind as it was.
#include "tests/image/image_support.h"
#include "tools/image_builder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the image builder as a separate process against scratch folders and checks its exit status,
// its stderr and the files it leaves. The refusal cases sit in a table: a case prepares its
// folder, a snapshot is taken, the builder runs, and a second snapshot must equal the first. The
// later tests stand wrapper scripts in for the compressor or linker, so that something happens at
// a known moment inside the build. The stop tests spawn the builder without a shell, so that
// signals reach it directly, and then poll until its compressor has ended.
extern char **environ;

namespace image_test {
namespace {

// Everything under a folder: kind, and the bytes of a file or the target of a link.
using Snapshot = std::map<std::string, std::string>;

// Files larger than this (sparse giants) are told by length and last write
// rather than by their bytes.
constexpr uintmax_t LARGE_FILE = 64u << 20;

// Keys are paths relative to the root, so two snapshots of one folder compare entry by entry: an
// added, removed or altered entry makes the maps differ. The iterator does not descend through
// links to folders by default, so a link loop in a case's folder cannot trap it.
Snapshot snapshot(const fs::path &root)
{
    Snapshot s;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().lexically_relative(root).string();
        // symlink_status looks at the entry itself. The link test must come first, because
        // fs::file_size and read_bytes follow links and would record the target's contents
        // instead.
        const fs::file_status st = e.symlink_status();
        if (fs::is_symlink(st)) {
            s[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st) && fs::file_size(e.path()) > LARGE_FILE) {
            // A kernel stretched to 5 GiB lands here instead of being read into memory twice per
            // case. A rewrite that keeps the length still shows through the write time.
            s[name] = "file of " + std::to_string(fs::file_size(e.path())) + " bytes written at " +
                      std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
        } else if (fs::is_regular_file(st)) {
            const std::vector<uint8_t> b = read_bytes(e.path().string());
            s[name] = "file " + std::string(b.begin(), b.end());
        } else {
            // OutputThatTurnsIntoAFifoOrFolderMeanwhileIsLeftAsItIs puts "fifo" and "folder" into
            // an expected snapshot by hand, so these words must stay in step with it.
            s[name] = fs::is_directory(st) ? "folder" : fs::is_fifo(st) ? "fifo" : "other";
        }
    }
    return s;
}

std::string args(const std::string &kernel, const std::string &out, const std::string &extra = "")
{
    // The extra words go in unquoted, so one string can carry several options; a caller that puts
    // a path there has to quote it itself.
    return "--kernel " + quote(kernel) + " --output " + quote(out) + " " + extra;
}

std::string small_kernel(const ScratchDir &d)
{
    // The blob depends only on size and seed, so writing it again in the same case gives the same
    // bytes. The zero-initialised data case counts on the length being exactly 1000.
    write_bytes(d.file("kernel"), kernel_blob(1000, 1));
    return d.file("kernel");
}

// The previous image that a failed run must leave alone.
std::string previous_output(const ScratchDir &d)
{
    write_bytes(d.file("out"), {'o', 'l', 'd'});
    return d.file("out");
}

// An executable shell script |name| in |d|.
std::string script(const ScratchDir &d, const std::string &name, const std::string &body)
{
    const std::string text = "#!/bin/sh\n" + body + "\n";
    write_bytes(d.file(name), std::vector<uint8_t>(text.begin(), text.end()));
    // A newly written file has no execute permission, and the builder could not run the script
    // without it.
    fs::permissions(d.file(name), fs::perms::owner_all);
    return d.file(name);
}

// A shell prefix that runs the builder in |d|, for relative paths.
std::string in_folder(const ScratchDir &d) { return "cd " + quote(d.path().string()) + " &&"; }

// What one case passes to run_mkimage. The final shell text is: shell words, TMPDIR assignment,
// builder, args.
struct Invocation {
    std::string args;
    std::string tmpdir = "";   // empty: the scratch folder's own tmp/
    std::string shell = "";    // shell words before the builder's environment
};

// One row of the table. prepare runs after tmp/ exists and before the snapshot, so it may use tmp/
// in paths, and whatever it creates counts as the state to be preserved.
struct ErrorCase {
    const char *name;
    std::function<Invocation(const ScratchDir &)> prepare;
    int status;
    const char *message;   // part of what it must say
};

// The expected status separates the two kinds of refusal: 1 for a file or tool that will not do, 2
// for a command line that is wrong in itself.
const ErrorCase CASES[] = {
    {"missing kernel", [](const ScratchDir &d) { return Invocation{args(d.file("nothing"), d.file("out"))}; },
     1, "the kernel " },
    {"kernel is a link that leads nowhere",
     [](const ScratchDir &d) {
         // A relative link target is resolved from the link's own folder, where no file called
         // "nothing" is ever made.
         fs::create_symlink("nothing", d.file("dangling"));
         return Invocation{args(d.file("dangling"), d.file("out"))};
     },
     1, "dangling is a link that leads nowhere"},
    {"kernel is a folder",
     [](const ScratchDir &d) { return Invocation{args(d.path().string(), d.file("out"))}; }, 1,
     "is not a regular file"},
    {"kernel is a fifo",
     [](const ScratchDir &d) {
         // Opening a fifo to read blocks until a writer comes, and none does here, so the builder
         // has to look at the kind of file before opening it or the test hangs.
         mkfifo(d.file("fifo").c_str(), 0600);
         return Invocation{args(d.file("fifo"), d.file("out"))};
     },
     1, "fifo is not a regular file"},
    {"empty kernel",
     [](const ScratchDir &d) {
         write_bytes(d.file("kernel"), {});
         return Invocation{args(d.file("kernel"), previous_output(d))};
     },
     1, "is empty"},
    {"kernel larger than the UEFI reservation",
     [](const ScratchDir &d) {
         // The comma expression writes the file first and then yields its path, so the file exists
         // when resize_file stretches it to one byte past the limit.
         fs::resize_file((write_bytes(d.file("kernel"), {1}), d.file("kernel")), tools::max_kernel_footprint() + 1);
         return Invocation{args(d.file("kernel"), d.file("out"))};
     },
     1, "does not fit"},
    {"kernel too large for the length word",
     [](const ScratchDir &d) {
         write_bytes(d.file("kernel"), {1});
         // 5 GiB is 5368709120 bytes, above the 4294967295 that 32 bits can hold. The cast comes
         // before the shift because 5 << 30 does not fit a 32-bit int. The stretched part is a
         // hole on file systems that support sparse files.
         fs::resize_file(d.file("kernel"), uintmax_t(5) << 30);
         return Invocation{args(d.file("kernel"), d.file("out"))};
     },
     1, "kernel is too large for the image's 32-bit length word"},
    {"kernel is an ELF file",
     [](const ScratchDir &d) {
         std::vector<uint8_t> elf = kernel_blob(1000, 1);
         // The literal is split because a hexadecimal escape takes every hex digit that follows:
         // in one piece, the E of ELF would become part of the \x7f escape.
         std::copy_n("\x7f" "ELF", 4, elf.begin());
         write_bytes(d.file("kernel"), elf);
         return Invocation{args(d.file("kernel"), d.file("out"))};
     },
     1, "kernel is an ELF file: give the raw image (objcopy -O binary)"},
    {"kernel fits, its zero-initialised data does not",
     [](const ScratchDir &d) {
         // The blob is 1000 bytes, so the sum is 1000 + (limit - 999) = limit + 1: the smallest
         // total that must be refused, although the file alone is far below the limit.
         return Invocation{args(small_kernel(d), d.file("out"),
                                "--bss-size " + std::to_string(tools::max_kernel_footprint() - 999))};
     },
     1, "does not fit"},
    {"failing compressor, previous image kept",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), previous_output(d), "--xz false")}; },
     1, "compressing the kernel " },
    {"missing compressor",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "--xz /nonexistent/xz")}; },
     1, "cannot run /nonexistent/xz: No such file or directory"},
    {"compressor that writes no XZ stream",
     [](const ScratchDir &d) {
         // The script exits with 0 after writing random bytes, so the exit status gives nothing
         // away and the builder has to look at the output itself.
         const std::string noise = script(d, "noise", "head -c 100 /dev/urandom");
         return Invocation{args(small_kernel(d), previous_output(d), "--xz " + quote(noise))};
     },
     1, "noise wrote no XZ stream"},
    {"failing linker, previous image kept",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), previous_output(d), "--linker false")}; },
     1, "linking the image: false failed"},
    {"linked image without the compressed kernel",
     [](const ScratchDir &d) {
         // The payload is the linker's last argument: other bytes go in its place.
         const std::string linker = script(d, "ld",
                                           "eval payload=\\${$#}\nprintf 'not the stream' > \"$payload\"\n"
                                           "exec arm-none-eabi-ld \"$@\"");
         // In the script, $# expands before eval runs: with 9 arguments eval sees payload=${9},
         // which is the last one. The real linker then succeeds with the changed payload, so only
         // a check of the linked result can catch it.
         return Invocation{args(small_kernel(d), previous_output(d), "--linker " + quote(linker))};
     },
     1, "the linked image does not hold the compressed kernel"},
    {"file-size limit reached by the image",
     [](const ScratchDir &d) {
         // 4 KiB: enough for the payload, not for the image; the linker may go past it.
         const std::string linker = script(d, "ld", "ulimit -S -f unlimited\nexec arm-none-eabi-ld \"$@\"");
         // The shell counts the limit in 512-byte blocks: 8 * 512 = 4096. Only the soft limit is
         // lowered, which lets the linker script raise its own again without changing the
         // builder's. Writing past the limit raises SIGXFSZ, which ends a process by default, so
         // status 1 with this message also requires the builder to outlive that signal.
         return Invocation{args(small_kernel(d), previous_output(d), "--linker " + quote(linker)), "",
                           "ulimit -S -f 8;"};
     },
     1, "out: File too large"},
    {"incomplete kit",
     [](const ScratchDir &d) {
         // The scratch folder's tmp/ serves as the kit: it exists and is still empty when the
         // builder looks into it.
         return Invocation{args(small_kernel(d), d.file("out"), "--kit " + quote(d.file("tmp")))};
     },
     1, "has no image.ld"},
    {"kit name too long",
     [](const ScratchDir &d) {
         // Linux file systems commonly allow 255 bytes in a name, so 300 fails with "File name too
         // long" rather than "No such file or directory".
         return Invocation{args(small_kernel(d), d.file("out"), "--kit " + quote(d.file(std::string(300, 'k'))))};
     },
     1, ": File name too long"},
    {"kit is a link loop",
     [](const ScratchDir &d) {
         // The link points at itself, so following it ends in ELOOP.
         fs::create_symlink("loop", d.file("loop"));
         return Invocation{args(small_kernel(d), d.file("out"), "--kit " + quote(d.file("loop")))};
     },
     1, "loop: Too many levels of symbolic links"},
    {"no output given", [](const ScratchDir &d) { return Invocation{"--kernel " + quote(small_kernel(d))}; },
     2, "--kernel and --output are required"},
    {"option joined to its value",
     [](const ScratchDir &d) {
         return Invocation{"--kernel " + quote(small_kernel(d)) + " --output=" + quote(d.file("out"))};
     },
     2, "unknown option --output="},
    {"stray word at the end",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "stray")}; }, 2,
     "unexpected argument stray"},
    // Outputs that are not regular files stay what they are.
    {"output is a fifo",
     [](const ScratchDir &d) {
         // Opening a fifo to write blocks while nobody reads, and renaming a finished image over
         // it would replace it; the refusal has to come before either.
         mkfifo(d.file("out").c_str(), 0600);
         return Invocation{args(small_kernel(d), d.file("out"))};
     },
     1, "out is a fifo, not a regular file"},
    {"output is a folder",
     [](const ScratchDir &d) {
         fs::create_directory(d.file("out"));
         // A file inside lets the snapshot show whether the folder's contents were touched, not
         // just whether the folder is still there.
         write_bytes(d.file("out/inside"), {1, 2, 3});
         return Invocation{args(small_kernel(d), d.file("out"))};
     },
     1, "out is a folder, not a regular file"},
    {"ELF file is a folder",
     [](const ScratchDir &d) {
         fs::create_directory(d.file("elf"));
         return Invocation{args(small_kernel(d), d.file("out"), "--keep-elf " + quote(d.file("elf")))};
     },
     1, "elf is a folder, not a regular file"},
    {"output in a missing folder",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("no/out"))}; }, 1,
     "cannot write " },
    // The kernel is never an output, by any path.
    {"output is the kernel",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("kernel"))}; }, 1,
     "is the kernel"},
    {"output is a link to the kernel",
     [](const ScratchDir &d) {
         // The link is made first and dangles until small_kernel, called on the next line, writes
         // its target.
         fs::create_symlink("kernel", d.file("link"));
         return Invocation{args(small_kernel(d), d.file("link"))};
     },
     1, "link is the kernel"},
    {"output is a hard link to the kernel",
     [](const ScratchDir &d) {
         // small_kernel runs first because a hard link needs an existing file. The two names share
         // an inode but no path, so comparing resolved paths would miss this; the files' identity
         // has to be compared.
         fs::create_hard_link(small_kernel(d), d.file("hard"));
         return Invocation{args(d.file("kernel"), d.file("hard"))};
     },
     1, "hard is the kernel"},
    {"ELF file is the kernel",
     [](const ScratchDir &d) {
         return Invocation{args(small_kernel(d), d.file("out"), "--keep-elf " + quote(d.path().string() + "/./kernel"))};
     },
     1, "is the kernel"},
    {"ELF file is the output",
     [](const ScratchDir &d) {
         // tmp/ exists by now, so tmp/../out leads back to out. Neither output exists yet, so
         // there is no inode to compare and the builder must recognise the shared place from the
         // paths.
         return Invocation{args(small_kernel(d), d.file("out"), "--keep-elf " + quote(d.path().string() + "/tmp/../out"))};
     },
     1, "are the same file"},
    // The same new file in two spellings.
    {"ELF file is the output after ./",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), "out", "--keep-elf ./out"), "", in_folder(d)}; },
     1, "are the same file"},
    {"ELF file is the output by its absolute path",
     [](const ScratchDir &d) {
         return Invocation{args(small_kernel(d), "out", "--keep-elf " + quote(d.file("out"))), "", in_folder(d)};
     },
     1, "are the same file"},
    {"ELF file is the output by way of a folder and ..",
     [](const ScratchDir &d) {
         return Invocation{args(small_kernel(d), "out", "--keep-elf tmp/../out"), "", in_folder(d)};
     },
     1, "are the same file"},
    {"ELF file is the existing output",
     [](const ScratchDir &d) {
         // Here the output does exist, because previous_output writes it on the next line, and the
         // ELF path reaches it through a link.
         fs::create_symlink("out", d.file("elf"));
         return Invocation{args(small_kernel(d), previous_output(d), "--keep-elf " + quote(d.file("elf")))};
     },
     1, "are the same file"},
    // An unusable TMPDIR.
    {"TMPDIR missing",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out")), d.file("gone")}; }, 1,
     "gone (TMPDIR): No such file or directory"},
    {"TMPDIR is a file",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out")), small_kernel(d)}; }, 1,
     "kernel (TMPDIR): Not a directory"},
    // --bss-size: decimal, or 0x and hexadecimal digits.
    {"octal zero-initialised size",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "--bss-size 010")}; }, 2,
     "--bss-size needs a byte count"},
    {"signed zero-initialised size",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "--bss-size +16")}; }, 2,
     "--bss-size needs a byte count"},
    {"negative zero-initialised size",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "--bss-size -16")}; }, 2,
     "--bss-size needs a byte count"},
    {"zero-initialised size with a blank",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "--bss-size ' 16'")}; },
     2, "--bss-size needs a byte count"},
    {"hexadecimal prefix without digits",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "--bss-size 0x")}; }, 2,
     "--bss-size needs a byte count"},
    {"zero-initialised size past 32 bits",
     [](const ScratchDir &d) { return Invocation{args(small_kernel(d), d.file("out"), "--bss-size 0x100000000")}; },
     2, "--bss-size needs a byte count"},
};

TEST(ImageBuilderErrors, EachCaseIsRefusedClearlyAndTouchesNothing)
{
    for (const ErrorCase &c : CASES) {
        ScratchDir dir;
        fs::create_directory(dir.file("tmp"));
        const Invocation run = c.prepare(dir);
        // Taken after prepare and before the run, so the comparison covers the builder's work
        // alone. run_mkimage keeps stderr in a scratch folder of its own, which therefore does not
        // show up here.
        const Snapshot before = snapshot(dir.path());
        const std::string tmpdir = run.tmpdir.empty() ? dir.file("tmp") : run.tmpdir;
        std::string err;
        EXPECT_EQ(run_mkimage(run.args, &err, run.shell + " TMPDIR=" + quote(tmpdir)), c.status)
            << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": said \"" << err << '"';
        // "Success" is the system's text for errno 0. Finding it would mean that a message was
        // built from an errno that no failed call had set.
        EXPECT_EQ(err.find("Success"), std::string::npos) << c.name << ": said \"" << err << '"';
        // Nothing added (no image, no temporary file, no work folder left),
        // nothing removed, nothing changed.
        EXPECT_TRUE(snapshot(dir.path()) == before) << c.name;
    }
}

TEST(ImageBuilderErrors, DeviceNodeOutputStaysADeviceNode)
{
    ScratchDir dir;
    // Making a device node takes privileges that an ordinary user lacks, so the test skips instead
    // of failing there.
    if (mknod(dir.file("out").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    std::string err;
    EXPECT_EQ(run_mkimage(args(small_kernel(dir), dir.file("out")), &err), 1);
    EXPECT_NE(err.find("out is a device node, not a regular file"), std::string::npos) << err;
    struct stat st;
    // lstat does not follow links, so a link put in the node's place would be noticed. The device
    // numbers are compared as well, since another character device would pass the kind check.
    ASSERT_EQ(lstat(dir.file("out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST(ImageBuilderErrors, UnreadableKernelAndUnwritableTmpdirGiveTheReason)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads and writes any file";
    ScratchDir dir;
    fs::permissions(small_kernel(dir), fs::perms::none);
    std::string err;
    EXPECT_EQ(run_mkimage(args(dir.file("kernel"), dir.file("out")), &err), 1);
    EXPECT_NE(err.find("cannot read " + dir.file("kernel") + ": Permission denied"), std::string::npos) << err;
    // The kernel becomes readable again so that the second run gets past it and fails on TMPDIR
    // alone.
    fs::permissions(dir.file("kernel"), fs::perms::owner_read);
    fs::create_directory(dir.file("tmp"));
    // Read and execute let the builder enter the folder, while the missing write permission stops
    // it from creating anything there. The folder stays empty, and removing it needs write
    // permission only on its parent, so ScratchDir can still clean up.
    fs::permissions(dir.file("tmp"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(run_mkimage(args(dir.file("kernel"), dir.file("out")), &err, "TMPDIR=" + quote(dir.file("tmp"))), 1);
    EXPECT_NE(err.find("(TMPDIR): Permission denied"), std::string::npos) << err;
}

// Successful runs beside things that are not theirs.
TEST(ImageBuilder, NeverWritesThroughALink)
{
    ScratchDir dir;
    write_bytes(dir.file("victim"), {'v'});
    // The old fixed temporary name, planted as a link to someone else's file,
    // and an output that is itself a link: the link is replaced, its target is not.
    fs::create_symlink(dir.file("victim"), dir.file("out.partial"));
    fs::create_symlink(dir.file("victim"), dir.file("out"));
    EXPECT_EQ(run_mkimage(args(small_kernel(dir), dir.file("out"))), 0);
    EXPECT_EQ(read_bytes(dir.file("victim")), std::vector<uint8_t>{'v'});
    EXPECT_TRUE(fs::is_symlink(dir.file("out.partial")));
    // symlink_status keeps this from passing on a link to a regular file: the output itself must
    // have become one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("out"))));
    EXPECT_GT(fs::file_size(dir.file("out")), 0x1000u);
}

TEST(ImageBuilder, TakesANameOf250Characters)
{
    ScratchDir dir;
    // With a usual limit of 255 bytes, 250 leaves room for five more. A temporary name made by
    // appending ".partial" would need 258 and fail.
    const std::string image(250, 'i'), elf(250, 'e');
    std::string err;
    EXPECT_EQ(run_mkimage(args(small_kernel(dir), dir.file(image), "--keep-elf " + quote(dir.file(elf))), &err), 0)
        << err;
    EXPECT_TRUE(fs::is_regular_file(dir.file(image)));
    EXPECT_TRUE(fs::is_regular_file(dir.file(elf)));
    // Nothing but the kernel and the two outputs is left behind.
    EXPECT_EQ(snapshot(dir.path()).size(), 3u);
}

TEST(ImageBuilder, TakesDecimalAndHexadecimalZeroInitialisedSizes)
{
    // The last value covers an upper-case prefix and digits of mixed case; it is 6832 in decimal.
    // The test checks that the sizes are accepted, not what the image does with them.
    for (const char *size : {"0", "4096", "0x1000", "0X1aB0"}) {
        ScratchDir dir;
        std::string err;
        EXPECT_EQ(run_mkimage(args(small_kernel(dir), dir.file("out"), std::string("--bss-size ") + size), &err), 0)
            << size << ": " << err;
    }
}

// The kernel changes while the builder runs: the image carries the kernel as
// it was read, whole.
TEST(ImageBuilder, KernelChangedDuringTheBuildGivesAWholeImage)
{
    // Both commands end where the kernel's path is added: the first grows the file from 1000 to
    // 6000 bytes, the second cuts it to 10.
    for (const std::string change : {"head -c 5000 /dev/urandom >>", "truncate -s 10"}) {
        ScratchDir dir;
        const std::string kernel = small_kernel(dir);
        const std::vector<uint8_t> original = read_bytes(kernel);
        // The wrapper alters the kernel at the moment the builder starts compressing, then becomes
        // the real xz found on PATH. A builder that took the length or the data from the file
        // again after this point would produce a mismatch.
        const std::string xz = script(dir, "xz", change + " " + quote(kernel) + "\nexec xz \"$@\"");
        std::string err;
        // The ELF is kept because carried_kernel finds the start of the payload through a symbol
        // in it.
        const std::string extra = "--xz " + quote(xz) + " --keep-elf " + quote(dir.file("elf"));
        EXPECT_EQ(run_mkimage(args(kernel, dir.file("out"), extra), &err), 0) << change << ": " << err;
        EXPECT_TRUE(carried_kernel(dir.file("out"), dir.file("elf")) == original) << change;
    }
}

// Relative paths that start with "-" stay paths for the linker.
TEST(ImageBuilder, RelativeWorkFolderAndKitThatLookLikeOptions)
{
    // One name starts with a dash in each round: first the work folder, then the kit. The kit text
    // begins with a blank because it is appended directly to the --keep-elf option.
    for (const auto &[tmpdir, kit] : {std::pair{"-L", ""}, {"tmp", " --kit -kit"}}) {
        ScratchDir dir;
        fs::create_directory(dir.file("-L"));
        fs::create_directory(dir.file("tmp"));
        fs::create_directory_symlink(KELVO_KIT_DIR, dir.file("-kit"));
        std::string err;
        // The paths are relative to the scratch folder, so the command has to change into it
        // first. An absolute path would start with a slash and never look like an option.
        EXPECT_EQ(run_mkimage(args(small_kernel(dir), "out", std::string("--keep-elf elf") + kit), &err,
                              in_folder(dir) + " TMPDIR=" + tmpdir),
                  0)
            << tmpdir << kit << ": " << err;
        EXPECT_TRUE(carried_kernel(dir.file("out"), dir.file("elf")) == read_bytes(dir.file("kernel")))
            << tmpdir << kit;
    }
}

// What appears at the output's path during the build is left as it is, and
// the kept ELF does not go in place without the image.
TEST(ImageBuilder, OutputThatTurnsIntoAFifoOrFolderMeanwhileIsLeftAsItIs)
{
    for (const auto &[make, kind] : {std::pair{"mkfifo", "fifo"}, {"mkdir", "folder"}}) {
        ScratchDir dir;
        fs::create_directory(dir.file("tmp"));
        // The real link runs first, and "|| exit" passes its failure on. Only after a good link
        // does the fifo or folder appear, so a check made before linking cannot see it; the
        // builder must look again when it puts the image in place.
        const std::string linker =
            script(dir, "ld", "arm-none-eabi-ld \"$@\" || exit\n" + std::string(make) + " " + quote(dir.file("out")));
        const std::string kernel = small_kernel(dir);
        Snapshot expected = snapshot(dir.path());
        // Everything else must match the state before the run; the entry made by the linker script
        // is the single permitted difference.
        expected["out"] = kind;
        std::string err;
        EXPECT_EQ(run_mkimage(args(kernel, dir.file("out"), "--linker " + quote(linker) + " --keep-elf " +
                                                                 quote(dir.file("elf"))),
                              &err, "TMPDIR=" + quote(dir.file("tmp"))),
                  1)
            << kind << ": " << err;
        EXPECT_NE(err.find("out is a " + std::string(kind) + ", not a regular file"), std::string::npos) << err;
        // No kept ELF, no temporary file, no work folder.
        EXPECT_TRUE(snapshot(dir.path()) == expected) << kind;
    }
}

// Each output is synced before its rename, and the image goes in place
// before the kept ELF. Seen through strace: no other view shows the order.
TEST(ImageBuilder, SyncsEachOutputAndRenamesTheImageFirst)
{
    if (std::system("strace -o /dev/null true") != 0)
        GTEST_SKIP() << "strace cannot trace here";
    ScratchDir dir;
    // strace -y prints a descriptor's resolved path, while a rename shows the path as it was
    // passed. Starting from a canonical root makes both spellings agree even when the temporary
    // folder lies behind a link.
    const std::string root = fs::canonical(dir.path()).string();
    const std::string out = root + "/out", elf = root + "/elf", trace = root + "/trace";
    std::string err;
    // LeakSanitizer cannot run under a tracer.
    ASSERT_EQ(run_mkimage(args(small_kernel(dir), out, "--keep-elf " + quote(elf)), &err,
                          "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -o " + quote(trace) +
                              " -y -e trace=fsync,fdatasync,rename,renameat,renameat2"),
              0)
        << err;
    // strace runs without -f, so the trace holds the builder's own calls and none of the linker's
    // or compressor's, and its lines carry no pid in front.
    std::ifstream in(trace);
    std::set<std::string> synced;
    std::vector<std::string> renamed;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fsync(", 0) == 0 || line.rfind("fdatasync(", 0) == 0) {
            // With -y a call looks like fsync(3</tmp/x/file>) = 0, so the path is what stands
            // between the angle brackets.
            const size_t open = line.find('<'), close = line.find('>', open);
            // Only a sync that returned 0 counts; a failed one leaves its file out of the set, and
            // the rename check below then reports it.
            if (open != std::string::npos && close != std::string::npos && line.find("= 0") != std::string::npos)
                synced.insert(line.substr(open + 1, close - open - 1));
        } else if (line.rfind("rename", 0) == 0) {
            std::vector<std::string> names;
            // Picks out the quoted strings, which skips the folder descriptors that renameat and
            // renameat2 print between the names.
            for (size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q + 1)) {
                const size_t end = line.find('"', q + 1);
                names.push_back(line.substr(q + 1, end - q - 1));
                // Moves to the closing quote so that the next search starts behind it. In "a", "b"
                // the quotes are at 0, 2, 5 and 7: the first round ends at 2 and the next finds 5.
                q = end;
            }
            ASSERT_EQ(names.size(), 2u) << line;
            // The trace is read in call order, so the set holds only files synced before this
            // rename; a sync that came later would not count.
            EXPECT_EQ(synced.count(names[0]), 1u) << names[0] << " renamed to " << names[1] << " unsynced";
            renamed.push_back(names[1]);
        }
    }
    // The whole list is compared, so an extra rename fails the test as much as a wrong order does.
    EXPECT_EQ(renamed, (std::vector<std::string>{out, elf}));
}

TEST(ImageBuilder, HelpListsTheShortOptionsAndTheExitStatuses)
{
    ScratchDir dir;
    // The shell sends the help to a file, because run_mkimage captures stderr only.
    EXPECT_EQ(run_mkimage("--help > " + quote(dir.file("help"))), 0);
    const std::vector<uint8_t> bytes = read_bytes(dir.file("help"));
    const std::string help(bytes.begin(), bytes.end());
    for (const char *part : {"-o, --output IMAGE", "-h, --help", "0 success", "1 failure", "2 usage", "128 + N"})
        EXPECT_NE(help.find(part), std::string::npos) << part << " missing from:\n" << help;
}

// ---- stopped by a signal ----

// A compressor that records its pid, then waits to be ended.
std::string slow_compressor(const ScratchDir &side)
{
    // The pid is written under another name and then moved, so "pid" never exists half written.
    // exec keeps the process number, which makes the recorded pid that of sleep. Its 600 seconds
    // outlast the one-minute wait, so the compressor cannot seem to have been stopped by simply
    // finishing.
    return script(side, "slow-xz",
                  "echo $$ > " + quote(side.file("pid.tmp")) + "\nmv " + quote(side.file("pid.tmp")) + " " +
                      quote(side.file("pid")) + "\nexec sleep 600");
}

// Starts the builder without a shell in between, so the returned pid is the builder's own. The
// caller has to collect it with waitpid.
pid_t spawn_mkimage(const std::vector<std::string> &argv_strings, const std::string &tmpdir)
{
    std::vector<char *> argv;
    for (const std::string &a : argv_strings)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The inherited TMPDIR is dropped in the loop below; otherwise the environment would hold two
    // entries of that name.
    std::vector<std::string> env_strings{"TMPDIR=" + tmpdir};
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0)
            env_strings.emplace_back(*e);
    // Pointers are taken only once env_strings is complete: adding a string could move the others
    // and leave earlier pointers dangling.
    std::vector<char *> env;
    for (std::string &e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);
    // Default actions and no mask, whatever the test runner was started
    // with (a background job may ignore SIGINT, nohup SIGHUP).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // posix_spawn ignores the signal sets stored above unless these flags are set.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // argv[0] must be a path, since posix_spawn does not search PATH. EXPECT is used because
    // ASSERT returns without a value and cannot stand in a function that returns one.
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), env.data()), 0);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Waits until |ready| holds; false only when it has not after a minute, far
// beyond what any machine needs.
bool wait_until(const std::function<bool()> &ready)
{
    // 6000 rounds of 10 ms make the minute, plus the time spent in the checks.
    for (int i = 0; i < 6000; ++i) {
        if (ready())
            return true;
        usleep(10000);
    }
    return false;
}

bool process_gone(pid_t pid)
{
    // Signal 0 sends nothing and only asks whether the process exists. Any error but ESRCH, such
    // as EPERM, means that it still does.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    // A zombie has ended too; only its parent has not collected it yet.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // A line reads like "123 (sleep) Z 1 ...". The name may itself contain blanks or brackets, so
    // the state is looked for two characters after the last closing one. If the process vanished
    // before the read, the line is empty, the answer is false, and the next poll gets ESRCH.
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

TEST(ImageBuilderStop, EachStopSignalCleansUpAndEndsTheCompressor)
{
    // SIGKILL cannot be caught, so in that round the compressor has to end without any help from
    // the builder's code.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        // The compressor script and its pid file live in a second folder, so they do not disturb
        // the comparison of the first.
        ScratchDir dir, side;
        fs::create_directory(dir.file("tmp"));
        const std::string kernel = small_kernel(dir);
        const std::string out = previous_output(dir);
        const Snapshot before = snapshot(dir.path());
        const pid_t builder = spawn_mkimage(
            {KELVO_MKIMAGE, "--kernel", kernel, "--output", out, "--xz", slow_compressor(side)}, dir.file("tmp"));
        ASSERT_GT(builder, 0);
        // The signal must arrive while the compressor is running; sent earlier, it would test
        // nothing about ending it.
        ASSERT_TRUE(wait_until([&] { return fs::exists(side.file("pid")); })) << "the compressor never ran";
        const std::vector<uint8_t> pid_text = read_bytes(side.file("pid"));
        const pid_t compressor = pid_t(std::stoi(std::string(pid_text.begin(), pid_text.end())));
        kill(builder, sig);
        int status = 0;
        ASSERT_EQ(waitpid(builder, &status, 0), builder);
        // The builder has to die of the signal itself, not exit with a number. A shell then
        // reports 128 + N, for example 130 for SIGINT, which is 2.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
        // The compressor may end slightly after the builder does, so this polls instead of looking
        // once.
        EXPECT_TRUE(wait_until([&] { return process_gone(compressor); })) << "signal " << sig << ": the compressor lives on";
        kill(compressor, SIGKILL);   // in case it does
        if (sig != SIGKILL)   // SIGKILL leaves no chance to clean up
            EXPECT_TRUE(snapshot(dir.path()) == before) << "signal " << sig;
        // This holds for SIGKILL too: even with no chance to clean up, the previous image must
        // still be whole.
        EXPECT_EQ(read_bytes(out), (std::vector<uint8_t>{'o', 'l', 'd'})) << "signal " << sig;
    }
}

}  // namespace
}  // namespace image_test
