/*
 * Runs the engine over small archives built in a temporary folder and checks the readings, sources
 * and record counts it leaves. The fixture writes an archive with one table rule and one hand rule
 * and initialises an engine from it; records builds the sentence and readings joins the result for
 * comparison. ProcessUtt edits the records in place and may lower the count, so a test passes the
 * count in and checks it afterwards. The last test takes the same path through the function table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dyz_engine.h"
#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"
#include "polyphone_writer.h"
#include "temp_dir.h"
#include "tts_text.h"

namespace {

using etts::Utterance_syllable;

const std::string kXing = "\xD0\xD0";  // 行
const std::string kRen = "\xC8\xCB";   // 人
const std::string kHao = "\xBA\xC3";   // 好
const std::string kHua = "\xBB\xA8";   // 花
const std::string kEr = "\xB6\xF9";    // 儿
const std::string kChang = "\xB3\xA4"; // 长

// Record 0, then one record per GBK character; a word ends where pause is not 0.
std::vector<Utterance_syllable> records(const std::string& text, const std::vector<std::string>& zy,
                                        const std::vector<int>& pause) {
    // The extra record in front stays apart from the text, so character i of the sentence, counted
    // from 1, is record i and the count passed to the engine is one more than the characters.
    std::vector<Utterance_syllable> r(1 + text.size() / 2);
    memset(static_cast<void*>(r.data()), 0, sizeof(Utterance_syllable) * r.size());
    snprintf(r[0].zhuyin, sizeof r[0].zhuyin, "head");
    for (size_t i = 1; i < r.size(); ++i) {
        memcpy(r[i].syllable, &text[2 * (i - 1)], 2);
        snprintf(r[i].zhuyin, sizeof r[i].zhuyin, "%s", zy[i - 1].c_str());
        snprintf(r[i].tagStr, sizeof r[i].tagStr, "n");
        r[i].zyType = etts::ZY_TA_DICT_SYLL;
        r[i].pauseType = static_cast<etts::PAUSE_type>(pause[i - 1]);
        // Any nonzero pause also closes a basic word here, so lexical and prosodic words coincide
        // unless a test changes one of the two fields later.
        r[i].syntaxType = pause[i - 1] ? etts::SYNTAX_BASIC_WORD : etts::SYNTAX_SYLLABLE;
    }
    return r;
}

std::string readings(const std::vector<Utterance_syllable>& r, int n) {
    std::string s;
    // Stops at n rather than at the vector's size, because a merged syllable leaves the vector
    // longer than the sentence.
    for (int i = 1; i < n; ++i) s += (i > 1 ? " " : "") + std::string(r[static_cast<size_t>(i)].zhuyin);
    return s;
}

// The table reads 行 in the word 行人 hang2; the hand rule reads 长 after 人 zhang3.
std::vector<ettstool::ArchiveMember> polyphone_members() {
    // Bit 0x0080 selects the word at position 0 alone, so the expected key is the word 行人 with the
    // space that MakeRuleStr puts after each item; without that space the rule would not match.
    return {{"dyz_mix", tatool::build_dyz_mix({{kXing, {{0x0080, kXing + kRen + " ", "hang2"}}}}), false},
            {"arti_rule", kChang + "\n-1|-1|zhang3|-1|" + kRen + "|-1|-1|-1|-1|-1\n", false}};
}

class PolyphoneEngine : public etts_test::EngineMemory {
protected:
    // The folder is set before Initial, which gets only the bare file name. ASSERT stops a test
    // whose engine did not load.
    void SetUp() override {
        EngineMemory::SetUp();
        etts::set_member_folder(dir_.path().c_str());
        prefix_ = "text.dat";
        ettstool::write_bytes(dir_.file(prefix_), ettstool::build_archive(polyphone_members()));
        ASSERT_TRUE(dyz_.Initial(prefix_.c_str()));
    }
    // The engine is freed before the base class tears down the memory that the engine's tables
    // were allocated from.
    void TearDown() override {
        etts::set_member_folder("");
        dyz_.Free();
        EngineMemory::TearDown();
    }
    zltest::TempDir dir_;
    std::string prefix_;
    etts::DYZEngine dyz_;
};

TEST_F(PolyphoneEngine, PassesByTypeAndRunMode) {
    // 行人 | 长 | 好好 | 花儿: table, hand rule, third-tone sandhi, erhua.
    const std::string text = kXing + kRen + kChang + kHao + kHao + kHua + kEr;
    const std::vector<std::string> zy = {"xing2", "ren2", "chang2", "hao3", "hao3", "hua1", "er5"};
    const std::vector<int> pause = {0, 1, 1, 0, 1, 0, 4};
    // Type 0 with mode 0 runs all passes; mode 2 leaves out the erhua merge and mode 1 leaves only
    // that merge. Type 2 keeps the table and the hand rule but neither sandhi nor erhua, so its
    // mode 1 changes nothing, and type 1 changes nothing in any mode.
    struct Case {
        int type, mode;
        const char* expected;
        int count;
    } cases[] = {
        {0, 0, "hang2 ren2 zhang3 hao2 hao3 huar1", 7},
        {0, 2, "hang2 ren2 zhang3 hao2 hao3 hua1 er5", 8},
        {0, 1, "xing2 ren2 chang2 hao3 hao3 huar1", 7},
        {2, 0, "hang2 ren2 zhang3 hao3 hao3 hua1 er5", 8},
        {2, 1, "xing2 ren2 chang2 hao3 hao3 hua1 er5", 8},
        {1, 0, "xing2 ren2 chang2 hao3 hao3 hua1 er5", 8},
        {1, 1, "xing2 ren2 chang2 hao3 hao3 hua1 er5", 8},
        {1, 2, "xing2 ren2 chang2 hao3 hao3 hua1 er5", 8},
    };
    for (const Case& c : cases) {
        // Fresh records for each case, since the previous run has rewritten the readings and
        // perhaps merged two records.
        auto r = records(text, zy, pause);
        int n = 8;
        EXPECT_TRUE(dyz_.ProcessUtt(r.data(), n, c.type, c.mode)) << c.type << " " << c.mode;
        EXPECT_EQ(c.count, n) << c.type << " " << c.mode;
        EXPECT_EQ(c.expected, readings(r, n)) << c.type << " " << c.mode;
        EXPECT_STREQ("head", r[0].zhuyin);
        // The source of 行 shows whether the table pass ran, apart from the reading itself.
        EXPECT_EQ(c.type == 1 || c.mode == 1 ? etts::ZY_TA_DICT_SYLL : etts::ZY_DYZ_TBL, r[1].zyType);
        if (n == 7) {
            // 花 is record 6 and had pause 0; after the merge it must carry the pause 4 of 儿, or
            // the sentence end would be lost.
            EXPECT_EQ(etts::PAUSE_SENTENCE, r[6].pauseType);  // the merged record's pause
        }
    }
}

TEST_F(PolyphoneEngine, EmptyAndOversizeSentences) {
    auto r = records("", {}, {});
    // The count of 1 covers record 0 alone, so the sentence has no syllables.
    int n = 1;
    EXPECT_TRUE(dyz_.ProcessUtt(r.data(), n, 0, 1));   // no prosodic words: nothing to do
    EXPECT_FALSE(dyz_.ProcessUtt(r.data(), n, 0, 0));  // no words for the lexical pass
    EXPECT_TRUE(dyz_.ProcessUtt(r.data(), n, 1, 0));
    EXPECT_EQ(1, n);
    EXPECT_FALSE(dyz_.ProcessUtt(nullptr, n, 0, 0));
    std::string text;
    for (int i = 0; i < 256; ++i) text += kRen;
    r = records(text, std::vector<std::string>(256, "ren2"), std::vector<int>(256, 1));
    // The count includes record 0, so 256 means 255 words, which is accepted, and 257 means 256
    // words, which is refused.
    n = 256;  // 255 one-syllable words
    EXPECT_TRUE(dyz_.ProcessUtt(r.data(), n, 0, 0));
    n = 257;
    EXPECT_FALSE(dyz_.ProcessUtt(r.data(), n, 0, 0));
    // 256 prosodic words, but 128 words for the lexical pass: its results are kept.
    for (size_t i = 3; i < r.size(); ++i) r[i].syntaxType = i % 2 ? etts::SYNTAX_SYLLABLE : etts::SYNTAX_BASIC_WORD;
    // Records 3 to 256 now pair into 127 words, and records 1 and 2 form one more, 128 in all. The
    // pauses are still 1 everywhere, so the prosodic count stays at 256 and that later stage
    // fails.
    r[1].syllable[0] = kXing[0];
    r[1].syllable[1] = kXing[1];
    r[1].syntaxType = etts::SYNTAX_SYLLABLE;  // the word 行人
    // Turns "ren2" into "xen2", so the "hang2" checked below can only have been written by the
    // table pass.
    r[1].zhuyin[0] = 'x';
    EXPECT_FALSE(dyz_.ProcessUtt(r.data(), n, 0, 0));
    EXPECT_STREQ("hang2", r[1].zhuyin);
    EXPECT_EQ(257, n);
}

TEST_F(PolyphoneEngine, InitialNeedsBothMembers) {
    // A separate engine, so the one loaded by the fixture plays no part. Each archive lacks one of
    // the two members, and either lack must make Initial fail.
    etts::DYZEngine e;
    ettstool::write_bytes(dir_.file("table.dat"), ettstool::build_archive({polyphone_members()[0]}));
    ettstool::write_bytes(dir_.file("rules.dat"), ettstool::build_archive({polyphone_members()[1]}));
    EXPECT_FALSE(e.Initial("table.dat"));
    EXPECT_FALSE(e.Initial("rules.dat"));
    EXPECT_FALSE(e.Initial(nullptr));
    EXPECT_TRUE(e.Free());
    // After the failed loads and Free, neither the table nor the hand rules may hold anything.
    EXPECT_EQ(nullptr, e.polyphoneTbl.totalBuffer);
    EXPECT_EQ(0, e.artificialRule.drSize);
    // The step wrappers answer true whatever they meet.
    EXPECT_TRUE(e.TBLZhuyin(nullptr, 0));
    // "x/y" has one slash where the table's text form needs two, so the text parser refuses it,
    // yet the wrapper still answers true.
    EXPECT_TRUE(e.TBLZhuyin("x/y", nullptr));
    EXPECT_TRUE(e.ArtiZhuyin(nullptr, 0));
    EXPECT_TRUE(e.ToneZhuyin(nullptr, 0));
    EXPECT_TRUE(e.ErhuaZhuyin(nullptr, 0));
}

TEST_F(PolyphoneEngine, TableEntries) {
    etts_analyser_ops ops{};
    dyz_fill_analyser_ops(&ops);
    void* e = ops.dyz_create();
    ASSERT_NE(nullptr, e);
    // The failed load comes first on purpose of the next line: the same engine must still accept a
    // good file afterwards.
    EXPECT_EQ(0, ops.dyz_initial(e, "missing.dat"));
    EXPECT_EQ(1, ops.dyz_initial(e, prefix_.c_str()));
    auto r = records(kHua + kEr, {"hua1", "er5"}, {0, 4});
    int n = 3;
    EXPECT_EQ(1, ops.dyz_process_utt(e, r.data(), &n, 0, 0));
    // The two characters form one word and merge into "huar1", so the count drops from 3 to 2,
    // record 0 included.
    EXPECT_EQ(2, n);
    // A null count or a null engine has to give 0 instead of being dereferenced.
    EXPECT_EQ(0, ops.dyz_process_utt(e, r.data(), nullptr, 0, 0));
    EXPECT_EQ(0, ops.dyz_process_utt(nullptr, r.data(), &n, 0, 0));
    ops.dyz_free(e);
    // The loaded data is released before the engine object itself; destroying null must be
    // accepted.
    ops.dyz_destroy(e);
    ops.dyz_destroy(nullptr);
}

}  // namespace
