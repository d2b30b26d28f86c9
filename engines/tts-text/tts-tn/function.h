#pragma once
// Reading functions of the Chinese normaliser's rules: numbers, digit sequences, dates, times,
// decimals, identity, IP and ISBN numbers, and the splitters the context readers cut text with.
// Every reader returns GBK text with inline pause tags, or a text holding "Error" to refuse.
#include <vector>

#include "istring.h"
#include "map_data.h"

class TemplRuleTbl;
class TAEngine;

namespace etts {

class Function {
public:
    Function();
    ~Function() {}

    int func_initial(MapData* pDict, TemplRuleTbl* pTbl, TAEngine* ta, int languageMode, int txt_data_version);
    int func_free();
    // Full-width character to its ASCII text: 0 and the text in out (256 bytes), or -1.
    int sbc_to_arabic(const char* str, char* out);

    IString func_arabic_to_integer(const IString& str);
    IString func_arabic_to_integer_zero(const IString& str);
    IString func_sequence_yao(const IString& str);
    IString func_pause_sequence_yao(const IString& str);
    IString func_year(const IString& str);
    IString func_area_code(const IString& str);
    IString func_print_origin(const IString& str);
    IString func_month_day(const IString& str);
    IString func_day(const IString& str);
    IString func_time(const IString& str);
    IString func_float(const IString& str);
    IString func_identification(const IString& str);
    IString func_ip(const IString& str);
    IString func_isbn(const IString& str);

    IString func_arabic_to_integer(const long long& val);
    IString func_arabic_to_integer1(const long& val);
    IString func_arabic_to_integer2(const long& val);
    IString func_pause_sequence_yao(const IString& str, std::vector<int>& offsets);
    IString func_float_decimal(const IString& str);
    long long string_to_longlong(char* str);

    int split_str_by_digit(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr);
    int split_str_by_letter(const IString& srcstr, IString& backstr, IString& letter_str, IString& forstr);
    int split_str_by_flag(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr,
                          const IString& flagstr);
    int split_str_by_figit_and_flag(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr,
                                    const IString& flagstr);
    int split_str_by_length(const IString& str, int maxlen);

    int langMode;
    int _txt_data_version;
    TemplRuleTbl* tbl;
    MapData* dict;
    TAEngine* ta_engine;
};

// A reading that refuses: it holds "Error", or it was cut at the string's capacity.
bool reading_failed(const IString& s);
// The text without any of the bytes in set.
IString remove_chars(const IString& s, const char* set);
// Where a digit string of len bytes is cut into spoken groups: the offset ending each group.
std::vector<int> sequence_groups(int len);

}  // namespace etts
