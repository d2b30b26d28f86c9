/*
 * Takes English text through the full analysis, text_analysis_eng, and checks the words, phones,
 * phone labels, error codes and pool counts that come out. The fixture writes a sample model file,
 * loads the library from it and then opens one session over that library, which the calls of a
 * test share. One helper analyses a single segment and returns its utterance for inspection, the
 * other follows the rest pointer from segment to segment and joins the words into one string. A
 * derived fixture puts longer words into the lexicon by overriding the hook that supplies the
 * model members.
 */
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "eng_analysis.h"
#include "eng_text_support.h"
#include "eng_text_writer.h"
#include "tts_engine.h"

namespace {

// Holds a loaded library and a session on top of it. The session keeps a pointer to the library,
// so the library must outlive it; SetUp and TearDown keep that order.
class EngPipeline : public engtest::EngText {
protected:
    // The base class comes first, because the memory stack and the temporary directory used below
    // are its work. The ASSERT macros leave SetUp at the first failure, so lib_ or text_ may still
    // be null when TearDown runs.
    void SetUp() override {
        EngText::SetUp();
        std::string path = dir_.file("eng_text.dat");
        // members() is virtual and is called here rather than in a constructor, so a derived
        // fixture's override decides what the model file holds.
        zltest::write_file(path, g2ptool::eng_text_model(members()));
        FILE* fp = fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, fp);
        TTS_RES_SEC* table = nullptr;
        int n = 0;
        ASSERT_EQ(0, read_section_table(fp, stack_, MEM_COMMON, &table, &n));
        ASSERT_EQ(0, etts::text_lib_initial_eng(fp, table, n, stack_, &lib_));
        // The tests analyse text only after this close, so whatever the analysis needs from the
        // model must already be in memory.
        fclose(fp);
        // The whole shared-file setting is cleared, as the engine core does after a load.
        etts::tts_handle = nullptr;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        // res_ is a member, not a local, so its address stays valid for the life of the fixture,
        // and SessionRecordsComeAndGo can open a second session with the same record.
        res_.p_mem_stack_arr = stack_;
        ASSERT_EQ(0, etts::text_initial_eng(lib_, &text_, &res_));
        session()->p_mem_stack_handle = stack_;
    }
    // Session first, then the library it points to, then the memory under both. The null checks
    // cover a SetUp that stopped half way, since googletest runs TearDown even then.
    void TearDown() override {
        if (text_) etts::text_handle_eng_free(text_, stack_);
        if (lib_) etts::text_lib_uninitial_eng(lib_);
        EngText::TearDown();
    }
    // The archive members that make up the model file. Override this to test against other data;
    // the rest of SetUp stays as it is.
    virtual std::vector<ettstool::ArchiveMember> members() const { return g2ptool::sample_eng_text_members(); }
    etts::TENGLISHTEXT* session() { return static_cast<etts::TENGLISHTEXT*>(text_); }
    // Blocks now in use in the English init pool. Comparing the count before and after a pair of
    // calls shows whether everything taken was given back.
    uint32_t live() const { return stack_->my_text_eng_init_mem_block_manage.my_used_list.u_cur_used_list_cnt; }
    // What one analysis call left behind. utt points into memory of the fixture's stack, so it
    // must not be used after TearDown, while rest and log are copies.
    struct Run {
        int rc;
        TUTTERANCE* utt;
        std::string rest, log;
    };
    // Analyses one segment only; text behind it comes back in rest and is not analysed. A null
    // text is passed on as null, which lets a test reach the argument check.
    Run run(const char* text) {
        Run r{};
        EXPECT_EQ(0, AllocUtterance("", &r.utt, stack_));
        std::vector<char> src;
        // The call takes a writable char pointer, so the literal is copied, and the extra byte
        // brings its terminating zero along.
        if (text) src.assign(text, text + strlen(text) + 1);
        // An address that no real result can have. It tells a rest pointer that was never written
        // from one that was set to null.
        char* next = reinterpret_cast<char*>(0x1);
        // Errors are printed to stdout. googletest allows one capture at a time, so this one has
        // to be fetched before the next begins.
        testing::internal::CaptureStdout();
        r.rc = etts::text_analysis_eng(text_, text ? src.data() : nullptr, r.utt, &next);
        r.log = testing::internal::GetCapturedStdout();
        // Turned into a string here because next may point into src, which is gone once the
        // function returns.
        r.rest = next == reinterpret_cast<char*>(0x1) ? "<unset>" : next ? next : "<null>";
        return r;
    }
    // The words of every segment of the text, as the engine core goes on with the rest, in
    // lower case, " | " between segments.
    std::string said(const char* text) {
        // One buffer holds the whole text for the entire loop, since each round goes on from a
        // position the previous round returned.
        std::vector<char> src(text, text + strlen(text) + 1);
        std::string out;
        char* at = src.data();
        // At most 20 segments are read, so a rest pointer that stopped moving forward would fail a
        // test instead of hanging it.
        for (int guard = 0; at && *at && guard < 20; ++guard) {
            TUTTERANCE* u = nullptr;
            EXPECT_EQ(0, AllocUtterance("", &u, stack_));
            if (!u) return "<no utterance>";
            // Starts as null, so a call that leaves it alone ends the loop.
            char* next = nullptr;
            testing::internal::CaptureStdout();
            int rc = etts::text_analysis_eng(text_, at, u, &next);
            std::string log = testing::internal::GetCapturedStdout();
            // A failure becomes part of the returned string. The comparison in the test then fails
            // and shows the words read so far, the code and the log together.
            if (rc != 0) return out + " <failed " + std::to_string(rc) + "> " + log;
            std::string words;
            for (Element* w = u->m_pWord; w; w = w->m_pNext) words += std::string(words.empty() ? "" : " ") + w->m_szDesc;
            // The cast matters for bytes above 0x7F: where char is signed they would be negative,
            // and tolower is undefined for negative values other than EOF.
            for (char& ch : words) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            // A segment without words, such as bare punctuation, adds neither text nor a
            // separator, so the expected strings never have an empty part.
            if (!words.empty()) out += (out.empty() ? "" : " | ") + words;
            at = next;
            // Empties the common pool between segments, so that a long text does not pile up the
            // memory of all its segments. It comes after the words have been copied into out.
            mem_stack_release_mem_pool(MEM_COMMON, stack_);
        }
        return out;
    }
    // Follows the utterance's own phone list, which runs across word borders and includes the
    // silences and pauses.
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
    // The first full stop ends the segment. The rest starts at the next word, with the blank
    // before it already skipped.
    EXPECT_EQ("More", r.rest);
    ASSERT_EQ(4, r.utt->m_cWordAmount);
    std::vector<std::string> p = prons(r.utt);
    // "hello" is labelled a break by the phrase model: one pause behind its last phone ("world"
    // keeps only the phones before its last stress digit).
    EXPECT_EQ((std::vector<std::string>{"sil", "hh", "ah", "l", "ow", "sp", "w", "er", "dh", "ah", "d", "ey",
                                        "t", "ah", "sil"}),
              p);
    // The stored count has to agree with the linked list, which holds 15 phones here, both outer
    // silences and the inner pause included.
    EXPECT_EQ(p.size(), r.utt->m_uPhoneAmount);
    // The single break behind "hello" makes two phrases, in step with the one "sp" in the phone
    // list.
    EXPECT_EQ(2, r.utt->m_cMinorPhraseAmount);
    // Every phone, silences included, carries the same utterance totals. Here 6 is the syllables
    // of "hello world the data" (2+1+1+2), 4 its words and 2 its phrases.
    for (Element* e = r.utt->m_pPhone; e; e = e->m_pNext) {
        EXPECT_NE(nullptr, strstr(e->m_szDesc, "/J:6+4-2")) << e->m_szDesc;
        EXPECT_NE(nullptr, e->m_pParent);
    }
    // The tagger must have reached every word: an empty tag would mean one was skipped.
    for (Element* w = r.utt->m_pWord; w; w = w->m_pNext) EXPECT_NE('\0', w->m_Content.m_pWordContent->m_Pos.m_szDesc[0]);
    // The third word, "the", is reached by two steps from the head of the list.
    EXPECT_STREQ("dt", r.utt->m_pWord->m_pNext->m_pNext->m_Content.m_pWordContent->m_Pos.m_szDesc);
    const etts::ENTEXTINFO zero{};
    EXPECT_EQ(0, memcmp(&zero, &session()->m_TextInfo, sizeof zero)) << "the work record is emptied on success";
}

