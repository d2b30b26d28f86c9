// The offline grammar: slot definitions in the grammar text, rule patterns filled with slot
// values, rule matching and the understanding added to final results, first as functions,
// then through the recognition manager's "asr.kws.load" and "asr.kws.unload".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ASR/Common/ASR/ASRConstants.h"
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "ASR/Common/ASR/OfflineGrammar.h"
#include "asr_test_support.h"
#include "grammar_file_writer.h"
#include "voice_test_support.h"

namespace zqs {

// Reads and sets the manager's private state for these tests.
class EventManagerAsrGrammarTestPeer {
public:
    static ParamMap& params(EventManagerAsr& m) { return *m.m_params; }
    // The manager keeps the keyword manager in two members, and both are set together so that they
    // refer to the same object. An empty pointer clears both, which the creation test relies on.
    static void setKws(EventManagerAsr& m, const EventManagerPtr& kws) {
        m.m_kws = kws;
        m.m_kws_target = kws;
    }
    static bool hasKws(EventManagerAsr& m) { return static_cast<bool>(m.m_kws); }
    static void setProtocol(EventManagerAsr& m, int protocol) { m.m_protocol = protocol; }
    static void setCancelled(EventManagerAsr& m, bool cancelled) { m.m_has_cancelled = cancelled; }
    static bool cancelled(EventManagerAsr& m) { return m.m_has_cancelled; }
    static const std::string& grammar(EventManagerAsr& m) { return m.m_grammar; }
    // Borrowed from the manager, so it must not be deleted here. Fetch it again after a load or
    // unload, since both can replace or drop the tree.
    static const cJSON* grammarJson(EventManagerAsr& m) { return m.m_grammar_json; }
    static const std::vector<std::string>& wakeupWords(EventManagerAsr& m) { return m.m_wakeup_words; }
    static std::string normalize(EventManagerAsr& m, const std::string& result) {
        return m.normalize_final_result(result);
    }
};

}  // namespace zqs

