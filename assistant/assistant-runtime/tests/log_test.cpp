// The logger: switches, threshold, line layout, side logs and rotation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "lumo_log.h"
#include "temp_dir.h"

namespace {

using zlumo::LumoLog;

// Drives the process-wide logger through its static functions and then checks what reached disk or
// standard output. Before each fixture test the logger is pointed at a fresh temporary folder with
// logging on, console off and the lowest threshold, and afterwards it is switched off and detached
// from that folder. Levelled messages and print_log go to the main log, while write_log_to_file
// goes to a side file named by the caller in the same folder. Switches, threshold and folder are
// shared static state, so a test that changes something TearDown does not restore must put it back
// itself.
class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        // The empty name selects the default main log, "tarven.log", which main_log() reads back.
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        LumoLog::m_bSupport_DebugLog = true;
        LumoLog::m_bWriteToConsole = false;
        LumoLog::set_log_level(LumoLog::LOG_LEVEL_DEBUG);
    }
    // Runs while dir still exists, because members are destroyed after TearDown. The logger
    // therefore lets go of the folder before it is removed.
    void TearDown() override {
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::set_log_level(LumoLog::LOG_LEVEL_DEBUG);
        LumoLog::get_instance()->set_write_folder("", "");
    }
    std::string main_log() const { return zltest::read_file(dir.file("tarven.log")); }
    zltest::TempDir dir;
};