// Ordinary English text through every stage, segment by segment as the engine core goes on
// with the rest: the words of each sentence, "|" between sentences.
TEST_F(EngPipeline, OrdinarySentencesReadAsTheirWords) {
    // All cases run through one session, so each text must also leave it fit for the next. A
    // sign's surroundings decide whether it splits: the colon in "Step 2: open" ends a segment
    // while the one in "10:30" belongs to the time, and the comma in "$1,200" stays inside the
    // number while the one after "degrees" ends a segment.
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"Come back. Now go.", "come back | now go"},
        {"Turn left.", "turn left"},
        {"Call Jack.", "call jack"},
        {"I met Omar. It is soft.", "i met omar | it is soft"},
        {"Dr. Smith is here.", "doctor smith is here"},
        {"We met on Jan. 5 at noon.", "we met on january fifth at noon"},
        {"Step 2: open the box", "step two | open the box"},
        {"Chapter 3: Intro", "chapter three | intro"},
        {"Meet me at 5: now", "meet me at five | now"},
        {"Meet me at 10:30 today.", "meet me at ten thirty today"},
        {"hello\nworld\r\nagain", "hello world again"},
        {"Title:\nThe body text.", "title | the body text"},
        {"I don't know.", "i do not know"},
        {"It isn't here and won't be.", "it is not here and will not be"},
        {"She doesn't care, I'd say.", "she does not care | i would say"},
        {"You've seen it. We can't stop.", "you have seen it | we can not stop"},
        {"It's 3.5 feet.", "it is three point five feet"},
        {"It costs $12.50 now.", "it costs twelve dollars fifty cents now"},
        {"Pay $1,200 today.", "pay one thousand two hundred dollars today"},
        {"We have 25 cats.", "we have twenty five cats"},
        {"Born in 1998.", "born in nineteen ninety eight"},
        {"The 21st time.", "the twenty first time"},
        {"On 3/4/2015 we met.", "on the third of april two thousand fifteen we met"},
        {"Call (86) 13912345678 now.",
         "call country code eighty six area code one three nine one two three four five six seven eight now"},
        {"Tel.13912345678", "telephone number area code one three nine one two three four five six seven eight"},
        {"Tel. me now.", "telephone | me now"},
        {"He lives at 221 Baker Street.", "he lives at two hundred and twenty one baker street"},
        {"The code is 1234567890123456.",
         "the code is one two three four five six seven eight nine zero one two three four five six"},
        {"A count of 12,345 people.", "a count of twelve thousand three hundred and forty five people"},
        {"It rose 5% today.", "it rose five percent today"},
        {"Use the NBA site.", "use the n b a site"},
        {"Yes! No? Maybe; ok.", "yes | no | maybe | ok"},
        {"e.g. apples", "for example apples"},
        {"Ten ft. away.", "ten feet away"},
        {"Your meeting with Anna is at 10:30 tomorrow in room 25.",
         "your meeting with anna is at ten thirty tomorrow in room twenty five"},
        {"Meet me at 5:45 or 6 pm.", "meet me at five forty five or six pm"},
        {"The high is 21 degrees, the low 12.", "the high is twenty one degrees | the low twelve"},
        {"Use the NBA site, e.g. nba.com.", "use the n b a site | for example nba dot com"},
        {"Call 13912345678 now.",
         "call thirteen billion nine hundred and twelve million three hundred and forty five thousand six hundred and "
         "seventy eight now"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.words, said(c.text)) << c.text;
}

