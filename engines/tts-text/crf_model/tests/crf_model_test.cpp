/*
 * Builds small CRF models from specs, packs them into an archive in a temporary folder and loads
 * them through Read. Labels and probabilities are then compared with full enumeration, across the
 * two file layouts, and at ties, scaling, empty input and saturation. The spec helper is seeded,
 * so a test can rebuild the same model and alter one field. TemplsMatch, GetProb and
 * ForwardAndBackward work on what the last ViterbiClassify left, so a labelling comes first.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crf_model.h"
#include "crf_model_writer.h"
#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"
#include "temp_dir.h"

namespace {

using etts::CrfModel;

// A feature table owned by the test: rows of column strings.
struct Table {
    // Pointers are taken from the copied strings in text, and a row's data() only after its last
    // push_back, because growth would move the array. The table must stay alive while the model
    // expands templates over it.
    explicit Table(const std::vector<std::vector<std::string>>& rows) : text(rows) {
        for (auto& r : text) {
            cols.emplace_back();
            for (auto& c : r) cols.back().push_back(c.c_str());
        }
        for (auto& c : cols) ptrs.push_back(c.data());
    }
    const char*** data() { return ptrs.data(); }
    int size() const { return static_cast<int>(ptrs.size()); }
    std::vector<std::vector<std::string>> text;
    std::vector<std::vector<const char*>> cols;
    std::vector<const char**> ptrs;
};

// Three labels over one column of the letters a to c, four templates.
tatool::CrfModelSpec random_spec(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> w(-20000, 20000);
    tatool::CrfModelSpec spec;
    spec.labels = {"B", "I", "E"};
    spec.templates = {"U00:%x[0,0]", "U01:%x[-1,0]/%x[0,0]", "U02:%x[1,0]", "B"};
    for (int i = 0; i < 9; ++i) spec.transitions.push_back(static_cast<int16_t>(w(rng)));
    const char* letters[] = {"a", "b", "c", "_B-1", "_B+1"};
    // The strings are listed out of byte order, so a spec with sort = false really yields an
    // unsorted model.
    for (const char* x : {"c", "a", "b"}) spec.features.push_back({0, x, {}});
    for (const char* x : letters)
        for (const char* y : {"b", "a", "c"}) spec.features.push_back({1, std::string(x) + "/" + y, {}});
    for (const char* x : {"_B+1", "b", "a"}) spec.features.push_back({2, x, {}});
    for (auto& f : spec.features)
        for (int c = 0; c < 3; ++c) f.weights.push_back(static_cast<int16_t>(w(rng)));
    return spec;
}

class Crf : public etts_test::EngineMemory {
protected:
    // CrfModel's destructor releases nothing, so Free is called here, before the base class takes
    // down the engine memory. The member folder outlives the fixture and would otherwise still
    // name this test's temporary folder.
    void TearDown() override {
        model_.Free();
        etts::set_member_folder("");
        EngineMemory::TearDown();
    }
    bool load(const std::string& bytes, int mode) {
        if (!zltest::write_file(dir_.file("text.dat"), ettstool::build_archive({{"crf.model", bytes, false}})))
            return false;
        etts::set_member_folder(dir_.path().c_str());
        return model_.Read("text.dat:crf.model", mode);
    }
    // A refused labelling gives {"failed"}, which equals no expected label list, and avoids
    // building a string from a null label.
    std::vector<std::string> label(Table& t) {
        std::vector<std::string> out;
        if (!model_.ViterbiClassify(t.data(), t.size(), 1)) return {"failed"};
        for (int k = 0; k < t.size(); ++k) out.push_back(model_.GetResultClassify(k));
        return out;
    }
    zltest::TempDir dir_;
    CrfModel model_;
};

TEST(CrfWeights, Decode) {
    // These codes follow stored * 8 / 15, cut towards zero: 1000 gives 533.3 and so 533, while -1
    // gives -0.53 and so 0, not -1.
    struct { int16_t stored; int weight; } cases[] = {{0, 0}, {1, 0}, {-1, 0}, {100, 53}, {-100, -53}, {1000, 533}, {-1000, -533}};
    for (const auto& c : cases) EXPECT_EQ(c.weight, etts::crf_decode_weight(c.stored)) << c.stored;
    for (int w : {-80000, -4000, 0, 999, 60000}) EXPECT_NEAR(w, etts::crf_decode_weight(tatool::crf_weight_code(w)), 10 + std::abs(w) / 50) << w;
}

TEST(CrfWeights, LogSumExpTables) {
    // Entries hold ln(1 + e^-d). The coarse table starts at d = 2 in steps of 0.1, so entry 109 is
    // d = 12.9; the fine one starts at 0 in steps of 0.01, so entry 0 is ln 2 and entry 199 is d =
    // 1.99.
    EXPECT_DOUBLE_EQ(0.126928011043, etts::logsumexp_array_2_13_step01[0]);
    EXPECT_DOUBLE_EQ(2.49804720581e-06, etts::logsumexp_array_2_13_step01[109]);
    EXPECT_DOUBLE_EQ(0.69314718056, etts::logsumexp_array_0_2_step001[0]);
    EXPECT_DOUBLE_EQ(0.128125303286, etts::logsumexp_array_0_2_step001[199]);
    for (double d = 0; d < 20; d += 0.0137) {
        double exact = std::log(std::exp(1.0) + std::exp(1.0 - d));
        double got = etts::logsumexp(1.0, 1.0 - d, false);
        // Using the entry at or below d overshoots by at most one step; the worst is from 2.0 to
        // 2.1, where 0.1269 falls to 0.1155, about 0.0114. Dropping the correction from 13 on
        // loses at most about 2.3e-6, which the lower bound allows.
        EXPECT_LE(got - exact, 0.0121) << d;
        EXPECT_GE(got - exact, -2.4e-6) << d;
    }
    EXPECT_EQ(5.0, etts::logsumexp(1.0, 5.0, true));
}

TEST_F(Crf, TemplateExpansion) {
    tatool::CrfModelSpec spec = random_spec(1);
    spec.feature_dim = 2;
    spec.templates = {"U00:%x[0,0]", "B"};
    spec.features.resize(3);  // the strings of the first template
    ASSERT_TRUE(load(tatool::build_crf_model(spec), 0));
    Table t({{"ab", "x"}, {"cd", "y"}, {"ef", "z"}});
    // Expansion reads the table and row count of the last labelling, so one has to run first.
    ASSERT_TRUE(model_.ViterbiClassify(t.data(), 3, 2));
    // Rows outside the table become marks numbered by distance: row 1 - 3 = -2 gives _B-2, and row
    // 0 + 4 in a table of three gives 4 - 3 + 1 = 2, so _B+2. Text outside the brackets is copied
    // as it stands.
    struct Case { int p; const char* templ; const char* out; } cases[] = {
        {0, "%x[-1,0]/%x[0,0]", "_B-1/ab"}, {1, "%x[-3,0]", "_B-2"}, {2, "%x[2,1]", "_B+2"},
        {1, "%x[1,1]-%x[-1,0]:", "z-ab:"}, {0, "%x[4,0]", "_B+2"}, {2, "plain", "plain"},
    };
    char out[CrfModel::kExpandSize];
    for (const Case& c : cases) {
        ASSERT_TRUE(model_.TemplsMatch(c.p, c.templ, out)) << c.templ;
        EXPECT_STREQ(c.out, out) << c.templ;
    }
    // Offset 4 expands above but 5 is refused, although both rows lie past the end; column 2 is
    // refused because the table has only columns 0 and 1.
    for (const char* bad : {"%y[0,0]", "%x[0,2]", "%x[5,0]", "%x[0;0]", "%x[,0]", "%"})
        EXPECT_FALSE(model_.TemplsMatch(0, bad, out)) << bad;
    std::string long_row(300, 'q');
    Table wide({{long_row, "x"}});
    ASSERT_TRUE(model_.ViterbiClassify(wide.data(), 1, 2));
    EXPECT_FALSE(model_.TemplsMatch(0, "%x[0,0]", out));  // does not fit: no match
    EXPECT_STREQ("", out);
}

TEST_F(Crf, RefusesDamagedModels) {
    using Change = void (*)(tatool::CrfModelSpec&);
    struct Case { const char* what; int mode; Change change; } cases[] = {
        {"version of the other layout", 1, [](tatool::CrfModelSpec&) {}},
        {"11 labels", 0, [](tatool::CrfModelSpec& s) { s.labels = std::vector<std::string>(11, "L"); }},
        {"no label", 0, [](tatool::CrfModelSpec& s) { s.labels.clear(); }},
        {"template without its NUL", 0, [](tatool::CrfModelSpec& s) {
             s.raw_templates = true;
             const char block[] = "U00:%x[0,0]\0U01:%x[-1,0]/%x[0,0]\0U02:%x[1,0]\0B";
             s.template_block = std::string(block, sizeof block - 1);  // "B" without its NUL
         }},
        {"U without colon", 0, [](tatool::CrfModelSpec& s) { s.templates[2] = "U02"; }},
        {"two B", 0, [](tatool::CrfModelSpec& s) { s.templates.push_back("B"); }},
        {"B with more", 0, [](tatool::CrfModelSpec& s) { s.templates[3] = "Bx"; }},
        {"other kind", 0, [](tatool::CrfModelSpec& s) { s.templates.push_back("X:1"); }},
        {"offset above 4", 0, [](tatool::CrfModelSpec& s) { s.templates[2] = "U02:%x[5,0]"; }},
        {"column outside", 0, [](tatool::CrfModelSpec& s) { s.templates[2] = "U02:%x[1,1]"; }},
        {"100 templates", 0, [](tatool::CrfModelSpec& s) {
             for (int i = 3; i < 100; ++i) s.templates.insert(s.templates.end() - 1, "U" + std::to_string(i) + ":%x[0,0]");
             // The last U template must own a string, as the next case checks, so template 99 gets
             // one and the count of 100 remains the reason for refusal.
             s.features.push_back({99, "a", {0, 0, 0}});
         }},
        {"last template without strings", 0, [](tatool::CrfModelSpec& s) {
             s.templates.insert(s.templates.end() - 1, "U03:%x[0,0]");
         }},
        {"empty string", 0, [](tatool::CrfModelSpec& s) { s.features[0].text = ""; }},
        {"weights not a multiple", 0, [](tatool::CrfModelSpec& s) { s.alpha_num += 1; }},
        {"weights below the transitions", 0, [](tatool::CrfModelSpec& s) { s.alpha_num = 8; }},
        {"weights beyond the member", 0, [](tatool::CrfModelSpec& s) { s.alpha_num += 3 * 1000; }},
        {"cost factor not finite", 0, [](tatool::CrfModelSpec& s) { s.cost_factor = NAN; }},
        {"cost factor too large", 0, [](tatool::CrfModelSpec& s) { s.cost_factor = -1001; }},
        {"stored weight out of range", 0, [](tatool::CrfModelSpec& s) { s.transitions[4] = 30000; }},
        {"unsorted strings", 0, [](tatool::CrfModelSpec& s) { s.sort = false; }},
        {"template number going down", 1, [](tatool::CrfModelSpec& s) {
             // Mode 1 reads version 10 and accepts unsorted strings within a template. After the
             // swap the list starts with template 2 and drops back to 0, which is refused.
             s.version = 10;
             s.sort = false;
             std::swap(s.features[0], s.features.back());
         }},
    };
    for (const Case& c : cases) {
        tatool::CrfModelSpec spec = random_spec(2);
        c.change(spec);
        EXPECT_FALSE(load(tatool::build_crf_model(spec), c.mode)) << c.what;
        EXPECT_EQ(0, model_.classifyNum) << c.what;
        EXPECT_EQ(nullptr, model_.unigram[0].name) << c.what;
    }
    // Every cut of a good model fails.
    std::string good = tatool::build_crf_model(random_spec(2));
    for (size_t n = 0; n < good.size(); n += 7) EXPECT_FALSE(load(good.substr(0, n), 0)) << n;
    EXPECT_TRUE(load(good, 0));
    EXPECT_FALSE(model_.Read("text.dat:crf.model", 2));
    EXPECT_FALSE(model_.Read("text.dat:pw", 0));
}

TEST_F(Crf, BothLayoutsLabelAlike) {
    tatool::CrfModelSpec spec = random_spec(3);
    tatool::CrfModelSpec old = spec;
    old.version = 10;
    old.sort = false;
    // Whole records are swapped, so each string keeps its own weights and both layouts must give
    // identical scores.
    std::mt19937 rng(5);
    // Within each template the strings of the older layout stay unsorted.
    for (size_t a = 0; a < old.features.size(); ++a)
        for (size_t b = a + 1; b < old.features.size(); ++b)
            if (old.features[a].templ == old.features[b].templ && rng() % 2) std::swap(old.features[a], old.features[b]);
    Table t({{"a"}, {"b"}, {"c"}, {"a"}, {"a"}, {"b"}, {"x"}});
    ASSERT_TRUE(load(tatool::build_crf_model(spec), 0));
    std::vector<std::string> sorted = label(t);
    model_.ForwardAndBackward();
    std::vector<double> probs;
    for (int k = 0; k < t.size(); ++k)
        for (int c = 0; c < 3; ++c) probs.push_back(model_.GetProb(k, c));
    model_.ClearCrfAllMem();
    ASSERT_TRUE(load(tatool::build_crf_model(old), 1));
    EXPECT_EQ(sorted, label(t));
    model_.ForwardAndBackward();
    for (int k = 0; k < t.size(); ++k)
        for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(probs[k * 3 + c], model_.GetProb(k, c));
    EXPECT_EQ(1, model_.GetClassifyIdx("I"));
    EXPECT_EQ(-1, model_.GetClassifyIdx("X"));
    EXPECT_EQ(nullptr, model_.GetResultClassify(7));
}

// Every label sequence of a short input, scored from the lattice's own unigram scores.
TEST_F(Crf, AgreesWithEnumeration) {
    for (unsigned seed = 10; seed < 22; ++seed) {
        ASSERT_TRUE(load(tatool::build_crf_model(random_spec(seed)), 0));
        const char* letters[] = {"a", "b", "c"};
        std::vector<std::vector<std::string>> rows;
        int n = 1 + seed % 5;
        for (int k = 0; k < n; ++k) rows.push_back({letters[(seed * 7 + k * 5) % 3]});
        Table t(rows);
        ASSERT_TRUE(model_.ViterbiClassify(t.data(), n, 1));
        // The first record of the B template is a pointer to the transition weights, indexed as
        // previous * 3 + current.
        const int32_t* tr = *static_cast<int32_t**>(model_.bigram[0].info.Get(0));
        int total = 1;
        for (int k = 0; k < n; ++k) total *= 3;
        long best = LONG_MIN;
        std::vector<int> best_seq;
        std::vector<double> marg(static_cast<size_t>(n) * 3, 0);
        double z = 0;
        for (int code = 0; code < total; ++code) {
            std::vector<int> y;
            // The code is read as n base-3 digits, lowest first: with n = 2, code 5 gives labels
            // 2, 1.
            for (int k = 0, v = code; k < n; ++k, v /= 3) y.push_back(v % 3);
            long s = 0;
            for (int k = 0; k < n; ++k) s += model_.nodeArr[k][y[k]].score + (k ? tr[y[k - 1] * 3 + y[k]] : 0);
            if (s > best) {
                best = s;
                best_seq = y;
            }
            // Scores are integers in units of 1/8000, so the division restores the natural-log
            // scale that z and the marginals need.
            double e = std::exp(s / 8000.0);
            z += e;
            for (int k = 0; k < n; ++k) marg[k * 3 + y[k]] += e;
        }
        for (int k = 0; k < n; ++k) EXPECT_EQ(best_seq[k], model_.bestResult[k]) << seed;
        // Each position folds three terms, two of them through the approximate logsumexp with an
        // error of up to about 0.012, hence 0.024 per position.
        EXPECT_NEAR(std::log(z), model_.ForwardAndBackward(), 0.012 * 2 * n);
        for (int k = 0; k < n; ++k) {
            double sum = 0;
            for (int c = 0; c < 3; ++c) {
                sum += model_.GetProb(k, c);
                EXPECT_NEAR(marg[k * 3 + c] / z, model_.GetProb(k, c), 0.05) << seed;
            }
            EXPECT_NEAR(1.0, sum, 0.05) << seed;
        }
        model_.ClearCrfAllMem();
    }
}

TEST_F(Crf, TiesScalingAndEmptyInput) {
    tatool::CrfModelSpec flat = random_spec(4);
    for (auto& w : flat.transitions) w = 0;
    for (auto& f : flat.features) f.weights = {0, 0, 0};
    flat.raw_templates = true;  // several NULs between and after entries
    const char block[] = "\0U00:%x[0,0]\0\0U01:%x[-1,0]/%x[0,0]\0U02:%x[1,0]:extra\0B\0\0";
    // The literal's own terminator is kept here. Empty entries must not count as templates, since
    // the features still number U00 to U02 as 0 to 2.
    flat.template_block = std::string(block, sizeof block);
    ASSERT_TRUE(load(tatool::build_crf_model(flat), 0));
    Table t({{"a"}, {"b"}, {"c"}});
    // With every score equal, ties go to the lowest label index, in the back pointers as well.
    EXPECT_EQ((std::vector<std::string>{"B", "B", "B"}), label(t));
    // All 27 sequences score 0, so the log of their sum is 3 ln 3, about 3.296.
    EXPECT_NEAR(3 * std::log(3.0), model_.ForwardAndBackward(), 0.05);
    EXPECT_EQ(0, model_.nodeArr[1][2].bestPreClassify);

    tatool::CrfModelSpec half = random_spec(6);
    half.cost_factor = 0.5;
    ASSERT_TRUE(load(tatool::build_crf_model(random_spec(6)), 0));
    ASSERT_TRUE(model_.ViterbiClassify(t.data(), 3, 1));
    std::vector<int32_t> full;
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) full.push_back(model_.nodeArr[k][c].score);
    int32_t tr_full = (*static_cast<int32_t**>(model_.bigram[0].info.Get(0)))[4];
    ASSERT_TRUE(load(tatool::build_crf_model(half), 0));
    ASSERT_TRUE(model_.ViterbiClassify(t.data(), 3, 1));
    // The factor applies to the summed score, which is then cut towards zero: weights 3 and 3 give
    // 6 and then 3, whereas halving each first would give 1 + 1 = 2. Transition weights stay
    // unscaled.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<int32_t>(std::trunc(full[k * 3 + c] * 0.5)), model_.nodeArr[k][c].score);
    EXPECT_EQ(tr_full, (*static_cast<int32_t**>(model_.bigram[0].info.Get(0)))[4]);

    // Zero rows are a successful labelling with a log sum of 0, but a column count other than the
    // model's is refused.
    EXPECT_TRUE(model_.ViterbiClassify(t.data(), 0, 1));
    EXPECT_EQ(0, model_.ForwardAndBackward());
    EXPECT_FALSE(model_.ViterbiClassify(t.data(), 3, 2));
}

TEST_F(Crf, LargeSumsSaturate) {
    // With 99 matching templates and factor 1000, a decoded weight of 21692 already passes
    // INT32_MAX: 21692 * 99000 = 2147508000. Scores must clamp, because a wrapped sum could turn
    // negative and let B win; the path score clamps again as rows and transitions add up.
    tatool::CrfModelSpec spec;
    spec.labels = {"A", "B"};
    spec.cost_factor = 1000;
    spec.transitions = {29999, 29999, 29999, 29999};
    for (int i = 0; i < 99; ++i) {
        spec.templates.push_back("U" + std::to_string(i) + ":%x[0,0]");
        spec.features.push_back({i, "a", {29999, -29999}});
    }
    spec.templates.push_back("B");
    ASSERT_TRUE(load(tatool::build_crf_model(spec), 0));
    Table t({{"a"}, {"a"}, {"a"}});
    EXPECT_EQ((std::vector<std::string>{"A", "A", "A"}), label(t));
    EXPECT_EQ(INT32_MAX, model_.nodeArr[0][0].score);
    EXPECT_EQ(INT32_MIN, model_.nodeArr[0][1].score);
    EXPECT_EQ(INT32_MAX, model_.nodeArr[2][0].bestScore);
}

}  // namespace
