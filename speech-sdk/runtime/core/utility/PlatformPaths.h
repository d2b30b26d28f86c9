#pragma once
// The writable folders the application names, and the request serial numbers and device
// identity built on them.
#include <string>

namespace zqs {

class PlatformPaths {
public:
    // Stored as passed: file names are appended directly, so a folder ends with "/".
    static std::string getWriteableLibraryDataPath();
    static std::string getWriteableUserDataPath();
    static std::string getWriteableTempPath();
    static void setWriteableLibraryDataPath(const std::string& path);
    static void setWriteableUserDataPath(const std::string& path);
    static void setWriteableTempPath(const std::string& path);
};

class UUIDFactory {
public:
    // A random version-4 UUID text (8-4-4-4-12 lower-case hex) from the OS random source.
    static std::string generateUUID();
    // 32 lower-case hex digits kept in "ZQS_Ident.dat" in the library-data folder; made on
    // first use (and made anew on every call when the file cannot be written).
    static std::string getIdentity();
};

}  // namespace zqs
