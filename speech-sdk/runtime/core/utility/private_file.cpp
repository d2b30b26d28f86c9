#include "core/utility/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zqs {

namespace {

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

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why no one but this process's user can have put a file under a name in the folder; empty
// when that holds.
std::string folder_refusal(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    const uid_t self = geteuid();
    // Root may write anywhere in any case; its folders are trusted like our own.
    const bool foreign_owner = st.st_uid != self && st.st_uid != 0;
    const bool others_write = (foreign_owner && (st.st_mode & S_IWUSR)) || (st.st_mode & (S_IWGRP | S_IWOTH));
    if (!others_write) return std::string();
    // A shared sticky folder of our own: others may add names, but not take or swap ours,
    // and what they add is refused by its owner.
    if ((st.st_mode & S_ISVTX) && st.st_uid == self) return std::string();
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(foreign_owner ? "owned by another user (uid " + std::to_string(st.st_uid) + ")"
                                     : "others can write it") +
           ", mode " + mode;
}

bool folder_trusted(const std::string& path) {
    if (!folder_refusal(folder_of(path)).empty()) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool ours(const struct stat& st) { return st.st_uid == geteuid(); }

// Opened for writing without following a link and without blocking on a FIFO; -1 unless it
// is a regular file, made the owner's alone. A regular file someone else owns (planted before
// we came) is removed and made anew: nothing is written into it.
int open_private(const std::string& path, int flags) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (!folder_trusted(path)) return -1;
    const int open_flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(path.c_str(), attempt == 0 ? open_flags : open_flags | O_EXCL, kPrivateFileMode);
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            errno = EPERM;
            return -1;
        }
        if (ours(st)) {
            if (!owner_only(fd)) {
                close(fd);
                errno = EPERM;
                return -1;
            }
            return fd;
        }
        close(fd);
        // In a sticky folder only its owner (or root) may take the name away.
        if (attempt > 0 || unlink(path.c_str()) != 0) {
            errno = EPERM;
            return -1;
        }
    }
    errno = EPERM;
    return -1;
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
    if (!folder_trusted(path)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    // Another user's file under our name is not ours to believe.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ours(st)) {
        close(fd);
        errno = EPERM;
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
    if (path.empty() || !folder_trusted(path)) return false;
    // A link in its place is refused and left as it is: never written through, never lost.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    std::string name;
    const int fd = create_temporary(path, name);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode & kPrivateFileMode) == 0 && write_all(fd, bytes);
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.c_str(), path.c_str()) == 0) return true;
    unlink(name.c_str());
    return false;
}

bool read_setting_file(const std::string& path, size_t max_bytes, std::string& bytes, std::string* reason) {
    bytes.clear();
    const auto refuse = [&](const std::string& why) {
        bytes.clear();
        if (reason) *reason = why;
        return false;
    };
    if (path.empty()) return refuse(strerror(ENOENT));
    // Links followed (a system's bundle often is one), so that what is looked at below is the
    // file itself.
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return refuse(strerror(errno));
    struct stat named;
    if (stat(resolved, &named) != 0) return refuse(strerror(errno));
    // Looked at before it is opened: opening a device may already act.
    if (!S_ISREG(named.st_mode)) return refuse(S_ISDIR(named.st_mode) ? "a folder" : "not a regular file");
    if (static_cast<unsigned long long>(named.st_size) > max_bytes) {
        return refuse("larger than " + std::to_string(max_bytes) + " bytes");
    }
    // Non-blocking, so that a FIFO swapped in meanwhile cannot hold the caller, and the same
    // file as the one looked at.
    const int fd = open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(strerror(errno));
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        close(fd);
        return refuse("not a regular file");
    }
    char block[16384];
    bool failed = false;
    // One byte past the bound tells a file that grew meanwhile.
    while (bytes.size() <= max_bytes) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        bytes.append(block, static_cast<size_t>(n));
    }
    const int cause = errno;
    close(fd);
    if (failed) return refuse(strerror(cause));
    if (bytes.size() > max_bytes) return refuse("larger than " + std::to_string(max_bytes) + " bytes");
    if (bytes.empty()) return refuse("empty");
    return true;
}

bool usable_write_folder(const std::string& folder, std::string* reason) {
    const std::string why = folder_refusal(folder.empty() ? "." : folder);
    if (why.empty()) return true;
    if (reason) *reason = why;
    return false;
}

}  // namespace zqs
