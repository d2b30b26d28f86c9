/*
 * Checks an n-gram cost model, LM, against small ARPA texts: its look-ups with back-off, word
 * filter, compiler and reader. A text passes through lm_section or LM::MakeOffsetLMDict into a
 * file in a temporary directory, LM::Read loads it, and the scores are compared with hand-worked
 * costs or with Reference, which derives them from the text itself. Costs are whole numbers,
 * trunc(-25 * log10 probability) with a cap of 250, so a lower cost means a likelier word. Further
 * tests give the reader cut or altered bytes and the compiler bad texts, and expect a return of 0.
 */
#include "lm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ravo_log.h"
#include "res_container.h"
#include "resource_packer.h"
#include "temp_dir.h"

#ifdef ZL_TEST_SPHINXBASE
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>
#endif

namespace {

// Words: </s> 0, <s> 1, a 2, b 3, c 4, d 5. c has a positive back-off weight, d no successors.
const char* kArpa =
    "\\data\\\n"
    "ngram 1=6\n"
    "ngram 2=6\n"
    "ngram 3=3\n"
    "\n\\1-grams:\n"
    "-1.0\t</s>\n"
    "-99\t<s>\t-0.5\n"
    "-0.5\ta\t-0.3\n"
    "-0.7\tb\t-0.2\n"
    "-1.2\tc\t0.2\n"
    "-2.0\td\n"
    "\n\\2-grams:\n"
    "-0.3\t<s> a\t-0.1\n"
    "-0.4\ta b\t-0.2\n"
    "-0.6\ta c\n"
    "-0.2\tb a\t-0.3\n"
    "-0.25\tb c\n"
    "-0.9\tc </s>\n"
    "\n\\3-grams:\n"
    "-0.1\t<s> a b\n"
    "-0.15\ta b a\n"
    "-0.05\ta b c\n"
    "\\end\\\n";

// These numbers are the positions of the words in the 1-gram list of kArpa, so reordering that
// list changes them.
enum : uint16_t { kEnd = 0, kStart = 1, kA = 2, kB = 3, kC = 4, kD = 5 };

// A failed conversion is recorded with EXPECT because gtest's ASSERT macros need a function that
// returns void; the caller still goes on with whatever was written to the string.
std::string section(const std::string& arpa, int format) {
    std::string out, error;
    EXPECT_TRUE(ravo_tools::lm_section(arpa, format, &out, &error)) << error;
    return out;
}

// Runs its tests for section formats 0 and 1. The same number goes to lm_section and to LM::Read,
// because the reader is told the format by its caller.
class Model : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ravo_tools::ResourcePacker packer;
        ASSERT_TRUE(packer.add("c_a", section(kArpa, GetParam())));
        ASSERT_TRUE(packer.write(dir.file("res.bin")));
        // The colon form names an entry inside the packed resource file. Tests further down pass a
        // plain path to a bare section instead.
        ASSERT_EQ(lm.Read((dir.file("res.bin") + ":c_a").c_str(), GetParam()), 1);
    }
    zltest::TempDir dir;
    LM lm;
};

