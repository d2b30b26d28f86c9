/*
 * Writes real lines through the ZQS_LOG macros and reads the file back as text. A line appears
 * only when a log file is open and the level admits it, and both are global state, so the LogTest
 * fixture closes the file and works in a temporary folder for each test. The tests cover line
 * layout, filtering, cutting, rotation and the escaping of outside text. Others plant a foreign
 * file, a link or a FIFO at the log path and check what is there afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>

#include "core/utility/log.h"
#include "core/utility/utilities.h"
#include "other_user.h"
#include "temp_dir.h"

using namespace zqs;

namespace {

// Each test logs to its own file and restores level 0 and the closed sink afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An open log makes a later open_log_file do nothing, so a file left open earlier would
        // receive this test's lines.
        LogFile::close_log_file();
        path_ = dir_.file("speechsdk.log");
    }
    void TearDown() override {
        LogFile::close_log_file();
        set_log_level(0);
    }
    // Often called while the log is still open, so the tests rely on each line having reached the
    // file when the macro returns.
    std::string contents() const { return zltest::read_file(path_); }
    zltest::TempDir dir_;
    std::string path_;
};

// "speechsdk.log" planted by a second local user in a sticky shared folder of ours: the log is
// written to a file of our own that replaced it, never into the planted one. In a folder that
// user owns, nothing is written at all.
TEST_F(LogTest, AnotherUsersLogFileIsNeverWrittenInto) {
    for (bool their_folder : {false, true}) {
        SCOPED_TRACE(their_folder ? "in the other user's folder" : "in a sticky shared folder");
        zltest::TempDir top;
        const std::string folder = top.file("shared"), path = folder + "/speechsdk.log";
        ASSERT_EQ("", zltest::make_planting_folder(top.path(), folder, their_folder));
        const char* name = path.c_str();
        // O_EXCL makes the planting fail if the name is already taken, so the file is sure to
        // belong to the other user. An empty result means it worked; any other text is the reason
        // for skipping the test.
        const std::string refusal = zltest::as_other_user([name] {
            const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && write(fd, "planted\n", 8) == 8 && close(fd) == 0;
        });
        if (!refusal.empty()) GTEST_SKIP() << "no second local user: " << refusal;
        LogFile::open_log_file(path.c_str(), 0);
        set_log_level(ZQS_LOG_LEVEL_WARN);
        ZQS_LOG_WARN("a line of ours");
        LogFile::close_log_file();
        struct stat st {};
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        const std::string text = zltest::read_file(path);
        if (their_folder) {
            EXPECT_EQ(zltest::kOtherUid, st.st_uid);
            EXPECT_EQ("planted\n", text);
        } else {
            // In a sticky folder a file can be removed by its owner or by the folder's owner.
            // Owning the folder is what lets the log replace the planted file.
            EXPECT_EQ(geteuid(), st.st_uid);
            EXPECT_EQ(0600u, st.st_mode & 0777);
            EXPECT_EQ(std::string::npos, text.find("planted")) << text;
            EXPECT_NE(std::string::npos, text.find("a line of ours")) << text;
        }
    }
}

// Counts how often a log argument is evaluated, which shows whether a filtered macro skipped its
// arguments.
int evaluated = 0;
int touch() { return ++evaluated; }

TEST_F(LogTest, WarnLineLayoutWithUtcPlusEightStamp) {
    LogFile::open_log_file(path_.c_str(), 0);
    set_log_level(ZQS_LOG_LEVEL_WARN);
    time_t before = time(nullptr);
    // The next statement works out this call's line as __LINE__ - 1, so nothing may come between
    // the two.
    ZQS_LOG_WARN("NULL task to %s", "timer");
    const int line = __LINE__ - 1;
    time_t after = time(nullptr);
    std::string text = contents();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(\[WARN\]-\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3}\]\[log_test\.cpp:(\d+)\]NULL task to timer\n)")))
        << text;
    EXPECT_EQ(std::stoi(m[2]), line);
    bool matched = false;
    // time() may read a coarse clock a tick behind the one the stamp uses.
    for (time_t t = before; t <= after + 1; ++t) {
        // The stamp is UTC plus eight hours whatever the machine's zone. Adding 28800 seconds and
        // formatting with gmtime_r gives those digits without consulting the local zone.
        time_t shifted = t + 8 * 3600;
        struct tm tmv;
        gmtime_r(&shifted, &tmv);
        char buf[32];
        strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
        matched = matched || m[1] == buf;
    }
    EXPECT_TRUE(matched) << m[1];
}

TEST_F(LogTest, LevelsFilterAndSkipArguments) {
    LogFile::open_log_file(path_.c_str(), 0);
    evaluated = 0;
    // Level 0 shuts off all six levels, and the level is tested before the arguments are
    // evaluated, so touch() must not run.
    for (int level = 1; level <= 6; ++level) ZQS_LOG(level, "at zero %d", touch());
    EXPECT_EQ(contents(), "");
    EXPECT_EQ(evaluated, 0);

    // A line passes when its level number is no higher than the current one: 3 admits fatal, error
    // and warn and drops info, debug and trace.
    set_log_level(3);
    EXPECT_TRUE(can_log(1) && can_log(3));
    EXPECT_FALSE(can_log(4));
    ZQS_LOG_FATAL("f");
    ZQS_LOG_ERROR("e");
    ZQS_LOG_WARN("w");
    ZQS_LOG_INFO("i%d", touch());
    ZQS_LOG_DEBUG("d");
    ZQS_LOG_TRACE("t");
    EXPECT_EQ(evaluated, 0);
    std::string text = contents();
    EXPECT_NE(text.find("[FATAL]"), std::string::npos);
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    EXPECT_NE(text.find("[WARN]"), std::string::npos);
    EXPECT_EQ(text.find("[INFO]"), std::string::npos);
    EXPECT_EQ(text.find("[DEBUG]"), std::string::npos);
    EXPECT_EQ(text.find("[TRACE]"), std::string::npos);
    EXPECT_EQ(get_current_log_level(), 3);
}

TEST_F(LogTest, LongLineIsCutAndKeepsItsLineFeed) {
    LogFile::open_log_file(path_.c_str(), 0);
    set_log_level(6);
    std::string big(5000, 'x');
    ZQS_LOG_INFO("%s", big.c_str());
    ZQS_LOG_INFO("next");
    std::string text = contents();
    size_t eol = text.find('\n');
    ASSERT_NE(eol, std::string::npos);
    // The cut applies to the whole line, prefix included: 2046 bytes of text and the line feed
    // make 2047, and the next line follows at once.
    EXPECT_EQ(eol, 2046u);
    EXPECT_EQ(text.substr(eol + 1, 6), "[INFO]");
}

TEST_F(LogTest, RotatesToBakAtTheLimit) {
    LogFile::open_log_file(path_.c_str(), 1);
    set_log_level(6);
    // get_file_size gives 0xFFFFFFFF for a missing file, so the loop below also ends if the log
    // was never created.
    std::string chunk(1000, 'y');
    while (get_file_size(path_.c_str()) < 524288u) ZQS_LOG_INFO("%s", chunk.c_str());
    // The file has now reached the limit, 1 shifted left by 19 bits or 524288 bytes, but has not
    // moved. Rotation happens at the next write: the full file becomes .bak with its size
    // unchanged, and the new line starts a fresh file.
    uint32_t full = get_file_size(path_.c_str());
    EXPECT_FALSE(zltest::file_exists(path_ + ".bak"));
    ZQS_LOG_INFO("after");
    EXPECT_EQ(get_file_size((path_ + ".bak").c_str()), full);
    std::string fresh = contents();
    EXPECT_NE(fresh.find("]after\n"), std::string::npos);
    EXPECT_EQ(fresh.find('\n'), fresh.size() - 1);  // one line only
}

TEST_F(LogTest, LargeSizeDoesNotOverflowAndZeroNeverRotates) {
    LogFile::open_log_file(path_.c_str(), 1 << 20);  // shifted by 19 bits in 32 bits it would wrap to 0
    set_log_level(6);
    std::string chunk(1000, 'z');
    // 600 lines of more than 1000 bytes each pass 600000 bytes, well beyond the 524288 at which a
    // size of 1 would rotate.
    for (int i = 0; i < 600; ++i) ZQS_LOG_INFO("%s", chunk.c_str());
    EXPECT_FALSE(zltest::file_exists(path_ + ".bak"));
    EXPECT_GT(get_file_size(path_.c_str()), 524288u);
}

TEST_F(LogTest, SecondOpenIsIgnoredUntilClosed) {
    LogFile::open_log_file(path_.c_str(), 0);
    std::string other = dir_.file("other.log");
    // Opening a second file without closing the first is ignored: other.log is not even created,
    // and lines keep going to the first path.
    LogFile::open_log_file(other.c_str(), 0);
    set_log_level(6);
    ZQS_LOG_INFO("one");
    EXPECT_NE(contents().find("one"), std::string::npos);
    EXPECT_FALSE(zltest::file_exists(other));
    LogFile::close_log_file();
    LogFile::open_log_file(other.c_str(), 0);
    ZQS_LOG_INFO("two");
    EXPECT_NE(zltest::read_file(other).find("two"), std::string::npos);
    EXPECT_EQ(contents().find("two"), std::string::npos);
}

TEST_F(LogTest, RemovedFileIsRecreated) {
    LogFile::open_log_file(path_.c_str(), 1);
    set_log_level(6);
    ZQS_LOG_INFO("first");
    // On POSIX a descriptor kept open would go on writing to the removed file, which no longer has
    // a name. The next line has to land in a new file at the same path.
    std::remove(path_.c_str());
    ZQS_LOG_INFO("second");
    EXPECT_NE(contents().find("second"), std::string::npos);
}

TEST(LogNames, BaseNameAndSize) {
    // A slash in first position does not count as a separator when it is the only one: "/abs"
    // comes back whole, while "/x/y" gives "y". A path that ends in a slash gives an empty name.
    struct { const char* in; const char* out; } cases[] = {
        {"a/b/c.cpp", "c.cpp"}, {"dir/", ""}, {"file.cpp", "file.cpp"}, {"/abs", "/abs"}, {"/x/y", "y"}, {"", ""}};
    for (auto& c : cases) EXPECT_EQ(get_file_name(c.in), c.out) << c.in;
    EXPECT_EQ(get_file_name(nullptr), "");
    EXPECT_EQ(get_file_size("/nonexistent/zl"), 0xFFFFFFFFu);
}

TEST_F(LogTest, OutsideTextCannotForgeLines) {
    LogFile::open_log_file(path_.c_str(), 0);
    set_log_level(ZQS_LOG_LEVEL_DEBUG);
    // Control characters come out as visible escapes, and a backslash is doubled so that an
    // escaped line feed differs from a typed backslash and n. UTF-8 bytes pass unchanged, and line
    // feeds at the very end are dropped.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"hello\n[ERROR]-[2026-01-01 00:00:00.000][x.cpp:1]forged", "hello\\n[ERROR]-[2026-01-01 00:00:00.000][x.cpp:1]forged"},
        {"a\rb\tc\\d", "a\\rb\\tc\\\\d"},
        {std::string("nul\x01\x1f\x7f", 6) + "\xe4\xb8\xad", "nul\\x01\\x1f\\x7f\xe4\xb8\xad"},
        {"ends with its own line feed\n\n", "ends with its own line feed"},
    };
    for (const auto& c : cases) {
        // Each case starts on a new file, so the check for exactly one line sees no text from the
        // case before.
        LogFile::close_log_file();
        std::remove(path_.c_str());
        LogFile::open_log_file(path_.c_str(), 0);
        ZQS_LOG_DEBUG("Final result: %s", c.text.c_str());
        const std::string text = contents();
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // exactly one line
        // "]Final result: " is 15 characters long, so the comparison starts at the first character
        // of the argument.
        EXPECT_EQ(text.substr(text.find("]Final result: ") + 15), c.shown + "\n");
        EXPECT_EQ(escape_log_text(c.text).find('\n'), std::string::npos);
    }
}

// The speech log holds recognised text: only the owner reads it.
TEST_F(LogTest, LogFileIsTheOwnersOnly) {
    LogFile::open_log_file(path_.c_str(), 0);
    set_log_level(ZQS_LOG_LEVEL_WARN);
    ZQS_LOG_WARN("a line");
    LogFile::close_log_file();
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777u, 0600u);
}

TEST_F(LogTest, PlantedLinkOrFifoIsNotWrittenThrough) {
    const std::string victim = dir_.file("victim");
    ASSERT_TRUE(zltest::write_file(victim, "keep"));
    // The log path is now a link to the victim, so a plain open for writing would follow it and
    // change that file.
    ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
    LogFile::open_log_file(path_.c_str(), 0);
    set_log_level(ZQS_LOG_LEVEL_WARN);
    ZQS_LOG_WARN("through the link");
    EXPECT_EQ(zltest::read_file(victim), "keep");
    LogFile::close_log_file();

    // A FIFO with no reader must not hold the caller, nor receive the log.
    std::remove(path_.c_str());
    // Opening a FIFO for writing blocks until a reader appears unless O_NONBLOCK is given, so a
    // failure here could show as a hang. The level is still WARN from above.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    LogFile::open_log_file(path_.c_str(), 0);
    ZQS_LOG_WARN("into the fifo");
    LogFile::close_log_file();
    struct stat st;
    // lstat examines the name itself, and finding a FIFO there shows that the log did not replace
    // it with a regular file.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
