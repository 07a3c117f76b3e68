/*
 * Replaces a file as a whole by way of a temporary sibling. The constructor creates that sibling
 * with mkostemp, write() appends to it, and commit() optionally syncs it, closes it and renames it
 * over the target. The destructor unlinks the sibling unless a commit happened. Every failure
 * throws through fail() with the path and the strerror text. removeLeftovers deletes the regular
 * files whose names match the temporary pattern of one target.
 */
#include "client/core/atomicfile.h"

#include "client/core/error.h"
#include "client/core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace client {

namespace {

// For "a.json" the template is "a.json.tmp-XXXXXX", and removeLeftovers matches names of that
// length and prefix.
const std::string TEMPORARY_MARK = ".tmp-";
const std::string TEMPORARY_UNIQUE = "XXXXXX"; // what mkostemp replaces

// After a rename, syncing the directory makes the new entry durable. A path with no directory part
// syncs ".", and a directory that cannot be opened is passed over without error.
void syncDirectoryOf(const std::string& path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    net::UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

} // namespace

AtomicFile::AtomicFile(std::string path, Sync sync)
    : path_(std::move(path)), temporary_(path_ + TEMPORARY_MARK + TEMPORARY_UNIQUE), sync_(sync) {
    // mkostemp rewrites the X's inside temporary_ in place, so from here on temporary_ holds the
    // real name.
    fd_.reset(::mkostemp(temporary_.data(), O_CLOEXEC));
    if (!fd_) {
        const int error = errno;
        temporary_.clear();
        fail(error);
    }
    // mkostemp's mode is 0600 less the umask; the file is its owner's to read and write whatever the umask.
    if (::fchmod(fd_.get(), 0600) != 0) {
        const int error = errno;
        // The file is removed here because a constructor that throws does not run the destructor.
        fd_.reset();
        ::unlink(temporary_.c_str());
        temporary_.clear();
        fail(error);
    }
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

// Loops over short writes and retries on EINTR. A zero return is reported as EIO, so the loop
// cannot spin without progress.
void AtomicFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n == 0 ? EIO : errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (sync_ == Sync::Yes && ::fsync(fd_.get()) != 0) fail(errno);
    // release() hands the descriptor to close, so fd_ does not close it a second time, and a
    // failing close is reported as a failure.
    if (::close(fd_.release()) != 0) fail(errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
    // If the rename fails, committed_ stays false and the destructor removes the temporary file.
    // Once the rename succeeds, the name is marked so it is never unlinked.
    committed_ = true;
    if (sync_ == Sync::Yes) syncDirectoryOf(path_);
}

void AtomicFile::fail(int error) const {
    throw Error(path_ + ": " + std::strerror(error));
}

void AtomicFile::removeLeftovers(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string prefix = target.filename().string() + TEMPORARY_MARK;
    std::error_code ec;
    // A listing error ends the scan quietly. Only names of the exact length with six alphanumerics
    // after the prefix match, and lstat keeps a link from counting as a regular file.
    fs::directory_iterator it(target.has_parent_path() ? target.parent_path() : fs::path("."), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + TEMPORARY_UNIQUE.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            !std::all_of(name.begin() + prefix.size(), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0)
            logger().info("Removed %s, left by a write that was cut short", it->path().string());
    }
}

} // namespace client
