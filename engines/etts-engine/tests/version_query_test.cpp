/*
 * Checks the JSON answers about the engine and about data files, including what remains in the
 * caller's buffer when a query fails. Answers grow pair by pair, so a failure leaves the complete
 * pairs written so far, ended by a zero, and never half a pair. The data file tests build their
 * input with the writer tools in a temporary folder and query it by path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_version.h"
#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "temp_dir.h"
#include "tts_engine.h"

namespace {

using ettstool::DataFileSpec;

const std::string kEngineJson =
    "{\"version\":\"20300\",\"domain\":[\"common\",\"user_custom\"],\"language\":[\"chn\",\"eng\"],"
    "\"quality\":[\"high\",\"middle\"]}";

TEST(VersionQuery, EngineAnswerAndTruncation) {
    // The full text has 106 characters and is expected whole from 108 bytes; 107 loses the quality
    // pair and gives code 6. With 50 bytes the version pair's 19 characters fit, but the domain
    // pair would bring them to 53. One byte has room only for the terminator.
    struct Case { int size; int result; std::string text; } cases[] = {
        {200, 0, kEngineJson},
        {108, 0, kEngineJson},
        {107, 6, kEngineJson.substr(0, kEngineJson.find("\"quality\""))},
        {50, 6, "{\"version\":\"20300\","},
        {1, 6, ""},
    };
    for (const Case& c : cases) {
        // A guard byte after the caller's buffer shows nothing is written past its size.
        std::vector<char> buf(c.size + 1, '#');
        EXPECT_EQ(c.result, EngineVersion_GetJsonParam(buf.data(), c.size)) << c.size;
        EXPECT_EQ(c.text, std::string(buf.data())) << c.size;
        EXPECT_EQ('#', buf[c.size]) << c.size;
    }
    EXPECT_EQ(106u, kEngineJson.size());
    char buf[8];
    // A null buffer or a size of zero or less is refused with code 5 in both queries.
    EXPECT_EQ(5, EngineVersion_GetJsonParam(nullptr, 8));
    EXPECT_EQ(5, EngineVersion_GetJsonParam(buf, 0));
    EXPECT_EQ(5, DataVersion_GetJsonParam("x", nullptr, 8));
    EXPECT_EQ(5, DataVersion_GetJsonParam("x", buf, -1));
}

class DataQuery : public ::testing::Test {
protected:
    void TearDown() override { etts_set_stages(nullptr); }
    // Builds the file and returns its path. The counter gives each file a new name, so several can
    // exist side by side in one test.
    std::string write(const DataFileSpec& spec) {
        std::string path = dir_.file("f" + std::to_string(n_++) + ".dat");
        zltest::write_file(path, ettstool::build_data_file(spec));
        return path;
    }
    // Sets only what a case needs; the other fields keep the writer's defaults, which appear in
    // the expected answers as version 20300 and date 20200101.
    static DataFileSpec spec(uint32_t type, const char* speaker) {
        DataFileSpec s;
        s.res_type = type;
        s.speaker = speaker;
        s.sections = {"x"};
        return s;
    }
    zltest::TempDir dir_;
    int n_ = 0;
};

TEST_F(DataQuery, DescribesEachKindOfModel) {
    DataFileSpec english = spec(5, "txt_eng");
    english.language = 2;
    english.gender = 2;
    DataFileSpec speech = spec(2, "female");
    speech.gender = 2;
    speech.date = "20211231";
    DataFileSpec quoted = spec(6, "a\"b\\c");
    quoted.quality = 1;
    // Types 1 and 5 are text models, 2 and 6 speech models. For text models the speaker comes from
    // the name after "txt_": "eng" is reported, "all" leaves out both speaker and gender, and a
    // bare "txt" gives an empty speaker.
    struct Case { DataFileSpec spec; std::string json; } cases[] = {
        {spec(1, "txt_all"),
         "{\"data_type\":\"text\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"chn\",\"quality\":\"high\"}"},
        {english,
         "{\"data_type\":\"text\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"eng\",\"speaker\":\"eng\",\"gender\":\"female\",\"quality\":\"high\"}"},
        {spec(1, "txt"),
         "{\"data_type\":\"text\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"chn\",\"speaker\":\"\",\"gender\":\"undef\",\"quality\":\"high\"}"},
        {speech,
         "{\"data_type\":\"speech\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20211231\","
         "\"language\":\"chn\",\"speaker\":\"female\",\"gender\":\"female\",\"quality\":\"high\"}"},
        // Text from the file is escaped, so the answer stays one JSON object.
        {quoted,
         "{\"data_type\":\"speech\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"chn\",\"speaker\":\"a\\\"b\\\\c\",\"gender\":\"undef\",\"quality\":\"middle\"}"},
    };
    for (const Case& c : cases) {
        char out[512];
        EXPECT_EQ(0, DataVersion_GetJsonParam(write(c.spec).c_str(), out, sizeof out)) << c.spec.speaker;
        EXPECT_EQ(c.json, std::string(out));
    }
}

TEST_F(DataQuery, RefusedFilesKeepTheTextSoFar) {
    DataFileSpec bad_quality = spec(2, "female");
    bad_quality.quality = 3;
    DataFileSpec old_version = spec(1, "txt_all");
    old_version.version[0] = 1;
    // Each answer shows where the query stopped: at the speaker for a text model not named "txt",
    // after the gender for quality 3, and right after the brace for a wrong type, another version
    // or a missing file.
    struct Case { std::string path; std::string text; } cases[] = {
        {write(spec(1, "female")),
         "{\"data_type\":\"text\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"chn\","},
        {write(bad_quality),
         "{\"data_type\":\"speech\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"chn\",\"speaker\":\"female\",\"gender\":\"undef\","},
        {write(spec(4, "txt_all")), "{"},
        {write(old_version), "{"},
        {dir_.file("missing"), "{"},
    };
    for (const Case& c : cases) {
        char out[512];
        EXPECT_EQ(3, DataVersion_GetJsonParam(c.path.c_str(), out, sizeof out)) << c.path;
        EXPECT_EQ(c.text, std::string(out)) << c.path;
    }
    // A buffer too small for the next pair.
    std::string path = write(spec(1, "txt_all"));
    std::vector<char> buf(41, '#');
    // The first two pairs with the brace take 38 characters, and the 18 of the domain pair do not
    // fit in 40 bytes. This query reports that with 3, where the engine query gives 6.
    EXPECT_EQ(3, DataVersion_GetJsonParam(path.c_str(), buf.data(), 40));
    EXPECT_EQ("{\"data_type\":\"text\",\"version\":\"20300\",", std::string(buf.data()));
    EXPECT_EQ('#', buf[40]);
}

TEST_F(DataQuery, DomainFileIsCustom) {
    std::string path = dir_.file("domain.bin");
    zltest::write_file(path, std::string(100, 'd'));
    char out[64];
    EXPECT_EQ(3, DataVersion_GetJsonParam(path.c_str(), out, sizeof out));  // not a domain
    EXPECT_EQ("{", std::string(out));
    ettstool::DomainSpec domain;
    domain.entries = {{"a", "", "pcm"}};
    // Overwrites the same path, so only the content decides between refusal and success. A domain
    // file is described by its type alone.
    ettstool::write_bytes(path, ettstool::build_domain(domain));
    EXPECT_EQ(0, DataVersion_GetJsonParam(path.c_str(), out, sizeof out));
    EXPECT_EQ("{\"data_type\":\"custom\"}", std::string(out));
}

}  // namespace
