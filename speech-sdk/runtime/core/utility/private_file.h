#pragma once
// The files the SDK writes (state, logs, statistics, saved audio), for both of its layers.
// They hold the device user's data and credentials, and they live in folders where someone
// else on the device may have planted a link, a FIFO or a folder under their names: every
// file is the owner's alone (0600, an existing file's group and other bits taken away),
// never opened through a link, only ever a regular file, and reads never block. A file of
// another user under the name is never read or written into, and nothing is read or written in
// a folder that someone else can write (unless it is sticky and ours: see usable_write_folder).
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
// regular file, or cannot be opened. A FIFO or device under the name is left untouched; a
// regular file of another user is removed and made anew (null when it cannot be removed).
FILE* open_private_file(const std::string& path, PrivateOpen how);
// Creates the file empty when missing, for a library that opens it itself (SQLite) and must
// find a private regular file; false when it is a link, not a regular file or cannot be made.
bool prepare_private_file(const std::string& path);
// At most max_bytes of a regular file; false when it is missing, a link, not a regular file,
// another user's, or cannot be read.
bool read_private_file(const std::string& path, size_t max_bytes, std::string& text);
// Writes the bytes to a fresh temporary file beside path (0600, or `mode` with bits of 0600
// only) and renames it over path: a reader sees the old or the new content. A link in its
// place is refused (false, errno ELOOP) and left as it is, never written through.
bool replace_private_file(const std::string& path, const std::string& bytes, mode_t mode = kPrivateFileMode);

// A file the SDK only reads from a setting (a CA bundle), read once into `bytes`: the path is
// resolved (links are followed), it must name a non-empty regular file of at most max_bytes,
// looked at before it is opened (opening a device may already act) and opened without
// blocking; otherwise false with the cause in *reason.
bool read_setting_file(const std::string& path, size_t max_bytes, std::string& bytes, std::string* reason);
// A CA bundle's bound: a system's whole store is some 200 KiB; each handshake parses it all.
constexpr size_t kMaxCaBundleBytes = 2u << 20;

// Whether the SDK may keep its files in `folder` (empty: the working directory): no one but
// this process's user (or root) can write it, or it is sticky and this user's; otherwise false
// with the cause in *reason. The functions above refuse (errno EACCES) a file in any other.
bool usable_write_folder(const std::string& folder, std::string* reason);

}  // namespace zqs
