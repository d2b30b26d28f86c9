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
#include "other_user.h"
#include "temp_dir.h"

namespace {

using zqs::PrivateOpen;

// Tests for the private-file helpers, run against names that are already taken. A test makes a
// fresh temporary folder, puts an obstacle at the path under test, calls one helper, and then
// judges it from outside by its return value, the type, mode and owner that lstat reports, the
// bytes on disk and the number of names in the folder. In the tests that plant by kind, a separate
// victim file stands where a link would lead, so writing through the link would show. The
// ownership tests need a second uid or root and skip without it.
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
    // The switch has no default; this return covers a value outside the enumerators.
    return "";
}

// A failed ASSERT here returns from this helper only. The failure is recorded, but the calling
// test carries on with whatever is at the path.
void plant(Plant kind, const std::string& path, const std::string& victim) {
    switch (kind) {
        case Plant::kNothing: break;
        case Plant::kLink: ASSERT_EQ(0, symlink(victim.c_str(), path.c_str())); break;
        // The link's target is the victim's name plus ".new", which does not exist. The tests
        // later check that this name is still absent, so a helper that created a file through the
        // link would be caught.
        case Plant::kDanglingLink: ASSERT_EQ(0, symlink((victim + ".new").c_str(), path.c_str())); break;
        case Plant::kFifo: ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); break;
        case Plant::kFolder: ASSERT_EQ(0, mkdir(path.c_str(), 0700)); break;
        case Plant::kLooseFile:
            ASSERT_TRUE(zltest::write_file(path, "old"));
            // Set explicitly, because the mode a file gets at creation depends on the umask.
            ASSERT_EQ(0, chmod(path.c_str(), 0644));
            break;
    }
}

struct Seen {
    mode_t type = 0, mode = 0;
};

// Uses lstat, so a link reports S_IFLNK and not the type of its target. A missing name leaves both
// fields zero, which is how the tests check for absence.
Seen seen(const std::string& path) {
    struct stat st {};
    Seen s;
    if (lstat(path.c_str(), &st) == 0) {
        s.type = st.st_mode & S_IFMT;
        // 07777 keeps the setuid, setgid and sticky bits beside the permissions, so a stray
        // special bit also fails a comparison with 0600.
        s.mode = st.st_mode & 07777;
    }
    return s;
}

// Counts names without following them, so a dangling link counts as one. A folder that cannot be
// opened counts as zero.
size_t entries(const std::string& folder) {
    size_t count = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent64* e = readdir64(d)) count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
    }
    return count;
}

std::string dir_file(const std::string& folder, const char* name) { return folder + "/" + name; }

// The loops below run over this array, not over the enum, so a new kind of obstacle is tested only
// once it is added here too.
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
            // Taken after planting and before the call, so the refusal branch can compare type and
            // mode with what was really there.
            const Seen before = seen(path);
            FILE* file = zqs::open_private_file(path, way.how);
            // An empty name opens in all three ways. The loose file opens for append and truncate,
            // but create-new refuses it because the name is taken.
            const bool opens = kind == Plant::kNothing || (kind == Plant::kLooseFile && way.how != PrivateOpen::kCreateNew);
            EXPECT_EQ(opens, file != nullptr);
            if (file) {
                fputs("new", file);
                fclose(file);
                EXPECT_EQ(mode_t(S_IFREG), seen(path).type);
                // For the loose file this means the mode went from 0644 to 0600, so an existing
                // file is tightened as well as a new one.
                EXPECT_EQ(mode_t(0600), seen(path).mode);
                // Append keeps the old bytes, so "old" plus "new" reads "oldnew"; truncate over
                // the same file leaves just "new".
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
        // Same outcome as opening for append: a free name or a regular file succeeds, while links,
        // FIFOs and folders are refused.
        EXPECT_EQ(kind == Plant::kNothing || kind == Plant::kLooseFile, ok);
        if (ok) {
            EXPECT_EQ(mode_t(0600), seen(path).mode);
            // Only a newly made file is empty. An existing one keeps its bytes, so preparing a
            // database that is already there does not wipe it.
            EXPECT_EQ(kind == Plant::kLooseFile ? "old" : "", zltest::read_file(path));
        }
        EXPECT_EQ("planted", zltest::read_file(victim));
        EXPECT_EQ(mode_t(0), seen(victim + ".new").type);
    }
}