// Worked from kArpa: a at -0.5 gives 12.5, cut to 12, and its back-off of -0.3 gives 7. The pair a
// d is not listed, so it costs 7 plus the 50 of d, 57. For a b d the pair b d first backs off to 5
// + 50, then the weight of a b adds 5, which makes 60.
TEST_P(Model, CostsOfListedAndBackedOffNgrams) {
    EXPECT_EQ(lm.m_wordNum, 6);
    EXPECT_EQ(lm.m_stIdx, kStart);
    EXPECT_EQ(lm.m_edIdx, kEnd);
    struct Case {
        std::vector<uint16_t> words;
        int cost;
    } cases[] = {
        {{kA}, 12},
        {{kStart}, 250},             // -99 is capped
        {{kA, kB}, 10},
        {{kA, kD}, 7 + 50},          // missing bigram: back-off of a + cost of d
        {{kC, kA}, 0 + 12},          // c's positive back-off weight is stored as 0
        {{kD, kA}, 0 + 12},          // d has no successors
        {{kB, kC}, 6},
        {{kA, kB, kC}, 1},
        {{kA, kB, kD}, (5 + 50) + 5},  // bigram b d backed off, plus the back-off of a b
        {{kC, kA, kB}, 10},          // no bigram c a: the bigram cost of a b
        {{kB, kC, kEnd}, 22 + 0},
        {{kStart, kA, kB}, 2},
    };
    for (int round = 0; round < 2; ++round) {  // the second round is answered from the caches
        for (const Case& c : cases) {
            int got = c.words.size() == 1   ? lm.GetScore(c.words[0])
                      : c.words.size() == 2 ? lm.GetScore(c.words[0], c.words[1])
                                            : lm.GetScore(c.words[0], c.words[1], c.words[2]);
            EXPECT_EQ(got, c.cost) << c.words.size() << " " << c.words[0] << " round " << round;
        }
    }
    // GetScore_2 scores its words as if <s> stood before them: <s> a at -0.3 gives 7, and <s> a b
    // at -0.1 gives 2. The back-off of a is also 7, so the two-word call is the one that tells the
    // meanings apart.
    EXPECT_EQ(lm.GetScore_2(kA), 7);
    // GetScore_3 puts </s> after its words. c </s> at -0.9 gives 22; a b </s> is not listed and
    // neither is b </s>, so it costs 5 + 25 for the pair plus 5 for the back-off of a b.
    EXPECT_EQ(lm.GetScore_3(kC), 22);
    EXPECT_EQ(lm.GetScore_2(kA, kB), 2);
    EXPECT_EQ(lm.GetScore_3(kA, kB), (5 + 25) + 5);
    EXPECT_EQ(lm.GetWdIdx("c"), kC);
    EXPECT_EQ(lm.GetWdIdx("zz"), -1);
    EXPECT_EQ(lm.Test_GetScore("a"), 7);
    EXPECT_EQ(lm.Test_GetScore("a", "d"), 57);
    EXPECT_EQ(lm.Test_GetScore("a", "b", "c"), 1);
    // One unknown word makes the whole look-up by text return -1, which cannot be mistaken for a
    // cost.
    EXPECT_EQ(lm.Test_GetScore("a", "zz"), -1);
    EXPECT_EQ(lm.GetScore(6), kLmMaxCost);  // outside the vocabulary
    // An offset is where an entry's successors start, counted over the entries of all orders. Six
    // single words and the one bigram of <s> come before the bigrams of a, hence 7. Index 12 is
    // one past the last bigram and holds the closing value, 15; index 13 is out of range.
    EXPECT_EQ(lm.GetOffsetValue(kA), 6 + 1);
    EXPECT_EQ(lm.GetOffsetValue(6 + 6), 6 + 6 + 3);
    EXPECT_EQ(lm.GetOffsetValue(6 + 6 + 1), -1);
}

TEST_P(Model, WordFilter) {
    EXPECT_EQ(lm.Filter(kA), 1);  // no filter: every word passes
    // An empty text is a filter that lets no word through, unlike a null pointer, which removes
    // the filter.
    ASSERT_EQ(lm.SetFilter("", 0), 1);
    EXPECT_EQ(lm.Filter(kA), 0);
    ASSERT_EQ(lm.SetFilter("a\tc", 0), 1);
    // With 1 as the second argument the words are added to those already set; with 0 they replace
    // them.
    ASSERT_EQ(lm.SetFilter("d", 1), 1);
    for (uint16_t w : {kA, kC, kD}) EXPECT_EQ(lm.Filter(w), 1) << w;
    for (uint16_t w : {kB, kEnd}) EXPECT_EQ(lm.Filter(w), 0) << w;
    // Two limits are tried here: the length of the whole text, and the length of one word, where
    // 50 characters are refused and 49 are accepted further down.
    EXPECT_EQ(lm.SetFilter(std::string(1004, 'a').c_str(), 0), 0);
    EXPECT_EQ(lm.SetFilter(("b " + std::string(50, 'x')).c_str(), 0), 0);
    EXPECT_EQ(lm.Filter(kA), 1);  // refused texts leave the filter as it was
    EXPECT_EQ(lm.Filter(kB), 0);
    // The word is not in the vocabulary, yet the call succeeds and replaces the old filter, so a
    // no longer passes.
    ASSERT_EQ(lm.SetFilter(std::string(49, 'x').c_str(), 0), 1);
    EXPECT_EQ(lm.Filter(kA), 0);
    ASSERT_EQ(lm.SetFilter(nullptr, 0), 1);
    EXPECT_EQ(lm.Filter(kB), 1);
    lm.SetFilter("", 0);
    // Free drops the filter along with the model, so a word blocked just before passes again.
    lm.Free();
    EXPECT_EQ(lm.Filter(kB), 1);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, Model, ::testing::Values(0, 1));

