/*
 * Checks the model side of the HTS engine: question matching, decision tree search, state
 * durations and the lookups that copy PDF records into states and sentences. The question tests
 * parse text into a tree set, the duration test points a model set at a small float array, and the
 * lookup tests load a voice that the test writer has built. Expected values are recomputed from
 * the writer's seed or taken from the loaded tables. PDF numbers count from one throughout, and a
 * number beyond the table must give kHtsNoLeaf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "hts_lib.h"
#include "hts_voice_writer.h"
#include "temp_dir.h"
#include "voice_section_file.h"

namespace {

// The base class provides the memory stack, so its SetUp has to run before the handle is passed on
// to hts_, from which the lookups take their memory.
class HtsModel : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        hts_.p_mem_stack_handle = stack_;
    }
    void TearDown() override {
        // The voice file stays open while a test uses the loaded section, so it is closed here and
        // not in voice().
        if (fp_) fclose(fp_);
        EngineMemory::TearDown();
    }
    // Parses the text into ts_ and returns its first question, or null if none was parsed. Each
    // call points ts_ at a new buffer, which includes the terminating zero, so use the returned
    // question before parsing the next text.
    _Question* question(const std::string& text) {
        ts_.m_pQuesBuffer = static_cast<char*>(mem_stack_request_buf(text.size() + 1, MEM_COMMON, stack_));
        memcpy(ts_.m_pQuesBuffer, text.c_str(), text.size() + 1);
        EXPECT_EQ(0, expand_tree_nodes(&ts_, stack_, MEM_COMMON));
        return ts_.m_nQuesNum ? ts_.m_pTreeNodes[0] : nullptr;
    }
    const HTSLIB* voice(const htstool::HtsVoiceSpec& spec) {
        return acoustic_test::load_voice_section(dir_, htstool::build_hts_voice(spec), stack_, &fp_);
    }
    _TreeSet ts_{};
    THTS hts_{};
    zltest::TempDir dir_;
    FILE* fp_ = nullptr;
};

struct MatchCase {
    const char* questions;
    const char* label;
    int answer;
};

// Each question takes its delimiters from its pattern, cuts one field out of the label and
// compares that field with its alternatives. For "*-a+*" on "x^y-an+b=c" the field is "an", which
// is neither "a" nor "ai", so the answer is 0.
TEST_F(HtsModel, QuestionsAnswerByTheirField) {
    const MatchCase cases[] = {
        {"{*-a+*,*-ai+*,}\n", "x^y-a+b=c", 1},
        {"{*-a+*,*-ai+*,}\n", "x^y-an+b=c", 0},
        {"{*-a+*,*-ai+*,}\n", "-a+x-ai+y", 1},   // the first "-" after the first character
        {"{*-a+*,}\n", "x^ya+b", 0},             // no start delimiter at all
        // "/A:" .. "_": a value of 11 characters, or one holding "-", moves on to the next.
        {"{*/A:1_*,}\n", "pqr/A:12345678901_q/A:1_", 1},
        {"{*/A:1_*,}\n", "pqr/A:1-1_q/A:1_", 1},
        {"{*/A:1_*,}\n", "pqr/A:2_q/A:1_", 0},  // the first acceptable value is taken
        {"{*/A:1_*,}\n", "p/A:1_", 0},          // skips as many leading characters as "/A:" has,
        {"{*/B:x/C:*,}\n", "abc/B:x/C:9", 1},  // an end delimiter ending in ":"
        // Empty start delimiter: the label up to its first "^" and "*".
        {"{sil^*,}\n", "sil^a-b", 1},
        {"{sil^*,}\n", "si^a-b", 0},
        // Empty end delimiter: from the last "/T:" found from the fifth-last character on.
        {"{*/T:9,}\n", "a/T:1/T:9", 1},
        {"{*/T:9,}\n", "a/T:9/T:1", 0},
        // A candidate longer than the comparison buffer answers no.
        {"{abcdefghijklmnopqrst^*,}\n", "abcdefghijklmnopqrst^z", 0},
        {"{}\n", "x-a+b", 0},  // a question without patterns,
    };
    for (const MatchCase& c : cases) {
        _Question* q = question(c.questions);
        // The text "{}" yields no question, and the null pointer counts as the answer 0 instead of
        // being passed to QMatch.
        EXPECT_EQ(c.answer, q ? QMatch(c.label, q) : 0) << c.questions << " / " << c.label;
    }
    // The second question has two patterns but one pair of delimiters, "/A:" and "_", and the
    // count is 2 because it counts questions, not patterns.
    _Question* q = question("{*-a+*,}\n{*/A:1_*,*/A:2_*,}\n");
    EXPECT_STREQ("-", q->m_pQstart);
    EXPECT_STREQ("+", q->m_pQend);
    EXPECT_STREQ("/A:", ts_.m_pTreeNodes[1]->m_pQstart);
    EXPECT_STREQ("_", ts_.m_pTreeNodes[1]->m_pQend);
    EXPECT_EQ(2, ts_.m_nQuesNum);
}

