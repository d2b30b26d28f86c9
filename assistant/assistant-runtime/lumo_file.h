#pragma once
// Files the client keeps in its writable folder. A name there may have been replaced by a
// link or a FIFO by someone else on the device: links are not followed, reads never block,
// only regular files are used, and state is replaced whole through a temporary name.
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace zlumo {

// The name in the logger's write folder; empty while no folder is set, so that nothing is
// read from or written to the working directory.
std::string state_file_path(const std::string& name);

// At most max_bytes of a regular file; false when it is missing, a link, not a regular file
// or cannot be read.
bool read_state_file(const std::string& path, size_t max_bytes, std::string& text);
// Writes the bytes to a fresh temporary file beside path (created with mode) and renames it
// over path, so a reader sees the old or the new content and a planted link is replaced,
// never written through.
bool write_state_file(const std::string& path, const std::string& bytes, mode_t mode);
// Opens a log for appending (created with mode) without following a link; null when path
// is a link or not a regular file.
FILE* open_append_file(const std::string& path, mode_t mode);

}  // namespace zlumo
