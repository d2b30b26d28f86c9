#pragma once
// The files the SDK writes (state, logs, statistics, saved audio), for both of its layers.
// They hold the device user's data and credentials, and they live in folders where someone
// else on the device may have planted a link, a FIFO or a folder under their names: every
// file is the owner's alone (0600, an existing file's group and other bits taken away),
// never opened through a link, only ever a regular file, and reads never block.
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace zqs {

constexpr mode_t kPrivateFileMode = 0600;

enum class PrivateOpen {
    kAppend,     // created when missing; writes go to the end
    kTruncate,   // created when missing; emptied once it is known to be a regular file
    kCreateNew,  // must not exist (errno EEXIST otherwise)
};

// Opens the file for writing as described above; null (errno set) when it is a link, not a
// regular file, or cannot be opened. A FIFO or device under the name is left untouched.
FILE* open_private_file(const std::string& path, PrivateOpen how);
// Creates the file empty when missing, for a library that opens it itself (SQLite) and must
// find a private regular file; false when it is a link, not a regular file or cannot be made.
bool prepare_private_file(const std::string& path);
// At most max_bytes of a regular file; false when it is missing, a link, not a regular file
// or cannot be read.
bool read_private_file(const std::string& path, size_t max_bytes, std::string& text);
// Writes the bytes to a fresh temporary file beside path (0600, or `mode` with bits of 0600
// only) and renames it over path: a reader sees the old or the new content, and a planted
// link is replaced, never written through.
bool replace_private_file(const std::string& path, const std::string& bytes, mode_t mode = kPrivateFileMode);

// A file the SDK only reads from a setting (a CA bundle): true when it is a regular file not
// reached through a link, looked at before it is opened (opening a device may already act) and
// then opened without blocking; otherwise false with the reason in *reason.
bool usable_read_only_file(const std::string& path, std::string* reason);

}  // namespace zqs