// Truncation goes towards zero: -0.039 gives 0.975 and so 0, while -0.04 reaches 1. Positive
// logarithms become 0, and from -10 downwards the cost stays at 250.
TEST(LmQuantise, TransQt) {
    struct Case {
        double x;
        int cost;
    } cases[] = {{-0.5, 12}, {-20, 250}, {-10, 250}, {-9.99, 249}, {0, 0}, {-0.0, 0}, {0.2, 0}, {-0.04, 1}, {-0.039, 0}};
    for (const Case& c : cases) EXPECT_EQ(LM::TransQt(c.x), c.cost) << c.x;
}

// Reference costs straight from an ARPA text.
struct Reference {
    std::map<std::string, int> id;
    std::vector<std::string> words;
    std::map<std::vector<int>, std::pair<int, int>> grams;  // words -> cost, back-off

    // Numbers words in the order of their 1-gram lines, which must match the numbering in LM
    // because the tests pass these ids straight to GetScore. The 1-grams have to come first in the
    // text, since id.at throws for a word not seen yet.
    explicit Reference(const std::string& arpa) {
        std::istringstream in(arpa);
        std::string line;
        int order = 0;
        while (std::getline(in, line)) {
            // A heading such as \2-grams: has nine characters, and its second one is the order of
            // the lines that follow.
            if (line.size() == 9 && line.compare(2, 7, "-grams:") == 0) {
                order = line[1] - '0';
                continue;
            }
            if (order == 0 || line.empty() || line[0] == '\\') continue;
            std::istringstream f(line);
            double p;
            f >> p;
            std::vector<int> key;
            for (int k = 0; k < order; ++k) {
                std::string w;
                f >> w;
                if (order == 1) {
                    id[w] = static_cast<int>(words.size());
                    words.push_back(w);
                }
                key.push_back(id.at(w));
            }
            // A line without a back-off weight leaves this at 0, which adds nothing when the
            // n-gram serves as a history.
            double b = 0;
            f >> b;
            // The cap of 250 applies to the cost alone. A positive back-off weight is stored as 0,
            // so a history never makes a word cheaper.
            grams[key] = {std::min(250, static_cast<int>(std::trunc(-25 * p))), b > 0 ? 0 : static_cast<int>(std::trunc(-25 * b))};
        }
    }
    // An unlisted n-gram costs the back-off of its history plus the cost of the n-gram without its
    // first word, found by recursion. A history that is not listed adds 0. The recursion ends at
    // single words, so those must be in the list.
    int cost(const std::vector<int>& key) const {
        auto it = grams.find(key);
        if (it != grams.end()) return it->second.first;
        std::vector<int> hist(key.begin(), key.end() - 1), tail(key.begin() + 1, key.end());
        auto h = grams.find(hist);
        return cost(tail) + (h == grams.end() ? 0 : h->second.second);
    }
};

int score(LM& lm, const std::vector<int>& k) {
    if (k.size() == 1) return lm.GetScore(static_cast<uint16_t>(k[0]));
    if (k.size() == 2) return lm.GetScore(static_cast<uint16_t>(k[0]), static_cast<uint16_t>(k[1]));
    return lm.GetScore(static_cast<uint16_t>(k[0]), static_cast<uint16_t>(k[1]), static_cast<uint16_t>(k[2]));
}

class Synthetic : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

