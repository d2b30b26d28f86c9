// Entry coding of the segmentation dictionaries. The decoder checks every field against the
// entry, since the entries come from data files.
#include "dict_code.h"

#include <cstdio>
#include <cstring>

#include "tts_error.h"

namespace etts {

// Entries store a tag as its index here ("n" is 20), so inserting or reordering tags would change
// the meaning of existing dictionaries. The case of the letters matters: "Ag" and "ad" are
// different tags.
const char* const pos_set[kPosCount] = {
    "zzz", "a", "ad", "Ag", "an", "b", "Bg", "c", "d", "Dg", "e", "f", "g", "h", "i",
    "j", "k", "l", "m", "Mg", "n", "Ng", "nr", "ns", "nt", "nx", "nz", "o", "p", "q",
    "r", "Rg", "s", "t", "Tg", "u", "v", "vd", "Vg", "vn", "w", "x", "y", "Yg", "z",
};

// The dictionaries' own syllable set; "ra" stands at 420 and 424, and the coder writes 420.
const char* const py_set[kPySetCount] = {
    /*   0 */ "a", "ai", "an", "ang", "ao", "ba", "bai", "ban", "bang", "bao",
    /*  10 */ "bei", "ben", "beng", "bi", "bian", "biao", "bie", "bin", "bing", "bo",
    /*  20 */ "bu", "ca", "cai", "can", "cang", "cao", "ce", "cen", "ceng", "cha",
    /*  30 */ "chai", "chan", "chang", "chao", "che", "chen", "cheng", "chi", "chong", "chou",
    /*  40 */ "chu", "chua", "chuai", "chuan", "chuang", "chui", "chun", "chuo", "ci", "cong",
    /*  50 */ "cou", "cu", "cuan", "cui", "cun", "cuo", "da", "dai", "dan", "dang",
    /*  60 */ "dao", "de", "dei", "den", "deng", "di", "dia", "dian", "diao", "die",
    /*  70 */ "ding", "diu", "dong", "dou", "du", "duan", "dui", "dun", "duo", "e",
    /*  80 */ "E", "ei", "en", "eng", "er", "fa", "fan", "fang", "fei", "fen",
    /*  90 */ "feng", "fo", "fou", "fu", "ga", "gai", "gan", "gang", "gao", "ge",
    /* 100 */ "gei", "gen", "geng", "gong", "gou", "gu", "gua", "guai", "guan", "guang",
    /* 110 */ "gui", "gun", "guo", "ha", "hai", "han", "hang", "hao", "he", "hei",
    /* 120 */ "hen", "heng", "hm", "hng", "hong", "hou", "hu", "hua", "huai", "huan",
    /* 130 */ "huang", "hui", "hun", "huo", "ji", "jia", "jian", "jiang", "jiao", "jie",
    /* 140 */ "jin", "jing", "jiong", "jiu", "ju", "juan", "jue", "jun", "ka", "kai",
    /* 150 */ "kan", "kang", "kao", "ke", "kei", "ken", "keng", "kong", "kou", "ku",
    /* 160 */ "kua", "kuai", "kuan", "kuang", "kui", "kun", "kuo", "la", "lai", "lan",
    /* 170 */ "lang", "lao", "le", "lei", "leng", "li", "lia", "lian", "liang", "liao",
    /* 180 */ "lie", "lin", "ling", "liu", "lo", "long", "lou", "lu", "lv", "luan",
    /* 190 */ "lve", "lun", "luo", "m", "ma", "mai", "man", "mang", "mao", "me",
    /* 200 */ "mei", "men", "meng", "mi", "mian", "miao", "mie", "min", "ming", "miu",
    /* 210 */ "mo", "mou", "mu", "n", "na", "nai", "nan", "nang", "nao", "ne",
    /* 220 */ "nei", "nen", "neng", "ng", "ni", "nia", "nian", "niang", "niao", "nie",
    /* 230 */ "nin", "ning", "niu", "nong", "nou", "nu", "nv", "nuan", "nve", "nuo",
    /* 240 */ "o", "ou", "pa", "pai", "pan", "pang", "pao", "pei", "pen", "peng",
    /* 250 */ "pi", "pian", "piao", "pie", "pin", "ping", "po", "pou", "pu", "qi",
    /* 260 */ "qia", "qian", "qiang", "qiao", "qie", "qin", "qing", "qiong", "qiu", "qu",
    /* 270 */ "quan", "que", "qun", "ran", "rang", "rao", "re", "ren", "reng", "ri",
    /* 280 */ "rong", "rou", "ru", "rua", "ruan", "rui", "run", "ruo", "sa", "sai",
    /* 290 */ "san", "sang", "sao", "se", "sen", "seng", "sha", "shai", "shan", "shang",
    /* 300 */ "shao", "she", "shei", "shen", "sheng", "shi", "shou", "shu", "shua", "shuai",
    /* 310 */ "shuan", "shuang", "shui", "shun", "shuo", "si", "song", "sou", "su", "suan",
    /* 320 */ "sui", "sun", "suo", "ta", "tai", "tan", "tang", "tao", "te", "teng",
    /* 330 */ "ti", "tian", "tiao", "tie", "ting", "tong", "tou", "tu", "tuan", "tui",
    /* 340 */ "tun", "tuo", "wa", "wai", "wan", "wang", "wei", "wen", "weng", "wo",
    /* 350 */ "wu", "xi", "xia", "xian", "xiang", "xiao", "xie", "xin", "xing", "xiong",
    /* 360 */ "xiu", "xu", "xuan", "xue", "xun", "ya", "yan", "yang", "yao", "ye",
    /* 370 */ "yi", "yin", "ying", "yo", "yong", "you", "yu", "yuan", "yue", "yun",
    /* 380 */ "za", "zai", "zan", "zang", "zao", "ze", "zei", "zen", "zeng", "zha",
    /* 390 */ "zhai", "zhan", "zhang", "zhao", "zhe", "zhei", "zhen", "zheng", "zhi", "zhong",
    /* 400 */ "zhou", "zhu", "zhua", "zhuai", "zhuan", "zhuang", "zhui", "zhun", "zhuo", "zi",
    /* 410 */ "zong", "zou", "zu", "zuan", "zui", "zun", "zuo", "ho", "bun", "ko",
    /* 420 */ "ra", "gi", "pe", "to", "ra", "fiao", "tei", "nun",
};

// Counts characters, not bytes: a byte with the top bit set followed by one in 0x40 to 0xFE is one
// character, and any other byte counts alone. A lead byte at the very end is followed by the
// terminator, which is outside that range, so the pointer cannot step over it. Null gives 0.
int TermSize(const char* term) {
    int count = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(term); p && *p; ++count) {
        if ((p[0] & 0x80) && p[1] >= 0x40 && p[1] <= 0xFE)
            p += 2;
        else
            p += 1;
    }
    return count;
}

