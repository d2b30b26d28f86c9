#pragma once
// A private folder under the system's temporary directory, removed with everything in it
// when the object goes away; InTempDir runs a test inside one.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Makes a fresh private folder the working directory for the object's life (for tests that
// are not fixtures of their own); the old one comes back afterwards.
class WorkInTempDir {
public:
    WorkInTempDir() {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) old_ = buf;
        if (chdir(dir_.path().c_str()) != 0) old_.clear();
    }
    ~WorkInTempDir() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) old_.clear();
    }
    WorkInTempDir(const WorkInTempDir&) = delete;
    WorkInTempDir& operator=(const WorkInTempDir&) = delete;
    std::string folder() const { return dir_.path() + "/"; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
    std::string old_;
};

// Runs each test with a fresh private folder as the working directory (engines write their
// report files there) and returns to the old one afterwards.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_ = buf;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_.c_str()), 0); }
    // Writes bytes to a file of the folder and returns its path.
    std::string put(const std::string& name, const std::string& bytes) const {
        const std::string path = dir_.file(name);
        write_file(path, bytes);
        return path;
    }

    TempDir dir_;

private:
    std::string old_;
};

}  // namespace zltest