// Replacing differs from opening in that a FIFO or a loose file under the name does not stop it:
// the name ends up as a regular file with the new bytes.
TEST(PrivateFile, ReplaceWritesAFreshPrivateFileOverWhatIsPlantedButALink) {
    for (Plant kind : kAll) {
        for (mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0400)}) {
            // The mode is printed in decimal in the trace: 0600 shows as 384, 0644 as 420 and 0400
            // as 256.
            SCOPED_TRACE(std::string(name_of(kind)) + " " + std::to_string(mode));
            zltest::TempDir dir;
            const std::string victim = dir.file("victim"), path = dir.file("state");
            ASSERT_TRUE(zltest::write_file(victim, "planted"));
            plant(kind, path, victim);
            const bool ok = zqs::replace_private_file(path, "new", mode);
            // A folder cannot be replaced by a file; a link is refused and left as it is.
            const bool link = kind == Plant::kLink || kind == Plant::kDanglingLink;
            EXPECT_EQ(kind != Plant::kFolder && !link, ok);
            if (link) {
                EXPECT_EQ(mode_t(S_IFLNK), seen(path).type);
            }
            EXPECT_EQ("planted", zltest::read_file(victim));
            EXPECT_EQ(mode_t(0), seen(victim + ".new").type);
            if (ok) {
                EXPECT_EQ(mode_t(S_IFREG), seen(path).type);
                // The requested mode is cut to the owner's read and write bits: 0644 gives 0600,
                // while 0400 stays 0400.
                EXPECT_EQ(mode & 0600, seen(path).mode);
                EXPECT_EQ("new", zltest::read_file(path));
            }
            // No temporary name is left behind.
            EXPECT_EQ(2u, entries(dir.path()));
        }
    }
    zltest::TempDir dir;
    // The parent folder "none" does not exist and is not created on the way.
    EXPECT_FALSE(zqs::replace_private_file(dir.file("none/state"), "new"));
    EXPECT_FALSE(zqs::replace_private_file("", "new"));
}

// Only the loose file is read. The link is refused although its victim is readable, and a plain
// blocking open of a FIFO with no writer would hang the test here.
TEST(PrivateFile, ReadsOnlyRegularFilesAndNeverBlocks) {
    for (Plant kind : kAll) {
        SCOPED_TRACE(name_of(kind));
        zltest::TempDir dir;
        const std::string victim = dir.file("victim"), path = dir.file("state");
        ASSERT_TRUE(zltest::write_file(victim, "planted"));
        plant(kind, path, victim);
        // A non-empty start value shows that a refused read clears the output instead of leaving
        // old text in it.
        std::string text = "before";
        EXPECT_EQ(kind == Plant::kLooseFile, zqs::read_private_file(path, 100, text));
        EXPECT_EQ(kind == Plant::kLooseFile ? "old" : "", text);
    }
    zltest::TempDir dir;
    // The explicit length of 12 keeps the null byte and the "x" after it; built from the bare
    // literal, the string would stop at ten digits.
    ASSERT_TRUE(zltest::write_file(dir.file("state"), std::string("0123456789\0x", 12)));
    std::string text;
    // A file longer than the limit is cut, not refused: 12 bytes with a limit of 5 give "01234"
    // and true. read_setting_file treats its bound the other way and refuses.
    EXPECT_TRUE(zqs::read_private_file(dir.file("state"), 5, text));
    EXPECT_EQ("01234", text);
    EXPECT_TRUE(zqs::read_private_file(dir.file("state"), 100, text));
    // All 12 bytes arrive, so the null byte does not end the text.
    EXPECT_EQ(12u, text.size());
    EXPECT_FALSE(zqs::read_private_file("", 100, text));
}

