// The client's own files in its write folder, with links, FIFOs and folders planted under
// their names by someone else on the device.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lumo_file.h"
#include "lumo_log.h"
#include "other_user.h"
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

uid_t owner_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The client's state files and logs, each name planted by a second local user with bytes of
// its own (its cookie, its voice choice, its message id, empty logs it would read later).
const char* const kStateNames[] = {"zquss.log", "tts_tone.log", "msgId.log"};
const char* const kLogNames[] = {"client.log", "lumoServiceResult.log", "vad_ttsSynthesize.log"};

std::vector<const char*> all_names() {
    std::vector<const char*> names(std::begin(kStateNames), std::end(kStateNames));
    names.insert(names.end(), std::begin(kLogNames), std::end(kLogNames));
    return names;
}

std::string plant_all_as_other_user(const std::string& folder) {
    std::vector<std::string> paths;
    for (const char* name : all_names()) paths.push_back(folder + "/" + name);
    std::vector<const char*> names;
    for (const std::string& p : paths) names.push_back(p.c_str());
    return zltest::as_other_user([&names] {
        for (const char* name : names) {
            const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0) return false;
            const bool ok = write(fd, "planted", 7) == 7;
            fchmod(fd, 0666);
            if (close(fd) != 0 || !ok) return false;
        }
        return true;
    });
}

void write_everything() {
    for (const char* name : kStateNames) write_state_file(state_file_path(name), "ours");
    LumoLog::m_bSupport_DebugLog = true;
    LumoLog::log(LumoLog::LOG_LEVEL_ERROR, "a line of ours");
    LumoLog::write_log_to_file("lumoServiceResult.log", "a result of ours\n");
    LumoLog::write_current_time("vad_ttsSynthesize.log", "a time of ours: ");
    LumoLog::m_bSupport_DebugLog = false;
}

// In a sticky shared folder of ours another user may add names: what it planted is never read,
// and every file the client writes there anyway is replaced by one of its own (nothing written
// into the planted file, whose bytes are gone).
TEST(StateFile, AnotherUsersFilesInASharedStickyFolderAreNeverUsed) {
    zltest::TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
    const std::string refusal = plant_all_as_other_user(dir.path());
    if (!refusal.empty()) GTEST_SKIP() << "no second local user: " << refusal;
    LumoLog::get_instance()->set_write_folder(dir.path() + "/", "client.log");
    EXPECT_EQ("", write_folder_refusal());
    for (const char* name : kStateNames) {
        SCOPED_TRACE(name);
        std::string text = "before";
        EXPECT_FALSE(read_state_file(state_file_path(name), 127, text));
        EXPECT_EQ("", text);
    }
    write_everything();
    for (const char* name : kStateNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(geteuid(), owner_of(dir.file(name)));
        EXPECT_EQ("ours", zltest::read_file(dir.file(name)));
        std::string text;
        EXPECT_TRUE(read_state_file(state_file_path(name), 127, text));
        EXPECT_EQ("ours", text);
    }
    for (const char* name : kLogNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(geteuid(), owner_of(dir.file(name)));
        const std::string text = zltest::read_file(dir.file(name));
        EXPECT_EQ(std::string::npos, text.find("planted")) << text;
        EXPECT_NE(std::string::npos, text.find("of ours")) << text;
    }
    LumoLog::get_instance()->set_write_folder("", "");
}

// A folder another user owns (it can write it), or one that others can write and is not a
// sticky one of ours, is refused whole: nothing planted there is read, nothing is written.
TEST(StateFile, AFolderAnotherUserCanWriteIsRefusedWhole) {
    for (bool others_folder : {true, false}) {
        SCOPED_TRACE(others_folder ? "the other user's folder" : "a folder all can write");
        zltest::TempDir top;
        ASSERT_EQ(0, chmod(top.path().c_str(), 0755));
        const std::string folder = top.file("shared");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, chmod(folder.c_str(), 0777));
        if (others_folder) {
            if (geteuid() != 0) GTEST_SKIP() << "the tests do not run as root, so no folder can be another user's";
            ASSERT_EQ(0, chown(folder.c_str(), zltest::kOtherUid, zltest::kOtherGid));
            ASSERT_EQ(0, chmod(folder.c_str(), 0755));
        }
        const std::string refusal = plant_all_as_other_user(folder);
        if (!refusal.empty()) GTEST_SKIP() << "no second local user: " << refusal;
        LumoLog::get_instance()->set_write_folder(folder + "/", "client.log");
        EXPECT_EQ("write folder " + folder + "/ refused: " +
                      (others_folder ? "owned by another user (uid 65534), mode 0755" : "others can write it, mode 0777"),
                  write_folder_refusal());
        for (const char* name : kStateNames) {
            std::string text;
            EXPECT_FALSE(read_state_file(state_file_path(name), 127, text)) << name;
        }
        write_everything();
        for (const char* name : all_names()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(zltest::kOtherUid, owner_of(folder + "/" + name));
            EXPECT_EQ("planted", zltest::read_file(folder + "/" + name));
        }
        EXPECT_EQ(6u, entries(folder));
        LumoLog::get_instance()->set_write_folder("", "");
    }
}

// A link under a state file's or a log's name is refused alike, whoever made it: the link
// and its target stay as they were, nothing is written instead.
TEST(StateFile, ALinkInAStateFilesOrALogsPlaceIsRefusedAndLeft) {
    zltest::TempDir dir, elsewhere;
    for (const char* name : all_names()) {
        ASSERT_TRUE(zltest::write_file(elsewhere.file(name), "kept"));
        ASSERT_EQ(0, symlink(elsewhere.file(name).c_str(), dir.file(name).c_str()));
    }
    LumoLog::get_instance()->set_write_folder(dir.path() + "/", "client.log");
    for (const char* name : kStateNames) {
        std::string text;
        EXPECT_FALSE(read_state_file(state_file_path(name), 127, text)) << name;
        EXPECT_FALSE(write_state_file(state_file_path(name), "ours")) << name;
    }
    write_everything();
    for (const char* name : all_names()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mode_t(S_IFLNK), kind_of(dir.file(name)));
        EXPECT_EQ("kept", zltest::read_file(elsewhere.file(name)));
    }
    EXPECT_EQ(6u, entries(dir.path()));
    LumoLog::get_instance()->set_write_folder("", "");
}

}  // namespace
