/*
 * Checks phrasing from syllable records to pause levels: records are grouped into words, a CRF or
 * LSTM back end chooses levels, and the result is written back into the same records. Record
 * counts passed to the code include record 0, so n characters are passed as n + 1. The engine
 * tests first write a small synthetic archive, because the members found there decide which back
 * end initial selects. LSTM answers are predictable since the network's weights are zero and ties
 * go to the lowest mark id. Word grouping, dictionary loading and the function table are also
 * tested on their own.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model_writer.h"
#include "phrasing_writer.h"
#include "pl_engine.h"
#include "ta_engine.h"
#include "ta_fixture.h"
#include "tts_text.h"
#include "utterance_tn.h"

namespace {

using etts::PLEngine;
using etts::Utterance_syllable;
using etts::Utterance_word_pl;
using tatest::gbk;

// Record 0, then one record per GBK character of text, each with its level.
std::vector<Utterance_syllable> records(const std::string& utf8_text, const std::vector<int>& levels) {
    // GBK stores each of these characters in two bytes, so the loop steps by two and i / 2 is the
    // character index. The levels vector must have at least one entry per character, and the text
    // must hold no one-byte characters, which would shift the pairs.
    std::string g = gbk(utf8_text);
    std::vector<Utterance_syllable> r(1);
    memset(&r[0], 0, sizeof r[0]);
    for (size_t i = 0; i + 1 < g.size(); i += 2) {
        Utterance_syllable s;
        // Zeroing the record leaves letter and nPunc at 0, so a test sets just the fields it is
        // about.
        memset(&s, 0, sizeof s);
        s.syllable[0] = g[i];
        s.syllable[1] = g[i + 1];
        snprintf(s.tagStr, sizeof s.tagStr, "n");
        s.pauseType = static_cast<etts::PAUSE_type>(levels[i / 2]);
        r.push_back(s);
    }
    return r;
}

// The records the normaliser writes for spelled letters, each read with its own syllables
// (W and w three, X and x two): record 0, then one record per syllable.
std::vector<Utterance_syllable> normalised_letters(const std::string& letters) {
    std::string py, text;
    int syllables = 0;
    for (char l : letters) {
        const int n = (l == 'W' || l == 'w') ? 3 : (l == 'X' || l == 'x') ? 2 : 1;
        for (int i = 0; i < n; ++i) {
            // Tones cycle 1 to 4 to give each syllable a pinyin; "WX" gives "a1/a2/a3/a4/a1" over
            // five placeholder characters, and therefore six records.
            py += std::string(py.empty() ? "" : "/") + "a" + std::to_string(syllables % 4 + 1);
            text += gbk("好");
            ++syllables;
        }
    }
    std::vector<Utterance_syllable> r(static_cast<size_t>(syllables + 1));
    UtteranceTN tn;
    const std::string tagged = "<letter><py=" + py + ">" + text + "</py></letter>";
    // EXPECT is used because ASSERT macros can return from a void function only, and this one
    // returns the records.
    EXPECT_TRUE(tn.TN2Utterance(tagged.c_str(), letters.c_str(), r.data(), syllables + 1)) << letters;
    return r;
}

std::vector<int> levels_of(const std::vector<Utterance_syllable>& r) {
    std::vector<int> out;
    // Starts at 1 because record 0 carries no syllable, so element i of the result belongs to
    // record i + 1.
    for (size_t i = 1; i < r.size(); ++i) out.push_back(r[i].pauseType);
    return out;
}

std::vector<Utterance_word_pl> word_block() {
    std::vector<Utterance_word_pl> w(etts::kPlMaxWords);
    return w;
}

TEST(PhrasingWords, GroupingAndWritingBack) {
    etts::UtterancePL pl;
    std::vector<Utterance_word_pl> w = word_block();
    // Eight two-byte syllables without a boundary: closed after the seventh.
    auto r = records("中国人民银行工作", {0, 0, 0, 0, 0, 0, 0, 0});
    // Nine records are record 0 plus eight syllables; the cap of seven leaves the eighth in a word
    // of its own.
    ASSERT_EQ(2, pl.Utterance2PL(r.data(), 9, w.data(), 256));
    EXPECT_EQ(7, w[0].nSyllable);
    EXPECT_EQ(1, w[1].nSyllable);
    EXPECT_EQ(gbk("中国人民银行工"), w[0].wdStr);
    // Level 5 keeps syllables together, 6 closes the word.
    r = records("中国人民", {5, 6, 0, 1});
    ASSERT_EQ(2, pl.Utterance2PL(r.data(), 5, w.data(), 256));
    EXPECT_EQ(2, w[0].nSyllable);
    // A spelled W (three records) and an X (two) inside one word, as the normaliser writes them.
    r = records("中国人民好好", {0, 0, 0, 0, 0, 1});
    const std::vector<Utterance_syllable> spelled = normalised_letters("WX");
    // Only the letter marks are copied, so records 1 to 3 become the W, 4 and 5 the X, and record
    // 6 stays an ordinary character. That is why six syllable records count as three syllables in
    // the word.
    for (int i = 1; i <= 5; ++i) r[static_cast<size_t>(i)].letter = spelled[static_cast<size_t>(i)].letter;
    r[4].pauseType = etts::PAUSE_SYLLABLE;
    ASSERT_EQ(1, pl.Utterance2PL(r.data(), 7, w.data(), 256));
    EXPECT_EQ(3, w[0].nSyllable);
    // One level per counted syllable, not per record. Writing back puts it on the last record of
    // each unit: 0 0 2 for the W, 0 1 for the X, 4 for the plain character.
    w[0].pauseArr[0] = etts::PAUSE_PHRASE;
    w[0].pauseArr[1] = etts::PAUSE_WORD;
    w[0].pauseArr[2] = etts::PAUSE_SENTENCE;
    ASSERT_TRUE(pl.PL2Utterance(w.data(), 1, r.data(), 7));
    EXPECT_EQ((std::vector<int>{0, 0, 2, 0, 1, 4}), levels_of(r));  // W: third record, X: second
    // Record counts that do not match: nothing written at or beyond nUtt.
    r[6].pauseType = etts::PAUSE_SYLLABLE;
    // The word needs records 1 to 6, but a count of 6 admits only 1 to 5. Record 6 was reset just
    // before, so a stray write to it would show.
    EXPECT_FALSE(pl.PL2Utterance(w.data(), 1, r.data(), 6));
    EXPECT_EQ(etts::PAUSE_SYLLABLE, r[6].pauseType);
    EXPECT_FALSE(pl.PL2Utterance(w.data(), 1, r.data(), 8));
    // A continuation record first, and more words than room.
    r = records("中国", {1, 1});
    // A continuation needs a preceding record to belong to. As the first syllable it has none, so
    // grouping reports -1 rather than a word count.
    r[1].letter = etts::continued_letter('X');
    EXPECT_EQ(-1, pl.Utterance2PL(r.data(), 3, w.data(), 256));
    std::string many;
    for (int i = 0; i < 257; ++i) many += "好";
    r = records(many, std::vector<int>(257, 1));
    // Level 1 closes a word after each character, so 257 characters need 257 words and exceed the
    // limit of 256. One record fewer fills the block exactly and is accepted.
    EXPECT_EQ(-1, pl.Utterance2PL(r.data(), 258, w.data(), 256));
    EXPECT_EQ(256, pl.Utterance2PL(r.data(), 257, w.data(), 256));
}

TEST(PhrasingWords, CountsAndLog) {
    std::vector<Utterance_word_pl> w = word_block();
    etts::UtterancePL pl;
    // Levels 1, 6, 7 and 8 each close a word, so four characters give four words.
    auto r = records("中国人民", {1, 6, 7, 8});
    r[1].nPunc = 2;
    r[1].puncArr[0] = etts::PUNC_DOU;
    r[1].puncArr[1] = etts::TN_BEGIN;  // a span marker, not a row
    r[4].nPunc = 1;
    r[4].puncArr[0] = etts::PUNC_JU;  // after the last word: never a row
    ASSERT_EQ(4, pl.Utterance2PL(r.data(), 5, w.data(), 256));
    // Four words plus the one DOU row make 5. The character count is also 5, since each word has
    // one character and the mark counts as one more.
    EXPECT_EQ(5, etts::get_wordnum_withpunc(w.data(), 4));
    EXPECT_EQ(5, etts::get_charnum_withpunc(w.data(), 4));
    w[0].pauseArr[0] = etts::PAUSE_WORD;
    char log[64];
    etts::PAUSE_type lv[] = {etts::PAUSE_WORD, etts::PAUSE_WORD_FORCE, etts::PAUSE_PHRASE_FORCE, etts::PAUSE_SENTENCE};
    for (int i = 0; i < 4; ++i) w[i].pauseArr[0] = lv[i];
    ASSERT_TRUE(etts::get_pl_log(w.data(), 4, log, sizeof log));
    // A plain word break prints as a space and a forced one as an underscore, while the forced
    // phrase break prints as a bar and the sentence end as a dollar sign.
    EXPECT_EQ(gbk("中") + " " + gbk("国") + "_" + gbk("人") + "|" + gbk("民") + "$", log);
    w[1].pauseArr[0] = etts::PAUSE_PHRASE;
    w[2].pauseArr[0] = etts::PAUSE_INTONATION_PHRASE;
    w[3].pauseArr[0] = etts::PAUSE_INTONATION_PHRASE_FORCE;
    ASSERT_TRUE(etts::get_pl_log(w.data(), 4, log, sizeof log));
    // Unlike the word level, phrase levels print the same whether forced or not, and both
    // intonation phrase levels share the dollar sign with the sentence end.
    EXPECT_EQ(gbk("中") + " " + gbk("国") + "|" + gbk("人") + "$" + gbk("民") + "$", log);
    // Four bytes hold the two-byte character, its space and the terminator. The next character
    // does not fit, yet the call still reports success.
    ASSERT_TRUE(etts::get_pl_log(w.data(), 4, log, 4));  // cut, still terminated
    EXPECT_EQ(gbk("中") + " ", log);
}

std::vector<ettstool::ArchiveMember> crf_members(int version = 100) { return tatool::flat_phrasing_members(version); }

// A dictionary member: count, then "id TAB word" lines in byte order.
std::string lex(std::vector<std::string> words) {
    // std::string compares bytes as unsigned, so GBK words sort after ASCII ones. The ids follow
    // the sorted order: B, a, c become 1, 2, 3 whatever order the caller used.
    std::sort(words.begin(), words.end());
    std::string out = std::to_string(words.size()) + "\n";
    for (size_t i = 0; i < words.size(); ++i) out += std::to_string(i + 1) + "\t" + words[i] + "\n";
    return out;
}

// A linear network of zero weights: every mark scores alike, so the lowest mark id wins.
std::string zero_network(int in, int out) {
    snwriter::ModelWriter w;
    w.setData(in);
    w.addFull(in, out, SPEECH::ACT_LINEAR);
    w.setScoreType(SPEECH::NORMAL);
    w.fillRandom(1, 0.0f);
    return w.resource();
}

struct LstmSpec {
    // "<UNK>" stands in for words outside the dictionary; one test drops it to see prediction
    // fail.
    std::vector<std::string> words = {"<LETR>", "<UNK>", gbk("中"), gbk("国"), gbk("人"), gbk("，")};
    // "I" sorts before "J" and gets the lowest id, so with equal scores each syllable is marked
    // "I".
    std::vector<std::string> marks = {"I", "J"};
    int extra_in = 0;  // widens the network past the features
};

std::vector<ettstool::ArchiveMember> lstm_members(const LstmSpec& s) {
    std::vector<std::string> pos = {"l", "n", "w"}, len = {"B", "E", "M", "S"};
    // The input is one column per dictionary entry: 6 words, 3 parts of speech and 4 length marks
    // give 13 with the defaults. The network must have exactly this width to be accepted.
    int in = static_cast<int>(s.words.size() + pos.size() + len.size()) + s.extra_in;
    return {{"pl_lstm.model", zero_network(in, static_cast<int>(s.marks.size())), false},
            {"pl_lstm_word.dict", lex(s.words), false},
            {"pl_lstm_pos.dict", lex(pos), false},
            {"pl_lstm_wordlen.dict", lex(len), false},
            {"pl_lstm_mark.dict", lex(s.marks), false}};
}

class PlEngineTest : public tatest::TaData {
protected:
    void TearDown() override {
        // The phrasing engine was given a pointer to ta_, so it is released first, and the base
        // fixture is torn down after both.
        pl_.Free();
        ta_.ta_engine_free();
        TaData::TearDown();
    }
    // Returns what initial returns, so tests can expect either outcome. The default version 10801
    // selects the newer CRF settings.
    bool start(const std::vector<ettstool::ArchiveMember>& members, int version = 10801) {
        write_archive("text.dat", members);
        return pl_.initial("text.dat", &ta_, version);
    }
    etts::TAEngine ta_;
    PLEngine pl_;
};

TEST_F(PlEngineTest, WithoutBackEndLevelsStay) {
    EXPECT_FALSE(start({}));
    EXPECT_EQ(-1, pl_._engine_type);
    auto r = records("中国人", {6, 5, 1});
    // Having no back end is not an error for ProcessUtt: it reports success and leaves even the
    // forced level 6 as it was, without turning the last level into 4.
    EXPECT_TRUE(pl_.ProcessUtt(r.data(), 4));
    EXPECT_EQ((std::vector<int>{6, 5, 1}), levels_of(r));
    // A count of 1 covers record 0 alone.
    EXPECT_FALSE(pl_.ProcessUtt(r.data(), 1));  // no word
    EXPECT_FALSE(pl_.Free());
}

TEST_F(PlEngineTest, CrfSettingsFollowTheDataVersion) {
    etts::CrfEngine crf;
    // 10800 and 10801 lie on either side of the switch, so the pair pins the exact boundary
    // between the two groups of settings.
    crf.set_version(10800);
    EXPECT_EQ(1, crf._model_mode);
    EXPECT_EQ(1, crf._bias);
    EXPECT_FLOAT_EQ(0.3f, crf._pph_alpha);
    EXPECT_FLOAT_EQ(0.4f, crf._pph_beta);
    EXPECT_FLOAT_EQ(1.1f, crf._iph_alpha);
    EXPECT_FLOAT_EQ(0.3f, crf._iph_beta);
    crf.set_version(10801);
    EXPECT_EQ(0, crf._model_mode);
    EXPECT_EQ(0, crf._bias);
    EXPECT_FLOAT_EQ(0.0f, crf._pph_alpha);
    EXPECT_FLOAT_EQ(0.2f, crf._pph_beta);
    EXPECT_FLOAT_EQ(0.0f, crf._iph_alpha);
    EXPECT_FLOAT_EQ(0.5f, crf._iph_beta);
}

TEST_F(PlEngineTest, CrfRoad) {
    ASSERT_TRUE(start(crf_members()));
    EXPECT_EQ(etts::USE_CRF, pl_._engine_type);
    auto r = records("中", {0});
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 2));
    // The last syllable ends at level 4 although its input level was 0.
    EXPECT_EQ(4, r[1].pauseType);
    // A short sentence: no phrase breaks; a forced word level survives and is normalised.
    r = records("中国人民", {1, 6, 0, 1});
    r[1].nPunc = 1;
    r[1].puncArr[0] = etts::PUNC_DOU;
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 5));
    std::vector<int> lv = levels_of(r);
    EXPECT_EQ(1, lv[1]);
    EXPECT_EQ(4, lv[3]);
    // Everything before the end must stay at 0 or 1; a 2 or 3 would mean a phrase break, and a 6 a
    // forced level left unconverted.
    for (int v : lv) EXPECT_TRUE(v <= 1 || v == 4) << v;
    // The older generation reads version-10 files with the row shift.
    PLEngine old;
    write_archive("old.dat", crf_members(10));
    ASSERT_TRUE(old.initial("old.dat", &ta_, 10800));
    EXPECT_EQ(1, old._crf_engine._bias);
    r = records("中国人民", {1, 1, 1, 1});
    ASSERT_TRUE(old.ProcessUtt(r.data(), 5));
    EXPECT_EQ(4, r[4].pauseType);
    EXPECT_TRUE(old.Free());
    // A missing member: no CRF back end.
    auto members = crf_members();
    // Dropping a single member is enough for initial to fail, as the archive offers no LSTM to use
    // instead.
    members.pop_back();
    PLEngine none;
    write_archive("none.dat", members);
    EXPECT_FALSE(none.initial("none.dat", &ta_, 10801));
}

TEST_F(PlEngineTest, LstmRoad) {
    ASSERT_TRUE(start(lstm_members({})));
    EXPECT_EQ(etts::USE_LSTM, pl_._engine_type);
    auto r = records("中", {0});
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 2));
    EXPECT_EQ(4, r[1].pauseType);
    // Every syllable marked "I": two three-syllable words get a break after the first.
    r = records("中国人中国人", {0, 0, 1, 0, 0, 1});
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 7));
    // The words close at records 3 and 6. The first gets a word break, and the second the sentence
    // end because it is last.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 0, 0, 4}), levels_of(r));
    // A run inside one word: 0 1 0 1 0 from its fifth syllable.
    r = records("中国人中国人", {0, 0, 0, 0, 0, 1});
    r[1].letter = 'a';  // one-byte letters would not be closed at seven bytes either
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 7));
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 4}), levels_of(r));
    // Forced levels admit only agreeing marks: "I" leaves 6, 7, 8, then they are normalised.
    r = records("中国人中", {6, 7, 8, 1});
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 5));
    // Forced levels map down by five: 6 to 1, 7 to 2 and 8 to 3, while the final word takes 4.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), levels_of(r));
}

TEST_F(PlEngineTest, LstmWithVectorsTakesDenseRows) {
    LstmSpec s;
    auto members = lstm_members(s);
    const int32_t count = static_cast<int32_t>(s.words.size()), dim = 2;
    std::string vec(8, '\0');
    // The vector file starts with two 32-bit integers, the count and the dimension, followed by
    // count times dimension four-byte values: 8 + 6 * 2 * 4 = 56 bytes here.
    memcpy(&vec[0], &count, 4);
    memcpy(&vec[4], &dim, 4);
    vec += std::string(static_cast<size_t>(count) * dim * 4, '\0');
    members.push_back({"word2vec.feat", vec, false});
    // With vectors, the word part of the input is dim values wide instead of one column per word,
    // so 2 + 4 + 3 = 9 replaces 13. Element 0 is the model member.
    members[0].data = zero_network(dim + 4 + 3, 2);
    ASSERT_TRUE(start(members));
    EXPECT_TRUE(pl_._nn_engine._use_word2vec);
    auto r = records("中国人中国人", {0, 0, 1, 0, 0, 1});
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 7));
    EXPECT_EQ((std::vector<int>{0, 0, 1, 0, 0, 4}), levels_of(r));
    // Sparse-width network with vectors present: the widths do not match.
    members[0].data = zero_network(static_cast<int>(s.words.size()) + 4 + 3, 2);
    PLEngine other;
    write_archive("other.dat", members);
    // Calls the network engine directly, so the refusal is seen without the engine's choice of
    // back end in between. uninit then runs after a failed load and has to accept that state.
    EXPECT_FALSE(other._nn_engine.initial("other.dat"));
    other._nn_engine.uninit();
}

TEST_F(PlEngineTest, LstmWithoutUnknownEntryFails) {
    LstmSpec s;
    s.words = {"<LETR>", gbk("中"), gbk("国"), gbk("，")};
    // Loading succeeds without "<UNK>"; the gap shows only once a word needs it.
    ASSERT_TRUE(start(lstm_members(s)));
    auto r = records("中好人民", {0, 5, 6, 7});
    std::vector<Utterance_word_pl> w = word_block();
    // Level 5 joins and 6 closes, so the words are the first three characters and the last one.
    ASSERT_EQ(2, pl_.uttPL.Utterance2PL(r.data(), 5, w.data(), 256));
    EXPECT_FALSE(pl_.predict(w.data(), 2));
    r = records("中好人民", {8, 5, 6, 7});
    // ProcessUtt hides the failed prediction: it returns true and keeps the incoming levels, as it
    // does without a back end.
    ASSERT_TRUE(pl_.ProcessUtt(r.data(), 5));
    EXPECT_EQ((std::vector<int>{8, 5, 6, 7}), levels_of(r));  // not normalised
}

TEST_F(PlEngineTest, LstmThatDoesNotFitFallsBackToCrf) {
    LstmSpec s;
    // One extra input makes the network 14 wide against 13 feature columns. The CRF members in the
    // same archive then take over.
    s.extra_in = 1;
    auto members = lstm_members(s);
    for (auto& m : crf_members()) members.push_back(m);
    ASSERT_TRUE(start(members));
    EXPECT_EQ(etts::USE_CRF, pl_._engine_type);
    LstmSpec marks;
    marks.marks = {"B1", "B2", "I"};
    members = lstm_members(marks);
    // Three marks meet a network with two outputs. The input width of 13 is right, so only the
    // output can cause the refusal, and with no CRF members initial fails.
    members[0].data = zero_network(13, 2);  // output width differs from the marks
    PLEngine other;
    write_archive("other.dat", members);
    EXPECT_FALSE(other.initial("other.dat", &ta_, 10801));
    other._nn_engine.uninit();
}

TEST(PhrasingLexicon, RejectsMalformedMembers) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"2\n1\ta\n2\tb\n", true},
        {"2\n1\ta\n3\tb\n", false},       // id outside 1..N
        {"2\n1\ta\n1\tb\n", false},       // id twice
        {"2\n1\ta\n", false},             // fewer lines
        {"1\n1\tabcdefgh\n", false},      // longer than 7 bytes
        {"x\n", false},
        {"1\n1 a\n", false},              // no tab
        {"0\n", false},
    };
    for (const Case& c : cases) {
        // A new lexicon per case keeps one load from affecting the next.
        etts::CLex l;
        EXPECT_EQ(c.ok, l.load_text(c.text.data(), static_cast<long>(c.text.size()))) << c.text;
    }
    etts::CLex l;
    std::string t = lex({"B", "a", "c"});
    ASSERT_TRUE(l.load_text(t.data(), static_cast<long>(t.size())));
    // Ids are 1-based in the text but 0-based in memory, so "c", third in byte order, is found at
    // 2 and id 3 is already past the end.
    EXPECT_EQ(2, l.n_find_word("c"));
    EXPECT_EQ(-1, l.n_find_word("d"));
    EXPECT_STREQ("B", l.get_lexicon_by_id(0));
    EXPECT_EQ(nullptr, l.get_lexicon_by_id(3));
}

TEST(PhrasingLexicon, VectorsMustCoverTheDictionary) {
    etts::NNEngine nn;
    std::string t = lex({"a", "b", "c"});
    ASSERT_TRUE(nn._word_lex.load_text(t.data(), static_cast<long>(t.size())));
    // The declared count and the rows actually present are separate arguments, so the header can
    // disagree with the data.
    auto vec = [](int32_t count, int32_t dim, int rows) {
        std::string b(8, '\0');
        memcpy(&b[0], &count, 4);
        memcpy(&b[4], &dim, 4);
        b += std::string(static_cast<size_t>(rows) * dim * 4, '\0');
        return b;
    };
    // Two vectors for three words: the data is complete, but the dictionary is not covered.
    std::string v = vec(2, 2, 2);
    EXPECT_FALSE(nn.load_vec_bytes(reinterpret_cast<const unsigned char*>(v.data()), static_cast<long>(v.size())));
    // The header promises 3 * 2 * 4 = 24 bytes of values and only 16 follow.
    v = vec(3, 2, 2);  // rows missing
    EXPECT_FALSE(nn.load_vec_bytes(reinterpret_cast<const unsigned char*>(v.data()), static_cast<long>(v.size())));
    v = vec(3, 2, 3);
    EXPECT_TRUE(nn.load_vec_bytes(reinterpret_cast<const unsigned char*>(v.data()), static_cast<long>(v.size())));
    EXPECT_EQ(2, nn._wordvec_dim);
    nn.uninit();
}

TEST_F(PlEngineTest, TableEntries) {
    etts_analyser_ops ops{};
    etts_fill_analyser_ops(&ops);
    ASSERT_NE(nullptr, ops.pl_create);
    write_archive("text.dat", crf_members());
    void* pl = ops.pl_create();
    ASSERT_NE(nullptr, pl);
    EXPECT_EQ(0, ops.pl_initial(pl, "missing.dat", &ta_, 10801));
    // After a failed initial the handle is destroyed without pl_free; the loaded one below is
    // freed first and then destroyed.
    ops.pl_destroy(pl);
    pl = ops.pl_create();
    ASSERT_EQ(1, ops.pl_initial(pl, "text.dat", &ta_, 10801));
    auto r = records("中国", {0, 1});
    EXPECT_EQ(1, ops.pl_process_utt(pl, r.data(), 3));
    EXPECT_EQ(4, r[2].pauseType);
    EXPECT_EQ(0, ops.pl_process_utt(pl, r.data(), 1));
    ops.pl_free(pl);
    ops.pl_destroy(pl);
}

TEST_F(PlEngineTest, TextLineEntry) {
    ASSERT_TRUE(start(crf_members()));
    // The third field, unless empty, agrees with the number of fields after it: 2 before "1/DOU",
    // 1 before "4". The last line below says 2 with one field following and is refused.
    EXPECT_TRUE(pl_.predict((gbk("中") + "///0 " + gbk("国") + "/n/2/1/DOU " + gbk("人") + "/n/1/4").c_str()));
    EXPECT_FALSE(pl_.predict("ab/n"));                       // too few fields
    EXPECT_FALSE(pl_.predict((gbk("中") + "/n/2/1").c_str()));  // count differs
}

}  // namespace