uid_t owner_of(const std::string& path) {
    struct stat st {};
    // A failed lstat gives uid -1, so a missing file does not match the uids the tests expect.
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The second user writes "planted" into a new file of its own at `path` (mode 0666).
std::string plant_as_other_user(const std::string& path) {
    const char* name = path.c_str();
    // The result is empty on success; otherwise it holds the reason, which the caller shows when
    // it skips.
    return zltest::as_other_user([name] {
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return false;
        const bool ok = write(fd, "planted", 7) == 7;
        // Undoes what the umask took from 0666. With everyone allowed to read and write, the
        // permission bits cannot be what makes a helper refuse the file.
        fchmod(fd, 0666);
        // close comes first in the expression, so the descriptor is closed even when the write
        // fell short.
        return close(fd) == 0 && ok;
    });
}

// Another user's file under a name, in a sticky shared folder of ours (others may add names
// there but not take ours): it is never read and never written into; where the SDK writes the
// file anyway, it is replaced by a file of our own and the planted bytes are gone.
TEST(PrivateFile, AnotherUsersFileIsNeverReadNorWrittenInto) {
    // A plain enum, so that the loop can count through it and index the names array; the two must
    // stay in the same order.
    enum Way { kAppend, kTruncate, kCreateNew, kPrepare, kRead, kReplace };
    const char* const names[] = {"append", "truncate", "new", "prepare", "read", "replace"};
    for (int way = kAppend; way <= kReplace; ++way) {
        SCOPED_TRACE(names[way]);
        zltest::TempDir dir;
        ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
        const std::string path = dir.file("file");
        const std::string refusal = plant_as_other_user(path);
        if (!refusal.empty()) GTEST_SKIP() << "no second local user: " << refusal;
        ASSERT_EQ(zltest::kOtherUid, owner_of(path));
        bool done = false;
        std::string text = "before";
        switch (way) {
            case kAppend:
            case kTruncate:
            case kCreateNew: {
                const PrivateOpen how =
                    way == kAppend ? PrivateOpen::kAppend : way == kTruncate ? PrivateOpen::kTruncate : PrivateOpen::kCreateNew;
                FILE* file = zqs::open_private_file(path, how);
                done = file != nullptr;
                if (file) {
                    fputs("new", file);
                    fclose(file);
                }
                break;
            }
            case kPrepare: done = zqs::prepare_private_file(path); break;
            case kRead: done = zqs::read_private_file(path, 100, text); break;
            case kReplace: done = zqs::replace_private_file(path, "new"); break;
        }
        // These two leave the other user's file in place. Reading clears its output to "", whereas
        // create-new does not take the text at all, so that stays "before".
        if (way == kRead || way == kCreateNew) {
            EXPECT_FALSE(done);
            EXPECT_EQ(way == kRead ? "" : "before", text);
            EXPECT_EQ(zltest::kOtherUid, owner_of(path));
            EXPECT_EQ("planted", zltest::read_file(path));
            continue;
        }
        EXPECT_TRUE(done);
        // Append, truncate and prepare end with a file of our own here, just as replace does.
        // Append therefore yields "new" and not "plantednew".
        EXPECT_EQ(geteuid(), owner_of(path));
        EXPECT_EQ(mode_t(0600), seen(path).mode);
        EXPECT_EQ(way == kPrepare ? "" : "new", zltest::read_file(path));
        EXPECT_EQ(1u, entries(dir.path()));
    }
}

// A folder that someone else can write is refused whole, with its cause: nothing in it is
// read, written or made. A folder of our own (private or readable by others) and a sticky
// shared folder of ours are taken.
TEST(PrivateFile, AFolderOthersCanWriteIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        bool other_owner;
        const char* refusal;  // null: taken
    };
    const Case cases[] = {
        {"ours, private", 0700, false, nullptr},
        {"ours, readable by all", 0755, false, nullptr},
        {"ours, sticky and shared", 01777, false, nullptr},
        {"ours, writable by all", 0777, false, "others can write it, mode 0777"},
        {"ours, writable by the group", 0770, false, "others can write it, mode 0770"},
        {"another user's", 0755, true, "owned by another user (uid 65534), mode 0755"},
        {"another user's, sticky and shared", 01777, true, "owned by another user (uid 65534), mode 1777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zltest::TempDir top;
        const std::string folder = top.file("folder"), path = folder + "/file";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        // Set with chmod because mkdir applies the umask, which could strip the very group and
        // other write bits the cases are about.
        ASSERT_EQ(0, chmod(folder.c_str(), c.mode));
        if (c.other_owner) {
            ASSERT_EQ(0, chmod(top.path().c_str(), 0755));
            // Skipping leaves the whole test. The rows that need root stand last, so the five
            // before them have already run.
            if (geteuid() != 0) GTEST_SKIP() << "the tests do not run as root, so no folder can be another user's";
            ASSERT_EQ(0, chown(folder.c_str(), zltest::kOtherUid, zltest::kOtherGid));
        }
        std::string reason;
        EXPECT_EQ(c.refusal == nullptr, zqs::usable_write_folder(folder, &reason));
        if (c.refusal) {
            EXPECT_EQ(c.refusal, reason);
        }
        // The slash-ended form the callers join names to.
        EXPECT_EQ(c.refusal == nullptr, zqs::usable_write_folder(folder + "/", nullptr));
        // Written by the test's own helper, so that even a refused folder holds a file that a read
        // could wrongly return.
        ASSERT_TRUE(zltest::write_file(dir_file(folder, "kept"), "kept"));
        std::string text;
        FILE* file = zqs::open_private_file(path, PrivateOpen::kAppend);
        if (file) fclose(file);
        const bool wrote = zqs::replace_private_file(folder + "/state", "new");
        const bool read = zqs::read_private_file(folder + "/kept", 100, text);
        const bool prepared = zqs::prepare_private_file(folder + "/db");
        if (c.refusal) {
            EXPECT_EQ(nullptr, file);
            EXPECT_FALSE(wrote);
            EXPECT_FALSE(read);
            EXPECT_EQ("", text);
            EXPECT_FALSE(prepared);
            // Only "kept" is there: none of the refused calls left a file or a temporary name
            // behind.
            EXPECT_EQ(1u, entries(folder));
        } else {
            EXPECT_NE(nullptr, file);
            EXPECT_TRUE(wrote);
            EXPECT_TRUE(read);
            EXPECT_EQ("kept", text);
            EXPECT_TRUE(prepared);
            // The four are "kept", "file", "state" and "db".
            EXPECT_EQ(4u, entries(folder));
        }
    }
    std::string reason;
    zltest::TempDir top;
    EXPECT_FALSE(zqs::usable_write_folder(top.file("missing"), &reason));
    EXPECT_NE(std::string::npos, reason.find("No such file")) << reason;
    ASSERT_TRUE(zltest::write_file(top.file("plain"), "x"));
    EXPECT_FALSE(zqs::usable_write_folder(top.file("plain"), &reason));
    EXPECT_EQ("not a folder", reason);
}

// A file read from a setting (a CA bundle): links followed to a regular file, read once; a
// FIFO, a folder, a file over the bound, an empty or a missing one refused with its cause,
// a FIFO never opened for reading (it would block).
TEST(PrivateFile, SettingFilesAreReadThroughLinksAndBounded) {
    zltest::TempDir dir;
    const std::string good = dir.file("good"), link = dir.file("link"), chain = dir.file("chain");
    ASSERT_TRUE(zltest::write_file(good, "bytes"));
    ASSERT_EQ(0, symlink(good.c_str(), link.c_str()));
    // A relative target is resolved from the folder that holds the link, so this goes from chain
    // to link to good.
    ASSERT_EQ(0, symlink("link", chain.c_str()));
    for (const std::string& path : {good, link, chain}) {
        SCOPED_TRACE(path);
        std::string bytes, reason;
        // The bound is inclusive: "bytes" is exactly 5 long and passes, while "bytes!" at 6 is
        // refused below.
        EXPECT_TRUE(zqs::read_setting_file(path, 5, bytes, &reason)) << reason;
        EXPECT_EQ("bytes", bytes);
    }
    const std::string fifo = dir.file("fifo"), big = dir.file("big"), empty = dir.file("empty"),
                      dangling = dir.file("dangling"), to_fifo = dir.file("to-fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, symlink(fifo.c_str(), to_fifo.c_str()));
    ASSERT_TRUE(zltest::write_file(big, "bytes!"));
    ASSERT_TRUE(zltest::write_file(empty, ""));
    ASSERT_EQ(0, symlink(dir.file("none").c_str(), dangling.c_str()));
    // The link to a FIFO gives the same cause as the FIFO itself, so the type that counts is that
    // of the final target. A dangling link and an empty path both read as a missing file.
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {{fifo, "not a regular file"}, {to_fifo, "not a regular file"}, {dir.path(), "a folder"},
                   {big, "larger than 5 bytes"}, {empty, "empty"},           {dir.file("missing"), "No such file"},
                   {dangling, "No such file"},  {"", "No such file"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        std::string bytes = "before", reason;
        EXPECT_FALSE(zqs::read_setting_file(c.path, 5, bytes, &reason));
        EXPECT_EQ("", bytes);
        // Matches part of the message only, so the wording around the cause may change without
        // breaking the test.
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << reason;
    }
}

}  // namespace
