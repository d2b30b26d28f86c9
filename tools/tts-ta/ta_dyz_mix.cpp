// Compiles a polyphone rule directory (map.txt, fix_rule/, pos_rule/) into a "dyz_mix" member:
//   ta_dyz_mix RULE_DIR OUT
#include <cstdio>

#include "polyphone_tbl.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s RULE_DIR OUT\n", argv[0]);
        return 2;
    }
    etts::PolyphoneTbl tbl;
    return tbl.MakeDict(argv[1], argv[2]) ? 0 : 1;
}
