/*
 * Drives the logging, name parsing, text and configuration routines and compares their results,
 * console output and log files with exact expectations. Tests built on LogDirTest capture standard
 * output before a call, fetch it afterwards, and read the records of the same call through
 * errorLog() or infoLog(). Log records carry a time, so whole records are matched with a regular
 * expression built around kTime, while text without a time is compared literally. The
 * TextUtilities tests need no log directory and mostly work on small writable buffers, since
 * several routines edit their argument.
 */
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <string>

#include "Log.h"
#include "Types.h"
#include "log_capture.h"
#include "temp_dir.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using DiagnosticsTest = LogDirTest;

// "Wed Dec 16 21:05:00 2026" as asctime renders it.
const char* const kTime = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

TEST_F(DiagnosticsTest, InternalErrorWritesTwoFileLinesAndABracketedCopy) {
    CaptureStdout();
    log_record(kLogInternalError, "src/NeuralNetwork.cpp", 77, "bpNetInit", "%s", "Invalid parameter");
    std::string out = GetCapturedStdout();
    // The console copy carries no time, so it can be compared as one exact string.
    EXPECT_EQ(out, "[INTERNAL ERROR: FILE:src/NeuralNetwork.cpp LINE:77 FUNC:bpNetInit] \n\t\t Invalid parameter\n");
    // regex_match has to consume the whole log, so a second record or a stray trailing character
    // would fail here.
    std::regex line(std::string("INTERNAL ERROR-TIME:") + kTime +
                    "\n - FILE:src/NeuralNetwork.cpp LINE:77 FUNC:bpNetInit\\] == Invalid parameter\n");
    EXPECT_TRUE(std::regex_match(errorLog(), line)) << errorLog();
    EXPECT_EQ(infoLog(), "");
}

TEST_F(DiagnosticsTest, ErrorRecordHasNoNewlineSoTheNextRecordContinuesItsLine) {
    CaptureStdout();
    log_record(kLogError, "src/sparse_matrix.cpp", 220, "build", "sparse matrix build error");
    log_record(kLogInternalError, "src/Tools.cpp", 5, "getActType", "act: Relu not support");
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("sparse matrix"), std::string::npos);  // no copy of an error record
    // The two pieces join with nothing between them: "build error" is followed at once by
    // "INTERNAL ERROR-TIME:". A newline added after an error record would break the match.
    std::regex both(std::string("ERROR-TIME:") + kTime +
                    "\n - FILE:src/sparse_matrix.cpp LINE:220 FUNC:build\\] == sparse matrix build error"
                    "INTERNAL ERROR-TIME:" + kTime +
                    "\n - FILE:src/Tools.cpp LINE:5 FUNC:getActType\\] == act: Relu not support\n");
    EXPECT_TRUE(std::regex_match(errorLog(), both)) << errorLog();
}

TEST_F(DiagnosticsTest, InfoRecordGoesToInfoLogAndIsPrintedFirst) {
    CaptureStdout();
    log_record(kLogInternalInfo, "inc/Matrix.h", 9, "sigmoid", "not implemented!\n");
    std::string out = GetCapturedStdout();
    // The time is part of this comparison, so the console copy and the log must carry the same
    // stamp.
    EXPECT_EQ(out, infoLog());
    // The message brings its own newline and the record adds another, which is why the pattern
    // ends in two.
    std::regex line(std::string("INTERNAL INFO-TIME:") + kTime +
                    "\n - FILE:inc/Matrix.h LINE:9 FUNC:sigmoid\\] == not implemented!\n\n");
    EXPECT_TRUE(std::regex_match(infoLog(), line)) << infoLog();
    EXPECT_FALSE(zltest::file_exists(dir() + "/ERROR_LOG"));
}

TEST_F(DiagnosticsTest, LongMessagesAreCutAt511Characters) {
    std::string longText(2000, 'x');
    CaptureStdout();
    log_record(kLogError, "f", 1, "g", "%s", longText.c_str());
    GetCapturedStdout();
    std::string log = errorLog();
    // "] == " is five characters long, so adding 5 lands on the first character of the message.
    // The substring runs to the end of the log, so nothing, not even a newline, may follow the 511
    // characters.
    EXPECT_EQ(log.substr(log.find("] == ") + 5), std::string(511, 'x'));
}

