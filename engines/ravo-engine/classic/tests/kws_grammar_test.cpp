// Translation of keyword texts into grammar texts by the keyword spotter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kws.h"
#include "ravo_log.h"
#include "temp_dir.h"

namespace {

#define KONG "\xe7\xa9\xba"
#define TIAO "\xe8\xb0\x83"
#define DIAN "\xe7\x94\xb5"
#define SHI "\xe8\xa7\x86"
#define DA "\xe6\x89\x93"
#define KAI "\xe5\xbc\x80"
#define GUAN "\xe5\x85\xb3"
#define BI "\xe9\x97\xad"
#define QING "\xe8\xaf\xb7"

const char* kGarbage =
    "\n%_gbg =\n"
    "\xe5\x92\xaf:_GW\n\xe5\x97\xaf:_GW\n\xe5\x91\x80:_GW\n\xe5\x96\x94:_GW\n\xe4\xbb\x8a:_GW\n\xe5\x83\x84:_GW\n"
    "\xe5\x96\xa0:_GW\n\xe6\x9e\xb4:_GW\n\xe5\x81\xa4:_GW\n\xe5\x91\x8c:_GW\n\xe5\xa1\xb4:_GW\n\xe5\x94\xa9:_GW\n"
    "\xe6\x87\x9b:_GW\n\xe5\x81\x98:_GW\n\xe5\x8b\x92:_GW\n\xe5\x87\x82:_GW\n\xe4\xbf\xb7:_GW\n\xe6\x92\x87:_GW\n"
    "\xe7\x98\xb8:_GW\n\xe7\xbc\x9b:_GW\n\xe5\x97\xa9:_GW\n\xe5\x88\xb7:_GW\n\xe5\x82\x84:_GW ;\n\n";

const char* kFixed = "$sp_end_WGT_GBG =\nsil:SPEND ;\n\n$SIL =\nsil ;\n\n###\n\n";

std::string tree_line(const std::string& entry) { return "( $SIL_LOOP $rej_LM_LOOP_OPT " + entry + " $sp_end_WGT_GBG $SIL_LOOP )\n"; }

class KwsGrammar : public zltest::InTempDir {
protected:
    void TearDown() override {
        SetLogLevel(0);
        zltest::InTempDir::TearDown();
    }
    // The grammar text of a keyword text, or the error code as text.
    std::string translate(const std::string& text, int cap = 1 << 20) {
        std::vector<char> out(static_cast<size_t>(cap) + 1, 'x');
        const int r = kws.TranSynBuffer(text.c_str(), out.data(), cap);
        if (r != 0) return std::to_string(r);
        return out.data();
    }
    KWS kws;
};

TEST_F(KwsGrammar, ExampleKeywordTextGivesItsGrammarAndTheDebugCopy) {
    const std::string text = "<dev> = " KONG TIAO " | " DIAN SHI " ;\n_SCENE_ID_ 3\n(" DA KAI "<dev>)\n";
    const std::string expected = std::string(kGarbage) +
                                 "%dev =\n" DIAN ":_GW\n" DIAN SHI ":dev\n" KONG ":_GW\n" KONG TIAO ":dev ;\n\n"
                                 "$_cmdSet_3 =\nsil\n%_gbg ;\n\n"
                                 "$1 =\n%_gbg\n" DA ":_GW\n" DA KAI ":_AT ;\n\n"
                                 "$_dev =\n%_gbg\n%dev ;\n\n" +
                                 kFixed + "\nNET_TREE_ID 3\n" + tree_line("$_cmdSet_3") + tree_line("$1 $_dev ");
    EXPECT_EQ(translate(text), expected);
    EXPECT_EQ(zltest::read_file(dir_.file("user_kws.syn")), expected);
    EXPECT_FALSE(kws.poi());
    // Carriage returns, comments and blank lines change nothing.
    const std::string crlf = "# devices\r\n<dev> = " KONG TIAO " |\r\n\r\n " DIAN SHI " ;\r\n_SCENE_ID_ 3\r\n(" DA KAI "<dev>)\r\n# end\r\n";
    EXPECT_EQ(translate(crlf), expected);
}

TEST_F(KwsGrammar, RefusedTexts) {
    std::string many_categories, many_rules = "<dev>=" KONG TIAO ";\n_SCENE_ID_ 1\n", many_scenes = "<dev>=" KONG TIAO ";\n",
                                 many_symbols = "<dev>=" KONG TIAO ";\n";
    for (int i = 0; i < 101; ++i) many_categories += "<c" + std::to_string(i) + ">=w" + std::to_string(i) + ";\n";
    for (int i = 0; i < 501; ++i) many_rules += "(r" + std::to_string(i) + "<dev>)\n";
    for (int i = 0; i < 11; ++i) many_scenes += "_SCENE_ID_ " + std::to_string(i) + "\n(" DA "<dev>)\n";
    // Rules of two literal words make two symbols each.
    for (int s = 0; s < 3; ++s) {
        many_symbols += "_SCENE_ID_ " + std::to_string(s) + "\n";
        for (int i = 0; i < 400; ++i) many_symbols += "(a" + std::to_string(i) + "<dev>b" + std::to_string(i) + "<dev>)\n";
    }
    std::string long_token = "<dev>=" KONG TIAO ";\n_SCENE_ID_ 1\n(" + std::string(128, 'a') + "<dev>)\n";
    std::string tokens21 = "<dev>=" KONG TIAO ";\n_SCENE_ID_ 1\n(";
    for (int i = 0; i < 21; ++i) tokens21 += "<dev>";
    tokens21 += ")\n";
    const struct {
        std::string text;
        int code;
    } cases[] = {
        {"", -10},
        {"<>=" KONG ";\n", -12},
        {many_categories, -13},
        {"<dev>=" KONG ";\n<dev>=" DIAN ";\n", -14},
        {"<dev>= ; \n", -15},
        {"<dev>= | |;\n", -15},
        {"<dev>=" KONG TIAO " | " DIAN SHI "\n", -15},  // never closed
        {"<dev>=" KONG TIAO ";\n(" DA KAI "<dev>)\n", -16},
        {"<dev>=" KONG TIAO ";\n_SCENE_ID_ 1\n(" DA KAI ")<dev>\n", -17},  // one literal token
        {"<dev>=" KONG TIAO ";\n_SCENE_ID_ 1\n(" DA KAI "<tv>)\n", -17},   // undefined category
        {"<dev>=" KONG TIAO ";\n_SCENE_ID_ 1\n(<tv>)\n", -17},
        {"<dev>=" KONG TIAO ";\n_SCENE_ID_ 1\n)" DA "(<dev>\n", -17},
        {long_token, -17},
        {tokens21, -17},
        {many_symbols, -17},
        {"_SCENE_ID_ 100\n", -18},
        {"_SCENE_ID_ -1\n", -18},
        {"_SCENE_ID_\n", -18},
        {"_SCENE_ID_ x\n", -18},
        {"<dev>=" KONG ";\n_SCENE_ID_ 3\n(" DA "<dev>)\n_SCENE_ID_ 3\n", -19},
        {"<dev>=" KONG ";\n_SCENE_ID_ 3\n(" DA "<dev>)\n_SCENE_ID_ 4\n(" DA "<dev>)\n_SCENE_ID_ 03\n", -19},
        {"hello\n", -20},
        {"<dev>=" KONG ";\n_SCENE_ID_ 3\n(" DA "<dev>)\n<tv>=" DIAN ";\n", -20},
        {many_rules, -21},
        {many_scenes, -22},
    };
    for (const auto& c : cases) EXPECT_EQ(translate(c.text), std::to_string(c.code)) << c.text.substr(0, 80);
    // Nothing is written on a failure.
    EXPECT_FALSE(zltest::file_exists(dir_.file("user_kws.syn")));
    char out[16] = "x";
    EXPECT_EQ(kws.TranSynBuffer(nullptr, out, 16), -10);
    EXPECT_EQ(kws.TranSynBuffer("<a>=b;", nullptr, 16), -10);
    EXPECT_EQ(kws.TranSynBuffer("<a>=b;", out, 0), -10);
    EXPECT_STREQ(out, "x");
    // Each piece goes on only while the text so far leaves 128 bytes of the buffer.
    const std::string ok = "<dev>=" KONG TIAO ";\n";
    const std::string full = translate(ok);
    const int garbage = static_cast<int>(std::string(kGarbage).size());
    EXPECT_EQ(translate(ok, garbage + 128), full);
    EXPECT_EQ(translate(ok, garbage + 127), "-30");
    EXPECT_EQ(translate(ok, 100), "-30");
    // In slot mode only categories are allowed.
    kws.SetParam(KWS_PARAM_SLOT_MODE, 1.0f);
    EXPECT_EQ(translate("<dev>=" KONG ";\n_SCENE_ID_ 3\n"), "-23");
    EXPECT_EQ(translate("<dev>=" KONG ";\n(" DA "<dev>)\n"), "-23");
}

TEST_F(KwsGrammar, WordsThatWouldChangeTheGrammarAreRefused) {
    const char* bad[] = {"a#b", "a%b", "a$b", "a@b", "a=b", "a:b", "a(b", "a)b", "a<b", "a_b", "a b", "sil"};
    SetLogLevel(1);
    for (const char* w : bad) {
        testing::internal::CaptureStdout();
        const std::string r = translate(std::string("<dev>=") + w + ";\n");
        const std::string out = testing::internal::GetCapturedStdout();
        // "#" makes the whole line a comment; "<", "(" and the like may make it another kind.
        if (std::string(w) == "a#b") {
            EXPECT_EQ(r.substr(0, 1), "\n") << w;
            continue;
        }
        EXPECT_TRUE(r == "-24" || r == "-20") << w << " " << r;
        if (r == "-24") {
            EXPECT_NE(out.find("KWS::TranSynBuffer: invalid keyword"), std::string::npos) << out;
        }
    }
    // The separators split instead.
    EXPECT_NE(translate("<dev>=a|b;\n").find("%dev =\na:dev\nb:dev ;"), std::string::npos);
    // Literal words of rules, and category names that would change the grammar.
    for (const char* rule : {"(" DA "$x<dev>)", "(" DA "_x<dev>)", "(sil<dev>)", "(" DA "%x<dev>)", "(" DA "@<dev>)"})
        EXPECT_EQ(translate(std::string("<dev>=" KONG ";\n_SCENE_ID_ 1\n") + rule + "\n"), "-24") << rule;
    for (const char* name : {"a b", "a;b", "a|b", "a:b", "a%b", "a$b", "x_LOOP", "x_OPT", "x_CORE"})
        EXPECT_EQ(translate(std::string("<") + name + ">=" KONG ";\n"), "-24") << name;
    // Names may carry the semantic marks.
    EXPECT_NE(translate("<music.play.@song/?>=" KONG TIAO ";\n").find(KONG TIAO ":music.play.@song/?"), std::string::npos);
    const std::string big = std::string(128, 'n');
    EXPECT_EQ(translate("<" + big + ">=" KONG ";\n"), "-24");
    EXPECT_NE(translate("<" + big.substr(1) + ">=" KONG ";\n"), "-24");
}

TEST_F(KwsGrammar, EntryOrderTagsAndShortForms) {
    const struct {
        const char* category;
        const char* entries;
    } cases[] = {
        // A name ending in _AT tags its words _AT.
        {"<open_AT>=" DA KAI ";", "%open_AT =\n" DA ":_GW\n" DA KAI ":_AT ;"},
        {"<a_ATx>=" DA KAI ";", "%a_ATx =\n" DA ":_GW\n" DA KAI ":a_ATx ;"},
        // The same word twice is one entry.
        {"<dev>=" DA KAI "|" DA KAI ";", "%dev =\n" DA ":_GW\n" DA KAI ":dev ;"},
        // A one-character word after a longer one takes over its short form.
        {"<dev>=" DIAN SHI "|" DIAN ";", "%dev =\n" DIAN ":dev\n" DIAN SHI ":dev ;"},
        // A short form is not added over a listed character.
        {"<dev>=" DIAN "|" DIAN SHI ";", "%dev =\n" DIAN ":dev\n" DIAN SHI ":dev ;"},
        // One Chinese character and one letter: no short form; two letters: the first.
        {"<dev>=" DIAN "|T|TV;", "%dev =\nT:dev\nTV:dev\n" DIAN ":dev ;"},
        {"<dev>=TV|9x;", "%dev =\n9:_GW\n9x:dev\nT:_GW\nTV:dev ;"},
        // Pieces are trimmed; the list may go on over lines.
        {"<dev>=  " KONG TIAO "  |\n\t" DIAN SHI "\n" DA KAI " ;", "%dev =\n" DA ":_GW\n" DA KAI ":dev\n" DIAN ":_GW\n" DIAN SHI ":dev\n" KONG ":_GW\n" KONG TIAO ":dev ;"},
    };
    for (const auto& c : cases) {
        const std::string g = translate(std::string(c.category) + "\n");
        EXPECT_NE(g.find(std::string("\n\n") + c.entries + "\n\n"), std::string::npos) << c.category << "\n" << g;
        // No rule: no fixed block, no tree.
        EXPECT_EQ(g.find("NET_TREE_ID"), std::string::npos);
        EXPECT_EQ(g.find("###"), std::string::npos);
    }
    std::vector<std::string> list;
    EXPECT_EQ(KWS::InsertWd(list, "", "t", "g"), -1);
    EXPECT_EQ(KWS::InsertWd(list, "  ", "t", "g"), -1);
    EXPECT_EQ(KWS::InsertWd(list, "ab", "", "g"), -1);
    EXPECT_EQ(KWS::InsertWd(list, "ab", "t", ""), -1);
    EXPECT_EQ(KWS::InsertWd(list, "sil", "", ""), 0);
    EXPECT_EQ(KWS::InsertWd(list, "%x", "", ""), 0);
    EXPECT_EQ(KWS::InsertWd(list, "%x", "", ""), 0);
    EXPECT_EQ(KWS::InsertWd(list, "b ", "t", "g"), 0);
    EXPECT_EQ(KWS::InsertWd(list, "a", "t", "g"), 0);
    EXPECT_EQ(list, (std::vector<std::string>{"sil", "%x", "%x", "a:t", "b:t"}));
}

// A category of thousands of keywords gives the same block however its list is laid out: on
// one line of tens of kilobytes, ten to a line, or one to a line, and the block is the one the
// entry rules give (KWS::InsertWd, word by word, in the order of the text).
TEST_F(KwsGrammar, LongKeywordListsOnLinesOfAnyLength) {
    const char* chars[] = {DA, KAI, GUAN, BI, DIAN, SHI, KONG, TIAO, QING};
    std::vector<std::string> words;
    for (int k = 0; k < 2000; ++k) {
        std::string w;  // k's base-9 digits (at least three) as characters, a letter pair now and then
        for (int v = k, d = 0; d < 3 || v > 0; ++d, v /= 9) w += chars[v % 9];
        if (k % 7 == 0) w = "k" + std::to_string(k) + w;
        words.push_back(w);
    }
    words.push_back(words[5]);  // again: one entry
    std::vector<std::string> reference;
    for (const std::string& w : words) ASSERT_EQ(KWS::InsertWd(reference, w.c_str(), "dev", "_GW"), 0);
    std::string block = "%dev =\n";
    for (size_t i = 0; i < reference.size(); ++i) block += (i ? "\n" : "") + reference[i];
    block += " ;";
    const struct {
        const char* name;
        size_t per_line;
    } layouts[] = {{"one line", words.size()}, {"ten to a line", 10}, {"one to a line", 1}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        std::string text = "<dev>=";
        for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i % l.per_line == 0 ? "|\n" : "|") + words[i];
        text += ";\n_SCENE_ID_ 2\n(" QING "<dev>)\n";
        if (l.per_line == words.size()) {
            ASSERT_GT(text.size(), 20000u);
        }
        const std::string g = translate(text);
        ASSERT_GT(g.size(), 1000u) << g;
        EXPECT_NE(g.find("\n\n" + block + "\n\n"), std::string::npos);
        EXPECT_NE(g.find("NET_TREE_ID 2"), std::string::npos);
    }
    // A rule line past a kilobyte (ten times the category and a word of 120 bytes) is read
    // whole as well.
    std::string rule = "<dev>=" DA ";\n_SCENE_ID_ 1\n(";
    for (int i = 0; i < 10; ++i) rule += "<dev>" + std::string(120, static_cast<char>('j' + i)).replace(0, 3, DA);
    rule += ")\n";
    ASSERT_GT(rule.size(), 1200u);
    const std::string g = translate(rule);
    EXPECT_NE(g.find("NET_TREE_ID 1"), std::string::npos) << g.substr(0, 200);
    EXPECT_NE(g.find(std::string(DA) + std::string(117, 's') + ":_AT"), std::string::npos);
}

