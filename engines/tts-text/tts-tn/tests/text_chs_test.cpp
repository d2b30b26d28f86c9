/*
 * Checks the Chinese text front end from its small helpers up to whole sentence paths, with test
 * analysers in place of the real ones. A text model is written to a temporary file, its section
 * table is read, and the library built from both serves the text record on which the analysis
 * runs. The test analysers share one set of knobs that switches failures on, counts live engines
 * and records calls, so the order of steps can be compared as a list. The text record is freed
 * before its library, and the library before the section table and the file.
 */
#include <cstring>
#include <string>
#include <vector>

#include "analyser_stand_ins.h"
#include "data_version.h"
#include "gbk_text.h"
#include "text_chs.h"
#include "tn_data_writer.h"
#include "tn_engine.h"
#include "tn_test_support.h"

namespace {

using etts::Utterance_syllable;
using etts_test::analyser_knobs;
using tn_test::gbk;

// Blanks are passed only together with a tag behind them, and the result tells whether an English
// tag was among those skipped. In the first case 2 blanks, 11 bytes of orgLen tag and 14 of
// English tag make 27.
TEST(SkipTags, MovesPastLeadingTags) {
    struct Case {
        std::string text;
        bool english;
        size_t skipped;
    } cases[] = {
        {"  <orgLen=12><punc=english>abc", true, 27},
        {gbk("中") + "<punc=english>", false, 0},
        {" abc", false, 0},
        {"<punc=tnbegin><pause=|> <pause= >x", false, 33},
        {"<orgLen=3", false, 0},          // no '>': skipping ends
        {"<punc=PLB>x", false, 0},        // not one of the listed tags
        {"<pause=#><punc=english>", true, 23},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        char* p = &t[0];
        EXPECT_EQ(c.english, skip_tn_tag(&p)) << c.text;
        EXPECT_EQ(c.skipped, static_cast<size_t>(p - &t[0])) << c.text;
    }
    char* none = nullptr;
    EXPECT_FALSE(skip_tn_tag(&none));
    EXPECT_FALSE(skip_tn_tag(nullptr));
}

// The second byte is the capital's code plus 0x80, for b 0x42 + 0x80 = 0xC2, so either case gives
// the full-width capital. The third syllable byte starts as 1 to show that a zero is written
// behind the pair.
TEST(FullWidthLetters, LettersOfEitherCase) {
    EXPECT_STREQ("\xA3\xC2", pl_get_en_quanjiao('b'));
    EXPECT_STREQ("\xA3\xDA", pl_get_en_quanjiao('Z'));
    EXPECT_EQ(nullptr, pl_get_en_quanjiao('1'));
    Utterance_syllable r[3];
    memset(r, 0, sizeof r);
    r[1].letter = 'b';
    memcpy(r[1].syllable, "\xB1\xC8\x01", 3);
    r[2].letter = '1';
    memcpy(r[2].syllable, "\xB1\xC8", 2);
    pl_letter_2_quanjiao(r, 3);
    EXPECT_EQ(0, memcmp(r[1].syllable, "\xA3\xC2\0", 3));
    EXPECT_EQ(0, memcmp(r[2].syllable, "\xB1\xC8", 2));
}

// All records of b carry ZY_DYZ_TBL, so ZY_NULL left in a[0] shows that the first record keeps its
// type as well as its reading.
TEST(MergeRecords, FirstRecordKeepsItsReading) {
    Utterance_syllable a[3], b[3];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    for (int i = 0; i < 3; ++i) {
        snprintf(a[i].zhuyin, sizeof a[i].zhuyin, "ni3");
        snprintf(b[i].zhuyin, sizeof b[i].zhuyin, "hao3");
        b[i].zyType = etts::ZY_DYZ_TBL;
    }
    MergeUtt(a, b, 3);
    EXPECT_STREQ("ni3", a[0].zhuyin);
    EXPECT_STREQ("hao3", a[1].zhuyin);
    EXPECT_EQ(etts::ZY_DYZ_TBL, a[2].zyType);
    EXPECT_EQ(etts::ZY_NULL, a[0].zyType);
}

// Holds one opened text model at a time: the file, its section table and the count that build
// passes on. The table is taken from stack_, so TearDown releases it before the base class's own
// teardown.
class TextLibrary : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        etts_analyser_ops ops = etts_test::analyser_stand_ins();
        etts_set_analyser_ops(&ops);
    }
    void TearDown() override {
        if (fp_) fclose(fp_);
        if (sec_) mem_stack_release_buf(sec_, 0, MEM_COMMON, stack_);
        etts::tts_handle = nullptr;
        etts_set_analyser_ops(nullptr);
        EngineMemory::TearDown();
    }
    // Opens a text model of these members and reads its section table.
    void open(const std::string& bytes) {
        // The file and table of an earlier model are not given up here, so a test that opens a
        // second one must first close fp_, release sec_ and set it to null.
        fp_ = tmpfile();
        ASSERT_NE(nullptr, fp_);
        ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), fp_));
        // C requires a flush or a reposition between writing to a stream and reading from it.
        fflush(fp_);
        ASSERT_EQ(0, read_section_table(fp_, stack_, MEM_COMMON, &sec_, &count_));
    }
    int build(TEXTLIB** lib) {
        testing::internal::CaptureStdout();
        int rc = text_lib_initial_chs(fp_, sec_, count_, stack_, lib);
        log_ = testing::internal::GetCapturedStdout();
        return rc;
    }
    FILE* fp_ = nullptr;
    TTS_RES_SEC* sec_ = nullptr;
    int count_ = 0;
    std::string log_;
};

