/*
 * Turns digit strings into GBK Chinese readings with pause tags, either as a number or digit by
 * digit. A number string is cleaned and parsed into an int, cut at 亿 and 万, and its groups of up
 * to four digits are read with words from the MapData that Initial stores, so Initial has to come
 * first. Digit sequences are cut at dashes, then at spaces, then into groups, which a temporary
 * Function sharing the same dictionary reads. The string "Error" marks input the number readers
 * refuse.
 */
#include "function_dh.h"

#include <climits>
#include <cstring>

#include "function.h"
#include "function_text.h"

namespace etts {

using namespace reading;

bool FunctionDH::Initial(MapData* pDict) {
    dict = pDict;
    return true;
}

// Drops the pointer without deleting the MapData, which this object does not own; digit lookups
// then answer "Error" until Initial is called again.
bool FunctionDH::Free() {
    dict = nullptr;
    return true;
}

IString FunctionDH::func_print_origin(const IString& str) { return str; }

IString FunctionDH::func_arabic_to_integer2(const int& val) {
    if (!dict || val < 0 || val > 9) return IString("Error");
    return IString(dict->number_arabic2ch_yi[val]);
}

IString FunctionDH::func_arabic_to_integer1(const int& val) {
    if (!dict || val < 0 || val > 9999) return IString("Error");
    IString r;
    int rem = val;
    struct Place {
        int unit;
        const char* word;
        int zero_upto;
    } places[] = {{1000, dict->numchs_qian, 99}, {100, dict->numchs_bai, 9}};
    for (const Place& p : places) {
        if (rem < p.unit) continue;
        r += func_arabic_to_integer2(rem / p.unit);
        r += kAmp;
        r += p.word;
        rem %= p.unit;
        if (rem == 0) return r;
        r += kBlank;
        // Skipped places share one zero word: 1005 leaves 5 after the thousands, so it is added
        // here, and the hundreds turn is passed over without a second one.
        if (rem <= p.zero_upto) r += dict->numchs_0;
    }
    if (rem >= 10) {
        int d = rem / 10;
        // A leading ten drops its 一: 15 reads 十五, but 115 reads 一百一十五.
        if (d > 1 || !r.empty()) {
            r += func_arabic_to_integer2(d);
            r += kAmp;
        }
        r += dict->numchs_shi;
        rem %= 10;
        if (rem == 0) return r;
        r += kBlank;
    }
    if (rem != 0) r += func_arabic_to_integer2(rem);
    return r;
}

IString FunctionDH::func_arabic_to_integer(const int& val) {
    if (!dict || val < 0) return IString("Error");
    if (val == 0) return func_arabic_to_integer2(0);
    struct Place {
        int unit;
        const char* word;
        int zero_upto;
    } places[] = {{100000000, dict->numchs_yi, 9999999}, {10000, dict->numchs_wan, 999}};
    IString r;
    int rem = val;
    for (const Place& p : places) {
        if (rem < p.unit) continue;
        // The quotient fits the four-digit reader: at most 21 for 亿 from an int, then at most 9999
        // for 万.
        IString g = func_arabic_to_integer1(rem / p.unit);
        if (reading_failed(g)) return IString("Error");
        r += g;
        r += kAmp;
        r += p.word;
        rem %= p.unit;
        if (rem == 0) return r;
        r += kBlank;
        if (rem <= p.zero_upto) r += dict->numchs_0;
    }
    if (rem != 0) r += func_arabic_to_integer1(rem);
    return reading_failed(r) ? IString("Error") : r;
}

IString FunctionDH::func_arabic_to_integer(const IString& str) {
    if (str.empty()) return IString();
    IString clean = remove_chars(str, ", \t");
    const char* p = clean.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) return IString("Error");  // beyond the 32-bit range of these readers
    }
    // A negative value comes back from the int overload as "Error"; -0 still reads as zero.
    if (neg) v = -v;
    if (v == 2000) return IString("\xC1\xBD\xC7\xA7");       // 两千
    if (v == 20000) return IString("\xC1\xBD\xCD\xF2");      // 两万
    if (v == 200000000) return IString("\xC1\xBD\xD2\xDA");  // 两亿
    IString r = func_arabic_to_integer(static_cast<int>(v));
    return reading_failed(r) ? IString("Error") : r;
}

IString FunctionDH::func_sequence_yao(const IString& str) {
    Function plain;
    plain.dict = dict;
    return plain.func_sequence_yao(str);
}

IString FunctionDH::func_pause_sequence_yao(const IString& str, std::vector<int>* pVec) {
    IString r(kHash);
    if (!pVec) return r;
    int prev = 0;
    // Offsets are group ends counted from the start of str: 3 and 7 read bytes 0-2, then 3-6. One
    // that goes back or passes the end stops the reading.
    for (int off : *pVec) {
        if (off < prev || off > str.getlength()) break;
        r += func_sequence_yao(str.substr(static_cast<size_t>(prev), static_cast<size_t>(off - prev)));
        r += kHash;
        prev = off;
    }
    return r;
}

IString FunctionDH::func_pause_sequence_yao(const IString& str) {
    for (char sep : {'-', ' '}) {
        if (str.findchar(sep, 0) == IString::npos) continue;
        IString r;
        size_t start = 0;
        for (size_t cut; (cut = str.findchar(sep, start)) != IString::npos; start = cut + 1) {
            // The piece no longer holds sep, so the recursion ends: dash cuts first, then space
            // cuts, then grouping.
            r += func_pause_sequence_yao(str.substr(start, cut - start));
            r += kHash;
        }
        IString last = str.substr(start);
        if (!last.empty()) r += func_pause_sequence_yao(last);
        return r;
    }
    IString digits = remove_chars(str, "()\t");
    std::vector<int> offsets = sequence_groups(digits.getlength());
    return func_pause_sequence_yao(digits, &offsets);
}

}  // namespace etts