TEST_F(DiagnosticsTest, LogThatCannotBeOpenedDropsTheRecordAndCarriesOn) {
    // A directory under the log's name makes opening it as a writable file fail.
    ASSERT_EQ(mkdir((dir() + "/ERROR_LOG").c_str(), 0700), 0);
    CaptureStdout();
    log_record(kLogInternalError, "f", 1, "g", "lost");
    // An internal error otherwise prints a bracketed copy; when its log cannot be opened, that
    // copy is dropped too.
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(DiagnosticsTest, ParsersFindNamesOrStoreTheSlotCount) {
    // The parse field is a plain function pointer, so the lambdas below must stay without captures
    // to convert to it.
    struct Case {
        const char* text;
        int (*parse)(char*);
        int expected;
        const char* message;  // null when the name is known
    };
    // v has no starting value, so the parser must store a result for unknown names as well as
    // known ones.
    auto job = [](char* t) { JobType v; getJobType(t, v); return static_cast<int>(v); };
    auto score = [](char* t) { OutType v; getScoreType(t, v); return static_cast<int>(v); };
    auto act = [](char* t) { ActiveType v; getActType(t, v); return static_cast<int>(v); };
    auto cal = [](char* t) { CalType v; getCalType(t, v); return static_cast<int>(v); };
    auto otype = [](char* t) { IN_OUT_TYPE_T v; getLayerOutType(t, v); return static_cast<int>(v); };
    auto layer = [](char* t) { LayerType v; getLayerType(t, v); return static_cast<int>(v); };
    // Names must match in full and in case: softmax stores 6 but soft stores 7, relu stores 3 but
    // Relu stores 5.
    const Case cases[] = {
        {"buildModel", job, 1, nullptr},       {"train", job, 2, "job: train not support"},
        {"softmax", score, 6, nullptr},        {"crossMerge", score, 3, nullptr},
        {"soft", score, 7, "score-type: soft not support"},
        {"relu", act, 3, nullptr},             {"Relu", act, 5, "act: Relu not support"},
        {"sp_fixed", cal, 5, nullptr},         {"trans_fixed", cal, 3, nullptr},
        {"int8", cal, 6, "wType: int8 not support"},
        {"fsparse_type", otype, 8, nullptr},   {"csparse_type", otype, 9, nullptr},
        {"ufloat_type", otype, 1, nullptr},    {"", otype, 10, "oType:  not support"},
        {"conv", layer, 2, nullptr},           {"blstm", layer, 3, "layer: blstm not support"},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.text);
        CaptureStdout();
        EXPECT_EQ(c.parse(buf), c.expected) << c.text;
        GetCapturedStdout();
        if (c.message != nullptr) {
            // The log grows over the loop, so a count of one relies on the expected messages
            // differing from row to row.
            EXPECT_EQ(countRecords(errorLog(), c.message), 1) << c.text;
        }
    }
    EXPECT_EQ(countRecords(errorLog(), ""), 0);
    EXPECT_EQ(std::string(oTypeName[7]), "");
}

TEST(TextUtilities, RemoveWhiteSpaceAndComment) {
    // Each pair is input and expected result. Space goes from inside the text as well as its ends,
    // and the first # cuts the rest, so "1#2#3" leaves 1.
    const char* cases[][2] = {
        {"outDim = 512 # c", "outDim=512"},
        {"# only a comment", ""},
        {"a\tb c", "abc"},
        {" x\r\n\v\f=\t1#2#3", "x=1"},
        {"", ""},
    };
    for (auto& c : cases) {
        char buf[64];
        std::strcpy(buf, c[0]);
        removeWhiteSpaceAndComment(buf);
        EXPECT_STREQ(buf, c[1]) << c[0];
    }
}

TEST(TextUtilities, FilenameItemsAndMax) {
    // The split is at the first '=', so a later one stays in the file name. The result is a
    // separate block that the caller releases with free, and a line without '=' gives null.
    char line[] = "modelFile=a=b.bin";
    char* name = getFilenameFromStr(line);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "a=b.bin");
    std::free(name);
    char noEq[] = "modelFile";
    EXPECT_EQ(getFilenameFromStr(noEq), nullptr);

    EXPECT_EQ(getItemNum(""), 1);
    EXPECT_EQ(getItemNum("1:2:3"), 3);

    // The maximum starts from 0, so a list of negative numbers gives 0, as does a count of 0.
    int values[] = {-5, -2};
    EXPECT_EQ(getMax(values, 2), 0);
    int more[] = {3, 9, -1};
    EXPECT_EQ(getMax(more, 3), 9);
    EXPECT_EQ(getMax(more, 0), 0);

    char two[] = {1, 2};
    swap16(two);
    EXPECT_EQ(two[0], 2);
    char four[] = {1, 2, 3, 4};
    swap32(four);
    // The length is given on both sides because neither array of bytes ends in a terminator.
    EXPECT_EQ(std::string(four, 4), std::string("\x04\x03\x02\x01", 4));
}

