// Keyword spotting: the word walk, result records and documents, decoding through the flat
// interface, the ring carry-over, and long dictation.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "am_fixture.h"
#include "classic_api.h"
#include "json_doc.h"
#include "kws.h"
#include "long_ime.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "sentence.h"

namespace {

using namespace am_test;

// Scores that walk one state sequence (3 frames a state) from the first frame asked for.
struct Path : ObvScoreSource {
    explicit Path(std::vector<int> states) {
        for (int st : states)
            for (int k = 0; k < 3; ++k) seq.push_back(st);
    }
    int Score(int output, int frame) override {
        if (origin < 0) origin = frame;
        const int i = frame - origin;
        const int want = i >= 0 && i < static_cast<int>(seq.size()) ? seq[static_cast<size_t>(i)] : -1;
        if (output < 0 || output >= 10) return -100000000;
        if (want < 0) return output <= 2 ? -1 : -3000;
        return output == want ? -1 : -3000;
    }
    std::vector<int> seq;
    int origin = -1;
};

// Quiet, one second of loud tones, quiet (silence when tail_amp is 0: the gain control
// raises low noise to speech level).
std::vector<short> utterance(int tail, int tail_amp = 30) {
    std::vector<short> all = noise(8000, 30, 1);
    for (int i = 0; i < 16000; ++i) {
        const double t = i / 16000.0;
        all.push_back(static_cast<short>(8000 * (0.5 * std::sin(2 * M_PI * 300 * t) + 0.3 * std::sin(2 * M_PI * 1100 * t))));
    }
    const std::vector<short> q = noise(tail, tail_amp, 3);
    all.insert(all.end(), q.begin(), q.end());
    return all;
}

KwsWord word(const std::string& label, int start, int end, float conf) {
    KwsWord w;
    w.label = label;
    w.start = start;
    w.end = end;
    w.confidence = conf;
    return w;
}

// A sentence of sil, an action, a keyword and the speech-end marker, each over 20 frames.
std::vector<KwsWord> sentence(const std::string& keyword, float conf = 0.9f) {
    return {word("sil", 0, 19, 0.9f), word(C5 C1 ":_AT", 20, 39, 0.9f), word(keyword, 40, 59, conf), word("sil:SPEND", 60, 79, 0.9f)};
}

// Rule 1 of scene 3.
const char* kText = "301 sil " C5 C1 ":_AT x sil:SPEND ";

class Kws : public InTempDir {
protected:
    void TearDown() override {
        KWSSetParam(KWS_PARAM_LONG_IME, 0.0f);
        ::Free();
        SetLogLevel(0);
        theSampleRate = 16000;
        InTempDir::TearDown();
    }
    // Models, dictionary, user words, rejection model and settings in one file.
    std::string resource(const std::string& name, const std::string& settings = "", bool dictation = false) {
        std::string lm;
        EXPECT_TRUE(ravo_tools::lm_section(ravo_tools::synthetic_arpa(3, 2, 1, 5), 1, &lm));
        ravo_tools::ResourcePacker p;
        add_acoustic_sections(p, "silx c b a\nw0 a b\nw1 b c\nw2 c a\n" C1 " a b c\n" C1 C2 " a b c b a c\n" C2 " b a c\n" C3
                                 " c a b\n" C3 C4 " c a b a c b\n" C4 " a c b\n" C5 " b c a\n" C5 C1 " b c a a b c\n");
        if (dictation) {
            p.add("f_1", std::string(256, '\0') + ravo_tools::scramble("#\nNET_TREE_ID 0\n( $ngram_LM_LOOP_CORE )\n"));
            p.add("c_a", lm);
        } else {
            p.add("f_a", lm);
        }
        if (!settings.empty()) p.add("f_8_kws", settings);
        return put(name, p.build());
    }