// Loads one text through both formats and holds the two models against each other and against
// Reference. The listed n-grams are tried first, then a long run of drawn ones that mostly back
// off.
TEST_P(Synthetic, BothFormatsAndTheCompilerAgreeWithTheArpaText) {
    auto [words, bigrams, trigrams] = GetParam();
    const std::string arpa = ravo_tools::synthetic_arpa(words, bigrams, trigrams, 7);
    zltest::TempDir dir;
    zltest::write_file(dir.file("m.arpa"), arpa);
    zltest::write_file(dir.file("f0.bin"), section(arpa, 0));
    zltest::write_file(dir.file("f1.bin"), section(arpa, 1));
    // The last argument tells whether the first one is a path (0) or the ARPA text itself (1). The
    // output has to match lm_section's format 1 byte for byte, so a change to either writer must
    // be made in both.
    ASSERT_EQ(LM::MakeOffsetLMDict(dir.file("m.arpa").c_str(), dir.file("c1.bin").c_str(), 0), 1);
    EXPECT_EQ(zltest::read_file(dir.file("c1.bin")), zltest::read_file(dir.file("f1.bin")));
    LM f0, f1;
    ASSERT_EQ(f0.Read(dir.file("f0.bin").c_str(), 0), 1);
    ASSERT_EQ(f1.Read(dir.file("c1.bin").c_str(), 1), 1);
    const Reference ref(arpa);
    const int n12 = f1.m_gram[0] + f1.m_gram[1];
    // The bound is inclusive because the tables hold one closing offset after the last bigram.
    for (int i = 0; i <= n12; ++i) ASSERT_EQ(f1.GetOffsetValue(i), f0.GetOffsetValue(i)) << i;
    for (const auto& g : ref.grams) {
        ASSERT_EQ(score(f0, g.first), g.second.first);
        ASSERT_EQ(score(f1, g.first), g.second.first);
    }
    // Pairs and triples that are mostly not listed, enough to cycle the caches.
    uint32_t seed = 12345;
    const int v = static_cast<int>(ref.words.size());
    for (int q = 0; q < 60000; ++q) {
        // A fixed linear congruential sequence, so a failing query comes up again on the next run.
        // The shift by 8 drops the low bits, which repeat with short periods in such a sequence.
        seed = seed * 1103515245u + 12345u;
        int a = static_cast<int>((seed >> 8) % static_cast<uint32_t>(v));
        seed = seed * 1103515245u + 12345u;
        int b = static_cast<int>((seed >> 8) % static_cast<uint32_t>(v));
        seed = seed * 1103515245u + 12345u;
        int c = static_cast<int>((seed >> 8) % static_cast<uint32_t>(v));
        // Odd rounds ask for pairs and even rounds for triples, which mixes the two kinds of
        // look-up in one run.
        std::vector<int> k = q % 2 ? std::vector<int>{a, b} : std::vector<int>{a, b, c};
        int want = ref.cost(k);
        ASSERT_EQ(score(f0, k), want);
        ASSERT_EQ(score(f1, k), want);
    }
}

// Many blocks and breaks; the second has stretches of 1024 entries without a break.
INSTANTIATE_TEST_SUITE_P(Models, Synthetic,
                         ::testing::Values(std::make_tuple(1500, 8, 2), std::make_tuple(3000, 3, 0), std::make_tuple(0, 0, 0)));

TEST(LmReader, UnknownFormatsAndDamagedSectionsFail) {
    zltest::TempDir dir;
    zltest::write_file(dir.file("m.bin"), section(kArpa, 1));
    LM lm;
    EXPECT_EQ(lm.Read(dir.file("m.bin").c_str(), 2), 0);
    // A model that failed to load still answers: each word costs the maximum, so a triple costs
    // three times that, and no word is found by name.
    EXPECT_EQ(lm.GetScore(kA), kLmMaxCost);
    EXPECT_EQ(lm.GetScore(kA, kB, kC), 3 * kLmMaxCost);
    EXPECT_EQ(lm.GetWdIdx("a"), -1);
    EXPECT_EQ(lm.Read(dir.file("none.bin").c_str(), 1), 0);
    for (int format : {0, 1}) {
        const std::string good = section(kArpa, format);
        auto read = [&](const std::string& bytes) {
            zltest::write_file(dir.file("d.bin"), bytes);
            LM m;
            int r = m.Read(dir.file("d.bin").c_str(), format);
            if (r == 1) {
                // Word 6 lies just outside the vocabulary of six, so the walk over an accepted
                // model covers out-of-range numbers too. The scores are not compared, since an
                // altered byte may be a valid but different cost.
                for (uint16_t a = 0; a < 7; ++a)
                    for (uint16_t b = 0; b < 7; ++b) m.GetScore(a, b, static_cast<uint16_t>((a + b) % 7));
            }
            return r;
        };
        ASSERT_EQ(read(good), 1);
        // Every proper prefix of the section must be refused, from the empty file up to one byte
        // short.
        for (size_t n = 0; n < good.size(); ++n) ASSERT_EQ(read(good.substr(0, n)), 0) << format << " " << n;
        // Every single byte of header and block replaced: the read fails or the model is sound.
        uint32_t seed = 99;
        // The first 256 bytes are left as they are; the header fields begin after them.
        for (size_t at = 256; at < good.size(); ++at) {
            for (int k = 0; k < 2; ++k) {
                std::string b = good;
                seed = seed * 1103515245u + 12345u;
                b[at] = static_cast<char>(k == 0 ? 0xFF : seed >> 16);
                // The result is ignored on purpose: some altered bytes still form a valid model,
                // and then the walk inside read is the test.
                read(b);
            }
        }
    }
}

