#pragma once
// Files the client keeps in its writable folder, made by the speech SDK's helper for private
// files (core/utility/private_file.h). A name there may have been replaced by a link or a FIFO
// by someone else on the device: links are not followed, reads never block, only regular
// files are used, state is replaced whole through a temporary name, and every file is the
// owner's alone (0600). A file another user owns is never read or written into, and nothing is
// read or written in a folder someone else can write (unless it is sticky and ours).
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace zlumo {

// The name in the logger's write folder; empty while no folder is set, so that nothing is
// read from or written to the working directory.
std::string state_file_path(const std::string& name);

// At most max_bytes of a regular file; false when it is missing, a link, not a regular file,
// another user's, or cannot be read.
bool read_state_file(const std::string& path, size_t max_bytes, std::string& text);
// Writes the bytes to a fresh temporary file beside path and renames it over path, so a
// reader sees the old or the new content. A link in its place is refused (false) and left as
// it is, never written through. The file gets the bits of `mode` that 0600 has, no others.
bool write_state_file(const std::string& path, const std::string& bytes, mode_t mode = 0600);
// Opens a log for appending (created 0600, an existing one made 0600) without following a
// link; null when path is a link or not a regular file. Another user's file under the name is
// replaced by a new one of our own.
FILE* open_append_file(const std::string& path);
// Empty when the logger's write folder (the working directory while none is set) may hold the
// client's files; otherwise "write folder FOLDER refused: CAUSE" (others can write it, it is
// another user's, ...): nothing is then read or written in it.
std::string write_folder_refusal();

}  // namespace zlumo