TEST_F(Logger, LineLayout) {
    LumoLog::log_info("login ok");
    std::string text = main_log();
    // Level names are padded to five characters, hence the space in "INFO ". regex_match must
    // cover the whole text, so this also proves that exactly one line was written and that it ends
    // in a newline.
    std::regex line(R"(\[INFO \]-\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]-----login ok\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(Logger, LevelNames) {
    // Levels 1 to 5 have names; 0 and 6 lie just outside both ends and get the placeholder, which
    // is five wide too, so columns stay aligned.
    const struct { int level; const char* name; } cases[] = {
        {1, "FATAL"}, {2, "ERROR"}, {3, "WARN "}, {4, "INFO "}, {5, "DEBUG"}, {0, "UNKWN"}, {6, "UNKWN"}};
    for (const auto& c : cases) EXPECT_STREQ(LumoLog::type_2_string(c.level), c.name);
}

TEST_F(Logger, OffMeansSilentEverywhere) {
    LumoLog::m_bSupport_DebugLog = false;
    LumoLog::log_fatal("a");
    LumoLog::log_error("b %d", 1);
    LumoLog::print_log("c");
    LumoLog::print_log(std::map<std::string, std::string>{{"k", "v"}});
    LumoLog::write_log_to_file("side.log", "d");
    // The files must be absent, not merely empty: with the switch off nothing is even created,
    // whatever the level.
    EXPECT_FALSE(zltest::file_exists(dir.file("tarven.log")));
    EXPECT_FALSE(zltest::file_exists(dir.file("side.log")));
}

TEST_F(Logger, ThresholdLimitsLevelsButNotPrintLog) {
    LumoLog::set_log_level(LumoLog::LOG_LEVEL_WARN);
    LumoLog::log_warn("warned");
    LumoLog::log_info("informed");
    LumoLog::print_log("printed");
    std::string text = main_log();
    // WARN is 3 and INFO is 4, so a threshold of WARN keeps the first and drops the second.
    // print_log is tagged DEBUG yet still appears, since the threshold does not apply to it.
    EXPECT_NE(text.find("[WARN ]-"), std::string::npos);
    EXPECT_EQ(text.find("informed"), std::string::npos);
    EXPECT_NE(text.find("[DEBUG]-"), std::string::npos);
    EXPECT_NE(text.find("printed"), std::string::npos);
}

TEST_F(Logger, PrintLogOfMaps) {
    LumoLog::print_log(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
    LumoLog::print_log(std::map<std::string, std::string>{{"x", "1"}, {"y", "2"}, {"z", "3"}});
    LumoLog::print_log(std::map<std::string, std::string>{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}});
    LumoLog::print_log(std::map<std::string, std::string>{});
    std::string text = main_log();
    // std::map orders by key, so the pairs given as b, a are printed as a, b.
    EXPECT_NE(text.find("-----a = 1, b = 2\n"), std::string::npos);
    EXPECT_NE(text.find("-----x = 1, y = 2, z = 3\n"), std::string::npos);
    EXPECT_EQ(text.find("4 = d"), std::string::npos);
    // Four maps give two lines: the one with four entries and the empty one write nothing.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(Logger, FormattedTextIsCut) {
    std::string big(6000, 'x');
    LumoLog::log_info("%s", big.c_str());
    std::string text = main_log();
    // The date and the brackets use single dashes, so the first run of five is the separator, and
    // adding 5 lands on the message. The further 1 taken off below is the closing newline.
    size_t start = text.find("-----") + 5;
    EXPECT_EQ(text.size() - start - 1, LumoLog::kMaxMessage);
    LumoLog::log_info(std::string());  // an empty text writes nothing
    EXPECT_EQ(main_log(), text);
}

TEST_F(Logger, ConsoleSwitchWritesToStandardOutput) {
    LumoLog::m_bWriteToConsole = true;
    testing::internal::CaptureStdout();
    LumoLog::log_error("to console");
    std::string out = testing::internal::GetCapturedStdout();
    // TearDown does not reset this switch, so it is put back here, before the checks.
    LumoLog::m_bWriteToConsole = false;
    EXPECT_NE(out.find("[ERROR]-["), std::string::npos);
    EXPECT_NE(out.find("]-----to console\n"), std::string::npos);
    // The console takes the place of the file; the line is not written to both.
    EXPECT_FALSE(zltest::file_exists(dir.file("tarven.log")));
}

TEST_F(Logger, MainLogMovesAsideAt10MiB) {
    // Ten bytes short of the limit, so a single line is enough to cross it.
    zltest::write_file(dir.file("tarven.log"), std::string(LumoLog::kRotateSize - 10, '.'));
    LumoLog::log_info("crossing");
    EXPECT_FALSE(zltest::file_exists(dir.file("tarven.log")));
    std::string backup = zltest::read_file(dir.file("tarven.log_bkp"));
    // The main log is moved after the write, so the line that crosses the limit ends up in the
    // backup and the next one starts a new file.
    EXPECT_NE(backup.find("crossing"), std::string::npos);
    LumoLog::log_info("fresh");
    std::string text = main_log();
    EXPECT_NE(text.find("fresh"), std::string::npos);
    // A fresh line is 47 bytes: 7 for the level, 1 dash, 28 for the bracketed time, 5 dashes, 5
    // for the text and the newline. Anything near the old size would mean the filler is still
    // there.
    EXPECT_LT(text.size(), 100u);
}

TEST_F(Logger, NamedLogFileAndFolderChange) {
    LumoLog::get_instance()->set_write_folder(dir.path() + "/", "named.log");
    LumoLog::log_info("one");
    zltest::TempDir other;
    // An empty name goes back to the default instead of keeping "named.log", so "two" is looked
    // for in "tarven.log".
    LumoLog::get_instance()->set_write_folder(other.path() + "/", "");
    LumoLog::log_info("two");
    EXPECT_NE(zltest::read_file(dir.file("named.log")).find("one"), std::string::npos);
    EXPECT_NE(zltest::read_file(other.file("tarven.log")).find("two"), std::string::npos);
}

TEST_F(Logger, SideLogsAppendAndRotateWhenOpen) {
    LumoLog::write_log_to_file("side.log", "first\n");
    LumoLog::write_current_time("side.log", "at ");
    std::string text = zltest::read_file(dir.file("side.log"));
    // A time text is 26 characters long. write_current_time adds a second one after its prefix and
    // ends the line, whereas write_log_to_file relies on the newline in its text.
    std::regex layout(R"(\[[-0-9 :.]{26}\]  first\n\[[-0-9 :.]{26}\]  at [-0-9 :.]{26}\n)");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;

    // Grow the open file past the limit: the next line moves it aside first.
    FILE* grow = fopen(dir.file("side.log").c_str(), "a");
    ASSERT_NE(grow, nullptr);
    // The bytes are added through another handle, so a count of what the logger itself wrote would
    // miss them.
    std::string filler(LumoLog::kRotateSize, '.');
    fwrite(filler.data(), 1, filler.size(), grow);
    fclose(grow);
    LumoLog::write_log_to_file("side.log", "after\n");
    EXPECT_TRUE(zltest::file_exists(dir.file("side.log_bkp")));
    // Unlike the main log, a side log is moved before the write, so the new line is in the new
    // file.
    EXPECT_NE(zltest::read_file(dir.file("side.log")).find("after"), std::string::npos);
    EXPECT_LT(zltest::read_file(dir.file("side.log")).size(), 100u);
}

TEST_F(Logger, TimeTexts) {
    // This form joins date and time with a dash, where log lines use a space.
    EXPECT_TRUE(std::regex_match(LumoLog::get_curr_system_time(),
                                 std::regex(R"(\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d\.\d{6})")));
    // The argument is in milliseconds, so its last three digits, 123, become the fraction.
    EXPECT_TRUE(std::regex_match(LumoLog::format_time(1500000000123LL),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.123)")));
    // The bound is a moment in July 2017 in milliseconds; a result in seconds would be about a
    // thousand times too small.
    EXPECT_GT(LumoLog::get_timestamp_sincefrom_1970(), 1500000000000LL);
    EXPECT_EQ(LumoLog::get_file_size(dir.file("none")), -1);
}

// Every line any thread writes arrives once, whole and in the line layout, in the main log and
// in a side log alike; each thread's lines keep their order.
TEST_F(Logger, ManyThreadsWriteWholeLines) {
    constexpr int kThreads = 4, kLines = 50;
    // Long enough that an interleaved write would show inside a line.
    const std::string filler(300, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; filler can be a reference because the
        // threads are joined before it goes out of scope.
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < kLines; ++i) {
                LumoLog::log_info("thread %d line %d %s end", t, i, filler.c_str());
                LumoLog::write_log_to_file("side.log",
                                           "side " + std::to_string(t) + " " + std::to_string(i) + " " + filler + " end\n");
                LumoLog::m_bWriteToConsole = false;  // switches are touched while others log
                LumoLog::set_log_level(LumoLog::LOG_LEVEL_DEBUG);
            }
        });
    }
    for (auto& th : threads) th.join();

    const std::regex main_line(
        R"(\[INFO \]-\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]-----thread (\d) line (\d+) (\.+) end)");
    const std::regex side_line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]  side (\d) (\d+) (\.+) end)");
    const std::pair<std::string, const std::regex*> logs[] = {{main_log(), &main_line},
                                                              {zltest::read_file(dir.file("side.log")), &side_line}};
    for (const auto& log : logs) {
        std::vector<int> next(kThreads, 0);
        std::istringstream lines(log.first);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, *log.second)) << line;
            int t = std::stoi(m[1]), i = std::stoi(m[2]);
            // Must stop the test, because t indexes next right after.
            ASSERT_LT(t, kThreads) << line;
            EXPECT_EQ(i, next[t]) << line;  // none lost, none twice, in the thread's order
            next[t] = i + 1;
            EXPECT_EQ(static_cast<size_t>(m[3].length()), filler.size()) << line;
            ++count;
        }
        // Expects 4 * 50 = 200 lines. The order check alone would not notice lines missing at the
        // end of a thread's run.
        EXPECT_EQ(count, kThreads * kLines);
        ASSERT_FALSE(log.first.empty());
        // getline also accepts a last line without a newline, so the ending is checked separately;
        // back() needs the non-empty text asserted above.
        EXPECT_EQ(log.first.back(), '\n');
    }
}

