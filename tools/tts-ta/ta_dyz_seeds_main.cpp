// Writes seed inputs of the polyphone fuzz targets: "dyz_mix" members into the first folder,
// "arti_rule" members into the second.
#include <cstdio>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "polyphone_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: ta_dyz_seeds DYZ_MIX_FOLDER ARTI_RULE_FOLDER\n"
    "Writes seed inputs of the polyphone fuzz targets: \"dyz_mix\" members into the first folder,\n"
    "\"arti_rule\" members into the second.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 3) {
        fprintf(stderr, "usage: %s DYZ_MIX_FOLDER ARTI_RULE_FOLDER\n", argv[0]);
        return 2;
    }
    // GBK bytes of 行, 人, 长, 银 and 好, escaped so that the seeds do not depend on the source file's
    // encoding.
    const std::string xing = "\xD0\xD0", ren = "\xC8\xCB", chang = "\xB3\xA4", yin = "\xD2\xF8", hao = "\xBA\xC3";
    // The tables grow from no characters, to a single rule, to several rules under differing
    // useBit values. The last lists 长 twice, as two separate entries. Keys end in a space because
    // each item of a key must be followed by one.
    const std::vector<std::pair<std::string, std::vector<tatool::PolyphoneChar>>> tables = {
        {"empty", {}},
        {"one_rule", {{xing, {{0x0080, xing + ren + " ", "hang2"}}}}},
        {"templates",
         {{xing,
           {{0x0020, chang + " ", "hang2"},
            {0x0030, chang + " a ", "heng2"},
            {0x2200, "- " + chang + " ", "hang4"},
            {0x00C0, yin + xing + " n ", "hang2"}}},
          {chang, {{0x0040, "a ", "zhang3"}, {0x0101, "n n ", "chang2"}}},
          {chang, {{0x0040, "v ", "zhang3"}}}}},
    };
    bool ok = true;
    // The write stands before "&& ok", so a failure is remembered without skipping the remaining
    // seeds.
    for (const auto& t : tables)
        ok = ettstool::write_bytes(std::string(argv[1]) + "/" + t.first, tatool::build_dyz_mix(t.second)) && ok;
    // Each block is a character line followed by rule lines of ten fields split by "|", the third
    // being a reading; a blank line parts the blocks. "two_blocks" repeats 行 as the head of both.
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"sentence_start", xing + "\n-1|-1|hang2|-1|NULL|-1|-1|-1|-1|-1\n-1|-1|xing2|-1|-1|-1|-1|-1|-1|-1\n"},
        {"conditions",
         chang + "\n2|1|zhang3|" + yin + "|-1|-1|a|n|n|" + ren + " " + hao + "\n-1|-1|chang2|-1|" + ren + "|" + chang +
             "|v|-1|a|-1\n\n" + hao + "\n1|2|hao4|-1|-1|-1|-1|-1|-1|" + xing + ren + " " + yin + xing + "\n"},
        {"two_blocks", xing + "\n-1|-1|hang2|" + ren + "|-1|-1|-1|-1|-1|-1\n\n" + xing +
                           "\n-1|-1|heng2|-1|-1|-1|-1|-1|-1|-1\n"},
    };
    // These are written as plain text, with no builder or scrambling in between.
    for (const auto& r : rules) ok = ettstool::write_bytes(std::string(argv[2]) + "/" + r.first, r.second) && ok;
    return ok ? 0 : 1;
}
