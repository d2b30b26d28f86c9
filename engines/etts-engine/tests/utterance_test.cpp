/*
 * Builds small utterance trees by hand and checks how elements are linked, grouped into phrases
 * and a sentence, saved, loaded back and read from label files. The Tree helpers append elements
 * in call order; the chain builders then run in the order minor phrase, major phrase, sentence.
 * For the comparison after loading, describe turns a tree into a string in which addresses give
 * way to types and positions. The remaining tests need no tree: they pin helper results, the byte
 * offsets of packed records and the order of values in a model record.
 */
#include <cstring>
#include <string>

#include "etts_test_support.h"
#include "temp_dir.h"
#include "tts_common.h"
#include "utterance_image.h"

namespace {

// Fixture with one fresh utterance in u_. The helpers take their buffers from the inherited
// stack_, the same memory stack the utterance is allocated on, so the tests free none of these
// elements one by one.
class Tree : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        ASSERT_EQ(0, AllocUtterance("text", &u_, stack_));
    }
    // Makes a zeroed element that is not yet in any chain. The text is copied without its
    // terminator and relies on the zeroed buffer for its end. The last argument is the size in
    // bytes of the content record; with 0 the element keeps a null content pointer.
    Element* elem(char type, const char* text, size_t content = 0) {
        size_t len = strlen(text);
        auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(len), MEM_COMMON, stack_));
        memset(e, 0, element_bytes(len));
        e->m_cType = type;
        memcpy(e->m_szDesc, text, len);
        if (content) {
            e->m_Content.m_pContent = mem_stack_request_buf(content, MEM_COMMON, stack_);
            memset(e->m_Content.m_pContent, 0, content);
        }
        return e;
    }
    // Appends a syllable whose pause code later decides whether a phrase ends after it. The order
    // of the calls is the order of the chain, which word depends on.
    Element* syllable(const char* text, char pause) {
        Element* s = elem(ELEM_SYLLABLE, text, sizeof(TSYLCONTENT));
        // elem stored this buffer as m_pContent; here it is reached under its typed name, as the
        // two names share storage.
        s->m_Content.m_pSylContent->m_cPauseType = pause;
        s->m_uSyllableAmount = 1;
        AddElementToUtterance(u_, s);
        return s;
    }
    // Appends a word and makes it the parent of its syllables, found by following m_pNext from the
    // first one. The syllables must therefore be in the chain already. A count of 2 starting at s1
    // claims s1 and s2 and leaves s3 for the next word; the walk also stops if the chain ends
    // early.
    Element* word(const char* text, Element* first_syllable, int syllables) {
        Element* w = elem(ELEM_WORD, text);
        w->m_pChild = first_syllable;
        w->m_uSyllableAmount = static_cast<uint16_t>(syllables);
        for (Element* s = first_syllable; s && syllables-- > 0; s = s->m_pNext) s->m_pParent = w;
        AddElementToUtterance(u_, w);
        return w;
    }
    // The name is kept twice, as the element's text and as the pronunciation in its content. The
    // strcpy has no bound, so the name has to fit the pronunciation field.
    Element* phone(const char* name) {
        Element* p = elem(ELEM_PHONE, name, sizeof(TPHONECONTENT));
        strcpy(p->m_Content.m_pPhoneContent->m_Pron.m_szDesc, name);
        AddElementToUtterance(u_, p);
        return p;
    }
    TUTTERANCE* u_ = nullptr;
};