// "0" has a code of its own outside the table, so it is tested before the search. posCode is left
// unchanged when the tag is unknown.
int GetPosCode(const char* pos, unsigned char& posCode) {
    if (!pos) return -1;
    if (strcmp(pos, "0") == 0) {
        posCode = kPosZero;
        return 0;
    }
    for (int i = 0; i < kPosCount; ++i) {
        if (strcmp(pos, pos_set[i]) == 0) {
            posCode = static_cast<unsigned char>(i);
            return 0;
        }
    }
    return -1;
}

// The caller's buffer needs four bytes, enough for "zzz" and its terminator. An unknown code
// leaves an empty string, so pos is terminated on each path.
int Code2Pos(unsigned char posCode, char* pos) {
    if (posCode == kPosZero) {
        strcpy(pos, "0");
        return 0;
    }
    if (posCode >= kPosCount) {
        pos[0] = '\0';
        return -1;
    }
    strcpy(pos, pos_set[posCode]);
    return 0;
}

// The last character is the tone and the rest must match a table entry exactly; the code is index
// * 10 + tone. For "hao3" the index is 117, giving 1173. A null or empty string returns kPyNone
// quietly, while an unknown syllable also logs an error.
uint16_t GetPyCode(const char* py) {
    size_t n = py ? strlen(py) : 0;
    if (n == 0) return kPyNone;
    int tone = py[n - 1] - '0';
    size_t len = n - 1;
    if (len <= 9) {
        for (int i = 0; i < kPySetCount; ++i) {
            if (strlen(py_set[i]) == len && memcmp(py_set[i], py, len) == 0 && tone >= 0 && tone <= 9)
                return static_cast<uint16_t>(i * 10 + tone);
        }
    }
    ttsERROR(TTS_ERR_RESOURCE, "GetPyCode", "Error no this pinyin: %s\n", py);
    return kPyNone;
}

