#include "lumo_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "lumo_log.h"

namespace zlumo {

namespace {

bool regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::string state_file_path(const std::string& name) {
    const std::string folder = LumoLog::get_instance()->get_write_folder();
    return folder.empty() ? std::string() : folder + name;
}

bool read_state_file(const std::string& path, size_t max_bytes, std::string& text) {
    text.clear();
    if (path.empty()) return false;
    // Non-blocking, so a FIFO in the file's place cannot hold the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    if (!regular(fd)) {
        close(fd);
        return false;
    }
    std::vector<char> block(4096);
    bool ok = true;
    while (text.size() < max_bytes) {
        const size_t want = std::min(block.size(), max_bytes - text.size());
        const ssize_t n = read(fd, block.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(block.data(), static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

bool write_state_file(const std::string& path, const std::string& bytes, mode_t mode) {
    if (path.empty()) return false;
    std::string name;
    const int fd = create_temporary(path, name);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, bytes);
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.c_str(), path.c_str()) == 0) return true;
    unlink(name.c_str());
    return false;
}

FILE* open_append_file(const std::string& path, mode_t mode) {
    if (path.empty()) return nullptr;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                        mode);
    if (fd < 0) return nullptr;
    if (!regular(fd)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (!file) close(fd);
    return file;
}

}  // namespace zlumo
