// The client's own files in its write folder, with links, FIFOs and folders planted under
// their names by someone else on the device.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lumo_file.h"
#include "lumo_log.h"
#include "temp_dir.h"

namespace {

using namespace zlumo;

enum class Plant { kNothing, kLink, kFifo, kFolder };

void plant(Plant kind, const std::string& path, const std::string& victim) {
    switch (kind) {
        case Plant::kNothing: break;
        case Plant::kLink: ASSERT_EQ(0, symlink(victim.c_str(), path.c_str())); break;
        case Plant::kFifo: ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); break;
        case Plant::kFolder: ASSERT_EQ(0, mkdir(path.c_str(), 0700)); break;
    }
}

mode_t kind_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

size_t entries(const std::string& folder) {
    size_t count = 0;
    if (DIR* d = opendir(folder.c_str())) {
        // The 64-bit form: a 32-bit readdir fails on a large inode number (qemu-arm on a
        // 64-bit host's file system) and the folder would look empty.
        while (dirent64* e = readdir64(d)) count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
    }
    return count;
}

const Plant kPlants[] = {Plant::kLink, Plant::kFifo, Plant::kFolder};

TEST(StateFile, ReadsOnlyRegularFilesAndNeverBlocks) {
    for (Plant kind : kPlants) {
        zltest::TempDir dir;
        const std::string victim = dir.file("victim"), path = dir.file("state");
        ASSERT_TRUE(zltest::write_file(victim, "planted"));
        plant(kind, path, victim);
        std::string text = "old";
        EXPECT_FALSE(read_state_file(path, 100, text)) << static_cast<int>(kind);
        EXPECT_EQ("", text);
    }
    zltest::TempDir dir;
    ASSERT_TRUE(zltest::write_file(dir.file("state"), std::string("0123456789\0x", 12)));
    std::string text;
    EXPECT_TRUE(read_state_file(dir.file("state"), 5, text));
    EXPECT_EQ("01234", text);
    EXPECT_TRUE(read_state_file(dir.file("state"), 100, text));
    EXPECT_EQ(12u, text.size());
    EXPECT_FALSE(read_state_file(dir.file("missing"), 100, text));
    EXPECT_FALSE(read_state_file("", 100, text));
}

// The files are the owner's alone, whatever mode a caller names. A FIFO in the way is replaced;
// a link in its place is refused and left as it is (it may be the maker's own, to storage
// elsewhere): nothing is written through it, nothing is written instead.
TEST(StateFile, WriteReplacesAFifoRefusesALinkAndIsPrivate) {
    const Plant plants[] = {Plant::kNothing, Plant::kLink, Plant::kFifo};
    for (Plant kind : plants) {
        for (mode_t mode : {mode_t(0600), mode_t(0644)}) {
            SCOPED_TRACE(static_cast<int>(kind));
            zltest::TempDir dir;
            const std::string victim = dir.file("victim"), path = dir.file("state");
            ASSERT_TRUE(zltest::write_file(victim, "planted"));
            plant(kind, path, victim);
            const bool written = write_state_file(path, "new", mode);
            EXPECT_EQ(kind != Plant::kLink, written);
            EXPECT_EQ("planted", zltest::read_file(victim));
            // Only the file and the victim: no temporary name is left behind.
            EXPECT_EQ(2u, entries(dir.path()));
            if (!written) {
                EXPECT_EQ(mode_t(S_IFLNK), kind_of(path));
                continue;
            }
            EXPECT_EQ(mode_t(S_IFREG), kind_of(path));
            struct stat st {};
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(mode_t(0600), st.st_mode & 0777);
            EXPECT_EQ("new", zltest::read_file(path));
        }
    }
    // A folder in its place, or a folder that does not exist, fails and leaves nothing.
    zltest::TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("state").c_str(), 0700));
    EXPECT_FALSE(write_state_file(dir.file("state"), "new", 0600));
    EXPECT_FALSE(write_state_file(dir.file("none/state"), "new", 0600));
    EXPECT_FALSE(write_state_file("", "new", 0600));
}

TEST(StateFile, AppendRefusesLinksFifosAndFolders) {
    for (Plant kind : kPlants) {
        zltest::TempDir dir;
        const std::string victim = dir.file("victim"), path = dir.file("side.log");
        ASSERT_TRUE(zltest::write_file(victim, "planted"));
        plant(kind, path, victim);
        EXPECT_EQ(nullptr, open_append_file(path)) << static_cast<int>(kind);
        EXPECT_EQ("planted", zltest::read_file(victim));
    }
    zltest::TempDir dir;
    // A log left readable by others is made the owner's alone.
    ASSERT_TRUE(zltest::write_file(dir.file("side.log"), "a"));
    ASSERT_EQ(0, chmod(dir.file("side.log").c_str(), 0644));
    FILE* file = open_append_file(dir.file("side.log"));
    ASSERT_NE(nullptr, file);
    fputs("b", file);
    fclose(file);
    EXPECT_EQ("ab", zltest::read_file(dir.file("side.log")));
    struct stat st {};
    ASSERT_EQ(0, stat(dir.file("side.log").c_str(), &st));
    EXPECT_EQ(mode_t(0600), st.st_mode & 0777);
}

TEST(StateFile, NoFolderMeansNoPath) {
    LumoLog::get_instance()->set_write_folder("", "");
    EXPECT_EQ("", state_file_path("zquss.log"));
    LumoLog::get_instance()->set_write_folder("/data/", "");
    EXPECT_EQ("/data/zquss.log", state_file_path("zquss.log"));
    LumoLog::get_instance()->set_write_folder("", "");
}

}  // namespace