TEST_F(Logger, SideLogKeepsItsLineEndsAndEscapesTheRest) {
    // Newlines at the end of the text are kept as given and none is added; those inside it, like
    // tabs and carriage returns, become visible escapes. The first case would otherwise put a
    // second, genuine-looking entry in the file.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"last_speech_time:hello\n[2026-01-01 00:00:00.000000]  forged, 12\n",
         "last_speech_time:hello\\n[2026-01-01 00:00:00.000000]  forged, 12\n"},
        {"ttsSynthesize_first_output\n\n", "ttsSynthesize_first_output\n\n"},
        {"no end\r\tx", "no end\\r\\tx"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new file for each case, so that it holds a single entry.
        const std::string name = "timing" + std::to_string(++n) + ".log";
        LumoLog::write_log_to_file(name, c.text);
        const std::string text = zltest::read_file(dir.file(name));
        // The first match closes the logger's own time stamp, even when the text contains the same
        // characters later; the 3 added below skips them.
        const size_t body = text.find("]  ");
        ASSERT_NE(std::string::npos, body) << text;
        EXPECT_EQ(c.shown, text.substr(body + 3));
    }
}

TEST_F(Logger, MainLogLinesCannotBeForged) {
    const std::string forged = "[ERROR]-[2026-01-01 00:00:00.000000]-----forged";
    // Besides the newline, the text carries a carriage return and a terminal sequence that erases
    // the line, which would hide the entry when the log is shown in a terminal.
    LumoLog::log_info("asr_finish: %s", ("hello\n" + forged + "\r\x1b[2K").c_str());
    // A newline at the end of the text is absorbed, so it gives neither a blank line nor a visible
    // escape.
    LumoLog::print_log("get chunk third data success.\n");
    // Text escaped by its caller reads the same, not escaped twice.
    LumoLog::log_info("kick:" + LumoLog::escaped("a\nb"));
    const std::string text = main_log();
    EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_NE(std::string::npos, text.find("-----asr_finish: hello\\n" + forged + "\\r\\x1b[2K\n")) << text;
    EXPECT_NE(std::string::npos, text.find("-----get chunk third data success.\n")) << text;
    EXPECT_NE(std::string::npos, text.find("-----kick:a\\nb\n")) << text;
}

