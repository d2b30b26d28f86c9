// Writes seed inputs of the dictionary fuzz target into a folder: two 16-bit lengths, the
// "seg.gbk.dict" and "name.gbk.dict" members, then "trans_tag_freq".
#include <cstdio>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "seg_dict_writer.h"
#include "tool_help.h"

namespace {

// Only the first two members need a length, as the tags run to the end of the seed. Both must stay
// below 65536 bytes for their lengths to fit.
std::string seed(const std::string& seg, const std::string& name, const std::string& tags) {
    std::string out;
    for (size_t v : {seg.size(), name.size()}) {
        // Low byte first: a member of 300 bytes is announced as 2C 01.
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return out + seg + name + tags;
}

std::string tags() {
    std::vector<std::string> names = {"a", "ad", "Ag", "an", "b", "Bg", "c", "d", "Dg", "e", "f", "g", "h", "i",
                                      "j", "k", "l", "Mg", "n", "m", "x", "nr", "Ng", "ns", "nt", "nx", "nz", "o",
                                      "p", "q", "r", "Rg", "s", "t", "u", "v", "w", "vn", "y", "z"};
    std::vector<double> p(names.size(), -1.5);
    // Square over the 40 names, so the member holds 40 + 1600 doubles after its header line.
    std::vector<std::vector<double>> t(names.size(), std::vector<double>(names.size(), -3.0));
    // Counting from 0 in names, row 35 is "v" and column 19 is "m". This one cell differs from the
    // uniform filling; reordering names would move it to another pair.
    t[35][19] = -0.5;
    return tatool::build_tag_freq(names, p, t);
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: ta_seg_seeds FOLDER\n"
    "Writes seed inputs of the analyser's dictionary fuzz target into FOLDER (which must exist):\n"
    "two 16-bit lengths, the \"seg.gbk.dict\" and \"name.gbk.dict\" members, then \"trans_tag_freq\".\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    // GBK terms: ab, 中国, 人民, 银行, 《, 》, 书, 王, 小, 明, 一, 二, 三.
    std::vector<std::string> lines = {
        "ab\t7\t0+0|nx3",
        "\xD6\xD0\xB9\xFA\t120\tzhong1guo2+ns|ns50",
        "\xC8\xCB\xC3\xF1\t80\tren2min2+n|n40",
        "\xD2\xF8\xD0\xD0\t60\tyin2hang2+n|n30",
        "\xD0\xD0\t20\thang2+n+xing2+v|n3v9",
        "\xA1\xB6\t2097152\t0+0|w1",
        "\xA1\xB7\t4194304\t0+0|w1",
        "\xCA\xE9\t9\tshu1+n|n9",
        "\xCD\xF5\t16394\twang2+nr|nr5",
        "\xD0\xA1\t65546\txiao3+a|a7",
        "\xC3\xF7\t131082\tming2+a|a4",
        "\xD2\xBB\t8388618\tyi1+m|m9",
        "\xB6\xFE\t8388618\ter4+m|m9",
        "\xC8\xFD\t8388618\tsan1+m|m9",
    };
    std::string seg, name;
    // The lines above need no order, since the builder sorts them. Both builders run before the
    // first write, so a refused dictionary leaves no seeds behind.
    if (!tatool::build_seg_dict(lines, seg)) return 1;
    // Under "chinese", 王, 小 and 明 carry four numbers each, with -10000 in the first, second and
    // third place in turn. "foreign" is followed at once by "left", which holds 老王, and "right"
    // holds 小明.
    std::string name_text =
        "chinese\n\xCD\xF5 -10000 -300000 -300000 -200000\n\xD0\xA1 -300000 -10000 -300000 -200000\n"
        "\xC3\xF7 -300000 -300000 -10000 -200000\nforeign\nleft\n\xC0\xCF\xCD\xF5\nright\n\xD0\xA1\xC3\xF7\n";
    if (!tatool::build_name_dict(name_text, name)) return 1;
    // The dictionary is in all three seeds. "no_names" has a second length of 0 with the tags
    // right behind the dictionary; "dictionary_only" ends where the dictionary does.
    struct {
        const char* file;
        std::string bytes;
    } seeds[] = {
        {"all_members", seed(seg, name, tags())},
        {"no_names", seed(seg, "", tags())},
        {"dictionary_only", seed(seg, "", "")},
    };
    for (const auto& s : seeds) {
        // Stops at the first failed write; seeds already written stay in the folder.
        if (!ettstool::write_bytes(dir + "/" + s.file, s.bytes)) return 1;
    }
    return 0;
}