    const std::string kKeywords = "<dev> = " C1 C2 " | " C3 C4 " ;\n_SCENE_ID_ 3\n(" C5 C1 "<dev>)\n";
};

TEST_F(Kws, WordWalkCountsAndRejections) {
    KWS& k = ClassicKws();
    bool rejected = true;
    KwsJudgement j = k.Judge(sentence(C1 C2 ":dev"), rejected);
    EXPECT_FALSE(rejected);
    EXPECT_EQ(j.speech, 2);
    EXPECT_EQ(j.action, 1);
    EXPECT_EQ(j.keyword, 1);
    EXPECT_EQ(j.garbage, 0);
    EXPECT_EQ(j.frames, 40);
    EXPECT_NEAR(j.average, 0.9, 1e-6);
    EXPECT_EQ(j.markerFrame, 69);
    ASSERT_EQ(j.items.size(), 1u);
    EXPECT_EQ(j.items[0].label, C1 C2 ":dev");

    // Records without a word count towards the next word: V = 3 for the keyword below.
    std::vector<KwsWord> gaps = {word("", 0, 9, 0), word("", 10, 19, 0), word(C1 C2 ":dev", 20, 39, 0.8f)};
    j = k.Judge(gaps, rejected);
    EXPECT_EQ(j.speech, 3);
    EXPECT_EQ(j.keyword, 3);
    EXPECT_EQ(j.frames, 40);
    EXPECT_FALSE(rejected);

    const struct {
        const char* name;
        std::vector<KwsWord> words;
        bool rejected;
    } cases[] = {
        {"one garbage word", {word(C1 C2 ":dev", 0, 9, 0.9f), word(C2 ":_GW", 10, 19, 0.9f), word(C3 C4 ":dev", 20, 29, 0.9f)}, false},
        {"two garbage words",
         {word(C1 C2 ":dev", 0, 9, 0.9f), word(C2 ":_GW", 10, 19, 0.9f), word(C4 ":_GW", 20, 29, 0.9f), word(C3 C4 ":dev", 30, 39, 0.9f)},
         true},
        {"average below 0.5", {word(C1 C2 ":dev", 0, 9, 0.45f)}, true},
        {"short keyword below 0.6", {word(C1 C2 ":dev", 0, 9, 0.59f)}, true},
        {"short keyword at 0.6", {word(C1 C2 ":dev", 0, 9, 0.6f)}, false},
        {"too few keyword words", {word("w0", 0, 9, 0.9f), word("w1", 10, 19, 0.9f), word("w2", 20, 29, 0.9f), word(C1 C2 ":dev", 30, 39, 0.9f)}, true},
        {"nothing", {}, true},
    };
    for (const auto& c : cases) {
        k.Judge(c.words, rejected);
        EXPECT_EQ(rejected, c.rejected) << c.name;
    }
    // Strict short keywords: every spoken word must be an action or a keyword, above 0.65.
    k.SetParam(KWS_PARAM_STRICT_SHORT, 1.0f);
    k.Judge(sentence(C1 C2 ":dev", 0.7f), rejected);
    EXPECT_FALSE(rejected);
    k.Judge(sentence(C1 C2 ":dev", 0.3f), rejected);
    EXPECT_TRUE(rejected);
    k.SetDefaultParam();

    // Digits of one category join into one item; untagged words after a keyword become one.
    j = k.Judge({word("1:num", 0, 9, 0.7f), word("2:num", 10, 19, 0.8f)}, rejected);
    ASSERT_EQ(j.items.size(), 1u);
    EXPECT_EQ(j.items[0].label, "12:num");
    EXPECT_FLOAT_EQ(j.items[0].confidence, 0.8f);
    j = k.Judge({word("w0", 0, 9, 0.9f), word(C1 C2 ":dev", 10, 19, 0.9f), word("w1", 20, 29, 0.7f), word("w2", 30, 39, 0.8f)}, rejected);
    ASSERT_EQ(j.items.size(), 2u);
    EXPECT_EQ(j.items[1].label, "w1w2:arrival");
    EXPECT_FLOAT_EQ(j.items[1].confidence, 0.8f);
    // At most ten items; collected texts are cut at character boundaries.
    std::vector<KwsWord> many;
    for (int i = 0; i < 14; ++i) many.push_back(word("k" + std::to_string(i) + ":dev", i * 10, i * 10 + 9, 0.9f));
    for (int i = 0; i < 40; ++i) many.push_back(word(C2 C3 C4, 200 + i, 200 + i, 0.9f));
    j = k.Judge(many, rejected);
    ASSERT_EQ(j.items.size(), 10u);
    EXPECT_EQ(j.items[9].label, "k9:dev");
    std::vector<KwsWord> untagged = {word(C1 C2 ":dev", 0, 9, 0.9f)};
    for (int i = 0; i < 40; ++i) untagged.push_back(word(C2 C3 C4, 10 + i, 10 + i, 0.9f));
    j = k.Judge(untagged, rejected);
    ASSERT_EQ(j.items.size(), 2u);
    EXPECT_EQ(j.items[1].label, std::string(C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 C2 C3 C4 ":arrival"));
}

// With overlap on, a short keyword's result waits until 100 frames have passed after it (it
// may be the start of a longer phrase); a long keyword's is released at once.
TEST_F(Kws, OnlyAShortKeywordsResultIsHeld) {
    KWS& k = ClassicKws();
    // A keyword of n words: n - 1 records without a word before its labelled one, frames 20..59.
    auto keyword = [](int n) {
        std::vector<KwsWord> w = {word("sil", 0, 19, 0.9f)};
        for (int i = 1; i < n; ++i) w.push_back(word("", 20, 20, 0.9f));
        w.push_back(word(C1 C2 ":dev", 20, 59, 0.9f));
        w.push_back(word("sil:SPEND", 60, 79, 0.9f));
        return w;
    };
    const struct {
        int words;
        int frame;  // the decoder's current frame
        bool held;
    } cases[] = {
        {1, 60, true}, {4, 60, true}, {4, 158, true}, {4, 159, false}, {4, 300, false},
        {5, 60, false}, {8, 60, false},
    };
    for (const auto& c : cases) {
        bool rejected = true;
        const KwsJudgement j = k.Judge(keyword(c.words), rejected);
        ASSERT_FALSE(rejected) << c.words;
        ASSERT_EQ(j.keyword, c.words);
        EXPECT_EQ(KWS::HoldsResult(j, rejected, c.frame), c.held) << c.words << " words at frame " << c.frame;
    }
    // A rejected utterance or one without items holds nothing.
    bool rejected = false;
    KwsJudgement j = k.Judge(keyword(2), rejected);
    EXPECT_FALSE(KWS::HoldsResult(j, true, 60));
    j.items.clear();
    EXPECT_FALSE(KWS::HoldsResult(j, false, 60));
}

TEST_F(Kws, ResultRecordsAndDocuments) {
    KWS& k = ClassicKws();
    bool rejected = false;
    KwsResult r;
    // Plain form: key = tag, value = word.
    KwsJudgement j = k.Judge(sentence(C1 C2 ":dev"), rejected);
    ASSERT_TRUE(k.Extract(j, kText, 0.876f, r));
    EXPECT_EQ(r.scene, 3);
    ASSERT_EQ(r.records.size(), 1u);
    Json::Value doc = parse(KWS::Document(r, 0));
    EXPECT_EQ(doc["result"]["sn"].asString(), "KWS");
    EXPECT_EQ(doc["result"]["version"].asString(), "ravo.kws.v1");
    EXPECT_EQ(doc["result"]["scene_id"].asInt(), 3);
    EXPECT_EQ(doc["result"]["score"].asString(), "0.88");
    EXPECT_EQ(doc["result"]["_results"]["dev"]["keyword"].asString(), C1 C2);
    EXPECT_EQ(doc["result"]["_results"]["dev"]["keyword_nbest"][0].asString(), C1 C2);
    EXPECT_EQ(doc["content"]["item"][0].asString(), doc["result"]["raw_text"].asString());
    // The exact layout of one record.
    EXPECT_NE(KWS::Document(r, 0).find("    \"_results\":{\n     \"dev\":{\n       \"keyword\":\"" C1 C2 "\",\n       \"keyword_nbest\":[\""
                                       C1 C2 "\"],\n       \"score\":0.90\n      }\n     }\n  }\n}\n"),
              std::string::npos)
        << KWS::Document(r, 0);

    // A confidence floor of 0.6 over the items, unless switched off.
    KwsJudgement low = k.Judge(sentence(C1 C2 ":dev", 0.59f), rejected);
    EXPECT_FALSE(k.Extract(low, kText, 0.8f, r));
    k.SetParam(KWS_PARAM_NO_CONF_FLOOR, 1.0f);
    EXPECT_TRUE(k.Extract(low, kText, 0.8f, r));
    k.SetDefaultParam();
    // Strict results: nothing besides keyword words.
    KwsJudgement extra = k.Judge({word(C2 ":_GW", 0, 9, 0.9f), word(C1 C2 ":dev", 10, 19, 0.9f), word(C3 C4 ":dev", 20, 29, 0.9f)}, rejected);
    EXPECT_TRUE(k.Extract(extra, kText, 0.8f, r));
    k.SetParam(KWS_PARAM_STRICT, 1.0f);
    EXPECT_FALSE(k.Extract(extra, kText, 0.8f, r));
    k.SetDefaultParam();
    // A sentence without a grammar id gives no result; scenes from the rule numbers.
    EXPECT_FALSE(k.Extract(j, "-1 sil x", 0.8f, r));
    ASSERT_TRUE(k.Extract(j, "9912 sil x", 0.8f, r));
    EXPECT_EQ(r.scene, 99);
    ASSERT_TRUE(k.Extract(j, "7 sil x", 0.8f, r));
    EXPECT_EQ(r.scene, 0);

    // Semantic names: domain, intent and the object pair; "?" takes the spoken word.
    j = k.Judge(sentence(C1 C2 ":music.play.song/?"), rejected);
    ASSERT_TRUE(k.Extract(j, kText, 0.8f, r));
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].key, "music.play.song/?");
    EXPECT_EQ(r.records[0].value, C1 C2);
    k.SetParam(KWS_PARAM_SEMANTIC, 305.0f);
    ASSERT_TRUE(k.Extract(j, kText, 0.8f, r));
    EXPECT_EQ(r.domain, "music");
    EXPECT_EQ(r.intent, "play");
    const std::string d305 = KWS::Document(r, 305);
    doc = parse(d305);
    EXPECT_EQ(doc["result"]["sn"].asString(), "KWS");
    Json::Value inner = parse(doc["content"]["json_res"].asString());
    EXPECT_EQ(inner["version"].asString(), "ravo.kws.nlp.305");
    EXPECT_EQ(inner["results"][0]["domain"].asString(), "music");
    EXPECT_EQ(inner["results"][0]["intent"].asString(), "play");
    EXPECT_EQ(inner["results"][0]["object"]["song"].asString(), C1 C2);
    EXPECT_EQ(inner["results"][0]["demand"].asInt(), 0);
    EXPECT_EQ(d305.rfind("{\n  \"content\":{\n    \"json_res\":\"{\\\"version\\\":\\\"ravo.kws.nlp.305\\\",", 0), 0u) << d305;
    EXPECT_NE(d305.find("}}]}\",\n  \"item\":[\n   \""), std::string::npos) << d305;
    EXPECT_NE(d305.find("  \"result\":{\n    \"sn\":\"KWS\"\n     }\n}\n"), std::string::npos) << d305;
    // An at sign before the key makes the array form of the merged document.
    k.SetParam(KWS_PARAM_SEMANTIC, 306.0f);
    j = k.Judge(sentence(C1 C2 ":navi.go.@city/?"), rejected);
    ASSERT_TRUE(k.Extract(j, kText, 0.8f, r));
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_TRUE(r.records[0].array);
    doc = parse(KWS::Document(r, 306));
    inner = parse(doc["result"]["json_res"].asString());
    EXPECT_EQ(inner["merged_res"]["semantic_form"]["version"].asString(), "ravo.kws.nlp.v1");
    EXPECT_EQ(inner["merged_res"]["semantic_form"]["results"][0]["object"]["city"][0].asString(), C1 C2);
    // Without domain and intent the semantic documents are not written.
    j = k.Judge(sentence(C1 C2 ":city/?"), rejected);
    ASSERT_TRUE(k.Extract(j, kText, 0.8f, r));
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].key, "city");
    EXPECT_EQ(KWS::Document(r, 306), "");
    // Two parts only: domain and intent, no record.
    j = k.Judge(sentence(C1 C2 ":a.b"), rejected);
    ASSERT_TRUE(k.Extract(j, kText, 0.8f, r));
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.intent, "b");
    k.SetDefaultParam();

    // The array form: one line per record, up to the number of buffers.
    KwsResult two;
    two.records.push_back(KwsRecord{"dev", C1 C2, C1 C2, 0.876f, false});
    two.records.push_back(KwsRecord{"city", "x", "x", 0.5f, false});
    char l0[64] = "", l1[64] = "", l2[64] = "-";
    char* lines[3] = {l0, l1, l2};
    bool overflow = false;
    EXPECT_EQ(KWS::Lines(two, lines, 3, 64, overflow), 2);
    EXPECT_STREQ(l0, "dev " C1 C2 " 0.88");
    EXPECT_STREQ(l1, "city x 0.50");
    EXPECT_STREQ(l2, "-");
    EXPECT_FALSE(overflow);
    EXPECT_EQ(KWS::Lines(two, lines, 1, 64, overflow), 1);
    l0[0] = 'z', l0[1] = '\0';
    EXPECT_EQ(KWS::Lines(two, lines, 2, 12, overflow), 1);
    EXPECT_TRUE(overflow);
    EXPECT_STREQ(l0, "z");

    // Every text is escaped, inside json_res twice.
    KwsResult q;
    q.raw = "say \"hi\\\"\n";
    q.domain = "d\"";
    q.intent = "i";
    q.records.push_back(KwsRecord{"k\"", "v\\", "v\\", 0.5f, false});
    doc = parse(KWS::Document(q, 0));
    EXPECT_EQ(doc["result"]["raw_text"].asString(), q.raw);
    EXPECT_EQ(doc["result"]["_results"]["k\""]["keyword"].asString(), "v\\");
    for (int kind : {305, 306}) {
        doc = parse(KWS::Document(q, kind));
        inner = parse(doc[kind == 305 ? "content" : "result"]["json_res"].asString());
        const Json::Value& res = kind == 305 ? inner["results"][0] : inner["merged_res"]["semantic_form"]["results"][0];
        EXPECT_EQ(res["domain"].asString(), "d\"");
        EXPECT_EQ(res["object"]["k\""].asString(), "v\\");
        EXPECT_EQ((kind == 305 ? inner : inner["merged_res"]["semantic_form"])["raw_text"].asString(), q.raw);
    }
}

