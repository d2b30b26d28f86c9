/*
 * Converts test text between UTF-8 and GBK through a fixed table and gives tests a gtest fixture
 * that builds archives in a temporary folder and loads a segmenter and a tagger from them. load()
 * turns UTF-8 lines into a dictionary member, packs it with tag statistics into "text.dat", points
 * the member folder at the archive and reads it back. The segmenter has to be read before the
 * tagger, which takes the segmenter's dictionary. Expectations stay in UTF-8: gbk() converts on
 * the way in, terms() and utf8() on the way out.
 */
#pragma once
// Dictionary, tag-statistics and name members written by the project's writers into an archive
// of a test folder, and a segmenter and tagger loaded from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"
#include "seg_dict_writer.h"
#include "temp_dir.h"
#include "wd_seg.h"
#include "wd_tag.h"

namespace tatest {

// The characters the tests use, so that no conversion table of the C library is needed (the
// cross build runs without one).
struct GbkChar {
    const char* utf8;
    const char* gbk;
};
// Built once, on first use, and searched linearly in both directions. A character new to the tests
// has to be added here first, or gbk() fails the test that uses it. ASCII needs no entry because
// both conversions pass it through.
inline const std::vector<GbkChar>& gbk_table() {
    static const std::vector<GbkChar> t = {
        {"“", "\xA1\xB0"},
        {"、", "\xA1\xA2"},
        {"。", "\xA1\xA3"},
        {"《", "\xA1\xB6"},
        {"》", "\xA1\xB7"},
        {"一", "\xD2\xBB"},
        {"丁", "\xB6\xA1"},
        {"七", "\xC6\xDF"},
        {"三", "\xC8\xFD"},
        {"丙", "\xB1\xFB"},
        {"中", "\xD6\xD0"},
        {"乙", "\xD2\xD2"},
        {"九", "\xBE\xC5"},
        {"书", "\xCA\xE9"},
        {"二", "\xB6\xFE"},
        {"五", "\xCE\xE5"},
        {"人", "\xC8\xCB"},
        {"伟", "\xCE\xB0"},
        {"作", "\xD7\xF7"},
        {"光", "\xB9\xE2"},
        {"八", "\xB0\xCB"},
        {"六", "\xC1\xF9"},
        {"十", "\xCA\xAE"},
        {"华", "\xBB\xAA"},
        {"员", "\xD4\xB1"},
        {"四", "\xCB\xC4"},
        {"国", "\xB9\xFA"},
        {"地", "\xB5\xD8"},
        {"大", "\xB4\xF3"},
        {"好", "\xBA\xC3"},
        {"家", "\xBC\xD2"},
        {"小", "\xD0\xA1"},
        {"工", "\xB9\xA4"},
        {"己", "\xBC\xBA"},
        {"庚", "\xB8\xFD"},
        {"张", "\xD5\xC5"},
        {"怪", "\xB9\xD6"},
        {"戊", "\xCE\xEC"},
        {"无", "\xCE\xDE"},
        {"明", "\xC3\xF7"},
        {"是", "\xCA\xC7"},
        {"李", "\xC0\xEE"},
        {"某", "\xC4\xB3"},
        {"民", "\xC3\xF1"},
        {"犇", "\xA0\xC4"},
        {"王", "\xCD\xF5"},
        {"甲", "\xBC\xD7"},
        {"百", "\xB0\xD9"},
        {"的", "\xB5\xC4"},
        {"空", "\xBF\xD5"},
        {"约", "\xD4\xBC"},
        {"翰", "\xBA\xB2"},
        {"老", "\xC0\xCF"},
        {"行", "\xD0\xD0"},
        {"赵", "\xD5\xD4"},
        {"辛", "\xD0\xC1"},
        {"银", "\xD2\xF8"},
        {"（", "\xA3\xA8"},
        {"，", "\xA3\xAC"},
        {"Ａ", "\xA3\xC1"},
        {"万", "\xCD\xF2"},
        {"下", "\xCF\xC2"},
        {"世", "\xCA\xC0"},
        {"两", "\xC1\xBD"},
        {"买", "\xC2\xF2"},
        {"了", "\xC1\xCB"},
        {"京", "\xBE\xA9"},
        {"亿", "\xD2\xDA"},
        {"今", "\xBD\xF1"},
        {"他", "\xCB\xFB"},
        {"们", "\xC3\xC7"},
        {"价", "\xBC\xDB"},
        {"会", "\xBB\xE1"},
        {"住", "\xD7\xA1"},
        {"元", "\xD4\xAA"},
        {"全", "\xC8\xAB"},
        {"分", "\xB7\xD6"},
        {"则", "\xD4\xF2"},
        {"到", "\xB5\xBD"},
        {"北", "\xB1\xB1"},
        {"千", "\xC7\xA7"},
        {"午", "\xCE\xE7"},
        {"口", "\xBF\xDA"},
        {"号", "\xBA\xC5"},
        {"在", "\xD4\xDA"},
        {"场", "\xB3\xA1"},
        {"天", "\xCC\xEC"},
        {"始", "\xCA\xBC"},
        {"安", "\xB0\xB2"},
        {"室", "\xCA\xD2"},
        {"层", "\xB2\xE3"},
        {"年", "\xC4\xEA"},
        {"幺", "\xE7\xDB"},
        {"建", "\xBD\xA8"},
        {"开", "\xBF\xAA"},
        {"总", "\xD7\xDC"},
        {"我", "\xCE\xD2"},
        {"打", "\xB4\xF2"},
        {"拨", "\xB2\xA6"},
        {"斤", "\xBD\xEF"},
        {"早", "\xD4\xE7"},
        {"月", "\xD4\xC2"},
        {"有", "\xD3\xD0"},
        {"本", "\xB1\xBE"},
        {"来", "\xC0\xB4"},
        {"果", "\xB9\xFB"},
        {"格", "\xB8\xF1"},
        {"欢", "\xBB\xB6"},
        {"点", "\xB5\xE3"},
        {"用", "\xD3\xC3"},
        {"电", "\xB5\xE7"},
        {"界", "\xBD\xE7"},
        {"票", "\xC6\xB1"},
        {"站", "\xD5\xBE"},
        {"章", "\xD5\xC2"},
        {"第", "\xB5\xDA"},
        {"米", "\xC3\xD7"},
        {"结", "\xBD\xE1"},
        {"花", "\xBB\xA8"},
        {"苹", "\xC6\xBB"},
        {"见", "\xBC\xFB"},
        {"议", "\xD2\xE9"},
        {"话", "\xBB\xB0"},
        {"说", "\xCB\xB5"},
        {"请", "\xC7\xEB"},
        {"路", "\xC2\xB7"},
        {"车", "\xB3\xB5"},
        {"迎", "\xD3\xAD"},
        {"门", "\xC3\xC5"},
        {"零", "\xC1\xE3"},
        {"：", "\xA3\xBA"},
    };
    return t;
}
inline std::string gbk(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the character: "中" starts with 0xE4, which is below
        // 0xF0, so three bytes are taken and looked up as one string. The input has to be valid
        // UTF-8, as continuation bytes are not checked.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::string ch = utf8.substr(i, n);
        i += n;
        if (n == 1) {
            out += ch;
            continue;
        }
        bool found = false;
        for (const GbkChar& g : gbk_table())
            if (ch == g.utf8) {
                out += g.gbk;
                found = true;
                break;
            }
        // EXPECT rather than ASSERT, because gtest's fatal checks work only in functions returning
        // void. The test fails, the character is left out and the conversion goes on.
        EXPECT_TRUE(found) << "no GBK code for " << ch;
    }
    return out;
}
// Reverse of gbk(), used to make results comparable with UTF-8 literals.
inline std::string utf8(const std::string& g) {
    std::string out;
    for (size_t i = 0; i < g.size();) {
        unsigned char c = static_cast<unsigned char>(g[i]);
        // GBK lead bytes start at 0x81, so a lower byte is a character by itself. A last byte
        // without a partner is copied raw, which keeps substr from pairing it with nothing.
        if (c < 0x81 || i + 1 >= g.size()) {
            out += g[i++];
            continue;
        }
        std::string ch = g.substr(i, 2);
        i += 2;
        // A pair that the table lacks becomes "?", so it shows up as a mismatch in the compared
        // terms and does not fail here.
        std::string u = "?";
        for (const GbkChar& e : gbk_table())
            if (ch == e.gbk) u = e.utf8;
        out += u;
    }
    return out;
}

