/*
 * Builds a synthetic voice file in memory from a spec. The contents of each section are made once,
 * keyed by type number, and then laid out in one of two ways: behind a table with one entry per
 * type, or behind a fixed head of positions and sizes. Numbers come from a hash of the seed and a
 * running counter, so the same spec gives the same bytes. The tree depth sets the number of PDFs
 * per tree, and the trees, the PDF records and the counts in the model set must all agree on it.
 */
#include "hts_voice_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace htstool {

namespace {

// Section types of the sectioned layout.
enum {
    // The values are also the entry numbers in the section table. Per-state trees take consecutive
    // types from their base, so lf0 trees use 7 to 13 and spectrum trees 14 to 20; an eighth state
    // would run into the next range.
    kDurPdf = 1, kLf0Pdf = 2, kSpecPdf = 3, kModelSet = 4, kQuestions = 5, kDurTree = 6, kLf0Tree = 7,
    kSpecTree = 14, kGvLf0Pdf = 23, kGvSpecPdf = 24, kGvLf0Tree = 25, kGvSpecTree = 26, kGvSwitchTree = 27,
    kBapPdf = 30, kBapTree = 31, kGvBapPdf = 38, kGvBapTree = 39,
};

// Appends the value's bytes as they lie in memory, in the host's byte order. T decides how many
// bytes are written, so callers name it wherever the argument has another type.
template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The number of leaves of a complete tree: depth 3 gives 8.
int pdfs_per_tree(const HtsVoiceSpec& s) { return 1 << s.tree_depth; }

// A complete binary tree of the given depth in heap order; leaf i names PDF i + 1.
std::string complete_tree(int depth, int questions) {
    std::string out;
    // Depth 2 has 3 internal nodes, 0 to 2, and the heap positions 3 to 6 are the leaves for PDFs
    // 1 to 4.
    const int internal = (1 << depth) - 1;
    if (internal == 0) {  // one node whose answers are both PDF 1
        put<int16_t>(out, 0);
        put<int16_t>(out, 1);
        put<int16_t>(out, 1);
        return out;
    }
    for (int k = 0; k < internal; ++k) {
        // Questions are reused in turn when there are more nodes than questions; with none,
        // question 0 is written and the division by zero is avoided.
        put<int16_t>(out, static_cast<int16_t>(questions ? k % questions : 0));
        // An internal child is written as its negated index and a leaf as its positive PDF number.
        // At depth 2, node 0 gets -1 and -2, node 1 gets 1 and 2, and node 2 gets 3 and 4. The
        // 16-bit fields limit the depth to 14.
        for (int child : {2 * k + 1, 2 * k + 2})
            put<int16_t>(out, static_cast<int16_t>(child < internal ? -child : child - internal + 1));
    }
    return out;
}

// The counter is taken by reference, so the next block goes on where this one stopped instead of
// repeating its values.
std::string floats(uint32_t seed, size_t count, uint32_t& k) {
    std::string out;
    for (size_t i = 0; i < count; ++i) put(out, pdf_value(seed, k++));
    return out;
}

// Writes the codebook of a clustered stream set: its sizes, the PDF count of each state, the place
// of each dimension, then the codewords.
std::string cluster_block(const HtsVoiceSpec& s, int dim, uint32_t& k) {
    std::string out;
    const int L = s.cluster_subspace, C = s.cluster_codewords;
    put<uint8_t>(out, static_cast<uint8_t>(L));
    put<uint16_t>(out, static_cast<uint16_t>(C));
    for (int st = 0; st < s.states; ++st) put<uint16_t>(out, static_cast<uint16_t>(pdfs_per_tree(s)));
    const int streams = L > 0 ? dim / L : 0;
    // Each dimension gets its subspace and its position inside it: with L = 3, dimension 4 is
    // written as 1, 1. dim should be a multiple of L, or the last dimensions point to a subspace
    // without codewords.
    for (int j = 0; j < dim; ++j) {
        put<uint8_t>(out, static_cast<uint8_t>(L > 0 ? j / L : 0));
        put<uint8_t>(out, static_cast<uint8_t>(L > 0 ? j % L : 0));
    }
    // Counted in value pairs: dim 6, L 3 and C 4 give 2 * 4 * 3 = 24 pairs.
    const size_t m = static_cast<size_t>(streams) * C * (L > 0 ? L : 0);
    for (size_t i = 0; i < m; ++i) {
        put(out, pdf_value(s.seed, k++));
        // The second value of a pair stays between 0.99 and 1.01, so it is never zero or negative.
        put(out, 1.0f + pdf_value(s.seed, k++) * 0.01f);
    }
    return out;
}

// The common counts come first; what follows depends on the layout and on the last version byte.
// The fixed layout ends after the counts, version byte 0 adds a single flag byte, and other
// versions add the flag word and the blocks it announces.
std::string model_set(const HtsVoiceSpec& s) {
    std::string out;
    const int per = pdfs_per_tree(s);
    put<int32_t>(out, s.states);
    put<int32_t>(out, per);  // duration PDFs
    put<int32_t>(out, s.lsp_vsize);
    for (int st = 0; st < s.states; ++st) put<int32_t>(out, per);
    put<int32_t>(out, s.lf0_streams);
    for (int st = 0; st < s.states; ++st) put<int32_t>(out, per);
    if (s.fixed_layout) return out;
    if (s.version[3] == 0) {
        put<uint8_t>(out, s.pho_dur_dis ? 1 : 0);
        return out;
    }
    // Each bit announces a block below or a choice made in the PDF sections, so the two must
    // change together. Duration variances with gv, for example, give 1 + 4 = 5.
    uint32_t flags = (s.dur_variances ? 1u : 0) | (s.pho_dur_dis ? 2u : 0) | (s.gv ? 4u : 0) | (s.spec_tied ? 8u : 0) |
                     (s.lf0_tied ? 16u : 0) | (s.spec_cluster ? 32u : 0) | (s.lf0_cluster ? 64u : 0) |
                     (s.bap_vsize > 0 ? 512u : 0) | (s.bap_cluster ? 1024u : 0) | (s.bap_tied ? 2048u : 0);
    put(out, flags);
    // One counter runs through all the optional blocks, so switching one on changes the values of
    // those after it.
    uint32_t k = 100000;
    // A tied set stores one shared vector here, and its PDF records then leave out their own.
    if (s.spec_tied) out += floats(s.seed, static_cast<size_t>(s.lsp_vsize), k);
    if (s.lf0_tied) out += floats(s.seed, static_cast<size_t>(s.lf0_streams), k);
    if (s.spec_cluster) out += cluster_block(s, s.lsp_vsize, k);
    if (s.lf0_cluster) out += cluster_block(s, s.lf0_streams, k);
    if (s.bap_vsize > 0) {
        put<int32_t>(out, s.bap_vsize);
        for (int st = 0; st < s.states; ++st) put<int32_t>(out, per);
        if (s.bap_tied) out += floats(s.seed, static_cast<size_t>(s.bap_vsize), k);
        if (s.bap_cluster) out += cluster_block(s, s.bap_vsize, k);
    }
    return out;
}

// Static means of a speech-like frame (the first vsize / 3 values; deltas stay small).
void speech_like_means(const HtsVoiceSpec& s, int vsize, uint32_t& k, std::vector<float>& mean) {
    const int order = vsize / 3;
    // Fills the whole vector with values within 0.01 of zero; the static part is overwritten below
    // and the deltas keep these.
    for (int j = 0; j < vsize; ++j) mean[static_cast<size_t>(j)] = 0.01f * pdf_value(s.seed, k++);
    if (order < 1) return;
    if (s.c_gamma > 0.0f) {
        mean[0] = -1.0f + 0.5f * pdf_value(s.seed, k++);  // log gain
        const int n = order - 1;
        // The values rise strictly between 0 and pi: neighbours are one step apart and each moves
        // by at most 0.3 of a step. With n = 24 a step is pi / 25, about 0.126.
        for (int j = 1; j <= n; ++j)
            mean[static_cast<size_t>(j)] =
                static_cast<float>(3.1415926 * (j + 0.3 * pdf_value(s.seed, k++)) / (n + 1));
    } else {
        mean[0] = s.spectrum_gain + 0.5f + 0.5f * pdf_value(s.seed, k++);
        // The terms alternate in sign and shrink: before the variation of up to 30 percent they
        // are -0.33, 0.18, -0.10 and so on.
        for (int j = 1; j < order; ++j)
            mean[static_cast<size_t>(j)] = static_cast<float>(0.6 * std::pow(-0.55, j) * (1.0 + 0.3 * pdf_value(s.seed, k++)));
    }
}

// Records of one per-state vector section (spectrum or aperiodicity).
std::string vector_pdfs(const HtsVoiceSpec& s, int vsize, bool cluster, bool tied, uint32_t base,
                        bool spectrum = false) {
    std::string out;
    // One record for each PDF of each state: 3 states at depth 1 give 6.
    const int records = s.states * pdfs_per_tree(s);
    uint32_t k = base;
    std::vector<float> mean(static_cast<size_t>(vsize));
    for (int r = 0; r < records; ++r) {
        // Clustering takes precedence, because clustered records hold only codeword numbers and
        // have no means to shape.
        if (spectrum && s.speech_like_spectra && !cluster) {
            speech_like_means(s, vsize, k, mean);
            for (float v : mean) put(out, v);
            // As a precision, 400 is a standard deviation of 0.05 for the static values, and 40 is
            // about 0.16 for the deltas.
            if (!tied)
                for (int j = 0; j < vsize; ++j) put(out, j < vsize / 3 ? 400.0f : 40.0f);  // precisions
            continue;
        }
        if (cluster) {
            const int streams = s.cluster_subspace > 0 ? vsize / s.cluster_subspace : 0;
            // One byte per subspace, so there can be at most 256 codewords, and at least one is
            // needed for the remainder. With 4 codewords, record 5 gets 1, 2, 3 and so on.
            for (int i = 0; i < streams; ++i) put<uint8_t>(out, static_cast<uint8_t>((r + i) % s.cluster_codewords));
        } else {
            out += floats(s.seed, static_cast<size_t>(vsize), k);
            if (!tied)
                for (int j = 0; j < vsize; ++j) put(out, 1.0f + pdf_value(s.seed, k++) * 0.01f);
        }
    }
    return out;
}

std::string lf0_pdfs(const HtsVoiceSpec& s) {
    std::string out;
    const int records = s.states * pdfs_per_tree(s);
    uint32_t k = 20000;
    for (int r = 0; r < records; ++r) {
        // A clustered record has a codeword number and a weight byte for each subspace; otherwise
        // each stream has a mean, a variance unless tied, and a weight as a float.
        if (s.lf0_cluster) {
            for (int i = 0; s.cluster_subspace > 0 && i < s.lf0_streams / s.cluster_subspace; ++i) {
                put<uint8_t>(out, static_cast<uint8_t>((r + i) % s.cluster_codewords));
                put<uint8_t>(out, static_cast<uint8_t>(r % 2 ? 80 : 20));  // MSD weight in percent
            }
            continue;
        }
        for (int st = 0; st < s.lf0_streams; ++st) {
            // The means lie between 4 and 6.
            put(out, 5.0f + pdf_value(s.seed, k++));
            if (!s.lf0_tied) put(out, 1.0f);
            put(out, r % 2 ? 0.8f : 0.2f);  // voiced on odd records
        }
    }
    return out;
}

std::string dur_pdfs(const HtsVoiceSpec& s) {
    std::string out;
    // The extra value per record goes with the pho_dur_dis flag that the model set writes.
    const int K = s.states + (s.pho_dur_dis ? 1 : 0);
    // The first two cases write no dur_variances flag in the model set, so their variances are
    // always present; only the flag word can announce that they are left out.
    const bool variances = s.fixed_layout || s.version[3] == 0 || s.dur_variances;
    for (int r = 0; r < pdfs_per_tree(s); ++r) {
        // Means grow with the record and the state, which makes a wrongly chosen PDF easy to tell:
        // record 3, state 2 has 2.0 + 1.5 + 0.2 = 3.7. All means of a record come before its
        // variances.
        for (int i = 0; i < K; ++i) put(out, 2.0f + 0.5f * static_cast<float>(r) + 0.1f * static_cast<float>(i));
        if (variances)
            for (int i = 0; i < K; ++i) put(out, 0.5f);
    }
    return out;
}

// Each record is g means followed by g variances; g = 0 gives an empty section.
std::string gv_pdfs(const HtsVoiceSpec& s, int g, uint32_t base) {
    std::string out;
    uint32_t k = base;
    for (int r = 0; r < pdfs_per_tree(s); ++r) {
        out += floats(s.seed, static_cast<size_t>(g), k);
        for (int j = 0; j < g; ++j) put(out, 0.25f);
    }
    return out;
}

// The fields must add up to 64 bytes, the size that sectioned() reserves when it computes
// positions and that completes the 224-byte head in fixed().
std::string parameter_block(const HtsVoiceSpec& s) {
    std::string out;
    put<int32_t>(out, s.sample_rate);
    put<int32_t>(out, s.frame_shift);
    put(out, s.speed);
    put(out, s.volume);
    put(out, s.before_sp);
    put(out, s.sp_ratio);
    put<int32_t>(out, 0);  // spectrum type
    put<int32_t>(out, 0);  // pinyin system
    char description[20] = {};
    // Longer descriptions are cut at 20 bytes and shorter ones padded with zeros, so a full one
    // has no terminator.
    memcpy(description, s.description.data(), std::min(s.description.size(), sizeof description));
    out.append(description, sizeof description);
    put(out, s.alpha);
    put<int32_t>(out, s.log_gain);
    put(out, s.c_gamma);
    return out;
}

// Every section a voice of this spec holds, by type.
std::map<int, std::string> sections(const HtsVoiceSpec& s) {
    std::map<int, std::string> sec;
    const int per = pdfs_per_tree(s);
    // questions_given lets a spec ask for an empty question section; otherwise empty text is
    // replaced by one question per PDF.
    const std::string questions = s.questions_given || !s.questions.empty() ? s.questions : phone_questions(per);
    // Each question is expected to hold exactly one closing brace, so counting them counts the
    // questions.
    const int question_count = static_cast<int>(std::count(questions.begin(), questions.end(), '}'));
    const std::string tree = complete_tree(s.tree_depth, question_count);
    sec[kModelSet] = model_set(s);
    sec[kQuestions] = questions;
    // A given duration tree is written word for word, without a check against the number of PDFs.
    if (s.dur_tree.empty()) {
        sec[kDurTree] = tree;
    } else {
        std::string t;
        for (int16_t w : s.dur_tree) put(t, w);
        sec[kDurTree] = t;
    }
    // Seven is the number of tree types between the bases, so further states get no tree.
    for (int st = 0; st < s.states && st < 7; ++st) {
        sec[kLf0Tree + st] = tree;
        sec[kSpecTree + st] = tree;
    }
    sec[kDurPdf] = dur_pdfs(s);
    sec[kLf0Pdf] = lf0_pdfs(s);
    sec[kSpecPdf] = vector_pdfs(s, s.lsp_vsize, s.spec_cluster, s.spec_tied, 40000, true);
    if (s.gv) {
        sec[kGvLf0Pdf] = gv_pdfs(s, 1, 60000);
        // The width is that of one stream: 75 spectrum values with 3 lf0 streams give 25.
        sec[kGvSpecPdf] = gv_pdfs(s, s.lf0_streams > 0 ? s.lsp_vsize / s.lf0_streams : 0, 61000);
        sec[kGvLf0Tree] = sec[kGvSpecTree] = sec[kGvSwitchTree] = tree;
    }
    if (s.bap_vsize > 0) {
        sec[kBapPdf] = vector_pdfs(s, s.bap_vsize, s.bap_cluster, s.bap_tied, 70000);
        for (int st = 0; st < s.states && st < 7; ++st) sec[kBapTree + st] = tree;
        if (s.gv) {
            sec[kGvBapPdf] = gv_pdfs(s, s.lf0_streams > 0 ? s.bap_vsize / s.lf0_streams : 0, 80000);
            sec[kGvBapTree] = tree;
        }
    }
    return sec;
}

std::string sectioned(const HtsVoiceSpec& s) {
    const std::map<int, std::string> sec = sections(s);
    // By default the table ends at the highest type present: 3 states without gv or bap give 14 +
    // 2 = 16 entries. A smaller table_entries leaves out the sections above it, and a larger one
    // adds empty entries.
    const int entries = s.table_entries >= 0 ? s.table_entries : sec.rbegin()->first;
    std::string out(s.version, s.version + 4);
    put<uint16_t>(out, static_cast<uint16_t>(entries));
    // Contents start after the version and count (6 bytes), 16 bytes per entry and the parameter
    // block; 16 entries give 6 + 256 + 64 = 326. Positions are counted from the start of the file.
    const uint32_t body = static_cast<uint32_t>(6 + 16 * entries + 64);
    std::string contents;
    std::string table;
    // A type without a section still gets an entry, with position and length 0, so that entry n -
    // 1 is always type n.
    for (int type = 1; type <= entries; ++type) {
        auto it = sec.find(type);
        const uint32_t pos = it == sec.end() ? 0 : body + static_cast<uint32_t>(contents.size());
        const uint32_t len = it == sec.end() ? 0 : static_cast<uint32_t>(it->second.size());
        if (it != sec.end()) contents += it->second;
        put(table, pos);
        put(table, len);
        put<uint32_t>(table, static_cast<uint32_t>(type));
        put<uint16_t>(table, 0);
        put<uint16_t>(table, 0);
    }
    return out + table + parameter_block(s) + contents;
}

std::string fixed(const HtsVoiceSpec& s) {
    const std::map<int, std::string> sec = sections(s);
    // The duration PDFs come first: the low byte of their position (0xE0 right after the head,
    // or 0 at 256) is what marks this layout.
    const uint32_t first = s.fixed_at_256 ? 256 : 224;
    std::string body;
    std::map<int, uint32_t> pos;
    // The body is built before the head because the head needs the position of each section. Only
    // sections placed here reach the file, so gv and bap sections are not written in this layout.
    auto place = [&](int type) {
        pos[type] = first + static_cast<uint32_t>(body.size());
        body += sec.at(type);
    };
    place(kDurPdf);
    for (int type : {kLf0Pdf, kSpecPdf, kModelSet, kQuestions, kDurTree}) place(type);
    // The order of this list is the order of the 15 head slots, enough for 1 + 7 + 7 trees. With 3
    // states, slots 0 to 6 are filled and the rest are 0.
    std::vector<int> trees = {kDurTree};
    for (int st = 0; st < s.states && st < 7; ++st) {
        place(kLf0Tree + st);
        trees.push_back(kLf0Tree + st);
    }
    for (int st = 0; st < s.states && st < 7; ++st) {
        place(kSpecTree + st);
        trees.push_back(kSpecTree + st);
    }
    std::string out;
    for (int type : {kDurPdf, kLf0Pdf, kSpecPdf, kModelSet, kQuestions}) {
        put<int32_t>(out, static_cast<int32_t>(pos[type]));
        put<int32_t>(out, static_cast<int32_t>(sec.at(type).size()));
    }
    // All 15 positions come first, then all 15 sizes, unlike the position and size pairs above.
    for (int i = 0; i < 15; ++i) put<int32_t>(out, i < static_cast<int>(trees.size()) ? static_cast<int32_t>(pos[trees[i]]) : 0);
    for (int i = 0; i < 15; ++i)
        put<int32_t>(out, i < static_cast<int>(trees.size()) ? static_cast<int32_t>(sec.at(trees[i]).size()) : 0);
    out += parameter_block(s);
    // The head is 5 * 8 + 15 * 8 + 64 = 224 bytes, so this pads only when the body starts at 256.
    out.resize(first, '\0');
    return out + body;
}

}  // namespace