namespace {

using zqs::Memory::zqs_shared_ptr;
using Peer = zqs::EventManagerAsrGrammarTestPeer;
using zqs::cJSON;

// The last alternative of each built definition, with the semicolon that closes it: three
// characters of three bytes, a blank, ";" and a newline, 12 bytes in all. Because it always
// follows, the "|" after the last real word has something on its right, and a definition without
// words is still complete.
const std::string kPlaceholder = "\xE5\x8D\xA0\xE4\xBD\x8D\xE7\xAC\xA6 ;\n";

// The results array regex_match builds, printed.
std::string matched(const std::string& text, const std::string& pattern, const std::string& name,
                    const std::string& groupsJson) {
    cJSON* groups = zqs::read_json(groupsJson.c_str());
    cJSON* results = zqs::cJSON_CreateArray();
    // Matches are appended to the array passed in. It starts empty here, so "[]" in an expected
    // value means that nothing was added.
    zqs::regex_match(text, pattern, name, groups, results);
    char* printed = zqs::cJSON_PrintUnformatted(results);
    std::string out = printed;
    zqs::cJSON_free(printed);
    zqs::cJSON_Delete(results);
    zqs::cJSON_Delete(groups);
    return out;
}

// Gives "null" for a null pointer, so a failed parse can be compared as text like the other cases.
// The printed buffer belongs to the caller and is freed after the copy.
std::string printed(const cJSON* item) {
    if (!item) return "null";
    char* text = zqs::cJSON_PrintUnformatted(item);
    std::string out = text;
    zqs::cJSON_free(text);
    return out;
}

// The search for ";" begins after the head, so one standing earlier in the text doesn't count. In
// the first case the cut runs from "<s> = " through the ";" after "y", which leaves "a;" and
// "tail" around the new text. When the head or its ";" is not found, the result is false and the
// text stays as it was.
TEST(GrammarText, ReplaceSlotRewritesFromTheHeadThroughTheNextSemicolon) {
    struct Case {
        std::string text, head, replacement, expected;
        bool replaced;
    } cases[] = {
        {"a;<s> = x | y ;tail", "<s> = ", "NEW", "a;NEWtail", true},
        {"<s> = x;<s> = y;", "<s> = ", "N", "N<s> = y;", true},  // the first definition only
        {"<t> = x;", "<s> = ", "N", "<t> = x;", false},
        {"; <s> = x", "<s> = ", "N", "; <s> = x", false},  // no ";" after the head
        {"", "<s> = ", "N", "", false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(zqs::replace_slot(text, c.head, c.replacement), c.replaced) << c.text;
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(GrammarText, WakeWordDefinitionListsEachWordThenThePlaceholder) {
    // The slot is also used inside <main>, but only its definition matches the head with the
    // equals sign, so the use stays. The placeholder ends in a newline and the one after the old
    // ";" remains, hence the blank line in the expected text.
    std::string grammar = "!start <main>;\n<_wakeup> = old | words ;\n<main> = <_wakeup> go;\n";
    ASSERT_TRUE(zqs::replace_slot(grammar, zqs::GRAMMAR_WAKEUP_HEAD,
                                  zqs::slot_definition(zqs::GRAMMAR_WAKEUP_HEAD, {"hello", "hi"})));
    EXPECT_EQ(grammar, "!start <main>;\n<_wakeup> = hello |\r\n hi |\r\n " + kPlaceholder + "\n<main> = <_wakeup> go;\n");
    EXPECT_EQ(kPlaceholder.size(), 12u);
    EXPECT_EQ(zqs::slot_definition("<s> = ", {}), "<s> = " + kPlaceholder);
}

TEST(GrammarText, ItemsHoldingReservedOrControlCharactersAreLeftOutAndLogged) {
    // Such characters would change the grammar around an item: a ";" inside a word would end its
    // definition early, and a "|" would split it in two. Control characters are refused too, while
    // the bytes of UTF-8 text and the empty string pass.
    for (const char* bad : {"a;b", "a|b", "<x>", "a>", "$x", "50%", "a@b", "#x", "a\nb", "tab\t", "del\x7F", "\r"}) {
        EXPECT_FALSE(zqs::is_grammar_item_usable(bad)) << bad;
    }
    for (const char* good : {"hello", "hi there", "a.b(c)*", "\xE4\xBD\xA0\xE5\xA5\xBD", "", "don't \"x\""}) {
        EXPECT_TRUE(zqs::is_grammar_item_usable(good)) << good;
    }
    voicetest::LogCapture log;
    EXPECT_EQ(zqs::usable_grammar_items({"ok", "x;y", "fine", "a\x01"}, "slot item"),
              (std::vector<std::string>{"ok", "fine"}));
    // Items are counted from 0, so "x;y" is item 1 and the last one is item 3. The log names the
    // position and leaves out the text.
    EXPECT_EQ(log.count("slot item 1 left out"), 1u);
    EXPECT_EQ(log.count("slot item 3 left out"), 1u);
    EXPECT_FALSE(log.contains("x;y"));
}

// Slot values are literal text and get escaped, but the rule's origin is a pattern already: "(.*)"
// in it keeps its meaning. The added "^" and "$" make a rule match the whole text and not a part
// of it.
TEST(RulePatterns, SlotValuesAreEscapedAndFillTheFirstOccurrenceOfEachSlot) {
    EXPECT_EQ(zqs::escape_regex(".[](){}*+?|^$\\"), "\\.\\[\\]\\(\\)\\{\\}\\*\\+\\?\\|\\^\\$\\\\");
    EXPECT_EQ(zqs::escape_regex("plain text-1"), "plain text-1");
    EXPECT_EQ(zqs::slot_alternatives({"a", "b"}), "(a|b)");
    EXPECT_EQ(zqs::slot_alternatives({"c++", "1.5"}), "(c\\+\\+|1\\.5)");
    // No values give an empty group, which still counts as a capture group, so the groups after it
    // keep their numbers.
    EXPECT_EQ(zqs::slot_alternatives({}), "()");
    const zqs::SlotPatternTable table{{"<song>", "(a|b)"}, {"<singer>", "(x)"}};
    struct Case {
        // In "<song> or <song>" only the first slot is filled and the second stays as literal
        // text. A slot that is absent from the table is left standing as well.
        std::string origin, pattern;
    } cases[] = {
        {"play <song>", "^play (a|b)$"},
        {"<song> by <singer>", "^(a|b) by (x)$"},
        {"<song> or <song>", "^(a|b) or <song>$"},
        {"no slots (.*)", "^no slots (.*)$"},
        {"<unknown>", "^<unknown>$"},
    };
    for (const Case& c : cases) EXPECT_EQ(zqs::fill_rule_pattern(c.origin, table), c.pattern) << c.origin;
}

// An old pattern is overwritten, and list elements without an origin, or that are no objects, are
// passed over. The walk over the rule names ends at the first value that is no list: "bad" holds
// an object, so "late.rule" gets no pattern although it has an origin.
TEST(RulePatterns, EveryRuleWithAnOriginGetsItsPattern) {
    cJSON* grammar = zqs::read_json(
        R"({"rules":{"music.play":[{"origin":"play <song>","pattern":"old"},{"groups":[]},3],)"
        R"("x.y":[{"origin":"<song>!"}],"bad":{"origin":"<song>"},"late.rule":[{"origin":"<song>"}]}})");
    ASSERT_TRUE(grammar);
    zqs::fill_rule_patterns(grammar, {{"<song>", "(a|b)"}});
    EXPECT_EQ(printed(grammar),
              R"({"rules":{"music.play":[{"origin":"play <song>","pattern":"^play (a|b)$"},{"groups":[]},3],)"
              R"("x.y":[{"origin":"<song>!","pattern":"^(a|b)!$"}],"bad":{"origin":"<song>"},)"
              R"("late.rule":[{"origin":"<song>"}]}})");
    zqs::cJSON_Delete(grammar);
}

// The rule name is split at its first dot, so "a.b.c" gives domain "a" and intent "b.c", and a
// name without a dot yields no result. The group list goes by position: in [1,"second"] the number
// is skipped but still uses up the first capture, so "second" receives "y".
TEST(RuleMatching, MatchesGiveDomainIntentAndTheNamedGroups) {
    struct Case {
        const char* what;
        // Reading the groups stops at the first one that took no part. For "xz" the optional
        // second group is unset, so "c" is not given even though the third group matched. At most
        // nine groups are read, so the tenth name gets no value.
        std::string text, pattern, name, groups, expected;
    } cases[] = {
        {"slot value", "play b", "^play (a|b)$", "music.play", R"(["song"])",
         R"([{"domain":"music","intent":"play","parser":"bsg","object":{"song":"b"}}])"},
        {"no match", "play c", "^play (a|b)$", "music.play", R"(["song"])", "[]"},
        {"name without a dot", "play b", "^play (a|b)$", "music", R"(["song"])", "[]"},
        {"intent after the first dot", "go", "^go$", "a.b.c", "[]",
         R"([{"domain":"a","intent":"b.c","parser":"bsg","object":{}}])"},
        {"groups without names are skipped", "xyz", "^(x)(y)(z)$", "d.i", R"([1,"second"])",
         R"([{"domain":"d","intent":"i","parser":"bsg","object":{"second":"y"}}])"},
        {"no group list", "xyz", "^(x)(y)(z)$", "d.i", "", R"([{"domain":"d","intent":"i","parser":"bsg","object":{}}])"},
        {"stops at a group that took no part", "xz", "^(x)(q)?(z)$", "d.i", R"(["a","b","c"])",
         R"([{"domain":"d","intent":"i","parser":"bsg","object":{"a":"x"}}])"},
        {"nine groups at most", "abcdefghij", "^(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)$", "d.i",
         R"(["1","2","3","4","5","6","7","8","9","10"])",
         R"([{"domain":"d","intent":"i","parser":"bsg","object":)"
         R"({"1":"a","2":"b","3":"c","4":"d","5":"e","6":"f","7":"g","8":"h","9":"i"}}])"},
        {"bytes of UTF-8 text", "\xE6\x89\x93\xE5\xBC\x80\xE7\x81\xAF", "^\xE6\x89\x93\xE5\xBC\x80(\xE7\x81\xAF|x)$",
         "home.on", R"(["device"])",
         R"([{"domain":"home","intent":"on","parser":"bsg","object":{"device":")"
         "\xE7\x81\xAF"
         R"("}}])"},
        {"a small backtracking match", "aaaa", "^(a+)+$", "d.i", R"(["run"])",
         R"([{"domain":"d","intent":"i","parser":"bsg","object":{"run":"aaaa"}}])"},
        {"the match budget runs out", std::string(40, 'a') + "b", "^(a+)+$", "d.i", R"(["run"])", "[]"},
    };
    // In the budget case forty "a" and a final "b" run against nested repeats, where the ways to
    // split the run grow exponentially. The expected "[]" is the same as for an ordinary mismatch;
    // what matters is that the call returns in reasonable time, while the short "aaaa" still
    // matches.
    for (const Case& c : cases) EXPECT_EQ(matched(c.text, c.pattern, c.name, c.groups), c.expected) << c.what;
}

