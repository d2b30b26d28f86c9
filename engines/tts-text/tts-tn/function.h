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

    // The class the named rule table gives numstr within the argument (blanks and tabs
    // removed), or -100.
    int classify(void* PostagHandle, const char* table, const IString& str, const IString& numstr);
    // The first word after a number (forstr cut after 30 bytes) and its tag number; empty, 0
    // when there is none.
    IString first_word(void* PostagHandle, const IString& forstr, int* type = nullptr);
    bool is_quantity(const IString& word);
    // Whether any "DateWord" or "HotelDateWord" entry occurs in str.
    bool holds_listed_word(const char* list, const IString& str);

    int split_str_by_digit(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr);
    int split_str_by_letter(const IString& srcstr, IString& backstr, IString& letter_str, IString& forstr);
    int split_str_by_flag(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr,
                          const IString& flagstr);
    int split_str_by_figit_and_flag(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr,
                                    const IString& flagstr);
    int split_str_by_length(const IString& str, int maxlen);

    // Readers that look at the words around the number; PostagHandle is the engine's PosTag
    // (null: no words are found). str runs from the rule engine's scan offset to the chunk end.
    IString func_year_dotmonth_context_postag(void* PostagHandle, const IString& str);
    IString func_month_dotday_context_postag(void* PostagHandle, const IString& str);
    IString func_month_gang_day_context_postag(void* PostagHandle, const IString& str);
    IString func_int_barint_context_postag(void* PostagHandle, const IString& str);
    IString func_barint_context_postag(void* PostagHandle, const IString& str);
    IString func_barfloat_context_postag(void* PostagHandle, const IString& str);
    IString func_int_context_postag(void* PostagHandle, const IString& str);
    IString func_slash_int_context_postag(void* PostagHandle, const IString& str);
    IString func_slash_float_context_postag(void* PostagHandle, const IString& str);
    IString func_only_slash_context_postag(void* PostagHandle, const IString& str);
    IString func_only_bar_context_postag(void* PostagHandle, const IString& str);
    IString func_year_context_postag(void* PostagHandle, const IString& str);
    IString func_year_bar_year_context_postag(void* PostagHandle, const IString& str);
    IString func_ratio_context_postag(void* PostagHandle, const IString& str);
    IString func_phone_context_postag(void* PostagHandle, const IString& str);
    IString func_float_bar_int_context_postag(void* PostagHandle, const IString& str);
    IString func_float_bar_float_context_postag(void* PostagHandle, const IString& str);
    // Gets the capture, not the rest of the chunk.
    IString func_digi_unit_bar_digi_unit_postag(void* PostagHandle, const IString& str);
    // Readers of one capture: integers and ranges with English units, dotted number chains.
    IString func_int_eng_unit(const IString& str);
    IString func_int_bar_int_eng_unit(const IString& str);
    IString func_sequence_dot(const IString& str);
    IString func_integer_dot(const IString& str);

    // Money, plates, codes, addresses, units, arithmetic and bus numbers (one capture each).
    IString func_money_de_float(const IString& str);
    IString func_money_de_int(const IString& str);
    IString func_car_num_de(const IString& str);
    IString func_sequence_de(const IString& str);
    IString func_sequence_de_no_eng(const IString& str);
    IString func_sequence_comma(const IString& str);
    IString func_multi_slash_sequence(const IString& str);
    IString func_multi_slash_integer(const IString& str);
    IString func_url_de(const IString& str);
    IString func_eng_unit(const IString& str);
    IString func_only_eng_unit(const IString& str);
    IString func_bar_int_eng_unit(const IString& str);
    IString func_float_bar_int_eng_unit(const IString& str);
    IString func_float_bar_float_eng_unit(const IString& str);
    IString func_math(const IString& str);
    IString func_digit_and_symbol(const IString& str);
    IString func_bus_num(const IString& str);

    // Coordinates, repeated strings, pinyin notes, pinyin words, Greek letters and English.
    IString func_location(const IString& str);
    IString func_555(const IString& str);
    IString func_zhu_yin(const IString& str);
    IString func_eng_vantoro(const IString& str);
    IString func_greek_letter(const IString& str);
    IString func_eng_context_postag(void* PostagHandle, const IString& str);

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