TEST_F(Kws, CallsBeforeInitialisation) {
    short pcm[1280] = {};
    char buf[kKwsResultBytes] = "x";
    char* bufs[1] = {buf};
    int ids[1] = {3};
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KWSDecode(pcm, 1280, buf, false), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KWS is not inited"), std::string::npos) << out;
    EXPECT_EQ(KWSDecode(pcm, 1280, bufs, 1, false), -1);
    EXPECT_EQ(KWSReset(ids, 1), -2);
    EXPECT_EQ(KWSReset(nullptr, 1), -1);
    EXPECT_EQ(KWSReset(ids, 0), -1);
    EXPECT_EQ(KWSFree(), 0);
    EXPECT_STREQ(buf, "x");
    // A resource without models.
    ravo_tools::ResourcePacker p;
    p.add("f_5", "x");
    EXPECT_EQ(KWSInitial(kKeywords.c_str(), put("none.bin", p.build()).c_str(), nullptr, 0), -1);
    EXPECT_EQ(KWSInitial(kKeywords.c_str(), nullptr, nullptr, 0), -1);
}

TEST_F(Kws, ParametersAndModeRouting) {
    KWS& k = ClassicKws();
    for (int t : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(KWSSetParam(t, 1.0f), 0) << t;
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KWSSetParam(8, 1.0f), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("KWS::SetParam: invalid param type"), std::string::npos);
    k.SetDefaultParam();
    // Type 10 switches dictation on whatever its value and sets the text form.
    EXPECT_EQ(KWSSetParam(10, 0.0f), 0);
    EXPECT_TRUE(k.longIme());
    EXPECT_EQ(ClassicLongIme().textForm(), 0);
    EXPECT_EQ(KWSSetParam(10, 1.0f), 0);
    EXPECT_EQ(ClassicLongIme().textForm(), 1);
    // In dictation mode every type answers 0; type 6 with 0 goes back to grammar mode.
    EXPECT_EQ(KWSSetParam(8, 1.0f), 0);
    EXPECT_EQ(KWSSetParam(6, 0.0f), 0);
    EXPECT_FALSE(k.longIme());
    EXPECT_EQ(KWSSetParam(8, 1.0f), -1);
    EXPECT_EQ(KWSSetParam(6, 1.0f), 0);
    EXPECT_TRUE(k.longIme());

    // Dictation: null arguments, missing sections.
    LongIME& l = ClassicLongIme();
    short pcm[16] = {};
    char json[64];
    EXPECT_EQ(l.Decode(nullptr, 16, json, nullptr, 0, 64, false), -2);
    EXPECT_EQ(l.Decode(pcm, 16, nullptr, nullptr, 0, 64, false), -2);
    EXPECT_EQ(l.Initial(nullptr, 0), -1);
    const std::string grammar_res = resource("g.bin");  // no c_a, no f_1
    testing::internal::CaptureStdout();
    EXPECT_EQ(KWSInitial(nullptr, grammar_res.c_str(), nullptr, 1), -2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("LongIME::Initial source not exit!"), std::string::npos);
    EXPECT_EQ(KWSFree(), 0);
}