TEST_F(HtsModel, TreeSearch) {
    question("{*-a+*,}\n{*-b+*,}\n");
    _Question** qs = ts_.m_pTreeNodes;
    // Node 0 asks "a": yes is PDF 5, no goes to node 3; node 3 asks "b": yes PDF 7, no node 9.
    const std::vector<int16_t> nodes = {0, -3, 5, 0, 1, 1, 0, 1, 1, 1, -9, 7};
    int leaf = 0;
    EXPECT_EQ(0, SearchExpandedTree("x-a+y", qs, nodes.data(), 4, &leaf));
    EXPECT_EQ(5, leaf);
    EXPECT_EQ(0, SearchExpandedTree("x-b+y", qs, nodes.data(), 4, &leaf));
    EXPECT_EQ(7, leaf);
    EXPECT_EQ(kHtsNoLeaf, SearchExpandedTree("x-c+y", qs, nodes.data(), 4, &leaf));
    EXPECT_EQ(-1, leaf);
    const std::vector<int16_t> loop = {0, 0, 0};  // both answers lead back to node 0
    // The search must give up by itself here, as no answer can lead out of the loop.
    EXPECT_EQ(kHtsNoLeaf, SearchExpandedTree("x-a+y", qs, loop.data(), 1, &leaf));
}