// Splits a run of syllables after each digit 1 to 5: "ni3hao3" gives 2243 and 1173. Other digits
// do not end a syllable, and text after the last tone yields no code. A syllable that cannot be
// coded still takes a slot as kPyNone, so later codes keep their positions. Returns the number of
// codes, or -1 when they exceed maxCodes.
int GetPyCodes(const char* pinyin, uint16_t* pyCodes, int maxCodes) {
    if (!pinyin) return 0;
    // A lone "0" is a marker rather than a syllable, and the loop would find no tone digit in it.
    if (strcmp(pinyin, "0") == 0) {
        if (maxCodes < 1) return -1;
        pyCodes[0] = kPyZero;
        return 1;
    }
    int count = 0;
    const char* start = pinyin;
    for (const char* p = pinyin; *p; ++p) {
        if (*p < '1' || *p > '5') continue;
        if (count >= maxCodes) return -1;
        char piece[16];
        size_t len = static_cast<size_t>(p - start + 1);
        // piece must also hold the terminator, so at most 15 characters are copied; a longer run
        // is coded as unknown without touching the buffer.
        if (len >= sizeof piece) {
            ttsERROR(TTS_ERR_RESOURCE, "GetPyCode", "Error no this pinyin: %.*s\n", static_cast<int>(len), start);
            pyCodes[count++] = kPyNone;
        } else {
            memcpy(piece, start, len);
            piece[len] = '\0';
            pyCodes[count++] = GetPyCode(piece);
        }
        start = p + 1;
    }
    return count;
}

// Reverses GetPyCode on two bytes, high byte first, ignoring the top bit of the first. Bytes 84 95
// (hex) give 0x0495 = 1173, so index 117 and tone 3: "hao3". The buffer must hold 8 bytes, which
// the longest names such as "zhuang" fill with tone and terminator.
int Code2Py(char* pinyin, const unsigned char* c_pyCode) {
    unsigned int code = ((c_pyCode[0] & 0x7Fu) << 8) | c_pyCode[1];
    unsigned int index = code / 10;
    // Fifteen bits can express an index up to 3276, far beyond the table, so damaged data must be
    // stopped before the lookup.
    if (index >= static_cast<unsigned int>(kPySetCount)) {
        ttsERROR(TTS_ERR_RESOURCE, "Code2Py", "Error no this pinyin!\n");
        pinyin[0] = '\0';
        return -1;
    }
    snprintf(pinyin, 8, "%s%u", py_set[index], code % 10);
    return 0;
}

// Packs a number into 1 to 4 bytes, high byte first. The top two bits of the first byte hold the
// length minus one, leaving 6, 14, 22 or 30 bits for the value. For example, 300 needs two bytes,
// 01 2C, and becomes 41 2C. A value above kMaxFreq leaves the outputs unchanged.
int GetFreqCode(unsigned int freq, unsigned char* freqCodes, int& len) {
    if (freq > kMaxFreq) {
        ttsERROR(TTS_ERR_RESOURCE, "GetFreqCode", "Error freq is wrong!\n");
        return -1;
    }
    len = freq < (1u << 6) ? 1 : freq < (1u << 14) ? 2 : freq < (1u << 22) ? 3 : 4;
    for (int i = len - 1; i >= 0; --i) {
        freqCodes[i] = static_cast<unsigned char>(freq & 0xFF);
        freq >>= 8;
    }
    freqCodes[0] = static_cast<unsigned char>((freqCodes[0] & 0x3F) | ((len - 1) << 6));
    return 0;
}

// The value is combined into freq with OR, so the caller must set it to 0 first. No entry length
// is known here; read_freq checks that the code lies inside the entry before calling.
int Code2Freq(const unsigned char* freqCodes, unsigned int& freq, int& freqLen) {
    freqLen = FreqCodeLength(freqCodes[0]);
    unsigned int value = freqCodes[0] & 0x3Fu;
    for (int i = 1; i < freqLen; ++i) value = (value << 8) | freqCodes[i];
    freq |= value;
    return 0;
}