TEST_F(Kws, DecodesBlocksAndEndsUtterances) {
    const std::string res = resource("k.bin", "[KWS]\noverlap = false\n");
    ASSERT_EQ(KWSInitial(kKeywords.c_str(), res.c_str(), nullptr, 0), 0);
    KWS& k = ClassicKws();
    EXPECT_TRUE(k.ready());
    EXPECT_FALSE(k.overlap());
    EXPECT_NE(zltest::read_file(dir_.file("user_kws.syn")).find("NET_TREE_ID 3"), std::string::npos);
    int ids[1] = {3};
    ASSERT_EQ(KWSReset(ids, 1), 0);
    Flat flat;
    k.decoders[0].SetScoreSource(&flat);
    std::vector<short> pcm = utterance(40000, 0);
    char buf[kKwsResultBytes] = {};
    // 80 ms blocks: the first 1000 samples wait, the next call decodes 1280 and keeps 720.
    EXPECT_EQ(KWSDecode(pcm.data(), 1000, buf, false), -1);
    EXPECT_EQ(k.pendingCount(), 1000);
    KWSDecode(pcm.data() + 1000, 1000, buf, false);
    EXPECT_EQ(k.pendingCount(), 720);
    EXPECT_EQ(k.ringPos(), 1280);
    EXPECT_EQ(KWSDecode(pcm.data(), 1280, nullptr, false), -2);
    int r = -1;
    for (size_t at = 2000; at < pcm.size(); at += 1600) {
        r = KWSDecode(pcm.data() + at, static_cast<int>(std::min<size_t>(1600, pcm.size() - at)), buf, false);
        EXPECT_NE(r, -2);
    }
    const int before = k.utterances();
    // Silence only: the detector gives up and the utterance ends with -4.
    ASSERT_EQ(KWSReset(ids, 1), 0);
    const std::vector<short> quiet(16000 * 12, 0);
    r = -1;
    for (size_t at = 0; at < quiet.size() && r < 0 && r != -4; at += 1600) r = KWSDecode(const_cast<short*>(quiet.data()) + at, 1600, buf, false);
    EXPECT_EQ(r, -4);
    EXPECT_EQ(k.utterances(), before + 1);
    // A long call goes through the work area in pieces.
    ASSERT_EQ(KWSReset(ids, 1), 0);
    r = KWSDecode(pcm.data(), static_cast<int>(pcm.size()), buf, false);
    EXPECT_NE(r, -2);
    // Repeated results off: one utterance only.
    KWSSetParam(KWS_PARAM_REPEAT, 0.0f);
    EXPECT_EQ(KWSDecode(pcm.data(), 1280, buf, false), -5);
    k.decoders[0].SetScoreSource(nullptr);
    EXPECT_EQ(KWSFree(), 0);
    EXPECT_FALSE(k.ready());
    EXPECT_EQ(KWSDecode(pcm.data(), 1280, buf, false), -1);
    // Slot mode needs the resource's own grammar.
    KWSSetParam(KWS_PARAM_SLOT_MODE, 1.0f);
    EXPECT_EQ(KWSInitial("<dev>=" C1 C2 ";\n", res.c_str(), nullptr, 0), -2);
    KWSSetParam(KWS_PARAM_SLOT_MODE, 0.0f);
    // Translation errors and modes pass through.
    EXPECT_EQ(KWSInitial("(" C1 "<dev>)\n", res.c_str(), nullptr, 0), -16);
    EXPECT_EQ(KWSInitial(kKeywords.c_str(), res.c_str(), nullptr, 2), -4);
    EXPECT_FALSE(k.ready());
    // A ready grammar text.
    const std::string grammar = zltest::read_file(dir_.file("user_kws.syn"));
    ASSERT_EQ(KWSInitial(grammar.c_str(), res.c_str(), nullptr, 1), 0);
    EXPECT_TRUE(k.overlap() == false);
}