// The pattern has an unclosed parenthesis. A rule like that must count as no match, so that one
// bad rule in a grammar file can't stop the others.
TEST(RuleMatching, PatternsThatDoNotCompileAreLoggedAndSkipped) {
    voicetest::LogCapture log;
    EXPECT_EQ(matched("(x", "^(x$", "d.i", "[]"), "[]");
    EXPECT_TRUE(log.contains("[ASR]regex_replace: regcomp() failed with: "));
    EXPECT_TRUE(log.contains(" regex: ^(x$"));
}

// The word is removed once only, and only when something remains: "hello" with the word "hello"
// stays whole. The two-byte word would leave the last byte of a three-byte character at the front
// and so break the UTF-8 text, hence nothing is cut there.
TEST(WakeWord, StrippedOnlyWhenTheTextStartsWithItOnACharacterBoundary) {
    const std::string ni = "\xE4\xBD\xA0";  // one three-byte character
    struct Case {
        std::string text, word, expected;
    } cases[] = {
        {"hello play", "hello ", "play"},
        {"other play", "hello ", "other play"},  // the same length, another start
        {"hello", "hello", "hello"},            // nothing would be left
        {"hi", "hello", "hi"},
        {ni + ni + "x", ni, ni + "x"},
        {ni + "x", "\xE4\xBD", ni + "x"},  // would cut the character
        {"play", "", "play"},
    };
    for (const Case& c : cases) EXPECT_EQ(zqs::strip_wakeup_word(c.text, c.word), c.expected) << c.text;
}

