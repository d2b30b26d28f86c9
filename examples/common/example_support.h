#pragma once
// What the sample programs share: folders they make and remove, and posting to the client. Each
// program's CMakeLists adds this folder to its include path, in the SDK's tree and when it is
// built on its own against the installed SDK.
#include <zlumo/LumoMessage.h>
#include <zlumo/ZLumoSDK.h>

#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace zlumo_example {

// mkdir -p with private folders: every missing parent is made as well.
inline bool make_folders(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder the program made, with what the client wrote into it; links are removed,
// never followed.
inline int remove_one(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
inline void remove_folder(const std::string& path) { nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS); }

inline std::string with_slash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// The post's result: -1 when the client refused the message.
inline int post(zlumo::ZLumoMessage& m) {
    int result = -1;
    zlumo::ZLumoSDK::get_instance()->post(m, &result);
    return result;
}

// The client reads the text during post only: the string must outlive the post, not just this call.
inline void set_text(zlumo::ZLumoMessage& m, const char* key, const std::string& text) {
    m.set_parameter(key, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace zlumo_example
