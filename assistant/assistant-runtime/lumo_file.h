#pragma once
// Files the client keeps in its writable folder, made by the speech SDK's helper for private
// files (core/utility/private_file.h). A name there may have been replaced by a link or a FIFO
// by someone else on the device: links are not followed, reads never block, only regular
// files are used, state is replaced whole through a temporary name, and every file is the
// owner's alone (0600).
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
// Writes the bytes to a fresh temporary file beside path and renames it over path, so a
// reader sees the old or the new content and a planted link is replaced, never written
// through. The file gets the bits of `mode` that 0600 has, no others.
bool write_state_file(const std::string& path, const std::string& bytes, mode_t mode = 0600);
// Opens a log for appending (created 0600, an existing one made 0600) without following a
// link; null when path is a link or not a regular file.
FILE* open_append_file(const std::string& path);

}  // namespace zlumo
