#include <cstring>
#include <string>
#include <vector>

#include "eng_analysis.h"
#include "eng_text_support.h"
#include "eng_text_writer.h"
#include "tts_engine.h"

namespace {

class EngPipeline : public engtest::EngText {
protected:
    void SetUp() override {
        EngText::SetUp();
        std::string path = dir_.file("eng_text.dat");
        zltest::write_file(path, g2ptool::eng_text_model(g2ptool::sample_eng_text_members()));
        FILE* fp = fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, fp);
        TTS_RES_SEC* table = nullptr;
        int n = 0;
        ASSERT_EQ(0, read_section_table(fp, stack_, MEM_COMMON, &table, &n));
        ASSERT_EQ(0, etts::text_lib_initial_eng(fp, table, n, stack_, &lib_));
        fclose(fp);
        etts::tts_handle = nullptr;
        res_.p_mem_stack_arr = stack_;
        ASSERT_EQ(0, etts::text_initial_eng(lib_, &text_, &res_));
        session()->p_mem_stack_handle = stack_;
    }
    void TearDown() override {
        if (text_) etts::text_handle_eng_free(text_, stack_);
        if (lib_) etts::text_lib_uninitial_eng(lib_);
        EngText::TearDown();
    }
    etts::TENGLISHTEXT* session() { return static_cast<etts::TENGLISHTEXT*>(text_); }
    uint32_t live() const { return stack_->my_text_eng_init_mem_block_manage.my_used_list.u_cur_used_list_cnt; }
    struct Run {
        int rc;
        TUTTERANCE* utt;
        std::string rest, log;
    };
    Run run(const char* text) {
        Run r{};
        EXPECT_EQ(0, AllocUtterance("", &r.utt, stack_));
        std::vector<char> src;
        if (text) src.assign(text, text + strlen(text) + 1);
        char* next = reinterpret_cast<char*>(0x1);
        testing::internal::CaptureStdout();
        r.rc = etts::text_analysis_eng(text_, text ? src.data() : nullptr, r.utt, &next);
        r.log = testing::internal::GetCapturedStdout();
        r.rest = next == reinterpret_cast<char*>(0x1) ? "<unset>" : next ? next : "<null>";
        return r;
    }
    static std::vector<std::string> prons(TUTTERANCE* u) {
        std::vector<std::string> out;
        for (Element* e = u->m_pPhone; e; e = e->m_pNext) out.push_back(e->m_Content.m_pPhoneContent->m_Pron.m_szDesc);
        return out;
    }
    etts::THANDLE lib_ = nullptr;
    etts::THANDLE text_ = nullptr;
    TTSRESOURCE res_{};
};

TEST_F(EngPipeline, SentenceBecomesLabelledPhones) {
    Run r = run("Hello world the data. More");
    ASSERT_EQ(0, r.rc) << r.log;
    EXPECT_EQ("More", r.rest);
    ASSERT_EQ(4, r.utt->m_cWordAmount);
    std::vector<std::string> p = prons(r.utt);
    // "hello" is labelled a break by the phrase model: one pause behind its last phone ("world"
    // keeps only the phones before its last stress digit).
    EXPECT_EQ((std::vector<std::string>{"sil", "hh", "ah", "l", "ow", "sp", "w", "er", "dh", "ah", "d", "ey",
                                        "t", "ah", "sil"}),
              p);
    EXPECT_EQ(p.size(), r.utt->m_uPhoneAmount);
    EXPECT_EQ(2, r.utt->m_cMinorPhraseAmount);
    for (Element* e = r.utt->m_pPhone; e; e = e->m_pNext) {
        EXPECT_NE(nullptr, strstr(e->m_szDesc, "/J:6+4-2")) << e->m_szDesc;
        EXPECT_NE(nullptr, e->m_pParent);
    }
    for (Element* w = r.utt->m_pWord; w; w = w->m_pNext) EXPECT_NE('\0', w->m_Content.m_pWordContent->m_Pos.m_szDesc[0]);
    EXPECT_STREQ("dt", r.utt->m_pWord->m_pNext->m_pNext->m_Content.m_pWordContent->m_Pos.m_szDesc);
    const etts::ENTEXTINFO zero{};
    EXPECT_EQ(0, memcmp(&zero, &session()->m_TextInfo, sizeof zero)) << "the work record is emptied on success";
}

TEST_F(EngPipeline, EmptyResultsAndBadArguments) {
    Run r = run(nullptr);
    EXPECT_EQ(21, r.rc);
    EXPECT_EQ(0u, r.log.find("ERROR [+21] text_analysis_eng")) << r.log;
    EXPECT_EQ(21, run("").rc);
    r = run("\xB0");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("<null>", r.rest);
    EXPECT_EQ(nullptr, r.utt->m_pWord);
    r = run(", ");
    EXPECT_EQ(0, r.rc) << r.log;
    EXPECT_EQ(nullptr, r.utt->m_pWord);
    EXPECT_EQ(nullptr, r.utt->m_pPhone);
}

TEST_F(EngPipeline, FailingStageIsReportedTwice) {
    auto* lib = static_cast<etts::ENGLISHTEXTLIBHANDLE*>(lib_);
    etts::THANDLE pos = lib->m_hPosMeModel;
    lib->m_hPosMeModel = nullptr;
    Run r = run("hello world");
    lib->m_hPosMeModel = pos;
    EXPECT_EQ(21, r.rc);
    EXPECT_NE(std::string::npos, r.log.find("ERROR [+21] eng_me_postag"));
    EXPECT_NE(std::string::npos, r.log.find("ERROR [+21] me_pos_tagger"));
    EXPECT_NE(std::string::npos, r.log.find("ERROR [+21] text_analysis_eng"));
}

TEST_F(EngPipeline, SessionRecordsComeAndGo) {
    const uint32_t before = live();
    etts::THANDLE h = nullptr;
    ASSERT_EQ(0, etts::text_initial_eng(lib_, &h, &res_));
    EXPECT_LT(before, live());
    EXPECT_EQ(lib_, static_cast<etts::TENGLISHTEXT*>(h)->m_nEnTextlib);
    EXPECT_NE(nullptr, static_cast<etts::TENGLISHTEXT*>(h)->m_hG2P);
    etts::text_handle_eng_free(h, stack_);
    EXPECT_EQ(before, live());

    etts::ENGLISHTEXTLIBHANDLE no_g2p{};
    h = reinterpret_cast<etts::THANDLE>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, etts::text_initial_eng(&no_g2p, &h, &res_));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("ERROR [+1] text_initial_eng")) << log;
    EXPECT_NE(std::string::npos, log.find("create_translater failed")) << log;
    EXPECT_EQ(reinterpret_cast<etts::THANDLE>(0x1), h);
    EXPECT_EQ(before, live());

    etts_stage_ops ops{};
    tts_eng_fill_stages(ops);
    EXPECT_NE(nullptr, ops.text_lib_initial_eng);
    EXPECT_NE(nullptr, ops.text_lib_uninitial_eng);
    EXPECT_NE(nullptr, ops.text_initial_eng);
    EXPECT_NE(nullptr, ops.text_handle_eng_free);
    EXPECT_NE(nullptr, ops.text_analysis_eng);
    EXPECT_EQ(nullptr, ops.text_analysis);
}

}  // namespace