TEST_F(Tree, AllocationAndFailures) {
    EXPECT_STREQ("text", u_->m_szDesc);
    EXPECT_NE(nullptr, u_->m_pTextInfo);
    testing::internal::CaptureStdout();
    // Code 3 answers a null utterance or element pointer, code 1 a missing memory stack.
    EXPECT_EQ(3, AllocUtterance("x", nullptr, stack_));
    EXPECT_EQ(1, AllocUtterance("x", &u_, nullptr));
    EXPECT_EQ(3, AddElementToUtterance(nullptr, elem(ELEM_WORD, "w")));
    EXPECT_EQ(3, AddElementToUtterance(u_, nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    // ttsERROR puts nothing between the function name and the message, so the two run together in
    // the expected text.
    EXPECT_NE(std::string::npos, out.find("ERROR [+3] AllocUtterancePointer of pointer of utterance is NULL"));
    EXPECT_NE(std::string::npos, out.find("ERROR [+1] AllocUtteranceMemory allocation for utterance structure is failed!"));
    EXPECT_NE(std::string::npos, out.find("ERROR [+3] AddElementToUtteranceElement pointer to be added is NULL!"));
}

TEST_F(Tree, AppendKeepsPositionsAndWrapsNarrowCounts) {
    Element* prev = nullptr;
    // 300 appends go past the 256 values of an 8-bit count, while positions and links have to stay
    // exact.
    for (int i = 0; i < 300; ++i) {
        Element* w = elem(ELEM_WORD, "w");
        ASSERT_EQ(0, AddElementToUtterance(u_, w));
        EXPECT_EQ(i, w->m_uPositionIndex);
        EXPECT_EQ(prev, w->m_pPrev);
        if (prev) {
            EXPECT_EQ(w, prev->m_pNext);
        }
        prev = w;
    }
    // The word count wraps to 44, yet the last position is 299 and the walk below still meets 300
    // words. Code that must reach every word has to follow m_pNext and not count up to
    // m_cWordAmount.
    EXPECT_EQ(300 % 256, u_->m_cWordAmount);
    int n = 0;
    for (Element* w = u_->m_pWord; w; w = w->m_pNext) ++n;
    EXPECT_EQ(300, n);
    // Type 9 has no content record and no chain here. The call still reports success, and the
    // position and link keep the zeros that elem gave them.
    Element* odd = elem(9, "x");
    EXPECT_EQ(0, AddElementToUtterance(u_, odd));
    EXPECT_EQ(0, odd->m_uPositionIndex);
    EXPECT_EQ(nullptr, odd->m_pNext);
}

TEST_F(Tree, EnglishChains) {
    Element* s1 = syllable("a", 0);
    Element* s2 = syllable("b", 3);  // break after the first word's syllable
    Element* s3 = syllable("c", 0);
    (void)s2;
    Element* w1 = word("one", s1, 1);
    Element* w2 = word("two", s2, 1);
    Element* w3 = word("three", s3, 1);
    // The pause codes change from 0, 3, 0 to 3, 0, 0, which moves the only break to between "one"
    // and "two".
    s1->m_Content.m_pSylContent->m_cPauseType = 3;  // the syllable before w2's first
    s2->m_Content.m_pSylContent->m_cPauseType = 0;
    // Has to be set before the chains are built, since the sentence record is expected to carry
    // the same language code further down.
    u_->m_pTextInfo->m_SenInfo.m_SenContent.m_cLanguageType = 2;
    // The chain builders return 1 on success and 0 on failure, the reverse of AllocUtterance and
    // AddElementToUtterance, where 0 is success.
    ASSERT_EQ(1, AddMinorPhraseChainToUtterance(u_, stack_));
    ASSERT_EQ(2, u_->m_cMinorPhraseAmount);
    Element* m1 = u_->m_pMinorPhrase;
    Element* m2 = m1->m_pNext;
    // A phrase text is its words' texts joined, with a space after each word, the last one
    // included.
    EXPECT_STREQ("one ", m1->m_szDesc);
    EXPECT_STREQ("two three ", m2->m_szDesc);
    EXPECT_EQ(m1, w1->m_pParent);
    EXPECT_EQ(m2, w2->m_pParent);
    EXPECT_EQ(m2, w3->m_pParent);
    // The phrase adds up its words' syllables: 1 for "two" and 1 for "three".
    EXPECT_EQ(2, m2->m_uSyllableAmount);
    ASSERT_EQ(1, AddMajorPhraseChainToUtterance(u_, stack_));
    ASSERT_EQ(2, u_->m_cMajorPhraseAmount);  // code 3 also ends a major phrase
    EXPECT_STREQ("two three ", u_->m_pMajorPhrase->m_pNext->m_szDesc);
    ASSERT_EQ(1, AddSentenceChainToUtterance(u_, stack_));
    Element* sen = u_->m_pSentence;
    // The sentence points down to the first major phrase; the others are reached through m_pNext.
    // Its syllable count covers them all, 1 + 2 = 3.
    EXPECT_EQ(u_->m_pMajorPhrase, sen->m_pChild);
    EXPECT_EQ(3, sen->m_uSyllableAmount);
    EXPECT_EQ(2, sen->m_Content.m_pSenContent->m_cLanguageType);
    EXPECT_STREQ("one two three ", sen->m_szDesc);
    EXPECT_EQ(0, AddMinorPhraseChainToUtterance(nullptr, stack_));
    EXPECT_EQ(0, AddSentenceChainToUtterance(nullptr, stack_));
}

// The bytes of a content record with its pointers cleared, which a loaded tree cannot keep.
std::string content_image(const Element* e) {
    // A missing record gets a text of its own, so losing a record on the way through the file
    // shows up as a difference.
    if (!e->m_Content.m_pContent) return "<none>";
    std::string out;
    switch (e->m_cType) {
        case ELEM_STATE: {
            // The record is copied so that its pointers can be cleared without touching the tree.
            // The vector values are listed first, because after loading the same numbers lie at
            // other addresses.
            TSTATECONTENT c = *e->m_Content.m_pStateContent;
            for (int i = 0; i < c.m_nLF0Dim; ++i)
                out += std::to_string(c.m_pLF0Mean[i]) + "/" + std::to_string(c.m_pLF0Variance[i]) + " ";
            for (int i = 0; i < c.m_nLspDim; ++i)
                out += std::to_string(c.m_pLspMean[i]) + "/" + std::to_string(c.m_pLspVariance[i]) + " ";
            c.m_pLF0Mean = c.m_pLF0Variance = c.m_pLspMean = c.m_pLspVariance = c.m_pBapMean = c.m_pBapVariance = nullptr;
            // The raw bytes take in any padding as well, so two records match only if that agrees
            // too; the helpers start from zeroed memory.
            return out + std::string(reinterpret_cast<const char*>(&c), sizeof c);
        }
        case ELEM_PHONE: {
            TPHONECONTENT c = *e->m_Content.m_pPhoneContent;
            // An address differs between the saved and the loaded tree, so it must not take part
            // in the comparison.
            c.m_pProsody = nullptr;
            return std::string(reinterpret_cast<const char*>(&c), sizeof c);
        }
        case ELEM_SYLLABLE: {
            TSYLCONTENT c = *e->m_Content.m_pSylContent;
            c.m_pProsody = nullptr;
            return std::string(reinterpret_cast<const char*>(&c), sizeof c);
        }
        // Word and sentence records are compared byte for byte, with no pointer cleared first.
        case ELEM_WORD: return std::string(static_cast<const char*>(e->m_Content.m_pContent), sizeof(TWORDCONTENT));
        case ELEM_SENTENCE: return std::string(static_cast<const char*>(e->m_Content.m_pContent), sizeof(TSENCONTENT));
        // Minor and major phrases both end up here, as they share one record type.
        default: return std::string(static_cast<const char*>(e->m_Content.m_pContent), sizeof(TPHRACONTENT));
    }
}

// Everything a tree holds, pointers given as the type and position of what they point to.
std::string describe(const TUTTERANCE* u) {
    // Gives a link as "type:position", or "-" for null, so links can be compared between trees at
    // different addresses. to_string promotes the char type to int and writes its number, not a
    // character.
    auto at = [](const Element* e) {
        return e ? std::to_string(e->m_cType) + ":" + std::to_string(e->m_uPositionIndex) : std::string("-");
    };
    std::string out = std::to_string(u->m_uSize) + " " + u->m_szDesc + "\n";
    out += std::to_string(u->m_cSentenceAmount) + " " + std::to_string(u->m_cMajorPhraseAmount) + " " +
           std::to_string(u->m_cMinorPhraseAmount) + " " + std::to_string(u->m_cWordAmount) + " " +
           std::to_string(u->m_uSyllableAmount) + " " + std::to_string(u->m_uPhoneAmount) + " " +
           std::to_string(u->m_uStateAmount) + "\n";
    // Walks the seven chains from sentences down to states. The links are followed instead of the
    // counts, which can wrap.
    for (const Element* head : {u->m_pSentence, u->m_pMajorPhrase, u->m_pMinorPhrase, u->m_pWord, u->m_pSyllable,
                                u->m_pPhone, u->m_pState}) {
        for (const Element* e = head; e; e = e->m_pNext) {
            out += at(e) + " size " + std::to_string(e->m_uSize) + " syl " + std::to_string(e->m_uSyllableAmount) +
                   " ph " + std::to_string(e->m_uPhoneAmount) + " '" + e->m_szDesc + "' parent " + at(e->m_pParent) +
                   " child " + at(e->m_pChild) + " prev " + at(e->m_pPrev) + " content " + content_image(e) + "\n";
        }
    }
    if (u->m_pTextInfo) {
        // The text info is copied to clear its array pointer; the array's own records follow
        // separately, as many as m_uSylAmount says.
        TEXTINFO t = *u->m_pTextInfo;
        t.m_pSylInfo = nullptr;
        out += "info " + std::string(reinterpret_cast<const char*>(&t), sizeof t);
        if (u->m_pTextInfo->m_pSylInfo)
            out += std::string(reinterpret_cast<const char*>(u->m_pTextInfo->m_pSylInfo),
                               sizeof(SYLINFO) * u->m_pTextInfo->m_uSylAmount);
    }
    TUTTCONTENT c = u->m_Content;
    // m refers to the original and not to the copy c, so the pointers and counts can still be read
    // after c.sSynModel has been reset.
    const SynModel& m = u->m_Content.sSynModel;
    for (const Element* e : {m.m_pFirstState, m.m_pEndState, m.m_pFirstPhone, m.m_pEndPhone, m.m_pFirstSyll,
                             m.m_pEndSyll, m.m_pFirstWord, m.m_pEndWord, m.m_pFirstPhrase, m.m_pEndPhrase,
                             m.m_pFirstMPhrase, m.m_pEndMPhrase, m.m_pFirstSentence, m.m_pEndSentence})
        out += " syn " + at(e);
    // The memory stack handle is an address of this run, so it is left out of the comparison.
    c.sGlobalP.p_mem_stack_handle = nullptr;
    // Assigning an empty SynModel clears all its pointers, already described above, in one step.
    // The counts go with them and are put back one by one; a count added to SynModel has to be
    // added here too, or a difference in it goes unnoticed.
    c.sSynModel = SynModel{};
    c.sSynModel.m_uFrameAmount = m.m_uFrameAmount;
    c.sSynModel.m_uStateAmount = m.m_uStateAmount;
    c.sSynModel.m_uPhoneAmount = m.m_uPhoneAmount;
    c.sSynModel.m_uSyllAmount = m.m_uSyllAmount;
    c.sSynModel.m_uWordAmount = m.m_uWordAmount;
    c.sSynModel.m_uPhraseAmount = m.m_uPhraseAmount;
    c.sSynModel.m_uMPhraseAmount = m.m_uMPhraseAmount;
    c.sSynModel.m_uSentenceAmount = m.m_uSentenceAmount;
    c.sSynModel.m_nFirstStateIndex = m.m_nFirstStateIndex;
    return out + " content " + std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

// Size and FNV-1a hash of the tree below's dump.
constexpr size_t kTreeDumpBytes = 2537;
// These two values belong to the one tree built in the test below. Changing that tree's data or
// the dump format means they have to be worked out again.
constexpr uint32_t kTreeDumpHash = 2142314041u;
// Each byte is XORed in before the multiplication, which wraps modulo 2^32. Reading the bytes as
// unsigned char matters: a signed byte of 0x80 or more would be sign-extended and change the hash.
// An empty string gives the start value.
uint32_t fnv1a(const std::string& bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// Runs in stages that depend on each other: build the tree, fix its record sizes, save and load
// it, compare, and finally damage the saved bytes and expect refusals.
TEST_F(Tree, ASavedUtteranceIsLoadedBackAsItWas) {
    // An English tree of two words over three syllables, with phones, states and their vectors.
    Element* s1 = syllable("hh ah", 0);
    // Code 3 on the last syllable of "hello" is a phrase break, so the two words fall into
    // different phrases, as in EnglishChains.
    Element* s2 = syllable("l ow", 3);
    Element* s3 = syllable("w er", 0);
    s1->m_Content.m_pSylContent->m_cStress = 1;
    strcpy(s2->m_Content.m_pSylContent->m_Pron.m_szDesc, "low");
    word("hello", s1, 2);
    Element* w2 = word("world", s3, 1);
    // word asks elem for no content, so "world" gets its record here. "hello" stays without one,
    // and the dump covers both cases.
    w2->m_Content.m_pContent = mem_stack_request_buf(sizeof(TWORDCONTENT), MEM_COMMON, stack_);
    memset(w2->m_Content.m_pContent, 0, sizeof(TWORDCONTENT));
    strcpy(w2->m_Content.m_pWordContent->m_Pos.m_szDesc, "nn");
    u_->m_pTextInfo->m_SenInfo.m_SenContent.m_cLanguageType = 2;
    ASSERT_EQ(1, AddMinorPhraseChainToUtterance(u_, stack_));
    ASSERT_EQ(1, AddMajorPhraseChainToUtterance(u_, stack_));
    ASSERT_EQ(1, AddSentenceChainToUtterance(u_, stack_));
    // Comes after the chain builders, because the phrase element does not exist before they have
    // run.
    u_->m_pMinorPhrase->m_Content.m_pContent = mem_stack_request_buf(sizeof(TPHRACONTENT), MEM_COMMON, stack_);
    memset(u_->m_pMinorPhrase->m_Content.m_pContent, 0, sizeof(TPHRACONTENT));
    u_->m_pMinorPhrase->m_Content.m_pPhraseContent->m_cBoundryTone = 1;
    for (const char* name : {"hh", "ah", "l", "ow", "w", "er"}) phone(name)->m_Content.m_pPhoneContent->m_nTotalDur = 7;
    ASSERT_EQ(0, BuildLink(u_));
    Element* ph = u_->m_pPhone;
    for (int i = 0; i < 4; ++i) {
        Element* st = elem(ELEM_STATE, "", sizeof(TSTATECONTENT));
        TSTATECONTENT* c = st->m_Content.m_pStateContent;
        c->m_nState = i;
        // Despite its name, m_pDur holds a plain number, here 3, 4, 5 and 6 for the four states.
        c->m_pDur = 3 + i;
        c->m_nLF0Dim = 1;
        c->m_nLspDim = i == 3 ? 0 : 3;  // the last state without a spectrum
        // Makes n floats in steps of 0.5: three values from -1 are -1, -0.5 and 0. With n = 0 it
        // asks for room for one float but returns null, so a zero dimension goes with null
        // vectors.
        auto floats = [&](int n, float base) {
            auto* v = static_cast<float*>(mem_stack_request_buf(sizeof(float) * (n ? n : 1), MEM_COMMON, stack_));
            for (int k = 0; k < n; ++k) v[k] = base + static_cast<float>(k) * 0.5f;
            return n ? v : nullptr;
        };
        // The log-F0 means are 5, 6, 7 and 8, so states that changed places would be seen.
        c->m_pLF0Mean = floats(1, 5.0f + static_cast<float>(i));
        c->m_pLF0Variance = floats(1, 0.25f);
        c->m_pLspMean = floats(c->m_nLspDim, -1.0f);
        c->m_pLspVariance = floats(c->m_nLspDim, 0.125f);
        // States 0 and 1 belong to the first phone, 2 and 3 to the second, and each phone's child
        // is the first of its pair. The other four phones are saved without states.
        st->m_pParent = i < 2 ? ph : ph->m_pNext;
        if (i == 0) ph->m_pChild = st;
        if (i == 2) ph->m_pNext->m_pChild = st;
        AddElementToUtterance(u_, st);
    }
    u_->m_pTextInfo->m_uSylAmount = 3;
    // The array needs m_uSylAmount records, since describe reads that many from it.
    u_->m_pTextInfo->m_pSylInfo = static_cast<SYLINFO*>(mem_stack_request_buf(3 * sizeof(SYLINFO), MEM_COMMON, stack_));
    memset(u_->m_pTextInfo->m_pSylInfo, 0, 3 * sizeof(SYLINFO));
    // Only the middle record holds a value, so a shift by one record would show.
    u_->m_pTextInfo->m_pSylInfo[1].m_fMinorPhraseProb = 0.75f;
    u_->m_Content.sGlobalP.m_nRATE = 16000;
    u_->m_Content.sGlobalP.p_mem_stack_handle = stack_;
    u_->m_Content.sUttModel.m_nTotalFrame = 42;
    AddSynModel(u_);
    // Set by hand to the third phone, so that an end pointer other than null also passes through
    // the file; m_pEndSentence stays null beside it.
    u_->m_Content.sSynModel.m_pEndPhone = ph->m_pNext->m_pNext;
    EXPECT_EQ(u_->m_pSyllable, u_->m_Content.sSynModel.m_pFirstSyll);
    EXPECT_EQ(nullptr, u_->m_Content.sSynModel.m_pEndSentence);
    EXPECT_EQ(6, u_->m_Content.sSynModel.m_uPhoneAmount);
    EXPECT_EQ(2, u_->m_Content.sSynModel.m_uWordAmount);

    // The text views of the tree are composed and not written.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, text_log(u_, 2));
    EXPECT_EQ(0, text_log(u_, 0));
    EXPECT_EQ(0, text_log(nullptr, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // The record sizes the builders store are this build's (pointers of 4 or 8 bytes): fixed
    // here, so that the dump below is the same bytes on every architecture.
    u_->m_uSize = 64;
    // A size that is set becomes 40 plus the text length, so a six-character text gives 46. A zero
    // size stays zero.
    for (Element* head : {u_->m_pSentence, u_->m_pMajorPhrase, u_->m_pMinorPhrase, u_->m_pWord, u_->m_pSyllable,
                          u_->m_pPhone, u_->m_pState})
        for (Element* e = head; e; e = e->m_pNext)
            if (e->m_uSize) e->m_uSize = static_cast<uint16_t>(40 + strlen(e->m_szDesc));
    zltest::TempDir dir;
    const std::string path = dir.file("utt.bin");
    ASSERT_EQ(0, SaveUtterance(u_, path.c_str()));
    TUTTERANCE* back = nullptr;
    ASSERT_EQ(0, LoadUtterance(&back, path.c_str()));
    ASSERT_NE(nullptr, back);
    // Compares links, texts, counts and content in one string, so one lost field is enough to
    // fail.
    EXPECT_EQ(describe(u_), describe(back));
    // Saved again and loaded, the loaded tree is the same tree once more.
    const std::string again = dir.file("again.bin");
    ASSERT_EQ(0, SaveUtterance(back, again.c_str()));
    TUTTERANCE* twice = nullptr;
    ASSERT_EQ(0, LoadUtterance(&twice, again.c_str()));
    EXPECT_EQ(describe(u_), describe(twice));
    // LoadUtterance is given no memory stack, so a loaded tree is released with FreeUtterance,
    // unlike u_, which lives on the fixture's stack.
    EXPECT_EQ(0, FreeUtterance(twice));
    EXPECT_EQ(0, FreeUtterance(back));

    // Every shorter file, a longer one and a missing one are refused with nothing left behind.
    const std::string bytes = zltest::read_file(path);
    // The same bytes on every architecture (the device build runs this test under qemu-arm).
    EXPECT_EQ(kTreeDumpBytes, bytes.size());
    EXPECT_EQ(kTreeDumpHash, fnv1a(bytes));
    testing::internal::CaptureStdout();
    // Four lengths stand for the short files: empty, too short for one 32-bit number, cut in the
    // middle, and lacking just the last byte.
    for (size_t n : {size_t{0}, size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        zltest::write_file(dir.file("cut.bin"), bytes.substr(0, n));
        // A made-up address that is not null, so the check below proves that a failed load
        // overwrites it with null. It must never be followed or freed.
        back = reinterpret_cast<TUTTERANCE*>(1);
        EXPECT_EQ(3, LoadUtterance(&back, dir.file("cut.bin").c_str())) << n;
        EXPECT_EQ(nullptr, back) << n;
    }
    // The loader has to end exactly at the end of the file; one byte too many is refused like one
    // too few.
    zltest::write_file(dir.file("long.bin"), bytes + "x");
    EXPECT_EQ(3, LoadUtterance(&back, dir.file("long.bin").c_str()));
    EXPECT_EQ(3, LoadUtterance(&back, dir.file("none.bin").c_str()));
    // The folder in this path does not exist, so the file cannot be created. The message checked
    // below must name the whole path.
    EXPECT_EQ(3, SaveUtterance(u_, dir.file("no/such/folder").c_str()));
    EXPECT_EQ(3, SaveUtterance(nullptr, path.c_str()));
    EXPECT_EQ(3, LoadUtterance(nullptr, path.c_str()));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("ERROR [+3] SaveUtterance: open " + dir.file("no/such/folder") + " error!\n"));
    FreeModel(nullptr);  // frees nothing
}

TEST_F(Tree, OneMinorPhraseWithoutBreaks) {
    // Pause code 1 does not end a phrase, unlike code 3, so both words stay together.
    Element* s1 = syllable("a", 1);
    Element* s2 = syllable("b", 1);
    word("x", s1, 1);
    word("y", s2, 1);
    ASSERT_EQ(1, AddMinorPhraseChainToUtterance(u_, stack_));
    EXPECT_EQ(1, u_->m_cMinorPhraseAmount);
    EXPECT_STREQ("x y ", u_->m_pMinorPhrase->m_szDesc);
}

TEST_F(Tree, BuildLinkTiesPhonesToSyllables) {
    Element* a = syllable("\xC4\xE3", 0);
    Element* b = syllable("\xBA\xC3", 0);
    a->m_uSyllableAmount = 2;  // phone counts
    b->m_uSyllableAmount = 2;
    // "sil" and "sp1" are pauses by IsPauseSet, which leaves four sounding phones for the two
    // syllables' counts of 2 and 2.
    const char* names[] = {"sil", "n", "i", "h", "ao", "sp1", "sil"};
    Element* ph[7];
    for (int i = 0; i < 7; ++i) ph[i] = phone(names[i]);
    EXPECT_EQ(0, BuildLink(u_));
    // Pauses join a syllable without using up its count. The first syllable takes the leading
    // "sil" with "n" and "i"; the second takes "h" and "ao" and also the closing "sp1" and "sil".
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a, ph[i]->m_pParent) << i;
    for (int i = 3; i < 7; ++i) EXPECT_EQ(b, ph[i]->m_pParent) << i;
    // The child is the first phone tied to the syllable, even when that phone is a pause.
    EXPECT_EQ(ph[0], a->m_pChild);
    EXPECT_EQ(ph[3], b->m_pChild);
}

TEST_F(Tree, BuildLinkStopsAtTheEndOfAShortPhoneList) {
    Element* a = syllable("a", 0);
    // The syllable asks for three phones and the chain has one. The link is still made, the call
    // succeeds, and the walk must not run past the end of the chain.
    a->m_uSyllableAmount = 3;
    Element* p = phone("n");
    EXPECT_EQ(0, BuildLink(u_));
    EXPECT_EQ(a, p->m_pParent);
}

TEST_F(Tree, LabelFileOfType4) {
    zltest::TempDir dir;
    std::string path = dir.file("lab");
    // The phone is the part between "-" and "+", here "b". After it come its duration pdf 7, the
    // log-F0 pdfs 11 and 12, and the spectrum pdfs 21 and 22, one of each per state.
    zltest::write_file(path, "x^a-b+c=d\t7\t11\t12\t21\t22\t\n");
    ASSERT_EQ(0, ReadFullLabFile(path.c_str(), u_, 4, stack_));
    ASSERT_EQ(1, u_->m_uPhoneAmount);
    ASSERT_EQ(2, u_->m_uStateAmount);
    Element* ph = u_->m_pPhone;
    EXPECT_STREQ("b", ph->m_Content.m_pPhoneContent->m_Pron.m_szDesc);
    EXPECT_EQ(7, ph->m_Content.m_pPhoneContent->m_nDurPDF);
    Element* s2 = u_->m_pState;
    Element* s3 = s2->m_pNext;
    EXPECT_STREQ("S2", s2->m_szDesc);
    // The numbers in the state texts run two ahead of m_nState: "S3" is the state with index 1, as
    // checked below.
    EXPECT_STREQ("S3", s3->m_szDesc);
    EXPECT_EQ(ph, s3->m_pParent);
    EXPECT_EQ(s2, ph->m_pChild);
    EXPECT_EQ(12, s3->m_Content.m_pStateContent->m_pLF0PDF);
    EXPECT_EQ(22, s3->m_Content.m_pStateContent->m_pLspPDF);
    EXPECT_EQ(1, s3->m_Content.m_pStateContent->m_nState);
}

TEST_F(Tree, LabelFileFormsAndFailures) {
    zltest::TempDir dir;
    // Both values are needed before the type 2 file is read, as they set the frame length: 80
    // samples at 16000 a second make 5 ms.
    u_->m_Content.sGlobalP.m_nRATE = 16000;
    u_->m_Content.sGlobalP.m_nFPERIOD = 80;
    zltest::write_file(dir.file("t3"), "0 50000 x^a-sil+b=c\n50000 150000 x^sil-b+c=d\n");
    ASSERT_EQ(0, ReadFullLabFile(dir.file("t3").c_str(), u_, 3, stack_));
    EXPECT_EQ(2, u_->m_uPhoneAmount);
    // Label times count in units of 100 ns, so 150000 - 50000 = 100000 units are 0.01 s.
    EXPECT_FLOAT_EQ(0.01f, u_->m_pPhone->m_pNext->m_Content.m_pPhoneContent->m_fDuration);
    // The first line carries a state label and then the phone's full label, the second line only a
    // further state. Together they make one phone with two states.
    zltest::write_file(dir.file("t2"), "0 500000 x^a-b+c[2] x^a-b+c=full\n500000 1000000 x^a-b+c[3]\n");
    ASSERT_EQ(0, ReadFullLabFile(dir.file("t2").c_str(), u_, 2, stack_));
    // A second file adds to the same utterance: two phones from the type 3 file and one from this
    // one.
    EXPECT_EQ(3, u_->m_uPhoneAmount);
    EXPECT_EQ(2, u_->m_uStateAmount);
    EXPECT_EQ(10, u_->m_pState->m_Content.m_pStateContent->m_pDur);  // 50 ms at 16 kHz in 80-sample frames
    zltest::write_file(dir.file("empty"), "\n\n");
    // A file without labels, a file that cannot be opened and a null path have codes of their own:
    // 12, 10 and 21.
    EXPECT_EQ(12, ReadFullLabFile(dir.file("empty").c_str(), u_, 1, stack_));
    testing::internal::CaptureStdout();
    EXPECT_EQ(10, ReadFullLabFile(dir.file("missing").c_str(), u_, 1, stack_));
    EXPECT_EQ(21, ReadFullLabFile(nullptr, u_, 1, stack_));
    testing::internal::GetCapturedStdout();
}

TEST(CommonHelpers, RatiosPathsAndByteOrder) {
    EXPECT_FLOAT_EQ(0.5f, MapRatio(0));
    EXPECT_FLOAT_EQ(1.0f, MapRatio(5));
    EXPECT_FLOAT_EQ(1.4f, MapRatio(9));
    EXPECT_FLOAT_EQ(2.0f, MapRatio(15));
    // "sp3" is not in the set although "sp", "sp1" and "sp2" are, so a test for the prefix "sp"
    // would not do.
    struct Case { const char* pause; int want; } cases[] = {{"sil", 1}, {"sp1", 1}, {"sp2", 1}, {"sp", 1}, {"sp3", 0}, {"a", 0}};
    for (const Case& c : cases) EXPECT_EQ(c.want, IsPauseSet(c.pause)) << c.pause;
    char dir[64], name[64];
    // A bare name gets "./" as its folder, with the slash, whereas a folder found in the path
    // loses its last separator. Both kinds of slash separate. No buffer size is passed, so both
    // arrays must be large enough for their part.
    splitpath("voice.dat", dir, name);
    EXPECT_STREQ("./", dir);
    EXPECT_STREQ("voice.dat", name);
    splitpath("a/b\\c.dat", dir, name);
    EXPECT_STREQ("a/b", dir);
    EXPECT_STREQ("c.dat", name);
    uint32_t v[2] = {0x01020304, 0x0A0B0C0D};
    // Takes the item size and then the number of items, swaps in place and returns the number of
    // items.
    EXPECT_EQ(2u, byte_swap(v, 4, 2));
    EXPECT_EQ(0x04030201u, v[0]);
    EXPECT_EQ(0x0D0C0B0Au, v[1]);
    TTSCONF* conf = new TTSCONF;
    EXPECT_EQ(0, ReadIniFile("x", conf));
    EXPECT_FLOAT_EQ(1.0f, conf->m_fPreDefVolume);
    delete conf;
}

}  // namespace

namespace {

// Joins n bytes, at most 4, with the lowest first, whatever the byte order of the machine. The
// bytes FD FF give 0xFFFD.
uint32_t le(const uint8_t* b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}
// memcpy takes the bit pattern without breaking the aliasing rules; 0.5f gives 0x3F000000.
uint32_t f32_bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

TEST(DumpImages, EveryRecordHasTheBoardsLayout) {
    // Fields at their 32-bit board offsets, pointers as 4-byte slots: the sizes the dump format names.
    const size_t sizes[] = {80, 44, 160, 24, 12, 56, 100, 88, 256};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(sizes[k], utt_image::laid_out_size(k)) << k;
    // Four bytes more than the 256 in the list above: the stored form ends in reserved bytes,
    // which the next test expects to be zero.
    EXPECT_EQ(260u, utt_image::kUttContent);
    const char types[] = {ELEM_STATE, ELEM_PHONE, ELEM_SYLLABLE, ELEM_WORD, ELEM_MINOR_PHRASE, ELEM_MAJOR_PHRASE, ELEM_SENTENCE};
    // Both phrase types map to the same 12-byte record, so seven types share six layouts.
    const size_t content[] = {80, 44, 160, 24, 12, 12, 56};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(content[k], utt_image::content_size(types[k])) << k;
    EXPECT_EQ(0u, utt_image::content_size(9));
}

TEST(DumpImages, GoldenBytesOfEachRecord) {
    TSYLCONTENT syl{};
    syl.m_cPauseType = 3;
    syl.punc_array[9] = static_cast<etts::PUNC_type>(7);
    strcpy(syl.m_Pron.m_szDesc, "ma3");
    syl.m_Pron.m_uICode = 0x1234;
    syl.m_Tag.m_fProb = 0.5f;
    syl.m_Tag.m_nEnergyValue = -2;
    syl.m_Tag.m_cPuncType = 9;
    // Only the fact that the pointer is set matters: the image holds a 1 in its slot and not the
    // address.
    syl.m_pProsody = &syl;
    syl.m_cLetter = 'x';
    syl.m_cStress = 2;
    syl.m_sTone.id = 0x0A0B0C0D;
    uint8_t b[utt_image::kSyllable];
    utt_image::pack_content(ELEM_SYLLABLE, &syl, b);
    EXPECT_EQ(3u, b[0]);
    // The entries take 4 bytes each from offset 4 on, so entry 9 lies at 4 + 9 * 4 = 40.
    EXPECT_EQ(7u, le(b, 40, 4));  // the tenth punctuation
    EXPECT_EQ(0, memcmp(b + 44, "ma3", 4));
    EXPECT_EQ(0x1234u, le(b, 52, 2));
    EXPECT_EQ(f32_bits(0.5f), le(b, 68, 4));
    // -2 as a 32-bit two's complement number.
    EXPECT_EQ(0xFFFFFFFEu, le(b, 84, 4));
    EXPECT_EQ(9u, b[93]);
    EXPECT_EQ(1u, le(b, 96, 4));  // the prosody pointer was set
    EXPECT_EQ(static_cast<uint8_t>('x'), b[100]);
    EXPECT_EQ(2u, le(b, 108, 4));
    EXPECT_EQ(0x0A0B0C0Du, le(b, 156, 4));
    TSYLCONTENT back{};
    utt_image::unpack_content(ELEM_SYLLABLE, b, &back);
    EXPECT_STREQ("ma3", back.m_Pron.m_szDesc);
    EXPECT_EQ(-2, back.m_Tag.m_nEnergyValue);
    EXPECT_NE(nullptr, back.m_pProsody);  // a marker for the reader to replace

    SYLINFO info{};
    info.m_Pron.m_uICode = 77;
    info.m_Pos.m_cID = 5;
    info.m_Pos.m_nFreq = 1000;
    info.m_Pos.m_pProb = 0.25;
    info.m_cPuncAmount = 2;
    info.m_fMajorPhraseProb = 0.75f;
    uint8_t i[utt_image::kSylInfo];
    utt_image::pack(info, i);
    EXPECT_EQ(77u, le(i, 10, 2));
    EXPECT_EQ(5u, i[26]);
    // The one-byte field at 26 is followed by a gap, as a 4-byte number starts at a multiple of 4.
    EXPECT_EQ(1000u, le(i, 28, 4));
    double d = 0;
    memcpy(&d, i + 32, 8);  // the double 8-byte aligned, as on the board
    EXPECT_EQ(0.25, d);
    EXPECT_EQ(2u, i[72]);
    EXPECT_EQ(f32_bits(0.75f), le(i, 84, 4));

    TUTTCONTENT c{};
    c.sGlobalP.m_nRATE = 16000;
    c.sGlobalP.b_open_voice_data_mode = true;
    c.sGlobalP.GAIN2 = 7.0f;
    c.sGlobalP.vocoder_type = 2;
    c.sUttModel.m_nModel = 11;
    c.sUttModel.m_nLspVsize = 25;
    // Any address that is not null will do here, as the image records only whether the pointer is
    // set.
    c.sSynModel.m_pEndSentence = reinterpret_cast<Element*>(&c);
    c.sSynModel.m_uFrameAmount = 0x01020304;
    c.sSynModel.m_uSentenceAmount = 6;
    c.sSynModel.m_nFirstStateIndex = 42;
    c.m_nInputType = -3;
    uint8_t t[utt_image::kUttContent];
    // Fills the buffer with a value other than zero, so a byte that pack leaves unwritten is
    // caught by the loop over the last bytes.
    memset(t, 0xEE, sizeof t);
    utt_image::pack(c, t);
    EXPECT_EQ(16000u, le(t, 0, 4));
    EXPECT_EQ(1u, t[112]);
    EXPECT_EQ(f32_bits(7.0f), le(t, 136, 4));
    EXPECT_EQ(2u, le(t, 140, 2));
    EXPECT_EQ(0u, le(t, 144, 4));  // no memory stack
    EXPECT_EQ(11u, le(t, 148, 4));
    EXPECT_EQ(25u, le(t, 168, 4));
    // The 14 pointers take 4-byte slots from offset 172, so the last is at 224 and the frame count
    // follows at 228.
    EXPECT_EQ(1u, le(t, 172 + 13 * 4, 4));  // the last SynModel pointer was set
    EXPECT_EQ(0x01020304u, le(t, 228, 4));
    EXPECT_EQ(6u, t[244]);
    EXPECT_EQ(42u, le(t, 248, 4));
    // -3 in 16 bits.
    EXPECT_EQ(0xFFFDu, le(t, 252, 2));
    for (size_t k = 254; k < sizeof t; ++k) EXPECT_EQ(0u, t[k]) << k;  // padding and the reserved bytes
    TUTTCONTENT r{};
    utt_image::unpack(t, r);
    EXPECT_EQ(16000, r.sGlobalP.m_nRATE);
    EXPECT_TRUE(r.sGlobalP.b_open_voice_data_mode);
    EXPECT_EQ(-3, r.m_nInputType);
    EXPECT_EQ(42, r.sSynModel.m_nFirstStateIndex);
}

// Holds a two-state Model whose pointers lead into the fixture's own arrays, so m_ must not be
// passed to FreeModel; a model returned by read must be. Records travel through temporary files,
// as the functions under test work on a FILE.
class ModelRecord : public ::testing::Test {
protected:
    ModelRecord() {
        sizes_.m_nStateInPhone = 2;
        sizes_.m_nLF0Stream = 1;
        sizes_.m_nLspVsize = 2;
        for (int k = 0; k < 2; ++k) {
            // Each state owns six floats in f_: log-F0 mean, its variance, two spectrum means and
            // two spectrum variances. State 1 therefore starts at f_[6].
            lf0m_[k] = &f_[k * 6];
            lf0v_[k] = &f_[k * 6 + 1];
            lspm_[k] = &f_[k * 6 + 2];
            lspv_[k] = &f_[k * 6 + 4];
        }
        // Each value is half its index, so a float in the wrong place can be told from the right
        // one: f_[7] is 3.5.
        for (int k = 0; k < 12; ++k) f_[k] = 0.5f * static_cast<float>(k);
        m_.m_szName = name_;
        m_.m_nDurPDF = 9;
        m_.m_pLF0PDF = lf0pdf_;
        m_.m_pLspPDF = lsppdf_;
        m_.m_pDur = dur_;
        // The sum of the two state durations, 5 + 8.
        m_.m_nTotalDur = 13;
        m_.m_pLF0Mean = lf0m_;
        m_.m_pLF0Variance = lf0v_;
        m_.m_pLspMean = lspm_;
        m_.m_pLspVariance = lspv_;
        m_.m_pVoiced = voiced_;
    }
    std::string written(const Model& m) {
        FILE* fp = tmpfile();
        EXPECT_EQ(0, WriteModel(fp, &m, &sizes_));
        // The position right after writing to an empty file is the record's length, so it must be
        // taken before the rewind.
        std::string bytes(static_cast<size_t>(ftell(fp)), '\0');
        rewind(fp);
        EXPECT_EQ(bytes.size(), fread(&bytes[0], 1, bytes.size(), fp));
        fclose(fp);
        return bytes;
    }
    int read(const std::string& bytes, Model** out) {
        FILE* fp = tmpfile();
        fwrite(bytes.data(), 1, bytes.size(), fp);
        // Needed for more than the position: C requires a repositioning between writing and
        // reading on one stream.
        rewind(fp);
        int rc = ReadModel(fp, out, &sizes_);
        fclose(fp);
        return rc;
    }
    UttModel sizes_{};
    char name_[3] = "ah";
    int lf0pdf_[2] = {1, 2}, lsppdf_[2] = {3, 4}, dur_[2] = {5, 8}, voiced_[2] = {1, 0};
    float f_[12];
    float* lf0m_[2];
    float* lf0v_[2];
    float* lspm_[2];
    float* lspv_[2];
    Model m_{};
};

// Writes each value as four bytes, lowest first, with nothing in between: 9 becomes 09 00 00 00.
std::string i32s(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

TEST_F(ModelRecord, WrittenInTheDumpsOrderAndReadBack) {
    const std::string bytes = written(m_);
    auto f = [&](int k) { return f32_bits(f_[k]); };
    // Name, duration pdf, per-state pdfs and durations, total, then per state the log-F0 means,
    // variances, the spectrum means, variances, and the voicing.
    const std::string golden = i32s({2}) + "ah" + i32s({9, 1, 2, 3, 4, 5, 8, 13, f(0), f(6), f(1), f(7), f(2), f(3),
                                                         f(8), f(9), f(4), f(5), f(10), f(11), 1, 0});
    // The name is stored as its length and its letters, without a terminator. With 22 values of
    // four bytes after it, the record is 4 + 2 + 88 = 94 bytes long.
    EXPECT_EQ(golden, bytes);
    Model* back = nullptr;
    ASSERT_EQ(0, read(bytes, &back));
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("ah", back->m_szName);
    EXPECT_EQ(9, back->m_nDurPDF);
    EXPECT_EQ(8, back->m_pDur[1]);
    EXPECT_EQ(13, back->m_nTotalDur);
    // Exact comparison is right here, as the float's bits are stored and read back without any
    // conversion.
    EXPECT_EQ(f_[7], back->m_pLF0Variance[1][0]);
    EXPECT_EQ(f_[9], back->m_pLspMean[1][1]);
    EXPECT_EQ(0, back->m_pVoiced[1]);
    EXPECT_EQ(bytes, written(*back));
    FreeModel(back);
    FreeModel(nullptr);
}

TEST_F(ModelRecord, CutRecordsAndBadSizesAreRefused) {
    const std::string bytes = written(m_);
    testing::internal::CaptureStdout();
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Starts as a valid address, so the check for null shows that a failed read clears the
        // caller's pointer.
        Model* back = reinterpret_cast<Model*>(&m_);
        EXPECT_EQ(3, read(bytes.substr(0, n), &back)) << n;
        EXPECT_EQ(nullptr, back) << n;
    }
    Model* back = nullptr;
    EXPECT_EQ(3, read(i32s({0x7FFFFFFF}), &back));  // a name longer than any file
    // Each entry spoils one of the good sizes 2, 1 and 2: no states, 65 states, a negative log-F0
    // count, and a spectrum of 65537 values. Both writing and reading must refuse them.
    for (UttModel bad : {UttModel{0, 0, 0, 0, 1, 2}, UttModel{0, 0, 65, 0, 1, 2}, UttModel{0, 0, 2, 0, -1, 2},
                         UttModel{0, 0, 2, 0, 1, 65537}}) {
        FILE* fp = tmpfile();
        EXPECT_EQ(3, WriteModel(fp, &m_, &bad));
        EXPECT_EQ(3, ReadModel(fp, &back, &bad));
        fclose(fp);
    }
    EXPECT_EQ(3, WriteModel(nullptr, &m_, &sizes_));
    EXPECT_EQ(3, ReadModel(nullptr, &back, &sizes_));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("ReadModel: not a whole model record"));
}

}  // namespace