TEST(GrammarFile, ReadAsPercentEncodedJsonOrAsItStands) {
    // The "+" in the origin matters: percent-decoding turns "+" into a blank, as the "encoded
    // blanks" case shows, so text that already is JSON must be taken without decoding or its
    // patterns would change.
    const std::string json = R"({"grammar":"g","rules":{"a.b":[{"origin":"(\\d+) x"}]}})";
    struct Case {
        const char* what;
        std::string content, expected;
    } cases[] = {
        {"plain JSON keeps its plus signs", json, json},
        {"percent-encoded JSON", grammar_tools::percent_encoded(json), json},
        {"a percent that is no escape", R"({"grammar":"100% a+b"})", R"({"grammar":"100% a+b"})"},
        {"encoded blanks", "%7B%22grammar%22:%22a+b%22%7D", R"({"grammar":"a b"})"},
        {"complemented text", grammar_tools::complemented("<a> = b;"), "null"},
    };
    for (const Case& c : cases) {
        cJSON* parsed = zqs::parse_grammar_file(c.content);
        EXPECT_EQ(printed(parsed), c.expected) << c.what;
        // Runs for the null result too, which cJSON_Delete accepts.
        zqs::cJSON_Delete(parsed);
    }
    // The added \xFF has a zero byte as its complement, so the round trip works only if the text
    // is handled by its length and not as a C string.
    EXPECT_EQ(zqs::complement_bytes(grammar_tools::complemented("<a> = b;\xFF")), "<a> = b;\xFF");
}