TEST_F(TextLibrary, BuildsAndFreesTheEngines) {
    auto members = tntool::normaliser_members();
    open(tntool::text_model(members));
    TEXTLIB* lib = nullptr;
    ASSERT_EQ(0, build(&lib));
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(3, analyser_knobs().live_engines);
    ASSERT_NE(nullptr, lib->h_TN_Engine);
    EXPECT_EQ(nullptr, lib->h_TN_Engine->poi_handle);  // no place-name list: not an error
    EXPECT_EQ(0, text_lib_uninitial_chs(lib, stack_));
    EXPECT_EQ(0, analyser_knobs().live_engines);
    EXPECT_EQ(-1, text_lib_uninitial_chs(lib, stack_));  // already taken apart
    EXPECT_EQ(-1, text_lib_uninitial_chs(nullptr, stack_));
}

TEST_F(TextLibrary, PlaceNameListIsAttached) {
    auto members = tntool::normaliser_members();
    tntool::PoiUserSpec poi;
    poi.words = {gbk("中国")};
    members.push_back({"poi_user.dat", tntool::poi_user_member(poi), false});
    open(tntool::text_model(members));
    TEXTLIB* lib = nullptr;
    ASSERT_EQ(0, build(&lib));
    EXPECT_NE(nullptr, lib->h_TN_Engine->poi_handle);
    EXPECT_EQ(0, text_lib_uninitial_chs(lib, stack_));
}

TEST_F(TextLibrary, FailuresTakeEverythingBack) {
    open(tntool::text_model(tntool::normaliser_members()));
    TEXTLIB* lib = nullptr;
    // The switch holds until it is cleared, which has to happen before the next case, or that
    // build would fail for this reason and prove nothing about the place-name list.
    analyser_knobs().fail_ta_initial = true;
    EXPECT_EQ(-1, build(&lib));
    EXPECT_EQ(nullptr, lib);
    EXPECT_EQ(0, analyser_knobs().live_engines);
    // A damaged place-name list fails the library.
    analyser_knobs().fail_ta_initial = false;
    auto members = tntool::normaliser_members();
    members.push_back({"poi_user.dat", "\x05\x02", false});
    fclose(fp_);
    mem_stack_release_buf(sec_, 0, MEM_COMMON, stack_);
    // Set to null at once, so that TearDown does not release the block a second time if open stops
    // before it reads a new table.
    sec_ = nullptr;
    open(tntool::text_model(members));
    EXPECT_EQ(-1, build(&lib));
    EXPECT_EQ(0, analyser_knobs().live_engines);
    // A member archive overwritten in place: its directory is no directory, and the library
    // is not built on a text model whose every member would be missing.
    {
        std::string model = tntool::text_model(tntool::normaliser_members());
        fclose(fp_);
        mem_stack_release_buf(sec_, 0, MEM_COMMON, stack_);
        sec_ = nullptr;
        // Opened only to learn where the archive starts. The bytes from there on are overwritten
        // at equal length, so the section table in front stays readable and the failure has to
        // come from the archive.
        open(model);
        const size_t archive = sec_[1].offset;
        ASSERT_LT(archive, model.size());
        model.replace(archive, model.size() - archive, std::string(model.size() - archive, '\x5a'));
        fclose(fp_);
        mem_stack_release_buf(sec_, 0, MEM_COMMON, stack_);
        sec_ = nullptr;
        open(model);
        EXPECT_EQ(-1, build(&lib));
        EXPECT_NE(std::string::npos, log_.find("member archive cannot be read")) << log_;
        EXPECT_EQ(0, analyser_knobs().live_engines);
    }
    // No member archive.
    EXPECT_EQ(-1, text_lib_initial_chs(fp_, sec_, 1, stack_, &lib));
    etts_set_analyser_ops(nullptr);
    EXPECT_EQ(-1, build(&lib));
}