// Packs one bit of pyZero, three of epNum and four of postNum: 1, 2 and 3 give 0xA3. The range
// check keeps a large count from spilling into the neighbouring field.
int GetHeadCode(const EntryHead& eh, unsigned char& ehCode) {
    if ((eh.pyZero != 0 && eh.pyZero != 1) || eh.epNum < 0 || eh.epNum > 7 || eh.postNum < 0 || eh.postNum > 15) {
        ttsERROR(TTS_ERR_RESOURCE, "GetHeadCode", "Error the head info~\n");
        return -1;
    }
    ehCode = static_cast<unsigned char>((eh.pyZero << 7) | (eh.epNum << 4) | eh.postNum);
    return 0;
}

// Any byte is a valid head, so this cannot fail; the counts still have to be checked against the
// entry as it is read. offset moves past the head byte.
int Code2Head(EntryHead& eh, unsigned char ehCode, int& offset) {
    eh.pyZero = ehCode >> 7;
    eh.epNum = (ehCode >> 4) & 7;
    eh.postNum = ehCode & 15;
    ++offset;
    return 0;
}

namespace {

// Appends to a bounded output; a failed append leaves the writer failed.
struct Out {
    char* buf;
    int size;
    int pos = 0;
    bool ok = true;
    void bytes(const void* p, size_t n) {
        // The extra byte is reserved for the terminator, so pos stays below size and the text is
        // terminated after each append.
        if (!ok || n + 1 > static_cast<size_t>(size - pos)) {
            ok = false;
            return;
        }
        memcpy(buf + pos, p, n);
        pos += static_cast<int>(n);
        buf[pos] = '\0';
    }
    void text(const char* s) { bytes(s, strlen(s)); }
};

// Reads a frequency code at pos of the entry; false when it passes the entry.
bool read_freq(const unsigned char* e, int len, int& pos, unsigned int& value) {
    // The first test must come first, because the length of the code is read from e[pos] itself.
    if (pos >= len || pos + FreqCodeLength(e[pos]) > len) return false;
    int n = 0;
    // Cleared because Code2Freq ORs into it.
    value = 0;
    Code2Freq(e + pos, value, n);
    pos += n;
    return true;
}

}  // namespace

// Fetches just the frequency without decoding the rest. prop is written only on success.
int GetPropByDict(const char* line, int len, unsigned int& prop) {
    if (!line || len <= 0) return -1;
    const void* end = memchr(line, 0, static_cast<size_t>(len));
    if (!end) return -1;
    // Skips the term's terminator and the head byte; the frequency code comes directly after them.
    int pos = static_cast<int>(static_cast<const char*>(end) - line) + 2;
    unsigned int value = 0;
    if (!read_freq(reinterpret_cast<const unsigned char*>(line), len, pos, value)) return -1;
    prop = value;
    return 0;
}

