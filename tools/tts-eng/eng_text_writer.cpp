/*
 * Builds the binary members of an English text model and packs them into a data file. The sample
 * set draws on the lexicon, rule, CRF and G2P writers and on the tagger sample here, which is a
 * list of weighted strings handed to me_model_member for layout. eng_text_model then archives
 * whatever members it is given into one section. The bigram and resource block writers stand apart
 * from that path and return their bytes directly.
 */
#include "eng_text_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "crf_model_writer.h"
#include "g2p_model_writer.h"
#include "lexicon_writer.h"
#include "lts_rules_writer.h"

namespace g2ptool {

namespace {

// Little-endian int32 values.
std::string int32_block(int count, int32_t base) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // Shifting the unsigned value puts the low byte first on a host of either byte order. The
        // values count up: a base of 100 gives 100, 101, 102.
        uint32_t v = static_cast<uint32_t>(base + i);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
    return out;
}

}  // namespace

std::vector<ettstool::ArchiveMember> sample_eng_text_members() {
    tatool::CrfModelSpec crf;
    crf.labels = {"B", "I"};
    crf.templates = {"U00:%x[0,0]", "B"};
    crf.feature_dim = 3;  // word, syllable count, letter count
    crf.transitions = {0, tatool::crf_weight_code(1), 0, tatool::crf_weight_code(1)};  // "I" is the default
    // Each feature holds one weight per label, in the order of crf.labels, so "hello" favours "B"
    // by 5 and speaks against "I" by 5.
    crf.features = {{0, "a", {5, 6}},
                    {0, "b", {7, 8}},
                    {0, "hello", {tatool::crf_weight_code(5), tatool::crf_weight_code(-5)}}};
    // The bigram member needs 39 counts and a 40 by 40 matrix, the shape bigram_member writes:
    // 1639 values, here 100 to 1738.
    return {
        {"EngLexicon.dat", lexicon_member(sample_lexicon()), false},
        {"EngLTSP.dat", lts_rules(sample_lts_rules()), false},
        // The feature-list table and one list record of the tagger.
        {"EngPosTag.dat", sample_postag_member({{"the", 13}, {"a", 13}, {"of", 28}, {"to", 29}, {"and", 27}}, 6),
         false},
        {"EngBiagram.dat", int32_block(40 * 40 + 39, 100), false},
        {"EngPhraseCrf.dat", tatool::build_crf_model(crf), false},
        {"EnG2p.dat", build_g2p_model(tiny_english_model()), false},
    };
}

// Groups the features by template, then by string length, and writes a 2012-byte head before the
// records. The head holds list positions from byte 0, each template's first list number from 1939
// and its shortest length from 1976. The tables take at most 36 templates and 215 lists. Features
// with a template outside the range are dropped, and a text given twice for one template keeps its
// last weight.
std::string me_model_member(int templates, const std::vector<MeFeature>& features) {
    std::vector<std::map<std::string, float>> per(static_cast<size_t>(templates));
    for (const MeFeature& f : features)
        if (f.templ >= 0 && f.templ < templates) per[static_cast<size_t>(f.templ)][f.text] = f.weight;
    int32_t pos[216] = {0};
    uint8_t sep[37] = {0};
    char lens[36] = {0};
    std::string body;
    int list = 0;
    for (int t = 0; t < templates; ++t) {
        auto& m = per[static_cast<size_t>(t)];
        if (m.empty()) m["\x01"] = 0;
        size_t lo = 1000, hi = 0;
        for (auto& kv : m) lo = std::min(lo, kv.first.size()), hi = std::max(hi, kv.first.size());
        sep[t] = static_cast<uint8_t>(list);
        lens[t] = static_cast<char>(lo);
        // Lengths without a string get an empty list too, so the list for length L is always
        // sep[t] + L - lens[t]. With "w0_a_13" and "w0_the_13" alone, lengths 7 to 9 take three
        // lists, the middle one starting where the next does.
        for (size_t L = lo; L <= hi; ++L) {
            pos[list++] = static_cast<int32_t>(2012 + body.size());
            for (auto& kv : m) {  // std::map keeps byte order for equal lengths
                if (kv.first.size() != L) continue;
                body += kv.first;
                char w[4];
                memcpy(w, &kv.second, 4);
                body.append(w, 4);
            }
        }
    }
    // One closing entry in both tables lets the last template's lists and the last list's bytes be
    // measured by subtraction, like the others.
    sep[templates] = static_cast<uint8_t>(list);
    pos[list] = static_cast<int32_t>(2012 + body.size());
    std::string out(2012, '\0');
    memcpy(&out[0], pos, sizeof pos);
    memcpy(&out[1939], sep, sizeof sep);
    memcpy(&out[1976], lens, sizeof lens);
    return out + body;
}

