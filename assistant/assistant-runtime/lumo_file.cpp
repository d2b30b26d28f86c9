/*
 * Names the client's files inside the logger's write folder and passes reading, replacing and
 * appending to the speech SDK's private-file helpers, which do the checking.
 */
#include "lumo_file.h"

#include "core/utility/private_file.h"
#include "lumo_log.h"

namespace zlumo {

std::string state_file_path(const std::string& name) {
    const std::string folder = LumoLog::get_instance()->get_write_folder();
    // The two are joined as they are, so the folder must bring its own trailing slash.
    return folder.empty() ? std::string() : folder + name;
}

bool read_state_file(const std::string& path, size_t max_bytes, std::string& text) {
    return zqs::read_private_file(path, max_bytes, text);
}

bool write_state_file(const std::string& path, const std::string& bytes, mode_t mode) {
    return zqs::replace_private_file(path, bytes, mode);
}

std::string write_folder_refusal() {
    const std::string folder = LumoLog::get_instance()->get_write_folder();
    std::string reason;
    if (zqs::usable_write_folder(folder, &reason)) return std::string();
    // An empty folder is shown as ".".
    return "write folder " + (folder.empty() ? std::string(".") : folder) + " refused: " + reason;
}

FILE* open_append_file(const std::string& path) { return zqs::open_private_file(path, zqs::PrivateOpen::kAppend); }

}  // namespace zlumo
