/*
 * Builds voice files in memory from a spec, wraps them in the engine's data file and checks what
 * the loader makes of them. The load helper writes the file, reads its section table and runs the
 * whole loader, which puts each voice into a slot of the resource; load_one then calls the
 * single-voice loader on the same open file to see its exact result code. The tests cover both
 * voice layouts, the optional parts, damaged or cut voices and the release. The open file, section
 * table and resource are shared by the helpers and live until the test ends or the next load
 * replaces the first two.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "hts_lib.h"
#include "hts_voice_writer.h"
#include "temp_dir.h"

namespace {

using htstool::HtsVoiceSpec;

// A speech-model file holding the given voices in its Mandarin and English sections.
class HtsVoice : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        // Zeroed memory matters here: a slot that no voice was loaded into has to read as null,
        // which the tests check through english().
        resource_ = static_cast<TTSRESOURCE*>(calloc(1, sizeof(TTSRESOURCE)));
    }
    void TearDown() override {
        // fp_ is still null in a test that never calls load.
        if (fp_) fclose(fp_);
        free(resource_);
        EngineMemory::TearDown();
    }
    // Loads the file's voices into the resource; the result of the loader.
    int load(const std::string& mandarin, const std::string& english = "") {
        ettstool::DataFileSpec spec;
        spec.res_type = 2;
        // The position picks the language: index 2 is the Mandarin voice, which load_one reads
        // back by that index, and index 3 the English one. An empty string leaves that voice out.
        spec.sections = {"", "", mandarin, english};
        const std::string path = dir_.file("speech.dat");
        EXPECT_TRUE(ettstool::write_bytes(path, ettstool::build_data_file(spec)));
        // A test may load many times. The newest file stays open after the return, because
        // load_one and direct loader calls read from it again.
        if (fp_) fclose(fp_);
        fp_ = fopen(path.c_str(), "rb");
        TTS_RES_SEC* table = nullptr;
        int count = 0;
        EXPECT_EQ(0, read_section_table(fp_, stack_, MEM_SPEECH_INIT, &table, &count));
        sections_ = table;
        return hts_lib_initial_fromfile(fp_, table, count, resource_, stack_, MEM_SPEECH_INIT);
    }
    // The result of loading one voice alone, as the engine's loader sees it.
    int load_one(const std::string& voice) {
        // The result is ignored on purpose: a damaged voice fails here, but fp_ and sections_ are
        // already set by then, and they are what the next call needs.
        load(voice);
        HTSLIB* lib = nullptr;
        return basic_hts_lib_initial_fp(fp_, sections_[2].offset, sections_[2].len, &lib, stack_, MEM_SPEECH_INIT);
    }
    HTSLIB* mandarin() const { return static_cast<HTSLIB*>(resource_->m_hHtsLibArr[0][0]); }
    HTSLIB* english() const { return static_cast<HTSLIB*>(resource_->m_hHtsLibArr[2][0]); }

    zltest::TempDir dir_;
    FILE* fp_ = nullptr;
    TTS_RES_SEC* sections_ = nullptr;
    TTSRESOURCE* resource_ = nullptr;
};

TEST_F(HtsVoice, SectionedVoiceLoads) {
    HtsVoiceSpec spec;
    spec.version[0] = 2;
    spec.version[1] = 3;
    spec.description = "twenty characters!!!";  // no NUL inside the 20-byte field
    ASSERT_EQ(0, load(htstool::build_hts_voice(spec)));
    HTSLIB* lib = mandarin();
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(nullptr, english());
    EXPECT_EQ(2, lib->m_verModel.version);
    EXPECT_EQ(3, lib->m_verModel.patchlevel);
    EXPECT_EQ(16000, lib->m_nSampleRate);
    EXPECT_EQ(80, lib->m_nFrameShift);
    // The text fills its field to the last byte, so this comparison holds only if the loader adds
    // the terminator itself.
    EXPECT_STREQ("twenty characters!!!", lib->szAudLibDes);
    EXPECT_EQ(0.0f, lib->m_c_gamma);
    EXPECT_EQ(3, lib->m_sLF0StDeNumber);
    EXPECT_EQ(5, lib->m_ModelSet.m_nState);
    EXPECT_EQ(4, lib->m_TreeSet.m_nQuesNum);
    EXPECT_EQ(3, lib->m_TreeSet.m_pNodeNum[DUR][0]);
    // One log-F0 tree for each of the 5 states; the spectrum trees are counted the same way, so
    // index 4 below is the last state's.
    EXPECT_EQ(5, lib->m_TreeSet.m_pTrees[LF0]);
    EXPECT_EQ(3, lib->m_TreeSet.m_pNodeNum[MCP][4]);
    EXPECT_EQ(0, lib->m_TreeSet.m_pTrees[GV_LF0]);  // no GV: nothing of it read
    EXPECT_EQ(0, lib->m_TreeSet.m_pTrees[BAP]);
    EXPECT_EQ(nullptr, lib->m_ModelSet.m_pGVLF0PDFBuffer);
    EXPECT_EQ(nullptr, lib->m_pResFile);
}

TEST_F(HtsVoice, FixedLayoutAndTheFirstByteRule) {
    for (bool at_256 : {false, true}) {
        HtsVoiceSpec spec;
        spec.fixed_layout = true;
        spec.fixed_at_256 = at_256;
        spec.states = 7;  // 15 trees: the whole position list
        const std::string voice = htstool::build_hts_voice(spec);
        // The first byte equals the low byte of the position where the duration PDFs start: 224 is
        // 0xE0, while 256 is 0x100 and gives 0. Both values must be taken as the fixed layout.
        EXPECT_EQ(at_256 ? '\0' : '\xE0', voice[0]);
        ASSERT_EQ(0, load(voice)) << at_256;
        HTSLIB* lib = mandarin();
        ASSERT_NE(nullptr, lib);
        EXPECT_EQ(0, lib->m_verModel.version);
        EXPECT_EQ(0, lib->m_verModel.extraversion);
        EXPECT_EQ(1.0f, lib->m_c_gamma);
        EXPECT_EQ(7, lib->m_TreeSet.m_pTrees[MCP]);
        // The stored position counts from the start of the whole data file, so the section's own
        // offset is added to the 224 or 256 within the voice.
        EXPECT_EQ(static_cast<int32_t>(sections_[2].offset + (at_256 ? 256 : 224)),
                  lib->m_listData.m_pFileList->m_nPosDURPDF);
        EXPECT_FALSE(lib->m_ModelSet.m_bExistDurVari);  // no flags in this layout
    }
}

TEST_F(HtsVoice, GvAperiodicityAndCodebooksLoad) {
    HtsVoiceSpec spec;
    spec.gv = true;
    spec.bap_vsize = GetBapVSize(16000);
    spec.spec_cluster = spec.lf0_cluster = spec.bap_cluster = true;
    spec.cluster_subspace = 3;
    ASSERT_EQ(0, load(htstool::build_hts_voice(spec)));
    const HTSLIB* lib = mandarin();
    ASSERT_NE(nullptr, lib);
    const _ModelSet& ms = lib->m_ModelSet;
    EXPECT_TRUE(ms.m_bExistsGV && ms.m_bBap && ms.m_bSpecCluster && ms.m_bLf0Cluster && ms.m_bBapCluster);
    EXPECT_EQ(63, ms.m_nBapVsize);
    // Streams are the vector size divided by the subspace size: 75 / 3 = 25 for the spectrum, 3 /
    // 3 = 1 for log-F0.
    EXPECT_EQ(25, ms.m_pSpecClusterData->STREAM_NUM);
    EXPECT_EQ(1, ms.m_pLf0ClusterData->STREAM_NUM);
    EXPECT_EQ(20, ms.m_pSpecClusterData->m_nPDFNum);  // 4 PDFs in each of 5 states
    for (int kind : {GV_LF0, GV_MCP, GV_SWITCH, GV_BAP}) EXPECT_EQ(1, lib->m_TreeSet.m_pTrees[kind]) << kind;
    EXPECT_EQ(5, lib->m_TreeSet.m_pTrees[BAP]);
    EXPECT_NE(nullptr, ms.m_pGVBapPDFBuffer);
}

TEST_F(HtsVoice, OnlyTheSectionsPresentAreLoaded) {
    int sentinel = 0;
    // With an English voice alone, the Mandarin slot must keep whatever it held. This differs from
    // a damaged Mandarin voice, which sets the slot to null.
    resource_->m_hHtsLibArr[0][0] = &sentinel;
    ASSERT_EQ(0, load("", htstool::build_hts_voice(HtsVoiceSpec{})));
    EXPECT_EQ(&sentinel, resource_->m_hHtsLibArr[0][0]);
    EXPECT_NE(nullptr, english());
    EXPECT_EQ(kHtsVoiceFailed, hts_lib_initial_fromfile(fp_, sections_, 4, nullptr, stack_, MEM_SPEECH_INIT));
}

TEST_F(HtsVoice, TreeSectionsHoldWholeNodes) {
    for (int words : {9, 10}) {  // 18 and 20 bytes
        HtsVoiceSpec spec;
        // Three 16-bit words make a node: a question and two branches. A negative branch names
        // another node (-1 is node 1) and a positive one a PDF.
        spec.dur_tree = {0, -1, 1, 0, -2, 2, 0, 3, 4};
        // The tenth word brings the section to 20 bytes; 20 / 6 still gives 3 nodes, and the odd 2
        // bytes are ignored.
        spec.dur_tree.resize(static_cast<size_t>(words), 1);
        ASSERT_EQ(0, load(htstool::build_hts_voice(spec))) << words;
        EXPECT_EQ(3, mandarin()->m_TreeSet.m_pNodeNum[DUR][0]) << words;
    }
}

struct Damage {
    const char* what;
    HtsVoiceSpec spec;
    // The code expected from the single-voice loader; the whole loader reports kHtsVoiceFailed for
    // each case.
    int result;
};

// Starts from a loadable default and changes one thing, so a failure can be put down to that
// change. A lambda without captures converts to the plain function pointer.
HtsVoiceSpec with(void (*change)(HtsVoiceSpec&)) {
    HtsVoiceSpec spec;
    change(spec);
    return spec;
}

TEST_F(HtsVoice, DamagedVoicesFailAndLeaveNoVoiceBehind) {
    // Only the missing question section gives 1, the other cases 12. The "empty tree" has 2 words,
    // 4 bytes, which is less than one 6-byte node and so counts as none.
    const Damage cases[] = {
        {"29 entries, aperiodicity needs 30", with([](HtsVoiceSpec& s) { s.bap_vsize = 63; s.table_entries = 29; }), 12},
        {"40 table entries", with([](HtsVoiceSpec& s) { s.table_entries = 40; }), 12},
        {"8 states", with([](HtsVoiceSpec& s) { s.states = 8; }), 12},
        {"subspace size 0", with([](HtsVoiceSpec& s) { s.spec_cluster = true; s.cluster_subspace = 0; }), 12},
        {"75 not a multiple of 2", with([](HtsVoiceSpec& s) { s.spec_cluster = true; s.cluster_subspace = 2; }), 12},
        {"question 99 of 4", with([](HtsVoiceSpec& s) { s.dur_tree = {99, 1, 2}; }), 12},
        {"node 5 of 1", with([](HtsVoiceSpec& s) { s.dur_tree = {0, -5, 2}; }), 12},
        {"PDF 9 of 4", with([](HtsVoiceSpec& s) { s.dur_tree = {0, 1, 9}; }), 12},
        {"empty tree", with([](HtsVoiceSpec& s) { s.dur_tree = {0, 1}; }), 12},
        {"no question", with([](HtsVoiceSpec& s) { s.questions_given = true; }), 1},
        {"pattern of 350", with([](HtsVoiceSpec& s) { s.questions = "{" + std::string(350, 'x') + ",}\n"; }), 12},
    };
    for (const Damage& c : cases) {
        const std::string voice = htstool::build_hts_voice(c.spec);
        EXPECT_EQ(c.result, load_one(voice)) << c.what;
        // Any non-null pointer will do: finding null afterwards proves that the failed load
        // cleared the slot and did not merely leave it alone.
        resource_->m_hHtsLibArr[0][0] = &resource_;
        EXPECT_EQ(kHtsVoiceFailed, load(voice)) << c.what;
        EXPECT_EQ(nullptr, mandarin()) << c.what;
    }
}

TEST_F(HtsVoice, EveryCutOfAVoiceFailsCleanly) {
    HtsVoiceSpec spec;
    spec.gv = true;
    spec.tree_depth = 1;
    spec.states = 2;
    spec.lsp_vsize = 6;
    const std::string voice = htstool::build_hts_voice(spec);
    ASSERT_EQ(0, load_one(voice));
    // An odd step makes the cuts fall inside multi-byte values as well as between them. The uncut
    // voice loaded just before, so each failure comes from the cut.
    for (size_t cut = 1; cut < voice.size(); cut += 7) EXPECT_NE(0, load_one(voice.substr(0, cut))) << cut;
    HtsVoiceSpec fixed;
    fixed.fixed_layout = true;
    fixed.tree_depth = 1;
    const std::string old = htstool::build_hts_voice(fixed);
    for (size_t cut = 4; cut < old.size(); cut += 11) EXPECT_NE(0, load_one(old.substr(0, cut))) << cut;
}

TEST_F(HtsVoice, ReleaseVisitsTheSlots) {
    // Every slot is null here, as no voice was loaded. Capture starts after this call, so the
    // message can only come from the null handle below.
    HtsLibFree(resource_);
    testing::internal::CaptureStdout();
    HtsLibFree(nullptr);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error! Handle is NULL!"));
}

}  // namespace
