#include "pinyin_ops.h"

#include "pinyin_tables.h"

namespace {

// The core takes the tone as an int; the table function writes it as a byte.
int separate(uint16_t code, char* initial, char* final_, int* tone, int dialect) {
    char t = 0;
    int n = Get_SeperatePinyin(code, initial, final_, &t, dialect);
    if (n && tone) *tone = t;
    return n;
}

}  // namespace

void ta_fill_pinyin_ops(etts_pinyin_ops* ops) {
    if (!ops) return;
    ops->GetiCodeMandarin = GetiCodeMandarin;
    ops->Get_SeperatePinyin = separate;
    ops->IsVowelMandarin = IsVowelMandarin;
    ops->IsVowelCantonese = IsVowelCantonese;
    ops->IsVowelEngLetter = IsVowelEngLetter;
}