// A repeatable hash rather than a random generator, so a value depends only on its seed and
// counter; unsigned arithmetic wraps by definition. A remainder of 1500, for example, gives 0.5.
float pdf_value(uint32_t seed, uint32_t k) {
    uint32_t x = seed * 2654435761u + k * 40503u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<float>(x % 2001) / 1000.0f - 1.0f;  // -1 .. 1 in steps of 0.001
}

std::string phone_questions(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "{*-p" + std::to_string(i) + "+*,}\n";
    return out;
}

// An unknown name returns the default spec, and only *known tells it apart; known may be null.
HtsVoiceSpec preset(const std::string& name, bool* known) {
    HtsVoiceSpec s;
    if (known) *known = true;
    if (name == "small") {
        s.states = 3;
        s.tree_depth = 1;
        s.lsp_vsize = 6;
    } else if (name == "stand-in") {
        s.states = 3;
        s.tree_depth = 1;
        s.lsp_vsize = 3 * 13;  // mel-cepstrum of order 12 with deltas
        s.speech_like_spectra = true;
        s.spectrum_gain = 5.5f;
        s.description = "stand-in voice";
    } else if (name == "typical") {
        s.states = 5;
        s.lsp_vsize = 3 * 25;  // log gain and 24 line spectral pairs, with deltas
        // Depth 8 gives 256 PDFs and 255 nodes per tree, so 5 states make 1280 spectrum records,
        // and the 60 questions below are reused from node 60 on.
        s.tree_depth = 8;
        // A value above 0 selects the rising frequencies in speech_like_means() instead of the
        // cepstrum.
        s.c_gamma = 1.0f;
        s.speech_like_spectra = true;
        s.description = "typical voice";
        // Questions on the current phone's name, as the engine's labels spell Mandarin phones
        // (a real voice asks hundreds of context questions; identity questions give the same
        // tree walk per node).
        static const char* const kPhones[] = {"sil", "sp", "a", "ai", "ao", "an", "ang", "o", "ou", "e", "ei",
                                              "en", "eng", "er", "i", "ia", "iao", "ian", "iang", "ie", "in",
                                              "ing", "iong", "iou", "u", "ua", "uo", "uai", "uei", "uan", "uen",
                                              "uang", "ong", "v", "ve", "van", "vn", "b", "ch", "c", "d", "f",
                                              "g", "h", "j", "k", "l", "m", "n", "p", "q", "r", "sh", "s", "t",
                                              "x", "zh", "z", "ii", "iii"};
        for (const char* ph : kPhones) s.questions += std::string("{*-") + ph + "+*,}\n";
    } else if (known) {
        *known = false;
    }
    return s;
}

std::string build_hts_voice(const HtsVoiceSpec& spec) { return spec.fixed_layout ? fixed(spec) : sectioned(spec); }

}  // namespace htstool