// 40 tags; 20 runs, 21 unknown words, 22 person names, 37 delimiters.
inline std::vector<std::string> tag_names() {
    // The place in this list is a tag's index in the probabilities and its row and column in the
    // transition matrix, so reordering it changes what those numbers apply to.
    return {"a", "ad", "Ag", "an", "b", "Bg", "c", "d", "Dg", "e", "f", "g", "h", "i", "j", "k", "l", "Mg", "n", "m",
            "x", "nr", "Ng", "ns", "nt", "nx", "nz", "o", "p", "q", "r", "Rg", "s", "t", "u", "v", "w", "vn", "y", "z"};
}

class TaData : public etts_test::EngineMemory {
protected:
    void TearDown() override {
        seg_.ta_wdseg_free();
        tag_.ta_wdtag_free();
        etts::set_member_folder("");
        EngineMemory::TearDown();
    }
    // UTF-8 lines "term TAB value TAB groups|postfix" to the member.
    static std::string seg_member(const std::vector<std::string>& lines) {
        std::vector<std::string> g;
        // The writer gets GBK bytes, the encoding in which the tests later pass their text to the
        // segmenter.
        for (const std::string& l : lines) g.push_back(gbk(l));
        std::string out, why;
        EXPECT_TRUE(tatool::build_seg_dict(g, out, &why)) << why;
        return out;
    }
    // Left out, the arguments become n zeros and an n by n zero matrix, so all tags and tag steps
    // count alike. Values that are passed go to the writer as they are, without a size check here.
    static std::string tag_member(const std::vector<double>& prob = {},
                                  const std::vector<std::vector<double>>& trans = {}) {
        size_t n = tag_names().size();
        std::vector<double> p = prob.empty() ? std::vector<double>(n, 0.0) : prob;
        std::vector<std::vector<double>> t = trans.empty() ? std::vector<std::vector<double>>(n, std::vector<double>(n, 0.0)) : trans;
        return tatool::build_tag_freq(tag_names(), p, t);
    }
    // Archives of one test share a folder, so "d1.dat" can be written beside "text.dat" and both
    // stay readable. A failed ASSERT leaves this helper, not the test that called it.
    void write_archive(const std::string& file, const std::vector<ettstool::ArchiveMember>& members) {
        ASSERT_TRUE(zltest::write_file(dir_.file(file), ettstool::build_archive(members)));
        etts::set_member_folder(dir_.path().c_str());
    }
    // Main dictionary (and optionally name data and tag statistics) from "text.dat".
    void load(const std::vector<std::string>& lines, const std::string& name_member = "",
              const std::string& tags = tag_member()) {
        std::vector<ettstool::ArchiveMember> m = {{"seg.gbk.dict", seg_member(lines), false}};
        // The name member is optional, yet its path is passed to read_dict below either way;
        // loading has to succeed without it.
        if (!name_member.empty()) m.push_back({"name.gbk.dict", name_member, false});
        m.push_back({"trans_tag_freq", tags, false});
        write_archive("text.dat", m);
        ASSERT_TRUE(seg_.read_dict("text.dat:seg.gbk.dict", "text.dat:name.gbk.dict", 0));
        tag_.read_tag_dict("text.dat:trans_tag_freq", seg_.ta_get_dict());
    }
    // Terms of a result in UTF-8.
    static std::vector<std::string> terms(const etts::SegInfo* s) {
        std::vector<std::string> out;
        if (!s) return out;
        for (int t = 0; t < s->nTerm; ++t) {
            // Two lookups lead from term to bytes: termStWdIdx gives the character a term starts
            // at, inputWdOffset that character's byte. For "ＡB中国" the characters start at bytes 0,
            // 2, 3 and 5, so the terms cover bytes 0 to 3 and 3 to 7. Entry t + 1 also exists for
            // the last term, where it marks the end.
            int st = s->inputWdOffset[s->termStWdIdx[t]], ed = s->inputWdOffset[s->termStWdIdx[t + 1]];
            out.push_back(utf8(std::string(s->inputStr + st, static_cast<size_t>(ed - st))));
        }
        return out;
    }
    int index_of(const std::string& utf8_word) {
        std::string g = gbk(utf8_word);
        // The lookup takes the address of a char pointer, so the word is held in a local, writable
        // string for the length of the call.
        char* k = &g[0];
        return etts::get_index_in_array(&k, seg_.ta_get_dict());
    }
    // Declared first and so destroyed last, after the segmenter and the tagger that read from it.
    zltest::TempDir dir_;
    etts::WdSeg seg_;
    etts::WdTag tag_;
};

}  // namespace tatest