// The first recognised text becomes "raw_text" and is what the rules are matched against. Matches
// come in rule order, followed by the service's own result. An empty return means there was no
// usable first text, and the caller then has nothing to put in place of the result.
TEST(Understanding, RuleMatchesThenTheServiceUnderstandingAreAdded) {
    cJSON* grammar = zqs::read_json(
        R"({"rules":{"music.play":[{"pattern":"^play (a|b)$","groups":["song"]},{"pattern":"^play (.*)$","groups":["any"]}],)"
        R"("x.y":[{"pattern":"^nothing$"}]}})");
    ASSERT_TRUE(grammar);
    // "play b" satisfies both "music.play" rules, so both matches are listed; the first hit
    // doesn't end the search.
    const std::string found =
        R"({"domain":"music","intent":"play","parser":"bsg","object":{"song":"b"}},)"
        R"({"domain":"music","intent":"play","parser":"bsg","object":{"any":"b"}})";
    // The service's understanding is JSON text inside a JSON string and has to be parsed a second
    // time. It holds two results here, and only the first, {"s":1}, is taken over.
    const std::string content = R"("origin_result":{"content":{"json_res":"{\"results\":[{\"s\":1},{\"s\":2}]}"}})";
    // The other place where a service understanding can stand: under "result" instead of
    // "content", with its list nested below "merged_res" and "semantic_form".
    const std::string merged =
        R"("origin_result":{"result":{"json_res":"{\"merged_res\":{\"semantic_form\":{\"results\":[{\"m\":1}]}}}"}})";
    struct Case {
        const char* what;
        std::string result, wake, expected;
    } cases[] = {
        {"rules only", R"({"results_recognition":["play b","other"]})", "",
         R"({"results_recognition":["play b","other"],"results_nlu":{"raw_text":"play b","results":[)" + found + "]}}"},
        {"wake word stripped", R"({"results_recognition":["hi play b"]})", "hi ",
         R"({"results_recognition":["hi play b"],"results_nlu":{"raw_text":"play b","results":[)" + found + "]}}"},
        {"service results", R"({"results_recognition":["play b"],)" + content + "}", "",
         R"({"results_recognition":["play b"],)" + content + R"(,"results_nlu":{"raw_text":"play b","results":[)" +
             found + R"(,{"s":1}]}})"},
        {"merged service results", R"({"results_recognition":["zzz"],)" + merged + "}", "",
         R"({"results_recognition":["zzz"],)" + merged + R"(,"results_nlu":{"raw_text":"zzz","results":[{"m":1}]}})"},
        {"an earlier understanding is replaced", R"({"results_nlu":1,"results_recognition":["zzz"]})", "",
         R"({"results_nlu":{"raw_text":"zzz","results":[]},"results_recognition":["zzz"]})"},
        {"not JSON", "play b", "", ""},
        {"no recognised texts", R"({"results_recognition":[]})", "", ""},
        {"an empty first text", R"({"results_recognition":["","play b"]})", "", ""},
        {"a first element that is no text", R"({"results_recognition":[1]})", "", ""},
        {"not an object", R"(["play b"])", "", ""},
    };
    for (const Case& c : cases) {
        // An empty wake word is passed as a null pointer, the form for no wake word at all. The
        // same grammar serves every case, so the call must leave it unchanged.
        EXPECT_EQ(zqs::add_understanding(grammar, c.result, c.wake.empty() ? nullptr : &c.wake), c.expected) << c.what;
    }
    zqs::cJSON_Delete(grammar);
}