// Dates are read day first; a date whose second number cannot be a month but whose first can
// is read month first, so that neither number is lost.
TEST_F(EngPipeline, EveryDayOfEveryMonthIsRead) {
    // Slot 0 is empty in both tables, so day and month numbers serve as indexes without an offset.
    static const char* const kOrdinals[32] = {
        "", "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth",
        "eleventh", "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth",
        "nineteenth", "twentieth", "twenty first", "twenty second", "twenty third", "twenty fourth", "twenty fifth",
        "twenty sixth", "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth", "thirty first"};
    static const char* const kMonths[13] = {"",      "january", "february", "march",     "april",   "may",     "june",
                                            "july",  "august",  "september", "october", "november", "december"};
    for (int m = 1; m <= 12; ++m) {
        // Every month runs to 31, so texts such as 31/2/2015 are included: the reading does not
        // check how long a month is.
        for (int d = 1; d <= 31; ++d) {
            const std::string want = std::string("on the ") + kOrdinals[d] + " of " + kMonths[m] + " two thousand fifteen we met";
            // With d = 3 and m = 4 the text is "On 3/4/2015 we met." and the reading is "on the
            // third of april".
            const std::string day_first = "On " + std::to_string(d) + "/" + std::to_string(m) + "/2015 we met.";
            EXPECT_EQ(want, said(day_first.c_str())) << day_first;
            // Month first where the day cannot be a month.
            if (d > 12) {
                // With m = 9 and d = 13 the text "9/13/2015" must give the same words as
                // "13/9/2015". Up to day 12 the swapped text is itself a valid day-first date with
                // another meaning, so it is left out.
                const std::string month_first = "On " + std::to_string(m) + "/" + std::to_string(d) + "/2015 we met.";
                EXPECT_EQ(want, said(month_first.c_str())) << month_first;
            }
        }
    }
    // Leading zeros, another year and the dash between day and month; the date.
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"On 05/03/2015 we met.", "on the fifth of march two thousand fifteen we met"},
        {"On 12/31/2024 we met.", "on the thirty first of december two thousand twenty four we met"},
        {"On 31-12/1998 we met.", "on the thirty first of december nineteen ninety eight we met"},
        {"On 09/13/2005 we met.", "on the thirteenth of september two thousand five we met"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.words, said(c.text)) << c.text;
}

