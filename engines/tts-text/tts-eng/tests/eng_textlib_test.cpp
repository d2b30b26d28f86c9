/*
 * Loads the English text library from model files built in memory, then checks what it holds, that
 * releasing it returns every block, and that a damaged or incomplete model leaves nothing behind.
 * The helper load() writes the file, reads its section table and keeps the handle only on success.
 * lookups() gathers values from each of several models into one string, so that two loads can be
 * compared. The word lexicon lives in a global, lexicon_vec, and not in the handle, so its size is
 * checked as well as the pool count.
 */
#include <cstring>
#include <string>
#include <vector>

#include "eng_lexicon.h"
#include "eng_lts.h"
#include "eng_text_writer.h"
#include "eng_textlib.h"
#include "g2p_test_support.h"
#include "lts_rules_writer.h"

namespace {

using ettstool::ArchiveMember;

// lib_ is set only while a library is loaded. A test that releases it must set it to null, or
// TearDown would release it a second time.
class EngTextLib : public g2ptest::G2pMemory {
protected:
    void TearDown() override {
        if (lib_) etts::text_lib_uninitial_eng(lib_);
        G2pMemory::TearDown();
    }
    // Blocks in use in the English init pool, the measure for what a load takes and gives back.
    uint32_t live() const { return stack_->my_text_eng_init_mem_block_manage.my_used_list.u_cur_used_list_cnt; }
    // Loads the library from a model file of these members; count -1 keeps the whole table.
    int load(const std::vector<ArchiveMember>& members, int count = -1) {
        std::string path = dir_.file("eng_text.dat");
        zltest::write_file(path, g2ptool::eng_text_model(members));
        FILE* fp = fopen(path.c_str(), "rb");
        EXPECT_NE(nullptr, fp);
        TTS_RES_SEC* table = nullptr;
        int n = 0;
        EXPECT_EQ(0, read_section_table(fp, stack_, MEM_COMMON, &table, &n));
        etts::THANDLE h = nullptr;
        // A count below the true one hides the last sections from the loader, as if the file had
        // been written without them.
        int rc = etts::text_lib_initial_eng(fp, table, count < 0 ? n : count, stack_, &h);
        fclose(fp);
        // The whole shared-file setting is cleared, as the engine core does after a load.
        etts::tts_handle = nullptr;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        // On failure the output must still be null, and lib_ keeps its old value.
        if (rc == 0) lib_ = h;
        else EXPECT_EQ(nullptr, h);
        return rc;
    }
    etts::ENGLISHTEXTLIBHANDLE* lib() { return static_cast<etts::ENGLISHTEXTLIBHANDLE*>(lib_); }
    // What the sessions read from the library.
    std::string lookups() {
        // One string built from the lexicon, the rule count, the tag bigrams, the tagging model
        // and a letter-to-sound reading.
        std::string out;
        for (const char* w : {"hello", "World", "zebra"}) {
            std::string word = w;
            // Zeroed for each word, so a word that is not found shows empty phones and not those
            // of the word before.
            char phones[etts::kPronSize] = {};
            out += std::to_string(etts::eng_lexicon_lookup(&word[0], phones)) + ":" + phones + ";";
        }
        auto* pos = static_cast<etts::MePosTagModel*>(lib()->m_hPosMeModel);
        auto* me = static_cast<etts::ME_t*>(pos->m_nMePosModel);
        // The first and the last bigram are both read, so a table loaded short or shifted would
        // show up at one end.
        out += std::to_string(lib()->m_hNormRules) + " " + std::to_string(pos->m_pBigram[0]) + " " +
               std::to_string(pos->m_pBigram[etts::kBigramValues - 1]) + " " + std::to_string(me->m_pFileList.pPostion[5]) +
               " " + std::to_string(me->nFeatureNumber) + "/" + std::to_string(me->nFileListNumber);
        char phone[64] = {};
        std::string word = "bat";
        // m_hNormRules holds the number of rules and not a handle; it goes along with the rules as
        // their count.
        etts::letter_to_sp(lib()->m_hLts, &word[0], phone, sizeof phone, lib()->m_hNormRules);
        return out + " " + phone;
    }
    etts::THANDLE lib_ = nullptr;
};

TEST_F(EngTextLib, LoadsReleasesAndReloadsTheSameData) {
    const uint32_t before = live();
    std::vector<ArchiveMember> members = g2ptool::sample_eng_text_members();
    ASSERT_EQ(0, load(members));
    EXPECT_LT(before, live());
    etts::ENGLISHTEXTLIBHANDLE* l = lib();
    EXPECT_EQ(static_cast<int>(g2ptool::sample_lts_rules().size()), l->m_hNormRules);
    // These fields stay null after a good load, so code that uses the library must not rely on
    // them.
    for (etts::THANDLE unset : {l->m_hLexicon, l->m_hPosBigram, l->m_hPoslexicon, l->m_hMEPphrase, l->m_hEnTextRes})
        EXPECT_EQ(nullptr, unset);
    EXPECT_EQ(0, l->m_ng_RulesNum);
    EXPECT_NE(nullptr, l->m_hCrfPhrase);
    EXPECT_NE(nullptr, l->m_hG2PModel);
    const std::string first = lookups();
    // The phones of "hello" as stored: each stress digit follows the phones of its syllable, and a
    // comma closes the syllable.
    EXPECT_NE(std::string::npos, first.find(":hh ah 0, l ow 1,;")) << first;
    // In order: first bigram 100, last bigram 1738, file position 2083, then 8 features and 65
    // list entries.
    EXPECT_NE(std::string::npos, first.find(" 100 1738 2083 8/65 ")) << first;

    EXPECT_EQ(0, etts::text_lib_uninitial_eng(lib_));
    // Cleared at once, because the handle is dead and TearDown would otherwise release it again.
    lib_ = nullptr;
    EXPECT_EQ(before, live());
    EXPECT_EQ(0, etts::lexicon_vec.GetSize());
    // Releasing null is refused with -1 and does no harm to the state checked above.
    EXPECT_EQ(-1, etts::text_lib_uninitial_eng(nullptr));

    // Loading again after a release must give the same lookups, which would fail if global state
    // were left over from the first load.
    ASSERT_EQ(0, load(members));
    EXPECT_EQ(first, lookups());
}

TEST_F(EngTextLib, AFailedMemberLeavesNothingLoaded) {
    // keep: bytes of the member kept, -1 for none.
    struct Case { const char* what; const char* member; long keep; } cases[] = {
        {"no lexicon", "EngLexicon.dat", -1},
        {"no rules", "EngLTSP.dat", -1},
        {"rules without a whole record", "EngLTSP.dat", 33},
        {"no part-of-speech model", "EngPosTag.dat", -1},
        {"part-of-speech model too short", "EngPosTag.dat", 2011},
        {"no tag bigrams", "EngBiagram.dat", -1},
        {"tag bigrams too short", "EngBiagram.dat", 6555},
        {"no CRF model", "EngPhraseCrf.dat", -1},
        {"unreadable CRF model", "EngPhraseCrf.dat", 20},
        {"no G2P model", "EnG2p.dat", -1},
    };
    const uint32_t before = live();
    for (const Case& c : cases) {
        std::vector<ArchiveMember> members = g2ptool::sample_eng_text_members();
        for (size_t i = 0; i < members.size(); ++i) {
            if (members[i].name != c.member) continue;
            // The loop has to end after the erase, as the later members have moved down by one;
            // the break below sees to that.
            if (c.keep < 0) members.erase(members.begin() + static_cast<long>(i));
            else members[i].data.resize(static_cast<size_t>(c.keep));
            break;
        }
        // Each damaged member gives the same code, 22, wherever in the load it fails. Lexicon and
        // pool must then be as before, so members loaded earlier have been undone.
        EXPECT_EQ(22, load(members)) << c.what;
        EXPECT_EQ(0, etts::lexicon_vec.GetSize()) << c.what;
        EXPECT_EQ(before, live()) << c.what;
    }
    // One rule from 35 bytes.
    std::vector<ArchiveMember> members = g2ptool::sample_eng_text_members();
    // The second member is the rule file. 33 bytes fail in the table above while 35 hold exactly
    // one rule, so the least usable size lies between them.
    members[1].data.resize(35);
    ASSERT_EQ(0, load(members));
    EXPECT_EQ(1, lib()->m_hNormRules);
}

TEST_F(EngTextLib, RefusesFilesWithoutTheEnglishSection) {
    // Ten table entries are too few for the English section to be found, and the load fails with
    // 22.
    EXPECT_EQ(22, load(g2ptool::sample_eng_text_members(), 10));
    EXPECT_EQ(0, etts::lexicon_vec.GetSize());
    etts::THANDLE h = nullptr;
    TTS_RES_SEC table[11] = {};
    // A null file gives -1 and not 22, even with a table of eleven entries.
    EXPECT_EQ(-1, etts::text_lib_initial_eng(nullptr, table, 11, stack_, &h));
    std::string path = dir_.file("short.dat");
    // A file of 255 bytes is refused in the same way, again with -1, and the handle stays null
    // through both calls.
    zltest::write_file(path, std::string(255, '\0'));
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ(-1, etts::text_lib_initial_eng(fp, table, 11, stack_, &h));
    fclose(fp);
    EXPECT_EQ(nullptr, h);
}

}  // namespace
