/*
 * Checks how English words become phone text and then syllable and phone elements. The fixture
 * packs generated lexicon entries into an archive on disk, loads them through the global
 * tts_handle and closes the file, so lookups run on what the load kept. Later tests put word
 * elements into an utterance and pass it to letter_to_syph, which draws on the lexicon, the
 * abbreviation list, the translator and letter spelling. The lexicon is shared state inside etts,
 * so a test must load it before a lookup that should succeed.
 */
#include <cstring>
#include <string>
#include <vector>

#include "eng_lexicon.h"
#include "g2p_test_support.h"
#include "g2p_translator.h"
#include "lexicon_writer.h"

namespace {

using g2ptool::lex_code;
using g2ptool::LexEntry;

class EngLexicon : public g2ptest::G2pMemory {
protected:
    // The loaded lexicon is global and would carry over into the next test, so it is freed here,
    // before the base class does its own teardown.
    void TearDown() override {
        etts::eng_lexicon_free();
        G2pMemory::TearDown();
    }
    // The result is the loader's own code: 0 on success, 1 when storage is refused, 12 when the
    // member is missing or only three bytes long. The requested name is fixed below, so a
    // different name here builds an archive that lacks the wanted member.
    int load_lexicon(const std::string& member, const char* name = "EngLexicon.dat") {
        std::string path = dir_.file("text.dat");
        zltest::write_file(path, ettstool::build_archive({{name, member, false}}));
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        int rc = etts::eng_lexicon_initial("null:EngLexicon.dat");
        fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
        return rc;
    }
    // A negative index becomes "<absent>", which keeps an unknown word apart from a known one with
    // empty phones, such as "nocodes".
    static std::string lookup(const char* word, int* index = nullptr) {
        // The lookup lower-cases its argument in place, so it needs a writable copy.
        std::string w = word;
        char phones[etts::kPronSize] = {};
        int i = etts::eng_lexicon_lookup(&w[0], phones);
        if (index) *index = i;
        return i < 0 ? "<absent>" : phones;
    }
    std::vector<LexEntry> entries() {
        std::vector<LexEntry> e = g2ptool::sample_lexicon();
        e.push_back({"nocodes", {}});
        // A second argument of 2 reads back as stress digit 1, so this entry gives "aa 1," and the
        // d is lost.
        e.push_back({"odd", {lex_code("aa", 2), lex_code("zz"), lex_code("d", 1)}});  // ends at the bad code
        e.push_back({"tail", {lex_code("t"), lex_code("ey", 2), lex_code("l")}});
        e.push_back({"flat", {lex_code("f"), lex_code("l"), lex_code("ae"), lex_code("t")}});
        e.push_back({"cu", {lex_code("k"), lex_code("uw", 2)}});
        // One syllable of 100 and of 86 phones: the syllable's 261 bytes hold only the second.
        e.push_back({"long", std::vector<uint8_t>(100, lex_code("aa"))});
        // Each aa takes three characters with its space: 86 of them make 258, while 100 make 300.
        e.push_back({"longish", std::vector<uint8_t>(86, lex_code("aa"))});
        return e;
    }
};

TEST_F(EngLexicon, LooksUpLowerCasedWords) {
    ASSERT_EQ(0, load_lexicon(g2ptool::lexicon_member(entries(), 3)));  // the count is only a hint
    std::string w = "HeLLo";
    char phones[etts::kPronSize] = {};
    EXPECT_LE(0, etts::eng_lexicon_lookup(&w[0], phones));
    EXPECT_EQ("hello", w);  // lower-cased in place
    EXPECT_STREQ("hh ah 0, l ow 1,", phones);
    struct Case { const char* word; const char* want; } cases[] = {
        {"world", "w er 1, l d"}, {"nocodes", ""}, {"odd", "aa 1,"}, {"zebra", "<absent>"}, {"", "<absent>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, lookup(c.word)) << c.word;
    int first = -1, last = -1;
    lookup("cu", &first);
    lookup("world", &last);
    EXPECT_EQ(0, first);  // entries in byte order
    EXPECT_EQ(static_cast<int>(entries().size()) - 1, last);

    // A reload gives the same lookups; a cut-off entry ends the load.
    std::string member = g2ptool::lexicon_member(entries());
    ASSERT_EQ(0, load_lexicon(member));
    EXPECT_EQ("hh ah 0, l ow 1,", lookup("hello"));
    // In byte order "world" comes last, so cutting two bytes damages that entry alone. The load
    // still returns 0 and keeps the words before it.
    ASSERT_EQ(0, load_lexicon(member.substr(0, member.size() - 2)));
    EXPECT_EQ("<absent>", lookup("world"));
    EXPECT_EQ("hh ah 0, l ow 1,", lookup("hello"));
    EXPECT_EQ(12, load_lexicon(member, "Other.dat"));
    EXPECT_EQ(12, load_lexicon("abc"));
    EXPECT_EQ(0, load_lexicon(g2ptool::lexicon_member({}, 0xFFFFFFFF)));  // a huge hint is capped
    // The empty lexicon has replaced the earlier one, so a word found before is now gone.
    EXPECT_EQ("<absent>", lookup("hello"));
}

TEST_F(EngLexicon, StorageFailureIsReported) {
    stack_->my_text_eng_init_mem_block_manage.b_active = false;
    // Refused storage gives 1, not the 12 used for a missing or too short member.
    EXPECT_EQ(1, load_lexicon(g2ptool::lexicon_member(entries())));
    stack_->my_text_eng_init_mem_block_manage.b_active = true;
    // A lookup after a failed load must report the word as unknown, even with nothing loaded.
    EXPECT_EQ("<absent>", lookup("hello"));
}

TEST_F(EngLexicon, SpellsLettersAndAbbreviations) {
    // Each word must sort strictly after its predecessor in strcmp order, which rules out
    // duplicates as well.
    for (int i = 1; i < etts::kSpecWordCount; ++i)
        ASSERT_LT(strcmp(etts::SpecWord[i - 1], etts::SpecWord[i]), 0) << etts::SpecWord[i];
    char des[etts::kPronSize];
    // Characters that are not letters are skipped, so "--" still returns 1 but with empty text.
    // Spellings are joined by commas without a trailing one, unlike the lexicon's text.
    struct Case { const char* word; const char* want; } spelled[] = {
        {"W", "d ah 1 b ah 0 l y uw 0"}, {"a1b", "ey 0,b iy 1"}, {"--", ""}, {"xyz", "eh k s 1,w ay 1,z iy 1"},
    };
    for (const Case& c : spelled) {
        std::string w = c.word;
        ASSERT_EQ(1, etts::word_trans_to_pron(&w[0], des));
        EXPECT_STREQ(c.want, des) << c.word;
    }
    // One W takes 22 characters and a comma, so 200 would need about 4600.
    std::string long_word(200, 'w');  // 200 spellings of W overflow the 1024-byte text
    EXPECT_EQ(-1, etts::word_trans_to_pron(&long_word[0], des));

    struct Spec { const char* word; int rc; const char* want; } specs[] = {
        {"cu", 1, "s iy 1,y uw 1"},  // found although the list was given out of order
        {"Ibm", 1, "ay 1,b iy 1,eh m 1"}, {"AAABBB", 1, "ey 0,ey 0,ey 0,b iy 1,b iy 1,b iy 1"},
        {"ZXY", 1, "z iy 1,eh k s 1,w ay 1"}, {"hello", 0, ""}, {"", 0, ""},
    };
    for (const Spec& s : specs) {
        std::string w = s.word;
        // The filler shows that a word missing from the list clears the output and does not just
        // leave it alone.
        strcpy(des, "x");
        EXPECT_EQ(s.rc, etts::spec_word_translan(&w[0], des, stack_)) << s.word;
        EXPECT_STREQ(s.want, des) << s.word;
    }
    // An overlong word gives -1, which differs from the 0 for a word that is simply not listed.
    std::string huge(1024, 'a');
    EXPECT_EQ(-1, etts::spec_word_translan(&huge[0], des, stack_));
}

// An utterance of word elements as the pipeline builds them.
TUTTERANCE* utterance(tag_mem_stack_array* stack, const std::vector<std::string>& words) {
    TUTTERANCE* u = nullptr;
    if (AllocUtterance("", &u, stack) != 0) return nullptr;
    for (const std::string& w : words) {
        auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(24), MEM_COMMON, stack));
        // Zeroing leaves the links and counts empty until letter_to_syph fills them in.
        memset(e, 0, element_bytes(24));
        e->m_cType = ELEM_WORD;
        e->m_Content.m_pContent = mem_stack_request_buf(sizeof(TWORDCONTENT), MEM_COMMON, stack);
        memset(e->m_Content.m_pContent, 0, sizeof(TWORDCONTENT));
        // strncpy adds no terminator to a word of 18 or more characters, so the end of the text
        // relies on the zeroed bytes behind it.
        strncpy(e->m_szDesc, w.c_str(), 18);
        AddElementToUtterance(u, e);
    }
    return u;
}

// "phones/stress/pause" per syllable of a word.
std::vector<std::string> syllables(Element* word) {
    std::vector<std::string> out;
    Element* syl = word->m_pChild;
    // The walk ends at the word's own syllable count or at the end of the chain, whichever comes
    // first.
    for (int i = 0; syl && i < word->m_uSyllableAmount; ++i, syl = syl->m_pNext) {
        const TSYLCONTENT* c = syl->m_Content.m_pSylContent;
        out.push_back(std::string(syl->m_szDesc) + "/" + std::to_string(c->m_cStress) + "/" +
                      std::to_string(static_cast<int>(c->m_cPauseType)));
        EXPECT_EQ(word, syl->m_pParent);
        // On a syllable element both counters hold the number of phones.
        EXPECT_EQ(syl->m_uSyllableAmount, syl->m_uPhoneAmount);
        Element* ph = syl->m_pChild;
        for (int k = 0; k < syl->m_uPhoneAmount; ++k, ph = ph->m_pNext) {
            EXPECT_EQ(syl, ph->m_pParent);
            EXPECT_EQ(1.0f, ph->m_Content.m_pPhoneContent->m_fDurRatio);
            EXPECT_NE(nullptr, ph->m_Content.m_pPhoneContent->m_pProsody);
            // The phone's name is stored in the element and again in its content, and the two must
            // agree.
            EXPECT_STREQ(ph->m_szDesc, ph->m_Content.m_pPhoneContent->m_Pron.m_szDesc);
        }
    }
    return out;
}

TEST_F(EngLexicon, WordsGetSyllablesAndPhones) {
    ASSERT_EQ(0, load_lexicon(g2ptool::lexicon_member(entries())));
    etts::G2P_DATA_HANDLE model = load_spec(g2ptool::tiny_english_model());
    ASSERT_NE(nullptr, model);
    etts::TENGLISHTEXT session = {};
    // Words that neither the lexicon nor the list knows need this translator; "hell" gets its
    // phones from it.
    session.m_hG2P = etts::create_translater(model);
    ASSERT_NE(nullptr, session.m_hG2P);
    TUTTERANCE* u = utterance(stack_, {"Hello", "W", "ibm", "hell", "helo", "h3", "tail", "flat", "cu"});
    ASSERT_NE(nullptr, u);
    ASSERT_EQ(0, etts::letter_to_syph(&session, u, stack_));
    // In each word only the last syllable has pause 1. Stress comes from the digit that closes the
    // syllable in the phone text, so "hh ah 0, l ow 1," gives 0 and then 1.
    std::vector<std::vector<std::string>> want = {
        {"hh ah /0/0", "l ow /1/1"},                      // lexicon
        {"d ah /1/0", "b ah /0/0", "l y uw /0/1"},        // spelled letter
        {"ay /1/0", "b iy /1/0", "eh m /1/1"},            // listed abbreviation
        {"hh eh /1/1"},                                   // the translator's phones
        {"ey ch /1/0", "iy /1/0", "eh l /1/0", "ow /1/1"},  // the translator gives nothing: spelled ...
        {"ey ch /1/1"},                                   // ... and non-letters add nothing
        {"t ey /1/1"},                                    // phones after the last digit are dropped
        {"f l ae t /0/1"},                                // no digit at all: one syllable of stress 0
        {"k uw /1/1"},                                    // the lexicon wins over the list
    };
    Element* word = u->m_pWord;
    for (size_t i = 0; i < want.size(); ++i, word = word->m_pNext) {
        ASSERT_NE(nullptr, word);
        EXPECT_EQ(want[i], syllables(word)) << word->m_szDesc;
    }
    // The utterance's total must match the sum over its words, here 17.
    size_t total = 0;
    for (const auto& w : want) total += w.size();
    EXPECT_EQ(total, u->m_uSyllableAmount);
    etts::close_translater(static_cast<etts::G2P_HANDLE>(session.m_hG2P));
}

TEST_F(EngLexicon, WordsWithoutPhonesFail) {
    ASSERT_EQ(0, load_lexicon(g2ptool::lexicon_member(entries())));
    // The zeroed session has no translator, so these words depend on the lexicon or on spelling.
    etts::TENGLISHTEXT session = {};
    // One word without phones fails the whole utterance, as "12" does after "hello". "nocodes"
    // consists of letters but is not spelled out instead: its empty lexicon entry stands. An
    // utterance without words succeeds.
    struct Case { std::vector<std::string> words; int want; } cases[] = {
        {{"--"}, 2}, {{"hello", "12"}, 2}, {{"nocodes"}, 2}, {{"long"}, 2}, {{"longish"}, 0}, {{"hello"}, 0}, {{}, 0},
    };
    for (const Case& c : cases) {
        TUTTERANCE* u = utterance(stack_, c.words);
        ASSERT_NE(nullptr, u);
        EXPECT_EQ(c.want, etts::letter_to_syph(&session, u, stack_)) << c.words.size();
    }
    EXPECT_EQ(2, etts::letter_to_syph(&session, nullptr, stack_));
}

}  // namespace