TEST(LmReader, OffsetTablesAreCheckedEntryByEntry) {
    zltest::TempDir dir;
    const std::string good = section(ravo_tools::synthetic_arpa(3000, 3, 1, 3), 1);
    // Copies with memcpy because the position in the string need not be aligned for a 32-bit
    // integer.
    auto field = [&](const std::string& b, size_t at) {
        int32_t v;
        std::memcpy(&v, &b[at], 4);
        return v;
    };
    // The header starts at byte 256 and is 140 bytes long, so the block with the tables starts at
    // 396.
    const size_t head = 256, block = 256 + 140;
    auto with = [&](size_t at, int32_t v) {
        std::string b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // k is the length of the two break tables, so 4 * (k - 1) reaches their last entry. The other
    // values are positions counted from the start of the block.
    const int32_t k = field(good, head + 32), t1 = field(good, head + 80), t2 = field(good, head + 88),
                  h1 = field(good, head + 96), h2 = field(good, head + 104), low = field(good, head + 112),
                  wd = field(good, head + 64);
    // Each text differs from the good section in one 32-bit field, so a refusal can be traced to
    // the check named beside it.
    const std::string cases[] = {
        with(block + h1 + 4, k),                    // hash index past the table
        with(block + h2, -1),
        with(block + t1 + 4 * (k - 1), 1),          // last break position not the end
        with(block + t1 + 8, field(good, block + t1 + 4)),  // break positions not increasing
        with(block + t2 + 4, 0),                    // high parts decreasing: starts decrease
        with(block + t2 + 4 * (k - 1), 1 << 20),    // a start past the entries
        with(block + wd, 0x7FFF7FFF),               // last-word numbers outside the vocabulary
        with(head + 4, field(good, head + 4) + 1),  // entry count not the sum of the orders
        with(head + 40, 1000),                      // more hash blocks than entries
        with(head + 60, field(good, head + 56)),    // an area shorter than its count
    };
    for (const std::string& c : cases) {
        zltest::write_file(dir.file("d.bin"), c);
        LM m;
        EXPECT_EQ(m.Read(dir.file("d.bin").c_str(), 1), 0);
    }
    std::string b = good;
    b[block + low + 1] = static_cast<char>(b[block + low + 1] + 3);  // starts no longer agree
    b[block + low + 2] = 0;
    zltest::write_file(dir.file("d.bin"), b);
    LM m;
    EXPECT_EQ(m.Read(dir.file("d.bin").c_str(), 1), 0);
}

TEST(LmCompiler, RefusesBadTextsWithoutEndingTheProcess) {
    zltest::TempDir dir;
    std::string long_line = "\\data\\\nngram 1=1\n\n\\1-grams:\n-1.0\t" + std::string(200, 'w') + "\n\\end\\\n";
    std::string out_of_order = kArpa;
    out_of_order.replace(out_of_order.find("-0.3\t<s> a"), 4, "-0.3");
    {
        // b's bigrams before a's: the histories are not in order.
        const std::string from = "-0.4\ta b\t-0.2\n-0.6\ta c\n-0.2\tb a\t-0.3\n";
        const std::string to = "-0.2\tb a\t-0.3\n-0.4\ta b\t-0.2\n-0.6\ta c\n";
        out_of_order.replace(out_of_order.find(from), from.size(), to);
    }
    std::string miscounted = kArpa;
    // Six bigrams are listed while the header now claims seven.
    miscounted.replace(miscounted.find("ngram 2=6"), 9, "ngram 2=7");
    std::string unknown = kArpa;
    unknown.replace(unknown.find("\tb c\n"), 5, "\tb zz\n");
    // The messages are compared below, so logging is turned on here and off again afterwards for
    // the tests that follow.
    SetLogLevel(1);
    const struct {
        std::string text;
        const char* line;
    } cases[] = {
        {long_line, "line too long"},
        {out_of_order, "error4"},
        {miscounted, "n-gram count differs"},
        {unknown, "no gram1 zz"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(LM::MakeOffsetLMDict(c.text.c_str(), dir.file("o.bin").c_str(), 1), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    testing::internal::CaptureStdout();
    // The text is good this time, but the directory no does not exist, so the failure comes from
    // opening the output.
    EXPECT_EQ(LM::MakeOffsetLMDict(kArpa, (dir.file("no") + "/o.bin").c_str(), 1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("LM::MakeOffsetLMDict: can't open"), std::string::npos) << out;
    EXPECT_EQ(LM::MakeOffsetLMDict(dir.file("missing.arpa").c_str(), dir.file("o.bin").c_str(), 0), 0);
}

TEST(LmCompiler, ReverseAndIncrement) {
    zltest::TempDir dir;
    ASSERT_EQ(LM::MakeOffsetLMDict(kArpa, dir.file("m.bin").c_str(), 1), 1);
    LM lm;
    ASSERT_EQ(lm.Read(dir.file("m.bin").c_str(), 1), 1);
    // Writes the stored costs back as logarithms, cost / -25. What truncation removed is gone: a b
    // c was -0.05, became 1, and returns as -0.040000.
    ASSERT_EQ(lm.ReverseOffsetLMDict(dir.file("back.arpa").c_str()), 1);
    const std::string back = zltest::read_file(dir.file("back.arpa"));
    // rfind with position 0 tests for a prefix without searching the rest of the text.
    EXPECT_EQ(back.rfind("\\data\\\nngram 1=6\nngram 2=6\nngram 3=3\n\n\\1-grams:\n-1.000000\t</s>\t-0.000000\n", 0), 0u) << back;
    EXPECT_NE(back.find("\n-0.400000\ta b\t-0.200000\n"), std::string::npos);
    EXPECT_NE(back.find("\n-0.040000\ta b c\n\\end\\\n"), std::string::npos) << back;
    ASSERT_EQ(LM::MakeOffsetLMDict(dir.file("back.arpa").c_str(), dir.file("again.bin").c_str(), 0), 1);
    LM again;
    ASSERT_EQ(again.Read(dir.file("again.bin").c_str(), 1), 1);
    // Writing decimals and truncating them a second time may shift a cost by one unit, hence the
    // tolerance of 1.
    for (uint16_t a = 0; a < 6; ++a)
        for (uint16_t b = 0; b < 6; ++b)
            for (uint16_t c = 0; c < 6; ++c) EXPECT_NEAR(again.GetScore(a, b, c), lm.GetScore(a, b, c), 1);

    // The addition has no header and no 1-grams, so its words must already be in the model. c a at
    // -0.1 gives 2 where backing off gave 12, d b gives 7 where it gave 17, and b c </s> gives 5
    // where it gave 22.
    zltest::write_file(dir.file("more.arpa"), "\\2-grams:\n-0.1\tc a\n-0.3\td b\n\\3-grams:\n-0.2\tb c </s>\n\\end\\\n");
    ASSERT_EQ(LM::IncrementMakeLM(dir.file("m.bin").c_str(), dir.file("more.arpa").c_str(), dir.file("inc.bin").c_str()), 1);
    LM inc;
    ASSERT_EQ(inc.Read(dir.file("inc.bin").c_str(), 1), 1);
    EXPECT_EQ(inc.GetScore(kC, kA), 2);
    EXPECT_EQ(inc.GetScore(kD, kB), 7);
    EXPECT_EQ(inc.GetScore(kB, kC, kEnd), 5);
    EXPECT_EQ(inc.GetScore(kA, kB, kC), 1);  // what was there stays
    EXPECT_EQ(inc.GetScore(kA, kD), 57);
    zltest::write_file(dir.file("bad.arpa"), "\\2-grams:\n-0.1\tc zz\n\\end\\\n");
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LM::IncrementMakeLM(dir.file("m.bin").c_str(), dir.file("bad.arpa").c_str(), dir.file("inc2.bin").c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("LM::IncrementMakeLM: no gram1 zz"), std::string::npos) << out;
    // A refused addition must not leave an output file behind.
    EXPECT_FALSE(zltest::file_exists(dir.file("inc2.bin")));
}

#ifdef ZL_TEST_SPHINXBASE
// Debian's sphinxbase reads the same ARPA file. On files with trigrams its back-off path
// sometimes takes the weight of another entry, so there only the listed n-grams are compared;
// on a bigram file every pair is.
TEST(LmPeer, SphinxbaseScoresAgreeWithinOneUnitPerTerm) {
    err_set_logfp(nullptr);
    // The base sets the step of the library's integer logarithms. At 1.0001 one step is about
    // 0.001 of a cost unit, so its rounding hardly counts in the comparison.
    logmath_t* lmath = logmath_init(1.0001, 0, 0);
    for (int trigrams : {0, 2}) {
        const std::string arpa = ravo_tools::synthetic_arpa(300, 6, trigrams, 11);
        zltest::TempDir dir;
        zltest::write_file(dir.file("m.arpa"), arpa);
        zltest::write_file(dir.file("m.bin"), section(arpa, 1));
        LM lm;
        ASSERT_EQ(lm.Read(dir.file("m.bin").c_str(), 1), 1);
        ngram_model_t* peer = ngram_model_read(nullptr, dir.file("m.arpa").c_str(), NGRAM_ARPA, lmath);
        ASSERT_NE(peer, nullptr);
        const Reference ref(arpa);
        const int v = static_cast<int>(ref.words.size());
        std::vector<int32> wid(static_cast<size_t>(v));
        // Maps the numbers in Reference to the library's own word numbers, which may differ.
        for (int w = 0; w < v; ++w) wid[static_cast<size_t>(w)] = ngram_wid(peer, ref.words[static_cast<size_t>(w)].c_str());
        // The library takes the newest word first, so the key is passed in reverse; -1 stands for
        // no history. The result is in cost units but not truncated.
        auto peer_cost = [&](const std::vector<int>& k, int32* n_used) {
            int32 s = k.size() == 1   ? ngram_bg_score(peer, wid[static_cast<size_t>(k[0])], -1, n_used)
                      : k.size() == 2 ? ngram_bg_score(peer, wid[static_cast<size_t>(k[1])], wid[static_cast<size_t>(k[0])], n_used)
                                      : ngram_tg_score(peer, wid[static_cast<size_t>(k[2])], wid[static_cast<size_t>(k[1])],
                                                       wid[static_cast<size_t>(k[0])], n_used);
            return -25 * logmath_log_to_log10(lmath, s);
        };
        std::vector<std::vector<int>> queries;
        for (const auto& g : ref.grams)
            if (g.first.back() != 1 && g.second.first < kLmMaxCost) queries.push_back(g.first);
        if (trigrams == 0)
            for (int a = 0; a < v; ++a)
                for (int b = 0; b < v; ++b)
                    if (b != 1) queries.push_back({a, b});
        for (const std::vector<int>& k : queries) {
            int32 n_used = 0;
            double exact = peer_cost(k, &n_used);
            // Counts the truncated terms in the sum: the n-gram that was found and one back-off
            // weight for each step down. A pair answered from a single word has 2 - 1 + 1 = 2
            // terms, and truncation takes less than one unit from each.
            int terms = static_cast<int>(k.size()) - n_used + 1;
            ASSERT_LE(std::fabs(score(lm, k) - exact), terms + 1e-6) << k.size() << " " << k[0] << " used " << n_used;
        }
        ngram_model_free(peer);
    }
    // Both peer models were read with this table, so it is freed after the last of them.
    logmath_free(lmath);
}
#endif

}  // namespace
