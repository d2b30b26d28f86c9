/*
 * Checks the markup layer that turns a text with one kind of label into a flat tree of common and
 * labelled pieces. The cases go from the header, label and attribute scanners, through the full
 * split, to the variant that looks labelled pieces up in a domain file and falls back to common
 * text. Split results are flattened by pieces() into plain values, so one comparison covers text,
 * type and label name together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domain_synth.h"
#include "etts_data_writer.h"
#include "temp_dir.h"
#include "xml_text.h"

namespace {

struct Piece {
    std::string text;
    int type;
    std::string name;
    bool operator==(const Piece& o) const { return text == o.text && type == o.type && name == o.name; }
};

// gtest prints failed comparisons through this operator; without it a Piece would show up as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Piece& p) { return os << "{" << p.text << "," << p.type << "," << p.name << "}"; }

// Takes text_bytes as the length and looks for no terminator, so a wrong byte count shows up in
// the comparison. An element with a null p_text must have a count of 0.
std::vector<Piece> pieces(const XmlTextTree& t) {
    std::vector<Piece> out;
    for (int i = 0; i < t.ele_cnt; ++i)
        out.push_back({std::string(t.element[i].p_text ? t.element[i].p_text : "", t.element[i].text_bytes),
                       t.element[i].text_type, t.element[i].name});
    return out;
}

// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. After a failed analysis the tree is still handed back.
std::unique_ptr<XmlTextTree> split(const std::string& text, const char* label = "voice") {
    auto t = std::make_unique<XmlTextTree>();
    EXPECT_EQ(0, xml_text_analysis(text.c_str(), label, t.get()));
    return t;
}

TEST(XmlMarkup, HeaderAndLabelChecks) {
    const char* text = "<?zq_tts_xml version=\"1.0\"?>abc?>";
    // The header takes 28 bytes: 12 for "<?zq_tts_xml", 1 space, 13 for the version and 2 for
    // "?>". The result points just past the first "?>", not past the one after abc.
    EXPECT_EQ(text + 28, xml_check_header(text));
    EXPECT_EQ(nullptr, xml_check_header("<?zq_tts_xml no end"));
    EXPECT_EQ(nullptr, xml_check_header(" <?zq_tts_xml?>"));
    EXPECT_EQ(nullptr, xml_check_header(nullptr));
    const char* labelled = "ab<voice>c</voice>";
    EXPECT_EQ(labelled + 2, xml_check_label(labelled, "voice"));
    EXPECT_EQ(nullptr, xml_check_label("ab<voice>c", "voice"));       // no closing tag
    EXPECT_EQ(nullptr, xml_check_label("</voice><voice>", "voice"));  // closing tag only before it
    // The label is matched as a prefix here, so voicex passes; the full split refuses the same tag
    // and keeps it as common text.
    EXPECT_NE(nullptr, xml_check_label("<voicex>c</voice>", "voice"));
    EXPECT_EQ(nullptr, xml_check_label(nullptr, "voice"));
    EXPECT_EQ(1, is_space('\t'));
    EXPECT_EQ(0, is_space('x'));
    EXPECT_STREQ("x ", del_front_space(" \r\n\tx "));
}

TEST(XmlMarkup, SplitsIntoPieces) {
    const int C = XML_COMMON_TEXT, L = XML_LABELED_TEXT;
    struct Case {
        std::string text;
        std::vector<Piece> want;
    } cases[] = {
        {"ab<voice>cd</voice>ef", {{"ab", C, ""}, {"cd", L, "voice"}, {"ef", C, ""}}},
        {"<voice name=\"x y\">cd</voice>", {{"cd", L, "voice"}}},
        {"a<voice></voice>b", {{"a", C, ""}, {"b", C, ""}}},  // an empty piece leaves no trace
        {"plain", {{"plain", C, ""}}},
        // Malformed tags: the rest from the tag on is common text, tags included.
        {"a<voice name = \"x\">b</voice>", {{"a", C, ""}, {"<voice name = \"x\">b</voice>", C, ""}}},
        {"a<voice name=\"x\" >b</voice>", {{"a", C, ""}, {"<voice name=\"x\" >b</voice>", C, ""}}},
        {"a<voice n=\"1\" m=\"2\">b</voice>", {{"a", C, ""}, {"<voice n=\"1\" m=\"2\">b</voice>", C, ""}}},
        {"a<voicex>b</voice>", {{"a", C, ""}, {"<voicex>b</voice>", C, ""}}},
        {"a<voice n=x>b</voice>", {{"a", C, ""}, {"<voice n=x>b</voice>", C, ""}}},
        {"a<voice>b", {{"a", C, ""}, {"<voice>b", C, ""}}},
        {"<voice>a</voice><voice>b</voice>", {{"a", L, "voice"}, {"b", L, "voice"}}},
    };
    for (const Case& c : cases) {
        auto t = split(c.text);
        EXPECT_EQ(c.want, pieces(*t)) << c.text;
        // text_buf must hold the piece texts joined in order: the first case gives "abcdef" with
        // its tags gone, while a malformed tag stays in.
        std::string joined;
        for (const Piece& p : c.want) joined += p.text;
        EXPECT_EQ(joined, std::string(t->text_buf)) << c.text;
    }
    auto t = split("<voice name=\"x\">cd</voice>");
    EXPECT_STREQ("name", t->element[0].attr.name);
    EXPECT_STREQ("x", t->element[0].attr.value);
    XmlTextTree tree;
    EXPECT_EQ(-1, xml_text_analysis(nullptr, "voice", &tree));
    EXPECT_EQ(-1, xml_text_analysis("a", "voice", nullptr));
}

TEST(XmlMarkup, AttributeBoundsAndFullText) {
    XmlAttr attr;
    const std::string name127(127, 'n'), name128(128, 'n');
    EXPECT_NE(nullptr, xml_get_element_attr(("<voice " + name127 + "=\"v\">").c_str(), "voice", &attr));
    EXPECT_EQ(name127, std::string(attr.name));
    EXPECT_EQ(nullptr, xml_get_element_attr(("<voice " + name128 + "=\"v\">").c_str(), "voice", &attr));
    EXPECT_NE(nullptr, xml_get_element_attr(("<voice n=\"" + name127 + "\">").c_str(), "voice", &attr));
    EXPECT_EQ(name127, std::string(attr.value));
    EXPECT_EQ(nullptr, xml_get_element_attr(("<voice n=\"" + name128 + "\">").c_str(), "voice", &attr));
    EXPECT_EQ(nullptr, xml_get_element_attr("<voice n=\"v>", "voice", &attr));
    const char* tag = "<voice  >";
    // With only spaces after the label the scan stops at the closing bracket, index 8: 6 bytes of
    // "<voice" and 2 spaces.
    EXPECT_EQ(tag + 8, xml_get_element_attr(tag, "voice", &attr));
    // 1024 bytes of text fill the joined text with its terminator.
    const std::string full(1024, 'a');
    auto t = split(full);
    ASSERT_EQ(1, t->ele_cnt);
    EXPECT_EQ(1024u, t->element[0].text_bytes);
    EXPECT_EQ(full, std::string(t->text_buf));
    // The densest split of 1024 bytes: 17 bytes make a labelled and a common piece.
    std::string dense;
    while (dense.size() + 17 <= 1024) dense += "<voice>a</voice>b";
    t = split(dense);
    // 60 repeats of 17 bytes make 1020 bytes and a 61st would pass 1024, hence 120 pieces.
    EXPECT_EQ(120, t->ele_cnt);
    // Deletion blanks the slot and does not close the gap: had the later elements moved down,
    // element 1 would now hold a labelled "a" of 1 byte.
    EXPECT_EQ(0, xml_del_element(t.get(), 1));
    EXPECT_EQ(XML_LABLE, t->element[1].text_type);
    EXPECT_EQ(0u, t->element[1].text_bytes);
    XmlElement e{};
    for (int i = t->ele_cnt; i < kXmlMaxElements; ++i) EXPECT_EQ(0, xml_add_element(&e, t.get()));
    EXPECT_EQ(-1, xml_add_element(&e, t.get()));
    EXPECT_EQ(-1, xml_add_element(nullptr, t.get()));
}

TEST(XmlMarkup, DomainPiecesAndRunsOfCommonText) {
    zltest::TempDir dir;
    ettstool::DomainSpec spec;
    spec.entries = {{"X", "", "vv"}};
    const std::string path = dir.file("domain.dat");
    ettstool::write_bytes(path, ettstool::build_domain(spec));
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, fp);
    tag_domain_msg domain{};
    ASSERT_EQ(0, domain_init(fp, 0, &domain));
    const int C = XML_COMMON_TEXT, L = XML_LABELED_TEXT;
    auto t = std::make_unique<XmlTextTree>();
    // Only X is in the domain. Five pieces go in and five stay counted: b, Y and c merge into the
    // third, and the two slots left over come out empty with type 0.
    ASSERT_EQ(0, custom_xml_text_analysis("<?zq_tts_xml?>a<usraud>X</usraud>b<usraud>Y</usraud>c", &domain, t.get()));
    // The piece the domain does not hold joins the common text around it.
    EXPECT_EQ((std::vector<Piece>{{"a", C, ""}, {"X", L, "usraud"}, {"bYc", C, ""}, {"", 0, ""}, {"", 0, ""}}),
              pieces(*t));
    // Without a domain the label is dropped and all three pieces join. The tree is reused, and
    // three elements instead of five show that the call starts afresh.
    ASSERT_EQ(0, custom_xml_text_analysis("a<usraud>X</usraud>b", nullptr, t.get()));
    EXPECT_EQ((std::vector<Piece>{{"aXb", C, ""}, {"", 0, ""}, {"", 0, ""}}), pieces(*t));
    EXPECT_EQ(3, custom_xml_text_analysis(nullptr, &domain, t.get()));
    // Markup-mode arguments are checked before the engine record is touched.
    EXPECT_EQ(4, custom_xml_synthesis_main(0, "a", 1));
    EXPECT_EQ(4, custom_xml_synthesis_main(1, nullptr, 1));
    // The third argument is judged by itself: the text is one byte in both calls, yet 0 gives 9
    // and 1025 gives 7.
    EXPECT_EQ(9, custom_xml_synthesis_main(1, "a", 0));
    EXPECT_EQ(7, custom_xml_synthesis_main(1, "a", 1025));
    domain_uninit(&domain);  // closes the stream
    EXPECT_EQ(nullptr, domain.fp_voice);
}

}  // namespace
