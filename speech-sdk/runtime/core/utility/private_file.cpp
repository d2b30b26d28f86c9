#include "core/utility/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zqs {

namespace {

bool regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Takes away the group's and others' bits of a file made before (by an older version, or
// with a looser umask).
bool owner_only(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return (st.st_mode & 077) == 0 || fchmod(fd, st.st_mode & 0700) == 0;
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file beside path, created 0600 with O_EXCL|O_NOFOLLOW under a random name (an existing
// name, link or not, is never opened); name receives its path.
int create_temporary(const std::string& path, std::string& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        static const char digits[] = "0123456789abcdef";
        name = path + ".";
        for (unsigned char b : random) {
            name += digits[b >> 4];
            name += digits[b & 15];
        }
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Opened for writing without following a link and without blocking on a FIFO; -1 unless it
// is a regular file, made the owner's alone.
int open_private(const std::string& path, int flags) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags,
                        kPrivateFileMode);
    if (fd < 0) return -1;
    if (!regular(fd) || !owner_only(fd)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace

FILE* open_private_file(const std::string& path, PrivateOpen how) {
    const int flags = how == PrivateOpen::kAppend ? O_APPEND : how == PrivateOpen::kCreateNew ? O_EXCL : 0;
    const int fd = open_private(path, flags);
    if (fd < 0) return nullptr;
    // Emptied only now: a FIFO or device found under the name was refused untouched.
    if (how == PrivateOpen::kTruncate && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    // Writes may block again, as on any regular file.
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    FILE* file = fdopen(fd, how == PrivateOpen::kAppend ? "a" : "w");
    if (!file) close(fd);
    return file;
}

bool prepare_private_file(const std::string& path) {
    const int fd = open_private(path, 0);
    if (fd < 0) return false;
    return close(fd) == 0;
}

bool read_private_file(const std::string& path, size_t max_bytes, std::string& text) {
    text.clear();
    if (path.empty()) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    if (!regular(fd)) {
        close(fd);
        return false;
    }
    char block[4096];
    bool ok = true;
    while (text.size() < max_bytes) {
        const size_t want = std::min(sizeof block, max_bytes - text.size());
        const ssize_t n = read(fd, block, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

bool replace_private_file(const std::string& path, const std::string& bytes, mode_t mode) {
    if (path.empty()) return false;
    std::string name;
    const int fd = create_temporary(path, name);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode & kPrivateFileMode) == 0 && write_all(fd, bytes);
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.c_str(), path.c_str()) == 0) return true;
    unlink(name.c_str());
    return false;
}

bool usable_read_only_file(const std::string& path, std::string* reason) {
    const auto refuse = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    struct stat named;
    if (lstat(path.c_str(), &named) != 0) return refuse(strerror(errno));
    if (S_ISLNK(named.st_mode)) return refuse("a symbolic link");
    if (!S_ISREG(named.st_mode)) return refuse("not a regular file");
    // Non-blocking, so that a FIFO put in its place cannot hold the caller, without following a
    // link, and the same file as the one looked at.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(errno == ELOOP ? "a symbolic link" : strerror(errno));
    struct stat opened;
    const bool statted = fstat(fd, &opened) == 0;
    const int cause = errno;
    close(fd);
    if (!statted) return refuse(strerror(cause));
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return refuse("not a regular file");
    }
    return true;
}

}  // namespace zqs