// The manager, with a probe standing in for the keyword manager.
class AsrGrammarTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = zqs::Context::newContext();
        ASSERT_TRUE(context_);
        probe_ = newProbe(&probeRaw_);
        kws_ = newProbe(&kwsRaw_);
        asr_ = zqs::EventManagerAsr::newEventManager(context_, probe_);
        ASSERT_TRUE(asr_);
        target_ = zqs::EventManagerPtr(asr_);
        // Set before the first command, because a load that finds no keyword manager creates a
        // real one and the probe would then see nothing.
        Peer::setKws(*asr_, kws_);
    }
    void TearDown() override {
        // Both probes are run down before anything is released; the manager then goes first, ahead
        // of the probes it sends to.
        settle();
        asr_.releaseManagedPointer();
        kws_.releaseManagedPointer();
        probe_.releaseManagedPointer();
        context_.releaseManagedPointer();
    }

    zqs::EventManagerPtr newProbe(voicetest::Probe** raw) { return asrtest::newProbe(context_, raw); }
    // What the keyword manager received once everything posted so far has run.
    std::vector<voicetest::Got> settle() {
        // The order matters: the command is posted through the owner's probe, and running it is
        // what makes the manager post to the keyword manager. Settling the other way round could
        // return before that message exists.
        probeRaw_->settle();
        return kwsRaw_->settle();
    }
    std::vector<voicetest::Got> send(const char* name, const zqs::ParamMap& entries = {}) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        *message->params = entries;
        probe_->post(target_, message, 0);
        return settle();
    }
    // Live state that tests also write directly, so touch it only when nothing is running, that
    // is, before a send() or after it has returned.
    zqs::ParamMap& params() { return Peer::params(*asr_); }
    std::string grammarRules() { return params().at("grammar_rules").valueString(); }
    // Empty words or slots leave the earlier settings in the map instead of clearing them. A
    // failed ASSERT only returns from this helper and the calling test goes on, so look for the
    // first failure reported.
    void useFiles(const std::string& grammarFile, const std::vector<std::string>& words, const std::string& slots) {
        ASSERT_TRUE(zltest::write_file(dir_.file("grammar"), grammarFile));
        params()["kws_param_key_grammer_filepath.string"] = dir_.file("grammar");
        if (!words.empty()) {
            ASSERT_TRUE(zltest::write_file(dir_.file("words"), grammar_tools::wakeup_word_file(words)));
            params()["kws_param_key_wakeup_words_filepath.string"] = dir_.file("words");
        }
        if (!slots.empty()) params()["kws_param_key_slot.string"] = slots;
    }

    zltest::TempDir dir_;
    zqs::ContextPtr context_;
    voicetest::Probe* probeRaw_ = nullptr;
    voicetest::Probe* kwsRaw_ = nullptr;
    zqs::EventManagerPtr probe_;
    zqs::EventManagerPtr kws_;
    zqs_shared_ptr<zqs::EventManagerAsr> asr_;
    zqs::EventManagerWeak target_;
};

const std::string kGrammar = "<_wakeup> = x ;\n<song> = y ;\n<main> = <_wakeup> play <song>;\n";
// "c;d" holds a reserved character and is left out of the song slot. "count" is no list and ends
// the slot walk, so "late" behind it is never read.
const std::string kSlots = R"({"song":["a","b","c;d"],"count":3,"late":["z"]})";
// What a load must produce from kGrammar with the words "hello" and "hi" and the slots above: both
// definitions are replaced, and <main>, which has no slot entry, stays as it was.
const std::string kBuiltGrammar = "<_wakeup> = hello |\r\n hi |\r\n " + kPlaceholder + "\n<song> = a |\r\n b |\r\n " +
                                  kPlaceholder + "\n<main> = <_wakeup> play <song>;\n";

// Two rules on purpose: the slot of the first can be filled from kSlots, while that of the second
// lies behind the end of the slot walk.
std::string musicFile() {
    return grammar_tools::grammar_json(kGrammar, {{"music.play", {{"play <song>", {"song"}}}},
                                                  {"late.rule", {{"<late>", {"late"}}}}});
}

