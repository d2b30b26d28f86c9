#pragma once
// A private folder under the system's temporary directory, removed with everything in it
// when the object goes away.
#include <string>

namespace zltest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a name.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes bytes to a file, replacing it; false on failure.
bool write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace zltest
