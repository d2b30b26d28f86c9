#pragma once
// Pause tags, words and small text tests the reading functions share.
#include <cstring>

#include "istring.h"

namespace etts {
namespace reading {

constexpr const char* kError = "Error";
constexpr const char* kAmp = "<pause=&>";
constexpr const char* kBlank = "<pause= >";
constexpr const char* kBar = "<pause=|>";
constexpr const char* kHash = "<pause=#>";
constexpr const char* kLiang = "\xC1\xBD";  // 两
constexpr const char* kDian = "\xB5\xE3";   // 点
constexpr const char* kYue = "\xD4\xC2";    // 月
constexpr const char* kHao = "\xBA\xC5";    // 号
constexpr const char* kFen = "\xB7\xD6";    // 分
constexpr const char* kMiao = "\xC3\xEB";   // 秒
constexpr const char* kMei = "\xC3\xBF";    // 每
constexpr const char* kDao = "\xB5\xBD";    // 到
constexpr const char* kGang = "\xB8\xDC";   // 杠

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline bool ends_with(const IString& s, const char* tail) {
    size_t n = strlen(tail);
    size_t len = static_cast<size_t>(s.getlength());
    return len >= n && memcmp(s.c_str() + len - n, tail, n) == 0;
}

inline IString refuse() { return IString(kError); }

// One reading per piece of s cut at sep, each followed by glue; an empty last piece is read
// only when keep_empty_last.
template <typename Reader>
IString read_pieces(const IString& s, char sep, const char* glue, Reader read, bool keep_empty_last = false) {
    IString r;
    size_t start = 0;
    for (size_t cut; (cut = s.findchar(sep, start)) != IString::npos; start = cut + 1) {
        r += read(s.substr(start, cut - start));
        r += glue;
    }
    IString last = s.substr(start);
    if (keep_empty_last || !last.empty()) r += read(last);
    return r;
}

}  // namespace reading
}  // namespace etts