TEST_F(AsrGrammarTest, LoadHandsTheBuiltGrammarToTheKeywordManagerWithTheSharedMap) {
    useFiles(musicFile(), {"hello", "hi", "bad|word"}, kSlots);
    // Set so that the check below can show that a load clears an earlier cancel.
    Peer::setCancelled(*asr_, true);
    std::vector<voicetest::Got> got = send(zqs::ASR_CMD_KWS_LOAD, {{"ignored.string", "x"}});
    ASSERT_EQ(voicetest::namesOf(got), std::vector<std::string>{"engine.load"});
    EXPECT_EQ(got[0].at("grammar_rules").valueString(), kBuiltGrammar);
    EXPECT_EQ(grammarRules(), kBuiltGrammar);
    // The map is the manager's own, not the command's.
    EXPECT_FALSE(got[0].has("ignored.string"));
    EXPECT_TRUE(got[0].has("kws_param_key_type.int"));
    EXPECT_FALSE(Peer::cancelled(*asr_));
    // The list keeps the words as they were read from the file, "bad|word" included; the unusable
    // one is left out only when the grammar text is built.
    EXPECT_EQ(Peer::wakeupWords(*asr_), (std::vector<std::string>{"hello", "hi", "bad|word"}));

    // The slot walk ends at "count", so "<late>" stays unfilled.
    EXPECT_EQ(printed(zqs::get_json_item(Peer::grammarJson(*asr_), "rules")),
              R"({"music.play":[{"origin":"play <song>","groups":["song"],"pattern":"^play (a|b)$"}],)"
              R"("late.rule":[{"origin":"<late>","groups":["late"],"pattern":"^<late>$"}]})");
    // Rules are applied to a final result only under certain protocols, and 305 is one of them.
    Peer::setProtocol(*asr_, 305);
    EXPECT_EQ(Peer::normalize(*asr_, R"({"results_recognition":["play b"]})"),
              R"({"results_recognition":["play b"],"results_nlu":{"raw_text":"play b","results":[)"
              R"({"domain":"music","intent":"play","parser":"bsg","object":{"song":"b"}}]}})");
}

// The three forms run one after the other on the same manager. Complemented text carries no rules,
// so the last case also shows that the JSON tree from the load before is dropped and not kept
// beside the new grammar.
TEST_F(AsrGrammarTest, EachStoredFormOfTheGrammarFileGivesTheSameGrammar) {
    struct Case {
        const char* what;
        std::string file;
        bool hasRules;
    } cases[] = {
        {"JSON", musicFile(), true},
        {"percent-encoded JSON", grammar_tools::percent_encoded(musicFile()), true},
        {"complemented text", grammar_tools::complemented(kGrammar), false},
    };
    for (const Case& c : cases) {
        useFiles(c.file, {"hello", "hi"}, kSlots);
        ASSERT_EQ(voicetest::namesOf(send(zqs::ASR_CMD_KWS_LOAD)), std::vector<std::string>{"engine.load"}) << c.what;
        EXPECT_EQ(grammarRules(), kBuiltGrammar) << c.what;
        EXPECT_EQ(Peer::grammarJson(*asr_) != nullptr, c.hasRules) << c.what;
    }
}

TEST_F(AsrGrammarTest, WithoutGrammarContentTheLoadedGrammarStays) {
    useFiles(musicFile(), {"hello", "hi"}, kSlots);
    send(zqs::ASR_CMD_KWS_LOAD);
    voicetest::LogCapture log;
    // An unreadable file and an empty path are treated alike: the load is still passed on to the
    // keyword manager, with the grammar, the rules and the JSON tree from the earlier load. Each
    // attempt logs one line, hence the count of 2.
    for (const char* path : {"missing", ""}) {
        params()["kws_param_key_grammer_filepath.string"] = path[0] ? dir_.file(path) : std::string();
        ASSERT_EQ(voicetest::namesOf(send(zqs::ASR_CMD_KWS_LOAD)), std::vector<std::string>{"engine.load"});
        EXPECT_EQ(grammarRules(), kBuiltGrammar) << path;
        EXPECT_TRUE(Peer::grammarJson(*asr_)) << path;
    }
    EXPECT_EQ(log.count("[ASR]resolve_grammar_file: no grammar file."), 2u);
}

// Both words are unusable. Filling the slot anyway would replace its definition with the bare
// placeholder, so the definition from the file is kept.
TEST_F(AsrGrammarTest, WakeWordsFillTheGrammarOnlyWhenOneIsUsable) {
    useFiles(grammar_tools::grammar_json(kGrammar, {}), {"a;b", "<c>"}, "");
    send(zqs::ASR_CMD_KWS_LOAD);
    EXPECT_EQ(grammarRules(), kGrammar);
}

