/*
 * Checks where outputs may go, moves whole buffers through descriptors, and replaces a file in one
 * step. PendingOutput::write fills a temporary file beside the destination, and commit checks the
 * destination again and renames the temporary over it; until then the destructor deletes it.
 * commit relies on the path stored by write, so write must have succeeded first. Failures come
 * back as message strings, empty meaning success.
 */
#include "tools/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

namespace {

// Call it straight after the failure, before another call can overwrite errno.
std::string reason() { return std::strerror(errno); }

const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a fifo";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device node";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

// The folder a new file at |path| goes into.
std::string folder_of(const std::string &path)
{
    // "image" has an empty parent and becomes ".", while "out/image" gives "out".
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// The permissions a file created the ordinary way would get.
mode_t default_file_mode()
{
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process: no other thread should create files in between.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool same_file(const FileIdentity &a, const FileIdentity &b)
{
    // Two missing files never match, although their zeroed fields are equal; comparing paths not
    // yet created takes landing().
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

std::string output_identity(const std::string &path, FileIdentity &out)
{
    out = FileIdentity{};
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Nothing there yet, or a link that leads nowhere: the rename puts
        // the output in its place.
        if (errno == ENOENT)
            return "";
        return "cannot write " + path + ": " + reason();
    }
    if (!S_ISREG(st.st_mode))
        return "the output " + path + " is " + kind_of(st.st_mode) +
               ", not a regular file: it is left as it is";
    out = FileIdentity{true, st.st_dev, st.st_ino};
    return "";
}

std::string landing(const std::string &path, Landing &out)
{
    struct stat st;
    // Unlike the file, its folder must already exist. "a" and "./a" yield the same folder and
    // name.
    if (stat(folder_of(path).c_str(), &st) != 0)
        return "cannot write " + path + ": " + reason();
    out = Landing{FileIdentity{true, st.st_dev, st.st_ino}, std::filesystem::path(path).filename().string()};
    return "";
}

std::string read_fd(int fd, const std::string &name, std::vector<uint8_t> &out, size_t limit)
{
    out.clear();
    uint8_t buf[1 << 16];
    while (out.size() < limit) {
        // The request shrinks near the limit, so `out` never exceeds it; reaching the limit is no
        // error, and the caller must check the size.
        const ssize_t n = read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n == 0)
            return "";
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return "cannot read " + name + ": " + reason();
        }
        out.insert(out.end(), buf, buf + n);
    }
    return "";
}

std::string read_path(const std::string &path, std::vector<uint8_t> &out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read " + path + ": " + reason();
    std::string err = read_fd(fd, path, out);
    close(fd);
    return err;
}

std::string write_fd(int fd, const std::string &name, const uint8_t *data, size_t size)
{
    // write() may accept only part of the data, so continue from where it stopped.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return "cannot write " + name + ": " + reason();
        }
        data += n;
        size -= size_t(n);
    }
    return "";
}

PendingOutput::~PendingOutput()
{
    if (!temp_.empty())
        unlink(temp_.c_str());
}

std::string PendingOutput::write(const std::string &path, const std::vector<uint8_t> &data)
{
    path_ = path;
    // O_EXCL: never an existing file, never through a link planted there.
    std::string name = folder_of(path) + "/.kelvo-mkimage.XXXXXX";
    // Replaces the X's in `name` with the unique suffix; temp_ records the result at once, so the
    // destructor removes the file if a later step fails.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return "cannot write " + path + ": " + reason();
    temp_ = name;
    std::string err;
    // mkostemp creates the file with mode 0600; a umask of 022 turns that into 0644.
    if (fchmod(fd, default_file_mode()) != 0)
        err = "cannot write " + path + ": " + reason();
    if (err.empty())
        err = write_fd(fd, path, data.data(), data.size());
    // On disk before the rename, so that no crash leaves an empty file at |path|.
    if (err.empty() && fsync(fd) != 0)
        err = "cannot write " + path + ": " + reason();
    // Closing can report a late write error, but an earlier message takes precedence.
    if (close(fd) != 0 && err.empty())
        err = "cannot write " + path + ": " + reason();
    return err;
}

std::string PendingOutput::commit()
{
    // What is there may have changed since the build began.
    FileIdentity now;
    std::string err = output_identity(path_, now);
    if (!err.empty())
        return err;
    // Sharing a folder lets the rename replace the old file atomically. If the path is a symbolic
    // link, the link itself is replaced, not its target.
    if (rename(temp_.c_str(), path_.c_str()) != 0)
        return "cannot write " + path_ + ": " + reason();
    // The temporary name is gone, so the destructor has nothing to delete.
    temp_.clear();
    return "";
}

}  // namespace tools