// Decodes an entry laid out as term, zero byte, head, frequency, pronunciation groups, then tag
// counts. Mode 1 writes text such as term, tab, "300", tab, "hao3+a|"; mode 0 puts a zero byte
// after the term and the frequency as four raw bytes. On any failure orgTxt is left as an empty
// string, so no partial result reaches the caller.
int GetTextByDict(const char* line, int len, char* orgTxt, int size, int mode) {
    if (!orgTxt || size <= 0) return -1;
    orgTxt[0] = '\0';
    if (!line || len <= 0 || (mode != 0 && mode != 1)) return -1;
    const unsigned char* e = reinterpret_cast<const unsigned char*>(line);
    const void* end = memchr(line, 0, static_cast<size_t>(len));
    if (!end) return -1;
    int n = static_cast<int>(static_cast<const char*>(end) - line);
    // At least the head byte must follow the terminator, since it is read without a further check.
    if (n + 1 >= len) return -1;
    Out out{orgTxt, size};
    out.bytes(line, static_cast<size_t>(n));
    out.bytes(mode == 0 ? "\0" : "\t", 1);
    EntryHead head{};
    int pos = n + 1;
    Code2Head(head, e[pos], pos);
    unsigned int value = 0;
    if (!read_freq(e, len, pos, value)) {
        orgTxt[0] = '\0';
        return -1;
    }
    if (mode == 1) {
        char num[16];
        snprintf(num, sizeof num, "%u\t", value);
        out.text(num);
    } else {
        uint32_t v = value;
        // The four bytes are in the machine's own order, unlike the high-byte-first code inside
        // the entry.
        out.bytes(&v, sizeof v);
    }
    // Each pronunciation has one two-byte code per character of the term, so this count tells
    // where the syllables end and the tags begin.
    int chars = TermSize(line);
    bool failed = false;
    // With pyZero at 0 no groups are read, and "0+0" takes the place of the pinyin and tag.
    if (!head.pyZero) {
        out.text("0+0");
    } else {
        bool first = true;
        // A syllable takes at most 7 characters with its tone.
        char pinyin[8 * 256];
        for (int g = 0; g < head.epNum && !failed; ++g) {
            int plen = 0;
            for (int k = 0; k < chars; ++k) {
                if (pos + 2 > len) { failed = true; break; }
                char syl[8];
                if (Code2Py(syl, e + pos) != 0) { failed = true; break; }
                pos += 2;
                size_t sl = strlen(syl);
                // Uses >= so that a byte remains for the terminator written after the loop.
                if (plen + sl >= sizeof pinyin) { failed = true; break; }
                memcpy(pinyin + plen, syl, sl);
                plen += static_cast<int>(sl);
            }
            if (failed) break;
            pinyin[plen] = '\0';
            // A group's length is not stored: its tags run until a byte that starts a new
            // pronunciation or a tag count. The pinyin is repeated for each tag, so one reading
            // with two tags becomes "hao3+a+hao3+v".
            while (pos < len && !IsPyOrPostCx(e[pos])) {
                if (e[pos] >= kPosCount) { failed = true; break; }
                if (!first) out.text("+");
                // Kept across groups, so the joining plus sign also appears between one group's
                // last tag and the next group's first.
                first = false;
                out.text(pinyin);
                out.text("+");
                out.text(pos_set[e[pos]]);
                ++pos;
            }
        }
    }
    if (!failed) {
        out.text("|");
        for (int p = 0; p < head.postNum; ++p) {
            if (pos >= len) { failed = true; break; }
            // These tags are stored with their bits inverted, which sets them apart from the plain
            // tag codes above: "n", 20, is stored as 0xEB. The cast matters because ~ works on int
            // and would leave the upper bits set.
            unsigned int tag = static_cast<unsigned char>(~e[pos]);
            if (tag >= static_cast<unsigned int>(kPosCount)) { failed = true; break; }
            ++pos;
            unsigned int count = 0;
            if (!read_freq(e, len, pos, count)) { failed = true; break; }
            char num[16];
            snprintf(num, sizeof num, "%u", count);
            out.text(pos_set[tag]);
            out.text(num);
        }
    }
    // Output overflow needs checking only here, since appends after a failed one do nothing.
    if (failed || !out.ok) {
        orgTxt[0] = '\0';
        return -1;
    }
    return 0;
}

// Reads four bytes, low byte first, and moves offset past them. The count is ORed into totalCount,
// which the caller must have set to 0.
int GetEntryCount(const char* body, int bodyLen, unsigned int& totalCount, int& offset) {
    if (!body || offset < 0 || bodyLen - offset < 4) return -1;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(body) + offset;
    totalCount |= static_cast<unsigned int>(b[0]) | (static_cast<unsigned int>(b[1]) << 8) |
                  (static_cast<unsigned int>(b[2]) << 16) | (static_cast<unsigned int>(b[3]) << 24);
    offset += 4;
    return 0;
}

// Reads one record, a length byte followed by that many bytes, and moves pos to the next: a length
// of 5 at pos 0 leaves pos at 6. Returns -1 when pos is outside the body, -2 when the record is
// cut short, with pos unchanged in both cases. entry must hold 256 bytes, for 255 plus the
// terminator. Use entryLen for the size, as an entry contains a zero byte after its term.
int GetBinEntry(char* entry, const char* body, int& pos, int& entryLen, int bodyLen) {
    if (!body || pos < 0 || pos >= bodyLen) return -1;
    int s = static_cast<unsigned char>(body[pos]);
    if (s > bodyLen - pos - 1) return -2;
    memcpy(entry, body + pos + 1, static_cast<size_t>(s));
    entry[s] = '\0';
    entryLen = s;
    pos += s + 1;
    return 0;
}

}  // namespace etts