TEST_F(EngPipeline, LabelOfAPhoneInTheSecondPhrase) {
    // Two minor phrases ("hello" | "a world b the data"): the label of "w" carries its place in
    // syllable, word and phrase, the distances to stressed syllables and content words, and the
    // counts of the phrases around it, all of which the acoustic questions read.
    Run r = run("hello a world b the data");
    ASSERT_EQ(0, r.rc) << r.log;
    ASSERT_EQ(2, r.utt->m_cMinorPhraseAmount);
    // The search stops at the first "w", which belongs to "world", or at the end of the list,
    // which the assertion after it catches.
    Element* w = r.utt->m_pPhone;
    while (w && strcmp(w->m_Content.m_pPhoneContent->m_Pron.m_szDesc, "w") != 0) w = w->m_pNext;
    ASSERT_NE(nullptr, w);
    // The label opens with two phones before, the phone itself and two after: sp, ey, w, er, b.
    // "1_2" fits the first of the two phones kept for "world". The closing "/J:8+6-2" gives 8
    // syllables, 6 words and 2 phrases for the utterance. In the list, "ey" of the word "a" stands
    // directly before "w" and the pause before that, which is why the second check steps back
    // twice.
    EXPECT_STREQ("sp^ey-w+er=b!1_2/A:0_0_1/B:1-0-2@1-1&2-5#1-3$0-0!2-1;4-5|er/C:1+0+2/D:dt_1/E:pdt+1@2+4&1+3#2+1/"
                 "F:pdt_1/G:2_1/H:6=6@2=1|X/I:0_0/J:8+6-2",
                 w->m_szDesc);
    // The pause between the phrases: what ended before it and what follows.
    EXPECT_STREQ("l^ow-sp+ey=w!0_0/A:1_0_2/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|X/C:0+0+1/D:pdt_2/E:X+0@0+0&0+0#0+0/F:dt_1/"
                 "G:2_2/H:0=0@0=0|X/I:6_5/J:8+6-2",
                 w->m_pPrev->m_pPrev->m_szDesc);
}