EnTextResBlock en_text_res_block(const std::string& lexicon, const std::string& pos_me, const std::string& bigram,
                                 const std::string& phrase_me, const std::string& lts) {
    EnTextResBlock b{std::string(16, '\0'), {}};
    const std::string* parts[5] = {&lexicon, &pos_me, &bigram, &phrase_me, &lts};
    for (int i = 0; i < 5; ++i) {
        // The position is taken before the part is appended and counts the 16-byte head: a lexicon
        // of 100 bytes gets 16 and 100, and the next part starts at 116.
        b.fields[2 * i] = static_cast<uint32_t>(b.data.size());
        b.fields[2 * i + 1] = static_cast<uint32_t>(parts[i]->size());
        b.data += *parts[i];
    }
    return b;
}

std::string bigram_member(const std::vector<int32_t>& counts, const std::vector<std::vector<int32_t>>& matrix) {
    std::string out;
    auto put = [&](int32_t v) {
        char b[4];
        memcpy(b, &v, 4);
        out.append(b, 4);
    };
    // Counts or matrix cells that are not given become 0 and surplus ones are ignored, so the
    // member is 6556 bytes whatever the input.
    for (int i = 0; i < 39; ++i) put(i < static_cast<int>(counts.size()) ? counts[static_cast<size_t>(i)] : 0);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c)
            put(r < static_cast<int>(matrix.size()) && c < static_cast<int>(matrix[static_cast<size_t>(r)].size())
                    ? matrix[static_cast<size_t>(r)][static_cast<size_t>(c)]
                    : 0);
    return out;
}

std::string sample_postag_member(const std::vector<std::pair<std::string, int>>& words, int fallback) {
    std::vector<MeFeature> f;
    // The texts end in the outcome's number, as in "w0_the_13". Its weight of 6 outweighs the 1
    // that the features below give the fallback after the start and after each of the 39 tags.
    for (const auto& w : words) f.push_back({2, "w0_" + w.first + "_" + std::to_string(w.second), 6.0f});
    f.push_back({6, "p_1_BEG_" + std::to_string(fallback), 1.0f});
    for (int prev = 0; prev < 39; ++prev) {
        static const char* const tags[39] = {"vbd", "vb", "vbn", "vbz", "vbp", "vbg", "nn", "nnp", "nns", "nnps",
                                             "fw", "sym", "ls", "dt", "punc", "fpunc", "in", "jj", "jjr", "jjs",
                                             "1", "2", "rb", "rp", "rbr", "prp", "rbs", "cc", "of", "to",
                                             "cd", "md", "pos", "wdt", "wp", "wrb", "ex", "uh", "pdt"};
        f.push_back({6, std::string("p_1_") + tags[prev] + "_" + std::to_string(fallback), 1.0f});
    }
    return me_model_member(8, f);
}

std::string eng_text_model(const std::vector<ettstool::ArchiveMember>& members) {
    ettstool::DataFileSpec spec;
    spec.speaker = "txt_all";
    spec.res_type = 5;
    spec.language = 2;
    spec.sections.assign(11, "");
    // The archive must sit at index 10; the ten sections before it stay empty.
    spec.sections[10] = ettstool::build_archive(members);
    return ettstool::build_data_file(spec);
}

}  // namespace g2ptool
