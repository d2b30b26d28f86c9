/*
 * Checks the platform helpers: generated identifiers and the stored identity, the writable paths,
 * conversion between UTF-8 and GB18030, and the lock table for OpenSSL. The identity tests share
 * one pattern: set the library data path, prepare what lies at ZQS_Ident.dat, call getIdentity,
 * then compare the result with the file. Paths and locks are state of the whole process, so tests
 * put them back when done.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/utility/CharacterEncoding.h"
#include "core/utility/OpensslThreadLock.h"
#include "core/utility/PlatformPaths.h"
#include "other_user.h"
#include "temp_dir.h"
#include "thread_test_support.h"

using namespace zqs;

TEST(UUIDFactory, Version4LayoutAndUniqueness) {
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, which are
    // the digits whose top two bits are 10, the variant.
    std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = UUIDFactory::generateUUID();
        EXPECT_TRUE(std::regex_match(id, layout)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);  // no repeats, even within one microsecond
}

TEST(UUIDFactory, IdentityFileIsCreatedOnceAndRepaired) {
    zltest::TempDir dir;
    PlatformPaths::setWriteableLibraryDataPath(dir.path() + "/");
    EXPECT_EQ(PlatformPaths::getWriteableLibraryDataPath(), dir.path() + "/");
    std::string path = dir.file("ZQS_Ident.dat");
    std::string first = UUIDFactory::getIdentity();
    // The identity is 32 hex digits without dashes, unlike the 36 characters of generateUUID.
    EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9a-f]{32}$"))) << first;
    EXPECT_EQ(zltest::read_file(path), first);  // 32 digits, no line end
    EXPECT_EQ(UUIDFactory::getIdentity(), first);

    // The first text is one character short. The second has the right length, 3 + 1 + 28 = 32, but
    // a zero byte inside, so checking the length alone would accept it. Either one is replaced by
    // a new identity, which is written back.
    for (std::string damaged : {std::string(31, 'a'), std::string("abc") + std::string(1, '\0') + std::string(28, 'b')}) {
        ASSERT_TRUE(zltest::write_file(path, damaged));
        std::string replaced = UUIDFactory::getIdentity();
        EXPECT_EQ(replaced.size(), 32u);
        EXPECT_NE(replaced, first);
        EXPECT_EQ(zltest::read_file(path), replaced);
    }
    // Concurrent first calls agree on one identity.
    std::remove(path.c_str());
    // The vector has its full size before the threads start, so each one writes its own element
    // and no lock is needed. The index is captured by value because the loop goes on changing it.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = UUIDFactory::getIdentity(); });
    for (auto& t : threads) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, seen[0]);

    // The folder does not exist, so each call makes a new identity. An empty path behaves
    // differently: there one identity is kept for the process.
    PlatformPaths::setWriteableLibraryDataPath(dir.path() + "/missing/");
    EXPECT_NE(UUIDFactory::getIdentity(), UUIDFactory::getIdentity());  // nothing can be stored
    PlatformPaths::setWriteableLibraryDataPath("");
    PlatformPaths::setWriteableUserDataPath("/u/");
    PlatformPaths::setWriteableTempPath("/t/");
    EXPECT_EQ(PlatformPaths::getWriteableUserDataPath(), "/u/");
    EXPECT_EQ(PlatformPaths::getWriteableTempPath(), "/t/");
}

TEST(UUIDFactory, IdentityFileIgnoresPlantedLinksAndFifos) {
    zltest::TempDir dir;
    PlatformPaths::setWriteableLibraryDataPath(dir.path() + "/");
    const std::string path = dir.file("ZQS_Ident.dat");
    const std::string victim = dir.file("victim");
    // 32 hex digits form a valid identity, so the content alone would give no reason to turn it
    // down; the tests depend on that.
    const std::string planted(32, 'a');
    ASSERT_TRUE(zltest::write_file(victim, planted));
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    const std::string identity = UUIDFactory::getIdentity();
    EXPECT_NE(identity, planted);  // not read through the link
    EXPECT_EQ(zltest::read_file(victim), planted);  // nor written through it
    // The link is refused and left as it is.
    struct stat st;
    // lstat describes the link itself, where stat would follow it and report the target.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A regular file in its place takes the identity, 0600.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    const std::string stored = UUIDFactory::getIdentity();
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(zltest::read_file(path), stored);

    // A FIFO in its place neither blocks the call nor keeps the identity from being stored.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    // Opening a FIFO can block until someone opens its other end. Unlike the link, which stays,
    // the FIFO gives way: the same path afterwards yields the stored identity.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string fresh = UUIDFactory::getIdentity();
    EXPECT_EQ(zltest::read_file(path), fresh);
    PlatformPaths::setWriteableLibraryDataPath("");
}

// An identity planted by a second local user is never taken: in a sticky shared folder of ours
// the device makes its own and stores it in a file of its own; in that user's folder it reads
// and writes nothing there.
TEST(UUIDFactory, AnotherUsersIdentityFileIsNeverTaken) {
    const std::string planted(32, 'c');
    for (bool their_folder : {false, true}) {
        SCOPED_TRACE(their_folder ? "in the other user's folder" : "in a sticky shared folder");
        zltest::TempDir top;
        const std::string folder = top.file("shared"), path = folder + "/ZQS_Ident.dat";
        ASSERT_EQ("", zltest::make_planting_folder(top.path(), folder, their_folder));
        const char* name = path.c_str();
        const char* bytes = planted.c_str();
        // The file is created under the other user's id, so that user owns it. O_EXCL makes the
        // step fail if the name already exists. An empty string reports success; anything else is
        // the reason for skipping the test, for instance when the process may not switch users.
        const std::string refusal = zltest::as_other_user([name, bytes] {
            const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && write(fd, bytes, 32) == 32 && close(fd) == 0;
        });
        if (!refusal.empty()) GTEST_SKIP() << "no second local user: " << refusal;
        PlatformPaths::setWriteableLibraryDataPath(folder + "/");
        const std::string identity = UUIDFactory::getIdentity();
        EXPECT_NE(planted, identity);
        EXPECT_EQ(32u, identity.size());
        struct stat st {};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        // In the other user's folder the file must still have its owner and its content. In the
        // shared folder the path must now hold a file of our own, and a second call has to read
        // the same identity back from it.
        if (their_folder) {
            EXPECT_EQ(zltest::kOtherUid, st.st_uid);
            EXPECT_EQ(planted, zltest::read_file(path));
        } else {
            EXPECT_EQ(geteuid(), st.st_uid);
            EXPECT_EQ(identity, zltest::read_file(path));
            EXPECT_EQ(identity, UUIDFactory::getIdentity());
        }
        PlatformPaths::setWriteableLibraryDataPath("");
    }
}

TEST(UUIDFactory, NothingIsReadFromTheWorkingDirectory) {
    zltest::WorkInTempDir cwd;
    const std::string planted(32, 'b');
    ASSERT_TRUE(zltest::write_file(cwd.file("ZQS_Ident.dat"), planted));
    // With an empty path, simply joining path and file name would give a relative name, which is
    // exactly the file placed in the working directory. The content is a valid identity, so using
    // it would go unnoticed without the comparison.
    PlatformPaths::setWriteableLibraryDataPath("");
    const std::string identity = UUIDFactory::getIdentity();
    EXPECT_NE(identity, planted);
    EXPECT_EQ(UUIDFactory::getIdentity(), identity);  // one identity for the process
    EXPECT_EQ(zltest::read_file(cwd.file("ZQS_Ident.dat")), planted);
}

TEST(CharacterEncoding, Utf8AndGb18030) {
    // The character is three bytes in UTF-8 and two in GB18030. The literals are split before "b"
    // because a hex escape takes in every hex digit that follows, so "\xadb" would be read as one
    // escape.
    struct Case {
        std::string source;
        int from, to;
        std::string expected;
    } cases[] = {{"\xe4\xb8\xad", ZQS_CHARSET_UTF8, ZQS_CHARSET_GB18030, "\xd6\xd0"},
                 {"\xd6\xd0", ZQS_CHARSET_GB18030, ZQS_CHARSET_UTF8, "\xe4\xb8\xad"},
                 {"a\xe4\xb8\xad" "b", ZQS_CHARSET_UTF8, ZQS_CHARSET_GB18030, "a\xd6\xd0" "b"},
                 {"same", ZQS_CHARSET_UTF8, ZQS_CHARSET_UTF8, "same"},
                 {"same", ZQS_CHARSET_GB18030, ZQS_CHARSET_GB18030, "same"}};
    for (const Case& c : cases) {
        char* result = nullptr;
        // The function allocates the result and the caller releases it with free. The returned
        // count leaves out the zero byte that follows the text. Equal source and target charsets
        // give a separate copy too.
        int n = convertCharacterEncoding(c.source.data(), c.source.size(), c.from, &result, c.to);
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.source;
        EXPECT_EQ(std::string(result, n), c.expected);
        EXPECT_EQ(result[n], 0);
        free(result);
    }
    // The capture starts here so that the log holds just the one conversion below, with a line
    // before and after each iconv call.
    zqstest::LogCapture log(ZQS_LOG_LEVEL_DEBUG);
    char* result = nullptr;
    ASSERT_EQ(convertCharacterEncoding("\xe4\xb8\xad", 3, ZQS_CHARSET_UTF8, &result, ZQS_CHARSET_GB18030), 2);
    free(result);
    std::string text = log.text();
    for (const char* line : {"]+iconv_open\n", "]-iconv_open handle=", "]+iconv\n", "]-iconv ret=0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    result = nullptr;
    // An unknown charset is refused before anything is allocated, so result stays null and there
    // is nothing to free.
    EXPECT_EQ(convertCharacterEncoding("x", 1, 7, &result, 0), -1);
    EXPECT_EQ(result, nullptr);
    // Invalid UTF-8: the conversion fails with the bytes made so far counted negative.
    int n = convertCharacterEncoding("a\xff", 2, ZQS_CHARSET_UTF8, &result, ZQS_CHARSET_GB18030);
    // One byte, "a", was converted before the bad one, hence -1. An unknown charset gives the same
    // number, so the pointer is what tells them apart: here it is set and must be freed.
    EXPECT_EQ(n, -1);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "a");
    free(result);
}

TEST(OpensslThreadLock, InstallOnceAndAgainAfterCleaning) {
    using Networking::OpensslThreadLock;
    // Cleaning first gives a known start whatever ran before, and doing so with no locks installed
    // must do no harm.
    OpensslThreadLock::clean_locks();
    EXPECT_FALSE(OpensslThreadLock::isInitialized());
    OpensslThreadLock::init_locks();
    size_t count = OpensslThreadLock::lockCount();
    EXPECT_GE(count, 1u);
    // A second init while the locks are installed must keep the table as it is.
    OpensslThreadLock::init_locks();
    EXPECT_EQ(OpensslThreadLock::lockCount(), count);
    // The first argument is the mode, 1 to lock and 0 to unlock, and the second is the index. The
    // pair has to balance, since the table is destroyed further down and a mutex must not be held
    // then.
    OpensslThreadLock::lock_callback(1, 0, __FILE__, __LINE__);
    OpensslThreadLock::lock_callback(0, 0, __FILE__, __LINE__);
    OpensslThreadLock::lock_callback(1, 99999, __FILE__, __LINE__);  // out of range: ignored
    EXPECT_EQ(OpensslThreadLock::id_callback(), static_cast<unsigned long>(pthread_self()));
    OpensslThreadLock::clean_locks();
    EXPECT_EQ(OpensslThreadLock::lockCount(), 0u);
    OpensslThreadLock::clean_locks();
    OpensslThreadLock::init_locks();
    EXPECT_EQ(OpensslThreadLock::lockCount(), count);
    OpensslThreadLock::clean_locks();
}
