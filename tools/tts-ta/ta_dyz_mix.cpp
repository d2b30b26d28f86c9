// Compiles a polyphone rule directory (map.txt, fix_rule/, pos_rule/) into a "dyz_mix" member:
//   ta_dyz_mix RULE_DIR OUT
#include <cstdio>

#include "polyphone_tbl.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: ta_dyz_mix RULE_DIR OUT\n"
    "Compiles a polyphone rule folder (map.txt, fix_rule/, pos_rule/) into a \"dyz_mix\" member.\n"
    "  RULE_DIR   the rule folder\n"
    "  OUT        the member file to write\n"
    "  --help     this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 3) {
        fprintf(stderr, "usage: %s RULE_DIR OUT\n", argv[0]);
        return 2;
    }
    etts::PolyphoneTbl tbl;
    return tbl.MakeDict(argv[1], argv[2]) ? 0 : 1;
}