TEST_F(EngPipeline, EmptyResultsAndBadArguments) {
    Run r = run(nullptr);
    // A null text and an empty one are both refused with 21, and the printed error names the entry
    // function.
    EXPECT_EQ(21, r.rc);
    EXPECT_EQ(0u, r.log.find("ERROR [+21] text_analysis_eng")) << r.log;
    EXPECT_EQ(21, run("").rc);
    // A lone high byte with no second byte behind it is no error: the call succeeds, finds no
    // words and sets the rest to null instead of leaving it unset.
    r = run("\xB0");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("<null>", r.rest);
    EXPECT_EQ(nullptr, r.utt->m_pWord);
    // Punctuation alone also succeeds. With no words there are no phones either, not even the
    // silences that normally frame a sentence.
    r = run(", ");
    EXPECT_EQ(0, r.rc) << r.log;
    EXPECT_EQ(nullptr, r.utt->m_pWord);
    EXPECT_EQ(nullptr, r.utt->m_pPhone);
}

TEST_F(EngPipeline, FailingStageIsReportedTwice) {
    auto* lib = static_cast<etts::ENGLISHTEXTLIBHANDLE*>(lib_);
    etts::THANDLE pos = lib->m_hPosMeModel;
    // Taking the tagging model out of the loaded library makes that one stage fail while the
    // stages before it still work.
    lib->m_hPosMeModel = nullptr;
    Run r = run("hello world");
    // Put back before any check, so that TearDown releases the library with the handle it was
    // loaded with, whatever the checks find.
    lib->m_hPosMeModel = pos;
    EXPECT_EQ(21, r.rc);
    // The tagging functions and the entry point each print the same code, and that code is what
    // the caller gets back. The log therefore shows the way the failure took upwards.
    EXPECT_NE(std::string::npos, r.log.find("ERROR [+21] eng_me_postag"));
    EXPECT_NE(std::string::npos, r.log.find("ERROR [+21] me_pos_tagger"));
    EXPECT_NE(std::string::npos, r.log.find("ERROR [+21] text_analysis_eng"));
}

TEST_F(EngPipeline, SessionRecordsComeAndGo) {
    // The count already includes the session opened by SetUp, so only the change caused by the
    // second session matters.
    const uint32_t before = live();
    etts::THANDLE h = nullptr;
    ASSERT_EQ(0, etts::text_initial_eng(lib_, &h, &res_));
    EXPECT_LT(before, live());
    // Both sessions share one library: a session stores the pointer, so freeing a session must
    // leave the library usable for the other.
    EXPECT_EQ(lib_, static_cast<etts::TENGLISHTEXT*>(h)->m_nEnTextlib);
    EXPECT_NE(nullptr, static_cast<etts::TENGLISHTEXT*>(h)->m_hG2P);
    etts::text_handle_eng_free(h, stack_);
    EXPECT_EQ(before, live());

    // A zeroed library has no G2P model, which makes creating the session fail part way.
    etts::ENGLISHTEXTLIBHANDLE no_g2p{};
    h = reinterpret_cast<etts::THANDLE>(0x1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, etts::text_initial_eng(&no_g2p, &h, &res_));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("ERROR [+1] text_initial_eng")) << log;
    EXPECT_NE(std::string::npos, log.find("create_translater failed")) << log;
    // On failure the output handle is not touched, so a caller must go by the return code and not
    // by the handle.
    EXPECT_EQ(reinterpret_cast<etts::THANDLE>(0x1), h);
    // Whatever had been taken before the failure has been given back.
    EXPECT_EQ(before, live());

    // Value initialisation sets every slot to null, so a slot that is not null was filled by the
    // call. The last check shows that the general text_analysis slot is left alone.
    etts_stage_ops ops{};
    tts_eng_fill_stages(ops);
    EXPECT_NE(nullptr, ops.text_lib_initial_eng);
    EXPECT_NE(nullptr, ops.text_lib_uninitial_eng);
    EXPECT_NE(nullptr, ops.text_initial_eng);
    EXPECT_NE(nullptr, ops.text_handle_eng_free);
    EXPECT_NE(nullptr, ops.text_analysis_eng);
    EXPECT_EQ(nullptr, ops.text_analysis);
}

