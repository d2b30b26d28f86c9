// The one helper that makes and opens the files both layers of the SDK write, with links,
// FIFOs, folders and loose old files planted under their names by someone else on the device.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/utility/private_file.h"
#include "temp_dir.h"

namespace {

using zqs::PrivateOpen;

enum class Plant { kNothing, kLink, kDanglingLink, kFifo, kFolder, kLooseFile };

const char* name_of(Plant p) {
    switch (p) {
        case Plant::kNothing: return "nothing";
        case Plant::kLink: return "link";
        case Plant::kDanglingLink: return "dangling link";
        case Plant::kFifo: return "FIFO";
        case Plant::kFolder: return "folder";
        case Plant::kLooseFile: return "0644 file";
    }
    return "";
}

void plant(Plant kind, const std::string& path, const std::string& victim) {
    switch (kind) {
        case Plant::kNothing: break;
        case Plant::kLink: ASSERT_EQ(0, symlink(victim.c_str(), path.c_str())); break;
        case Plant::kDanglingLink: ASSERT_EQ(0, symlink((victim + ".new").c_str(), path.c_str())); break;
        case Plant::kFifo: ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); break;
        case Plant::kFolder: ASSERT_EQ(0, mkdir(path.c_str(), 0700)); break;
        case Plant::kLooseFile:
            ASSERT_TRUE(zltest::write_file(path, "old"));
            ASSERT_EQ(0, chmod(path.c_str(), 0644));
            break;
    }
}

struct Seen {
    mode_t type = 0, mode = 0;
};

Seen seen(const std::string& path) {
    struct stat st {};
    Seen s;
    if (lstat(path.c_str(), &st) == 0) {
        s.type = st.st_mode & S_IFMT;
        s.mode = st.st_mode & 07777;
    }
    return s;
}

size_t entries(const std::string& folder) {
    size_t count = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent64* e = readdir64(d)) count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
    }
    return count;
}

const Plant kAll[] = {Plant::kNothing, Plant::kLink, Plant::kDanglingLink, Plant::kFifo, Plant::kFolder, Plant::kLooseFile};

// Opening for writing: only a regular file of the name itself, made the owner's alone; what is
// planted stays as it was and the link's target is never touched nor made.
TEST(PrivateFile, OpensOnlyRegularFilesAndMakesThemPrivate) {
    const struct {
        PrivateOpen how;
        const char* name;
    } ways[] = {{PrivateOpen::kAppend, "append"}, {PrivateOpen::kTruncate, "truncate"}, {PrivateOpen::kCreateNew, "new"}};
    for (const auto& way : ways) {
        for (Plant kind : kAll) {
            SCOPED_TRACE(std::string(way.name) + " over " + name_of(kind));
            zltest::TempDir dir;
            const std::string victim = dir.file("victim"), path = dir.file("file");
            ASSERT_TRUE(zltest::write_file(victim, "planted"));
            plant(kind, path, victim);
            const Seen before = seen(path);
            FILE* file = zqs::open_private_file(path, way.how);
            const bool opens = kind == Plant::kNothing || (kind == Plant::kLooseFile && way.how != PrivateOpen::kCreateNew);
            EXPECT_EQ(opens, file != nullptr);
            if (file) {
                fputs("new", file);
                fclose(file);
                EXPECT_EQ(mode_t(S_IFREG), seen(path).type);
                EXPECT_EQ(mode_t(0600), seen(path).mode);
                const std::string expected = kind == Plant::kLooseFile && way.how == PrivateOpen::kAppend ? "oldnew" : "new";
                EXPECT_EQ(expected, zltest::read_file(path));
            } else {
                EXPECT_EQ(before.type, seen(path).type);
                EXPECT_EQ(before.mode, seen(path).mode);
            }
            EXPECT_EQ("planted", zltest::read_file(victim));
            EXPECT_EQ(mode_t(0), seen(victim + ".new").type);
        }
    }
    EXPECT_EQ(nullptr, zqs::open_private_file("", PrivateOpen::kAppend));
}

// For SQLite: the file is there, empty and private, before the library opens it.
TEST(PrivateFile, PrepareMakesAnEmptyPrivateFileOrRefuses) {
    for (Plant kind : kAll) {
        SCOPED_TRACE(name_of(kind));
        zltest::TempDir dir;
        const std::string victim = dir.file("victim"), path = dir.file("db");
        ASSERT_TRUE(zltest::write_file(victim, "planted"));
        plant(kind, path, victim);
        const bool ok = zqs::prepare_private_file(path);
        EXPECT_EQ(kind == Plant::kNothing || kind == Plant::kLooseFile, ok);
        if (ok) {
            EXPECT_EQ(mode_t(0600), seen(path).mode);
            EXPECT_EQ(kind == Plant::kLooseFile ? "old" : "", zltest::read_file(path));
        }
        EXPECT_EQ("planted", zltest::read_file(victim));
        EXPECT_EQ(mode_t(0), seen(victim + ".new").type);
    }
}

TEST(PrivateFile, ReplaceWritesAFreshPrivateFileOverWhateverIsPlanted) {
    for (Plant kind : kAll) {
        for (mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0400)}) {
            SCOPED_TRACE(std::string(name_of(kind)) + " " + std::to_string(mode));
            zltest::TempDir dir;
            const std::string victim = dir.file("victim"), path = dir.file("state");
            ASSERT_TRUE(zltest::write_file(victim, "planted"));
            plant(kind, path, victim);
            const bool ok = zqs::replace_private_file(path, "new", mode);
            // A folder cannot be replaced by a file.
            EXPECT_EQ(kind != Plant::kFolder, ok);
            EXPECT_EQ("planted", zltest::read_file(victim));
            if (ok) {
                EXPECT_EQ(mode_t(S_IFREG), seen(path).type);
                EXPECT_EQ(mode & 0600, seen(path).mode);
                EXPECT_EQ("new", zltest::read_file(path));
            }
            // No temporary name is left behind.
            EXPECT_EQ(2u, entries(dir.path()));
        }
    }
    zltest::TempDir dir;
    EXPECT_FALSE(zqs::replace_private_file(dir.file("none/state"), "new"));
    EXPECT_FALSE(zqs::replace_private_file("", "new"));
}

TEST(PrivateFile, ReadsOnlyRegularFilesAndNeverBlocks) {
    for (Plant kind : kAll) {
        SCOPED_TRACE(name_of(kind));
        zltest::TempDir dir;
        const std::string victim = dir.file("victim"), path = dir.file("state");
        ASSERT_TRUE(zltest::write_file(victim, "planted"));
        plant(kind, path, victim);
        std::string text = "before";
        EXPECT_EQ(kind == Plant::kLooseFile, zqs::read_private_file(path, 100, text));
        EXPECT_EQ(kind == Plant::kLooseFile ? "old" : "", text);
    }
    zltest::TempDir dir;
    ASSERT_TRUE(zltest::write_file(dir.file("state"), std::string("0123456789\0x", 12)));
    std::string text;
    EXPECT_TRUE(zqs::read_private_file(dir.file("state"), 5, text));
    EXPECT_EQ("01234", text);
    EXPECT_TRUE(zqs::read_private_file(dir.file("state"), 100, text));
    EXPECT_EQ(12u, text.size());
    EXPECT_FALSE(zqs::read_private_file("", 100, text));
}

}  // namespace