TEST_F(Kws, SpokenKeywordGivesItsDocument) {
    const std::string res = resource("k.bin");
    ASSERT_EQ(KWSInitial(kKeywords.c_str(), res.c_str(), nullptr, 0), 0);
    KWS& k = ClassicKws();
    int ids[1] = {3};
    // The states of sil, C5 C1 (b c a a b c) and C1 C2 (a b c b a c) in their contexts.
    std::vector<int> st = {0, 1, 2, 0, 1, 2};
    const std::vector<std::vector<int>> phones = {{3, 4, 5}, {3, 4, 5}, {5, 7, 8}, {4, 7, 3}, {3, 4, 5}, {3, 4, 5},
                                                  {5, 7, 3}, {3, 4, 5}, {3, 4, 5}, {3, 4, 5}, {5, 7, 3}, {3, 4, 5}};
    for (const auto& p : phones) st.insert(st.end(), p.begin(), p.end());
    const std::vector<short> pcm = utterance(64000, 0);
    for (int form = 0; form < 2; ++form) {
        ASSERT_EQ(KWSReset(ids, 1), 0);
        Path path(st);
        k.decoders[0].SetScoreSource(&path);
        char buf[kKwsResultBytes] = {};
        char* bufs[2] = {buf, buf + 2048};
        short* in = const_cast<short*>(pcm.data());
        int r = -1;
        for (size_t at = 0; at < pcm.size() && r < 0; at += 1280) {
            const int n = static_cast<int>(std::min<size_t>(1280, pcm.size() - at));
            r = form == 0 ? KWSDecode(in + at, n, buf, false) : KWSDecode(in + at, n, bufs, 2, false);
        }
        if (r < 0) r = form == 0 ? KWSDecode(in, 0, buf, true) : KWSDecode(in, 0, bufs, 2, true);
        k.decoders[0].SetScoreSource(nullptr);
        ASSERT_EQ(r, 1) << form;
        if (form == 1) {
            EXPECT_STREQ(buf, "dev " C1 C2 " 0.98");
            continue;
        }
        const Json::Value doc = parse(buf);
        EXPECT_EQ(doc["result"]["scene_id"].asInt(), 3);
        EXPECT_EQ(doc["result"]["raw_text"].asString(), C5 C1 C1 C2);
        EXPECT_EQ(doc["result"]["_results"]["dev"]["keyword"].asString(), C1 C2);
        EXPECT_EQ(k.utterances(), 1);
    }
}