TEST_F(KwsGrammar, RulesSharePhrasesAndSymbols) {
    const std::string cats = "<a>=" KONG TIAO ";\n<b>=" DIAN SHI ";\n_SCENE_ID_ 5\n";
    // Two rules of one literal position share their phrase and its literal symbol.
    std::string g = translate(cats + "(" DA KAI "<a>)\n(" GUAN BI "<a>)\n");
    EXPECT_NE(g.find("$1 =\n%_gbg\n" GUAN ":_GW\n" GUAN BI ":_AT\n" DA ":_GW\n" DA KAI ":_AT ;"), std::string::npos) << g;
    EXPECT_NE(g.find(tree_line("$1 $_a ")), std::string::npos);
    EXPECT_EQ(g.find("$3 ="), std::string::npos);
    // Two literal positions of four tokens: two phrases.
    g = translate(cats + "(" QING "<a>" DA KAI "<b>)\n(" QING "<a>" GUAN BI "<b>)\n");
    EXPECT_NE(g.find(tree_line("$1 $_a $3 $_b ")), std::string::npos) << g;
    EXPECT_NE(g.find(tree_line("$5 $_a $6 $_b ")), std::string::npos) << g;
    // Single-character actions only: no garbage entry.
    g = translate(cats + "(" KAI "<a>)\n(" GUAN "<a>)\n");
    EXPECT_NE(g.find("$1 =\n" GUAN ":_AT\n" KAI ":_AT ;"), std::string::npos) << g;
    // A one-token rule adds its category to the scene's command set.
    g = translate(cats + "(<a>)\n(<b>)\n");
    EXPECT_NE(g.find("$_cmdSet_5 =\nsil\n%_gbg\n%a\n%b ;"), std::string::npos) << g;
    EXPECT_EQ(g.find("$_a ="), std::string::npos);
    // Scenes in order, each with its own command set.
    g = translate(cats + "(<a>)\n_SCENE_ID_ 7\n(" DA "<b>)\n");
    EXPECT_NE(g.find("\nNET_TREE_ID 5\n" + tree_line("$_cmdSet_5") + "\nNET_TREE_ID 7\n" + tree_line("$_cmdSet_7") + tree_line("$2 $_b ")),
              std::string::npos)
        << g;
    // The POI class: the phrase loops on its language model, whose symbol is not written.
    g = translate(cats + "(" DA "<ZQEASR_POI>)\n(" QING "<a>)\n");
    EXPECT_TRUE(kws.poi());
    EXPECT_NE(g.find(tree_line("$1 $navi_LM_LOOP ")), std::string::npos) << g;
    EXPECT_NE(g.find(tree_line("$3 $_a ")), std::string::npos) << g;
    EXPECT_EQ(g.find("$navi_LM_LOOP_CORE ="), std::string::npos);
    // Slot mode: every category becomes a symbol of the resource's grammar.
    kws.SetParam(KWS_PARAM_SLOT_MODE, 1.0f);
    g = translate("<a>=" KONG TIAO ";\n<b>=" DIAN SHI ";\n");
    EXPECT_NE(g.find("$_a =\n%_gbg\n%a ;\n\n$_b =\n%_gbg\n%b ;\n\n"), std::string::npos) << g;
    EXPECT_EQ(g.find("NET_TREE_ID"), std::string::npos);
}

TEST_F(KwsGrammar, DebugCopyGoesToTheFolderAndNeverThroughALink) {
    const std::string text = "<dev>=" KONG TIAO ";\n";
    const std::string victim = dir_.file("victim.txt");
    zltest::write_file(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), dir_.file("user_kws.syn").c_str()), 0);
    const std::string g = translate(text);
    EXPECT_EQ(g.substr(0, 8), "\n%_gbg =");
    EXPECT_EQ(zltest::read_file(victim), "keep");
    // A configured folder takes the copy, readable by the owner only.
    zltest::TempDir other;
    kws.SetDumpFolder(other.path());
    translate(text);
    EXPECT_EQ(zltest::read_file(other.file("user_kws.syn")), g);
    struct stat st {};
    ASSERT_EQ(stat(other.file("user_kws.syn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An unwritable folder is passed over.
    kws.SetDumpFolder(dir_.file("missing"));
    EXPECT_EQ(translate(text), g);
}

}  // namespace