// The sample lexicon with words longer than a word buffer holds: 20 and 23 letters, which fit
// a word element, and 28, which does not.
class EngLongWords : public EngPipeline {
protected:
    std::vector<ettstool::ArchiveMember> members() const override {
        std::vector<ettstool::ArchiveMember> m = g2ptool::sample_eng_text_members();
        // The sample words stay in, because the test texts also use "the".
        std::vector<g2ptool::LexEntry> lex = g2ptool::sample_lexicon();
        // "phone phone1": a stress digit closes a syllable on its phone, as the lexicon stores it.
        auto entry = [](const char* word, const char* phones) {
            g2ptool::LexEntry e{word, {}};
            std::istringstream in(phones);
            for (std::string p; in >> p;) {
                const char last = p.back();
                // For "n2" the mark is taken off and the code is made from "n" with 3; "er0" gives
                // 1, and a plain "ih" gives 0. The shift by one keeps stress 0 apart from no
                // stress digit at all.
                const bool mark = last >= '0' && last <= '2';
                if (mark) p.pop_back();
                e.codes.push_back(g2ptool::lex_code(p, mark ? last - '0' + 1 : 0));
            }
            return e;
        };
        lex.push_back(entry("internationalization", "ih n2 t er0 n ae1 sh ah0 n ah0 l ah0 z ey1 sh ah n0"));
        lex.push_back(entry("uncharacteristically", "ah n0 k eh1 r ih0 k t er0 ih s1 t ih0 k l iy0"));
        lex.push_back(entry("counterrevolutionaries", "k aw n1 t er0"));
        lex.push_back(entry("antidisestablishmentarianism", "ae n1 t iy0"));
        // The new entries were appended at the end, so the list is sorted by word before it is
        // packed.
        std::sort(lex.begin(), lex.end(), [](const g2ptool::LexEntry& a, const g2ptool::LexEntry& b) {
            return a.word < b.word;
        });
        // Only the lexicon's bytes are replaced; the other members and their order stay as in the
        // sample.
        for (ettstool::ArchiveMember& a : m)
            if (a.name == "EngLexicon.dat") a.data = g2ptool::lexicon_member(lex);
        return m;
    }
};

TEST_F(EngLongWords, AWordTheLexiconHoldsIsKeptWholeWhereAWordElementHoldsIt) {
    // Being listed and fitting are both needed. "internationalization" is listed and fits, so it
    // stays whole. Its plural is not listed and splits into 18 and 3 letters, and the listed
    // 28-letter word is too long and splits into 18 and 10.
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"the internationalization", "the internationalization"},
        {"the Internationalization.", "the internationalization"},
        {"uncharacteristically the", "uncharacteristically the"},
        {"the counterrevolutionaries", "the counterrevolutionaries"},
        // Longer than a word element: cut after 18 bytes, as before.
        {"the antidisestablishmentarianism", "the antidisestablishme ntarianism"},
        // Not in the lexicon: cut after 18 bytes.
        {"the internationalizations", "the internationalizati ons"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.words, said(c.text)) << c.text;
    // The whole word's phones are the lexicon's.
    Run r = run("internationalization");
    ASSERT_EQ(0, r.rc) << r.log;
    // One word means it was not cut. Its last phone carries a stress digit in the entry, so no
    // phone at the end is lost, and all 17 stand between the two silences.
    ASSERT_EQ(1, r.utt->m_cWordAmount);
    EXPECT_EQ((std::vector<std::string>{"sil", "ih", "n", "t", "er", "n", "ae", "sh", "ah", "n", "ah", "l", "ah", "z",
                                        "ey", "sh", "ah", "n", "sil"}),
              prons(r.utt));
}

}  // namespace