TEST_F(HtsModel, StateDurations) {
    const std::vector<float> record = {2.3f, 2.3f, 2.3f, 0.2f};  // four means, no variances
    _ModelSet ms{};
    ms.m_nState = 4;
    ms.m_nDurPDF = 1;
    ms.m_pDurPDFBuffer = reinterpret_cast<uint8_t*>(const_cast<float*>(record.data()));
    ms.m_nDurPDFLen = static_cast<uint32_t>(record.size() * sizeof(float));
    // The rounding remainder is carried from state to state in r, so it must live outside the
    // loop. 2.3 gives 2 and leaves 0.3, 2.6 gives 3 and leaves -0.4, 1.9 gives 2 and leaves -0.1,
    // and the final 0.1 is raised to the minimum of one frame.
    float r = 0.0f;
    std::vector<int> frames;
    for (int s = 0; s < 4; ++s) {
        TSTATECONTENT st{};
        st.m_nDurPDF = 1;
        st.m_nState = s;
        ASSERT_EQ(0, FindDurPDF_buffer(&st, &ms, 1.0f, &r));
        frames.push_back(st.m_pDur);
        EXPECT_EQ(0.0f, st.m_fDurVariance);
    }
    EXPECT_EQ((std::vector<int>{2, 3, 2, 1}), frames);
    TSTATECONTENT bad{};
    // The model set holds one duration record, so number 2 is the first one out of range.
    bad.m_nDurPDF = 2;
    EXPECT_EQ(kHtsNoLeaf, FindDurPDF_buffer(&bad, &ms, 1.0f, &r));
    // Means no voice holds are refused, never turned into a frame count.
    for (float mean : {1e30f, -1e30f, 1e6f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        SCOPED_TRACE(mean);
        std::vector<float> absurd = {mean, 2.0f, 2.0f, 2.0f};
        ms.m_pDurPDFBuffer = reinterpret_cast<uint8_t*>(absurd.data());
        TSTATECONTENT st{};
        st.m_nDurPDF = 1;
        float rest = 0.0f;
        EXPECT_EQ(kHtsNoLeaf, FindDurPDF_buffer(&st, &ms, 1.0f, &rest));
    }
}

TEST_F(HtsModel, AperiodicityVectorSize) {
    // The size does not grow in proportion to the rate: 12 more from 8000 to 16000, and again 12
    // more from there to 48000.
    EXPECT_EQ(51, GetBapVSize(8000));
    EXPECT_EQ(63, GetBapVSize(16000));
    EXPECT_EQ(75, GetBapVSize(48000));
    EXPECT_EQ(nullptr, GetStateBapMean("a", 0));
    EXPECT_EQ(nullptr, GetStateBapVar("a", 0));
}

TEST_F(HtsModel, LookupsReadWhatTheWriterStored) {
    for (int form = 0; form < 3; ++form) {  // plain, tied, product-quantised
        htstool::HtsVoiceSpec spec;
        spec.lsp_vsize = 6;
        spec.gv = true;
        spec.spec_tied = spec.lf0_tied = form == 1;
        spec.spec_cluster = spec.lf0_cluster = form == 2;
        const HTSLIB* lib = voice(spec);
        ASSERT_NE(nullptr, lib) << form;
        const _ModelSet& ms = lib->m_ModelSet;

        TSTATECONTENT st{};
        // The caller supplies the LF0 arrays, whereas the spectrum arrays are left null in st and
        // come from the memory stack in hts_.
        float lf0_mean[3], lf0_var[3];
        st.m_pLF0Mean = lf0_mean;
        st.m_pLF0Variance = lf0_var;
        st.m_nLF0Dim = 3;
        st.m_pLF0PDF = 2;  // the writer's even records are voiced
        ASSERT_EQ(0, FindLF0PDF_buffer(1, &st, &ms, 0.5f)) << form;
        EXPECT_EQ(1, st.m_pVoiced) << form;
        st.m_pLF0PDF = 1;
        ASSERT_EQ(0, FindLF0PDF_buffer(1, &st, &ms, 0.5f));
        EXPECT_EQ(0, st.m_pVoiced) << form;
        st.m_pLF0PDF = 5;
        EXPECT_EQ(kHtsNoLeaf, FindLF0PDF_buffer(1, &st, &ms, 0.5f));

        // The index points at st, so the lookup writes its vectors there. PDF 3 is looked up
        // first, then the same index is reused with PDF 5, one past the four of each state.
        MCPIndex index{3, nullptr, &st};
        ASSERT_EQ(0, FindMcpPDF_buffer(2, &ms, &index, &hts_)) << form;
        ASSERT_EQ(6, st.m_nLspDim);
        const int record = 2 * 4 + 2;  // state 2, PDF 3
        for (int j = 0; j < 6; ++j) {
            float mean, var;
            if (form == 2) {
                const _ClusterModel* cb = ms.m_pSpecClusterData;
                // Record 10 picks one of four centres per dimension: j = 0 gives centre 2 and j =
                // 1 gives centre 3, which is entry 1 * 4 + 3 = 7 of the table.
                const int c = (record + j) % 4;
                mean = cb->pSubSpaceCenter_mean[j * 4 + c];
                var = cb->pSubSpaceCenter_var[j * 4 + c];
            } else {
                // A plain record holds six means and then six variances, a tied one only the
                // means, with the variances shared by all records. Record 10 therefore starts at
                // 40000 + 120 in the plain form and at 40000 + 60 in the tied one.
                const uint32_t base = 40000 + static_cast<uint32_t>(record * (form == 1 ? 6 : 12));
                mean = htstool::pdf_value(spec.seed, base + static_cast<uint32_t>(j));
                var = form == 1 ? ms.m_pSpecCovTying[j]
                                : 1.0f + htstool::pdf_value(spec.seed, base + 6 + static_cast<uint32_t>(j)) * 0.01f;
            }
            EXPECT_EQ(mean, st.m_pLspMean[j]) << form << " " << j;
            EXPECT_EQ(var, st.m_pLspVariance[j]) << form << " " << j;
        }
        index.m_nPDFIdx = 5;
        EXPECT_EQ(kHtsNoLeaf, FindMcpPDF_buffer(2, &ms, &index, &hts_));

        TSENCONTENT sentence{};
        // PDF 2 is the second record, hence value 60000 + 1. The spectrum GV has two means per
        // record, so the second mean of PDF 4 is value 61000 + 3 * 2 + 1.
        sentence.m_nGVLf0PDF = 2;
        sentence.m_nGVLspPDF = 4;
        ASSERT_EQ(0, FindGVLf0PDF_buffer(&ms, &sentence, &hts_));
        ASSERT_EQ(0, FindGVLspPDF_buffer(&ms, &sentence, &hts_));
        EXPECT_EQ(htstool::pdf_value(spec.seed, 60001), sentence.m_pGVLF0Mean[0]);
        EXPECT_EQ(0.25f, sentence.m_pGVLF0Variance[0]);
        EXPECT_EQ(2, sentence.m_nGVLspDim);
        EXPECT_EQ(htstool::pdf_value(spec.seed, 61000 + 3 * 2 + 1), sentence.m_pGVLspMean[1]);
        sentence.m_nGVLspPDF = 5;
        EXPECT_EQ(kHtsNoLeaf, FindGVLspPDF_buffer(&ms, &sentence, &hts_));
        EXPECT_EQ(kHtsNoLeaf, FindGVBapPDF_buffer(&ms, &sentence, &hts_));  // the voice has none
    }
}

TEST_F(HtsModel, LookupsWithoutMemoryFail) {
    htstool::HtsVoiceSpec spec;
    spec.lsp_vsize = 6;
    const HTSLIB* lib = voice(spec);
    ASSERT_NE(nullptr, lib);
    TSTATECONTENT st{};
    MCPIndex index{1, nullptr, &st};
    // A zeroed THTS has no stack handle, so the lookup cannot get its arrays. It must report this
    // both by its return code and on stdout, which is why the capture starts before the call.
    THTS none{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kHtsNoMemory, FindMcpPDF_buffer(0, &lib->m_ModelSet, &index, &none));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error! Malloc failed!"));
}

}  // namespace