TEST_F(TextLibrary, TextRecordAndSentencePaths) {
    open(tntool::text_model(tntool::normaliser_members()));
    TEXTLIB* lib = nullptr;
    ASSERT_EQ(0, build(&lib));
    TTSRESOURCE res{};
    res.p_mem_stack_arr = stack_;
    TTSCONF conf{};
    conf.m_nOnlyDuoYinZi = 0;
    TTEXT* text = nullptr;
    ASSERT_EQ(0, TextInitialCHS(lib, 3, 1, &conf, &text, &res));
    EXPECT_EQ(1, text->m_TextSet.m_cReturnIsEnd);
    EXPECT_EQ(3, text->m_cDialectIndex);
    EXPECT_EQ(&res.m_time_used, text->p_time_val);
    EXPECT_EQ(2, TextInitialCHS(lib, 0, 0, &conf, nullptr, &res));

    Utterance_syllable recs[4];
    memset(recs, 0, sizeof recs);
    // Record 0 gets a reading but no character, because the merge further down must leave that
    // reading alone.
    for (int i = 1; i < 4; ++i) memcpy(recs[i].syllable, gbk("中").c_str(), 2);
    recs[2].letter = 'a';
    snprintf(recs[0].zhuyin, sizeof recs[0].zhuyin, "a1");
    int n = 4;
    analyser_knobs().calls.clear();
    ASSERT_EQ(0, TextAnalysis_base_viterbi_segword(text, recs, &n));
    EXPECT_EQ((std::vector<std::string>{"ta2", "pl", "dyz0"}), analyser_knobs().calls);
    EXPECT_EQ(0, memcmp(recs[2].syllable, "\xA3\xC1", 2));

    analyser_knobs().calls.clear();
    ASSERT_EQ(0, TextAnalysis_base_crf_segword(text, recs, &n));
    // The ta and pl steps run twice here, against once in the path above, because two sets of
    // readings are made and then merged. The list is compared whole, so a changed order fails as
    // well as a lost step.
    EXPECT_EQ((std::vector<std::string>{"ta1", "ta0", "pl", "pl", "dyz2", "dyz1"}), analyser_knobs().calls);
    EXPECT_STREQ("a1", recs[0].zhuyin);    // the first record keeps its own reading
    EXPECT_STREQ("hao3", recs[1].zhuyin);  // the others take the dictionary path's
    // The flag drops the closing dyz1 call, which leaves dyz2 as the last one recorded.
    text->skip_erhua_proc = true;
    analyser_knobs().calls.clear();
    ASSERT_EQ(0, TextAnalysis_base_crf_segword(text, recs, &n));
    EXPECT_EQ("dyz2", analyser_knobs().calls.back());
    analyser_knobs().fail_dyz = true;
    EXPECT_EQ(-1, TextAnalysis_base_viterbi_segword(text, recs, &n));
    EXPECT_EQ(-1, TextAnalysis_base_crf_segword(text, recs, &n));

    EXPECT_EQ(0, text_handle_chs_free(text, MEM_TEXT_INIT));
    EXPECT_EQ(2, text_handle_chs_free(nullptr, MEM_TEXT_INIT));
    EXPECT_EQ(0, text_lib_uninitial_chs(lib, stack_));
}

// Set 0 stays at type 0 even with an English tag, set 2 gives 2 without one, and set 1 gives -1.
// In set 3 the text decides, 2 with a leading English tag and 0 without, but a tn flag of 1 gives
// 0 despite the tag.
TEST(AnalysisType, ByLanguageSet) {
    struct Case {
        int language_set, tn_flag;
        const char* text;
        int type;
    } cases[] = {
        {0, 0, "<punc=english>abc", 0}, {2, 0, "abc", 2}, {3, 0, "<punc=english>abc", 2},
        {3, 1, "<punc=english>abc", 0}, {3, 0, "abc", 0},  {1, 0, "abc", -1},
    };
    TTEXT carried{};
    carried.next_is_english = true;
    for (const Case& c : cases) {
        // A new TTS has no text record attached, so carried, though its flag is already set, plays
        // no part until it is put into m_hText below.
        TTS tts{};
        tts.m_position_output.m_language_type = c.language_set;
        tts.m_position_output.m_cur_tn_flag = c.tn_flag;
        std::string t = c.text;
        char* p = &t[0];
        EXPECT_EQ(c.type, get_analysis_type(&tts, &p)) << c.language_set << " " << c.text;
    }
    // The English front end's word that the rest it left starts in English counts as the tag.
    TTS tts{};
    tts.m_position_output.m_language_type = 3;
    tts.m_hText[0] = &carried;
    std::string t = "world";
    char* p = &t[0];
    EXPECT_EQ(2, get_analysis_type(&tts, &p));
    // With the flag cleared the same word falls back to 0, so the flag alone made the difference.
    carried.next_is_english = false;
    EXPECT_EQ(0, get_analysis_type(&tts, &p));
}

}  // namespace