TEST(TextUtilities, GetItemFromStrScansItemsOrRefusesAWrongCount) {
    char text[] = "1:2:3";
    int out[3] = {0, 0, 0};
    // The output is passed as char*, so the routine needs the item size, 4 bytes here, to step
    // from one int to the next; the format decides how an item is read.
    EXPECT_EQ(getItemFromStr(text, "%d", 3, 4, reinterpret_cast<char*>(out)), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);

    char floats[] = "0.5:-1.25";
    float f[2] = {0, 0};
    EXPECT_EQ(getItemFromStr(floats, "%f", 2, 4, reinterpret_cast<char*>(f)), 0);
    EXPECT_FLOAT_EQ(f[1], -1.25f);

    char wrong[] = "1:2:3";
    int untouched[3] = {7, 7, 7};
    CaptureStdout();
    // The count is checked before anything is stored: 2 items are asked for, 3 are found, and the
    // output keeps its 7s.
    EXPECT_EQ(getItemFromStr(wrong, "%d", 2, 4, reinterpret_cast<char*>(untouched)), -1);
    EXPECT_EQ(GetCapturedStdout(), "different layers: layerNum=2, dims=3\n");
    EXPECT_EQ(untouched[0], 7);
}

using ParseConfigTest = LogDirTest;

TEST_F(ParseConfigTest, DefaultsValuesAndKeepHistory) {
    // The lines mix spaced and tight assignments, comments, a zero that stands for another field,
    // an unknown keepHistory value and a key with no '='. None of them makes the parse fail.
    ASSERT_TRUE(zltest::write_file("lstm.cfg",
                                   "# training\n"
                                   "featDim = 13\n"
                                   "outDim=256\n"
                                   "recDim=0\n"
                                   "learnRate=0.25\n"
                                   "gaussStdV=0.5\n"
                                   "modelFile = m.bin # where\n"
                                   "jobType=buildModel\n"
                                   "keepHistory=maybe\n"
                                   "epoch\n"));
    _LstmConfig_t c;
    CaptureStdout();
    EXPECT_EQ(parseConfig(c, "lstm.cfg"), 0);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("featDim::13\n"), std::string::npos);
    EXPECT_NE(out.find("learnRate::0.250000\n"), std::string::npos);
    EXPECT_NE(out.find("modelFile::m.bin\n"), std::string::npos);
    EXPECT_NE(out.find("keepHistory::maybe\n"), std::string::npos);
    EXPECT_EQ(c.featDim, 13);
    EXPECT_EQ(c.recDim, 256);  // 0 becomes outDim
    // cellDim is not in the file, so 2048 is its default.
    EXPECT_EQ(c.cellDim, 2048);
    EXPECT_EQ(c.epoch, 1);  // a line without '=' leaves the field
    // The flag tells a value set in the file from a default.
    EXPECT_EQ(c.gaussStdVGiven, 1);
    EXPECT_FLOAT_EQ(c.gaussStdV, 0.5f);
    EXPECT_STREQ(c.modelFile, "m.bin");
    EXPECT_EQ(c.jobType, BUILD_MODEL);
    // An unknown value is echoed and reported in the error log, but the field ends up as 1 and
    // parseConfig still returns 0.
    EXPECT_EQ(c.keepHistory, 1);
    EXPECT_EQ(countRecords(errorLog(), "unknown 'keepHistory' value: maybe, should be 'yes' or 'no'"), 1);
}

TEST_F(ParseConfigTest, MissingFileIsAFailureNotAnExit) {
    _LstmConfig_t c;
    // The planted 99 shows that defaults are stored even when the file cannot be opened: featDim
    // comes back as 40.
    c.featDim = 99;
    // The reason is a console line of the runtime (switched on in these tests), never standard error.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(parseConfig(c, "absent.cfg"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "config file:: No such file or directory\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c.featDim, 40);
}

}  // namespace