TEST_F(Kws, CarriedAudioStaysAlignedWithTheRing) {
    const std::string res = resource("k.bin");
    ASSERT_EQ(KWSInitial(kKeywords.c_str(), res.c_str(), nullptr, 0), 0);
    KWS& k = ClassicKws();
    EXPECT_TRUE(k.overlap());
    int ids[1] = {3};
    ASSERT_EQ(KWSReset(ids, 1), 0);
    std::vector<short> s(30000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(i);
    k.ToRing(s.data(), 30000);
    // At most a second is carried, from the end point on.
    EXPECT_EQ(k.CarryOver(1000, false), 16000);
    for (int i = 0; i < 16000; ++i) ASSERT_EQ(k.ring()[i], static_cast<short>(14000 + i)) << i;
    // The next utterance's positions name the same samples.
    k.ToRing(s.data(), 500);
    EXPECT_EQ(k.CarryOver(15800, false), 700);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(k.ring()[i], static_cast<short>(14000 + 15800 + i)) << i;
    for (int i = 200; i < 700; ++i) ASSERT_EQ(k.ring()[i], static_cast<short>(i - 200)) << i;
    // 200 samples or fewer after the end, a last call or no end: nothing is carried.
    EXPECT_EQ(k.CarryOver(500, false), 0);
    k.ToRing(s.data(), 3000);
    EXPECT_EQ(k.CarryOver(100, true), 0);
    k.ToRing(s.data(), 3000);
    EXPECT_EQ(k.CarryOver(-1, false), 0);
}

TEST_F(Kws, DictationSegmentsAndReports) {
    EXPECT_EQ(KWSSetParam(10, 1.0f), 0);
    const std::string res = resource("d.bin", "", true);
    ASSERT_EQ(KWSInitial(nullptr, res.c_str(), nullptr, 1), 0);
    LongIME& l = ClassicLongIme();
    EXPECT_TRUE(l.ready());
    int ids[1] = {0};
    ASSERT_EQ(KWSReset(ids, 1), 0);
    // The tail after an end point starts the next utterance: 150 samples do not, 3000 do,
    // and of 20 s only the last 16000 samples.
    std::vector<short> s(16000 * 21);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(i % 30000);
    l.ToRing(s.data(), 5000);
    EXPECT_EQ(l.Restart(5000 - 150, false), 0);
    l.ToRing(s.data(), 5000);
    EXPECT_EQ(l.Restart(2000, false), 3000);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(l.ring()[i], static_cast<short>(2000 + i)) << i;
    EXPECT_EQ(l.sampleCount(), 3000);
    l.ToRing(s.data(), 10);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(l.ring()[3000 + i], static_cast<short>(i));
    l.Reset();
    l.ToRing(s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(l.Restart(16000, false), 16000);
    const int from = static_cast<int>(s.size()) - 16000;
    for (int i = 0; i < 16000; ++i) ASSERT_EQ(l.ring()[i], s[static_cast<size_t>(from + i)]) << i;
    EXPECT_EQ(l.Restart(100, true), 0);

    // The JSON lines.
    LongIME::NLP_s nlp;
    nlp.text = "a\"b";
    nlp.scene = 2;
    nlp.score = 0.5f;
    EXPECT_EQ(LongIME::NLP2Json(nlp),
              "{\n  \"version\":\"ravo.kws.ime.v1\",\n  \"raw_text\":\"a\\\"b\",\n  \"scene_id\":2,\n  \"score\":0.50,\n"
              "  \"_results\":{\n  }\n}\n");
    SENTENCE sent;
    std::strcpy(sent.text, "205 sil w0 w1 sil ");
    sent.confidence = 0.75f;
    char plain[SENTENCE::kShortBytes], ime[SENTENCE::kShortBytes];
    ASSERT_NE(SENTENCE::GetTxt(sent.text, plain, true), nullptr);
    ASSERT_NE(SENTENCE::GetTxtIme(sent.text, ime, true), nullptr);
    EXPECT_EQ(l.Sentence2NLP(&sent).text, ime);
    EXPECT_EQ(l.Sentence2NLP(&sent).scene, 2);
    KWSSetParam(10, 0.0f);
    EXPECT_EQ(l.Sentence2NLP(&sent).text, plain);
    EXPECT_EQ(parse(l.Change2Json(&sent))["scene_id"].asInt(), 2);
    EXPECT_EQ(l.Change2Json(nullptr), "");

    // Decoding through the interface: blocks until the 15 s limit.
    Flat flat;
    l.decoders[0].SetScoreSource(&flat);
    ASSERT_EQ(KWSReset(ids, 1), 0);
    const std::vector<short> pcm = utterance(8000);
    char buf[kKwsResultBytes] = {};
    int r = KWSDecode(const_cast<short*>(pcm.data()), 1600, buf, false);
    EXPECT_LT(r, 0);
    if (buf[0] != '\0') {
        EXPECT_EQ(parse(buf)["version"].asString(), "ravo.kws.ime.v1");
    }
    // A call of nothing with the last flag finishes the utterance.
    r = KWSDecode(const_cast<short*>(pcm.data()), 0, buf, true);
    EXPECT_GE(r, 0);
    std::vector<short> quiet = noise(16000, 20, 4);
    int total = 1600;
    for (int i = 0; i < 15; ++i) {
        r = KWSDecode(quiet.data(), 16000, buf, false);
        total += 16000;
        if (total < 240000) {
            EXPECT_NE(r, 1001) << i;
        } else {
            EXPECT_EQ(r, 1001);
        }
    }
    EXPECT_EQ(KWSDecode(quiet.data(), 1, buf, false), 1001);
    ASSERT_EQ(KWSReset(ids, 1), 0);
    EXPECT_NE(KWSDecode(quiet.data(), 16000, buf, false), 1001);
    // A document that does not fit is never written, not even in part.
    char small[8] = "x";
    ASSERT_EQ(KWSReset(ids, 1), 0);
    for (size_t at = 0; at + 1600 <= pcm.size(); at += 1600) {
        r = KWSDecode(const_cast<short*>(pcm.data()) + at, 1600, small, 8, false);
        EXPECT_TRUE(r < 0) << r;
    }
    EXPECT_STREQ(small, "x");
    l.decoders[0].SetScoreSource(nullptr);
    // Free frees the dictation engine although the mode changed since.
    KWSSetParam(6, 0.0f);
    EXPECT_EQ(KWSFree(), 0);
    EXPECT_FALSE(l.ready());
}

}  // namespace
