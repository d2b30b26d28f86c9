/*
 * Converts UTF-8 test literals into GBK byte strings by looking each multi-byte character up in a
 * fixed table. ASCII is copied as it is, so tags and Latin letters can be mixed into the text. A
 * character without a row fails the running test and is left out of the result, but the rest is
 * still converted. A test that uses a new character therefore needs a new row here.
 */
#pragma once
// GBK bytes of UTF-8 test text, for the few characters the normaliser's tests use (the board's
// C library may carry no GBK converter).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace tn_test {

// Expects well-formed UTF-8, since the step to the next character is worked out from the lead byte
// alone.
inline std::string gbk(const std::string& utf8) {
    static const struct {
        // Both columns are plain C strings, which works because neither encoding puts a zero byte
        // inside these characters. The key is the whole UTF-8 sequence and the value its two GBK
        // bytes.
        const char* utf8;
        const char* gbk;
    } kChars[] = {
        {"零", "\xC1\xE3"},
        {"一", "\xD2\xBB"},
        {"二", "\xB6\xFE"},
        {"三", "\xC8\xFD"},
        {"四", "\xCB\xC4"},
        {"五", "\xCE\xE5"},
        {"六", "\xC1\xF9"},
        {"七", "\xC6\xDF"},
        {"八", "\xB0\xCB"},
        {"九", "\xBE\xC5"},
        {"幺", "\xE7\xDB"},
        {"两", "\xC1\xBD"},
        {"十", "\xCA\xAE"},
        {"百", "\xB0\xD9"},
        {"千", "\xC7\xA7"},
        {"万", "\xCD\xF2"},
        {"亿", "\xD2\xDA"},
        {"兆", "\xD5\xD7"},
        {"点", "\xB5\xE3"},
        {"分", "\xB7\xD6"},
        {"秒", "\xC3\xEB"},
        {"号", "\xBA\xC5"},
        {"日", "\xC8\xD5"},
        {"月", "\xD4\xC2"},
        {"年", "\xC4\xEA"},
        {"乘", "\xB3\xCB"},
        {"星", "\xD0\xC7"},
        {"每", "\xC3\xBF"},
        {"到", "\xB5\xBD"},
        {"比", "\xB1\xC8"},
        {"加", "\xBC\xD3"},
        {"，", "\xA3\xAC"},
        {"。", "\xA1\xA3"},
        {"！", "\xA3\xA1"},
        {"？", "\xA3\xBF"},
        {"；", "\xA3\xBB"},
        {"中", "\xD6\xD0"},
        {"国", "\xB9\xFA"},
        {"人", "\xC8\xCB"},
        {"民", "\xC3\xF1"},
        {"你", "\xC4\xE3"},
        {"好", "\xBA\xC3"},
        {"的", "\xB5\xC4"},
        {"是", "\xCA\xC7"},
        {"第", "\xB5\xDA"},
        {"元", "\xD4\xAA"},
        {"米", "\xC3\xD7"},
        {"克", "\xBF\xCB"},
        {"公", "\xB9\xAB"},
        {"里", "\xC0\xEF"},
        {"度", "\xB6\xC8"},
        {"Ａ", "\xA3\xC1"},
        {"Ｂ", "\xA3\xC2"},
        {"１", "\xA3\xB1"},
        {"２", "\xA3\xB2"},
        {"３", "\xA3\xB3"},
        {"共", "\xB9\xB2"},
        {"个", "\xB8\xF6"},
        {"场", "\xB3\xA1"},
        {"α", "\xA6\xC1"},
        {"美", "\xC3\xC0"},
        {"京", "\xBE\xA9"},
        {"沪", "\xBB\xA6"},
        {"阿", "\xB0\xA2"},
        {"尔", "\xB6\xFB"},
        {"法", "\xB7\xA8"},
        {"艾", "\xB0\xAC"},
        {"特", "\xCC\xD8"},
        {"井", "\xBE\xAE"},
        {"某", "\xC4\xB3"},
        {"正", "\xD5\xFD"},
        {"等", "\xB5\xC8"},
        {"于", "\xD3\xDA"},
        {"大", "\xB4\xF3"},
        {"小", "\xD0\xA1"},
        {"整", "\xD5\xFB"},
        {"之", "\xD6\xAE"},
        {"釠", "\xE1\x9B"},
        {"°", "\xA1\xE3"},
        {"’", "\xA1\xAF"},
        {"′", "\xA1\xE4"},
        {"”", "\xA1\xB1"},
        {"〃", "\xA1\xA8"},
        {"ā", "\xA8\xA1"},
        {"á", "\xA8\xA2"},
        {"ǚ", "\xA8\xB7"},
        {"ǘ", "\xA8\xB6"},
        {"币", "\xB1\xD2"},
        {"系", "\xCF\xB5"},
        {"统", "\xCD\xB3"},
        {"节", "\xBD\xDA"},
        {"栋", "\xB6\xB0"},
        {"室", "\xCA\xD2"},
        {"杠", "\xB8\xDC"},
        {"减", "\xBC\xF5"},
        {"下", "\xCF\xC2"},
        {"负", "\xB8\xBA"},
        {"宽", "\xBF\xED"},
        {"带", "\xB4\xF8"},
        {"显", "\xCF\xD4"},
        {"存", "\xB4\xE6"},
        {"段", "\xB6\xCE"},
        {"路", "\xC2\xB7"},
        {"晚", "\xCD\xED"},
        {"程", "\xB3\xCC"},
        {"时", "\xCA\xB1"},
        {"多", "\xB6\xE0"},
        {"售", "\xCA\xDB"},
        {"现", "\xCF\xD6"},
        {"丢", "\xB6\xAA"},
        {"前", "\xC7\xB0"},
        {"报", "\xB1\xA8"},
        {"新", "\xD0\xC2"},
        {"舟", "\xD6\xDB"},
        {"呜", "\xCE\xD8"},
        {"除", "\xB3\xFD"},
        {"以", "\xD2\xD4"},
        {"转", "\xD7\xAA"},
        {"狂", "\xBF\xF1"},
        {"降", "\xBD\xB5"},
        {"款", "\xBF\xEE"},
        {"位", "\xCE\xBB"},
        {"楼", "\xC2\xA5"},
        {"块", "\xBF\xE9"},
        {"岁", "\xCB\xEA"},
        {"双", "\xCB\xAB"},
        {"周", "\xD6\xDC"},
    };
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Bytes below 0x80 mean the same in both encodings and need no row.
        if (c < 0x80) {
            out += utf8[i++];
            continue;
        }
        // The lead byte gives the sequence length, tested from the highest range down: 中 starts
        // with 0xE4 and takes 3 bytes, ° starts with 0xC2 and takes 2.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // substr stops at the end of the string, so a sequence cut short gives a shorter key that
        // matches no row and is reported below.
        std::string ch = utf8.substr(i, n);
        bool found = false;
        for (const auto& k : kChars)
            if (ch == k.utf8) {
                out += k.gbk;
                found = true;
                break;
            }
        // ADD_FAILURE does not leave the function, so one run reports every missing character of
        // the text.
        if (!found) ADD_FAILURE() << "no GBK bytes for " << ch;
        // Advances even when nothing was found, otherwise an unknown character would loop forever.
        i += n;
    }
    return out;
}

}  // namespace tn_test