TEST_F(Logger, PlantedLinksAreNotWrittenThrough) {
    const std::string victim = dir.file("victim");
    ASSERT_TRUE(zltest::write_file(victim, "keep"));
    // Both log names are links to the same file before the logger first opens them in this folder.
    for (const char* name : {"tarven.log", "side.log"}) {
        ASSERT_EQ(0, symlink(victim.c_str(), dir.file(name).c_str())) << name;
    }
    LumoLog::log_info("main line");
    LumoLog::write_log_to_file("side.log", "side line\n");
    EXPECT_EQ("keep", zltest::read_file(victim));
}

// The logs hold what the user said, the answers and the device's identities: only the owner
// reads them, also the file that follows a rotation.
TEST_F(Logger, LogFilesAreTheOwnersOnly) {
    LumoLog::log_info("main line");
    LumoLog::write_log_to_file("side.log", "side line\n");
    for (const char* name : {"tarven.log", "side.log"}) {
        struct stat st;
        ASSERT_EQ(0, stat(dir.file(name).c_str(), &st)) << name;
        // The mask leaves just the permission bits, and the match is exact: read and write for the
        // owner, nothing for group or others.
        EXPECT_EQ(0600u, st.st_mode & 0777u) << name;
    }
}

// Outside text cannot start a line of its own or hide bytes in the log.
TEST(LoggerText, EscapedKeepsOneLine) {
    // The NUL case passes its length, since a plain literal would end at the NUL. A backslash is
    // doubled so that a typed backslash followed by n can be told from an escaped newline.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\nb\r\nc", "a\\nb\\r\\nc"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"\xe5\xa4\xa9\xe6\xb0\x94", "\xe5\xa4\xa9\xe6\xb0\x94"},  // UTF-8 stays
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LumoLog::escaped(c.in), c.out) << c.out;
}

}  // namespace