TEST_F(AsrGrammarTest, UnloadForgetsTheGrammarAndPostsItsOwnParameters) {
    useFiles(musicFile(), {"hello", "hi"}, kSlots);
    send(zqs::ASR_CMD_KWS_LOAD);
    Peer::setCancelled(*asr_, true);
    // Unlike a load, which sends the manager's own map, an unload passes on the command's
    // parameters. That is why "own.string" arrives and the default "kws_param_key_type.int" does
    // not.
    std::vector<voicetest::Got> got = send(zqs::ASR_CMD_KWS_UNLOAD, {{"own.string", "x"}});
    ASSERT_EQ(voicetest::namesOf(got), std::vector<std::string>{"engine.unload"});
    EXPECT_TRUE(got[0].has("own.string"));
    EXPECT_FALSE(got[0].has("kws_param_key_type.int"));
    EXPECT_FALSE(Peer::cancelled(*asr_));
    // The entry stays in the map with an empty value and is not erased, so reading it with at()
    // still works after an unload.
    EXPECT_EQ(grammarRules(), "");
    EXPECT_EQ(Peer::grammar(*asr_), "");
    EXPECT_TRUE(Peer::wakeupWords(*asr_).empty());
    EXPECT_FALSE(Peer::grammarJson(*asr_));
    Peer::setProtocol(*asr_, 305);
    // The protocol would allow an understanding, so the empty result comes from the rules being
    // gone.
    EXPECT_EQ(Peer::normalize(*asr_, R"({"results_recognition":["play b"]})"), "");
}

TEST_F(AsrGrammarTest, OnlyUnderstandingProtocolsGetTheRulesUnderstanding) {
    useFiles(musicFile(), {"hello", "hi"}, kSlots);
    send(zqs::ASR_CMD_KWS_LOAD);
    const std::string result = R"({"results_recognition":["play a"]})";
    // The range is 303 to 306 with both ends included; 302 and 307 are the neighbours just outside
    // it. An empty text tells the caller that no understanding was added.
    for (int protocol : {0, 1, 302, 303, 304, 305, 306, 307, 1000}) {
        Peer::setProtocol(*asr_, protocol);
        EXPECT_EQ(Peer::normalize(*asr_, result).empty(), protocol < 303 || protocol > 306) << protocol;
    }
}

TEST_F(AsrGrammarTest, TheTriggeredWakeWordIsTakenFromTheParameters) {
    useFiles(musicFile(), {"hello", "hi"}, kSlots);
    send(zqs::ASR_CMD_KWS_LOAD);
    Peer::setProtocol(*asr_, 303);
    // The word includes its trailing blank, so what is left starts directly with "play". It is six
    // bytes long, just like "world!" below, so cutting by length alone would fail the second
    // check.
    params()["kws_param_key_triggered_wakeup_word.string"] = "hello ";
    EXPECT_NE(Peer::normalize(*asr_, R"({"results_recognition":["hello play a"]})").find(R"("raw_text":"play a")"),
              std::string::npos);
    // The same length but another start: the text stays whole.
    EXPECT_NE(Peer::normalize(*asr_, R"({"results_recognition":["world! play a"]})").find(
                  R"("raw_text":"world! play a")"),
              std::string::npos);
}

TEST_F(AsrGrammarTest, TheKeywordManagerIsCreatedOnFirstUse) {
    Peer::setKws(*asr_, zqs::EventManagerPtr());
    ASSERT_FALSE(Peer::hasKws(*asr_));
    // The result is ignored because kwsRaw_ is no longer attached to the manager, and the message
    // goes to the newly made keyword manager instead.
    send(zqs::ASR_CMD_KWS_LOAD);
    EXPECT_TRUE(Peer::hasKws(*asr_));
    // No grammar file was set, yet the entry has to exist: the load stores an empty grammar, and
    // at() finds it.
    EXPECT_EQ(grammarRules(), "");
}

}  // namespace
