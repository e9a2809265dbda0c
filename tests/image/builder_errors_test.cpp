// The image builder's refusals: each case names its problem and leaves no
// image (complete or partial) behind.
#include "tests/image/image_support.h"
#include "tools/image_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace image_test {
namespace {

struct ErrorCase {
    const char *name;
    std::function<std::string(const ScratchDir &)> prepare;  // returns the builder's arguments
    const char *message;                                     // part of what it must say
};

std::string args(const std::string &kernel, const std::string &out, const std::string &extra = "")
{
    return "--kernel " + quote(kernel) + " --output " + quote(out) + " " + extra;
}

std::string small_kernel(const ScratchDir &d)
{
    write_bytes(d.file("kernel"), kernel_blob(1000, 1));
    return d.file("kernel");
}

const ErrorCase CASES[] = {
    {"missing kernel", [](const ScratchDir &d) { return args(d.file("nothing"), d.file("out")); },
     "does not exist"},
    {"kernel is a folder", [](const ScratchDir &d) { return args(d.path().string(), d.file("out")); },
     "not a regular file"},
    {"empty kernel",
     [](const ScratchDir &d) {
         write_bytes(d.file("kernel"), {});
         return args(d.file("kernel"), d.file("out"));
     },
     "is empty"},
    {"kernel larger than the UEFI reservation",
     [](const ScratchDir &d) {
         fs::resize_file((write_bytes(d.file("kernel"), {1}), d.file("kernel")), tools::max_kernel_footprint() + 1);
         return args(d.file("kernel"), d.file("out"));
     },
     "does not fit"},
    {"kernel fits, its zero-initialised data does not",
     [](const ScratchDir &d) {
         return args(small_kernel(d), d.file("out"),
                     "--bss-size " + std::to_string(tools::max_kernel_footprint() - 999));
     },
     "does not fit"},
    {"zero-initialised size past 32 bits",
     [](const ScratchDir &d) { return args(small_kernel(d), d.file("out"), "--bss-size 4294967296"); },
     "--bss-size needs a byte count"},
    {"failing compressor",
     [](const ScratchDir &d) { return args(small_kernel(d), d.file("out"), "--xz false"); },
     "compressing the kernel: false failed"},
    {"missing compressor",
     [](const ScratchDir &d) { return args(small_kernel(d), d.file("out"), "--xz /nonexistent/xz"); },
     "cannot run /nonexistent/xz"},
    {"failing linker",
     [](const ScratchDir &d) { return args(small_kernel(d), d.file("out"), "--linker false"); },
     "linking the image: false failed"},
    {"incomplete kit",
     [](const ScratchDir &d) { return args(small_kernel(d), d.file("out"), "--kit " + quote(d.path().string())); },
     "has no image.ld"},
    {"no output given", [](const ScratchDir &d) { return "--kernel " + quote(small_kernel(d)); },
     "--kernel and --output are required"},
};

TEST(ImageBuilderErrors, EachCaseIsRefusedClearlyAndLeavesNoImage)
{
    for (const ErrorCase &c : CASES) {
        ScratchDir dir;
        std::string err;
        EXPECT_NE(run_mkimage(c.prepare(dir), &err), 0) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": said \"" << err << '"';
        EXPECT_FALSE(fs::exists(dir.file("out"))) << c.name;
        EXPECT_FALSE(fs::exists(dir.file("out.partial"))) << c.name;
    }
}

TEST(ImageBuilderErrors, UnreadableKernel)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    ScratchDir dir;
    fs::permissions(small_kernel(dir), fs::perms::none);
    std::string err;
    EXPECT_NE(run_mkimage(args(dir.file("kernel"), dir.file("out")), &err), 0);
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
}

TEST(ImageBuilderErrors, AFailedRebuildKeepsThePreviousImage)
{
    ScratchDir dir;
    ASSERT_EQ(run_mkimage(args(small_kernel(dir), dir.file("out"))), 0);
    const std::vector<uint8_t> before = read_bytes(dir.file("out"));
    EXPECT_NE(run_mkimage(args(dir.file("kernel"), dir.file("out"), "--xz false")), 0);
    EXPECT_TRUE(read_bytes(dir.file("out")) == before);
}

}  // namespace
}  // namespace image_test
