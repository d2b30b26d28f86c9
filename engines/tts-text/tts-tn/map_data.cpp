/*
 * Loads the normaliser's dictionaries from text members and answers lookups by dictionary name.
 * Read walks kMembers and hands each file to load_member, which turns the lines into either a
 * key/value map or a sorted word list, with the strings held in the shared dataMem pool. GetMap
 * and GetVec find a table by its name, and the two Get overloads look a text up in it. Calls go
 * Initial, Read, lookups, Free; Initial resets the counts without releasing tables, so loaded ones
 * need Free first.
 */
#include "map_data.h"

#include <climits>
#include <cstring>

#include "front_end_tools.h"
#include "member_text.h"
#include "tts_error.h"

namespace etts {

namespace {

constexpr int kChunkBytes = 10240;
// Two tokens of 255 bytes, one blank and the terminator come to exactly 512.
constexpr int kLineBytes = 512;
constexpr int kTokenBytes = 256;

void set_char(char* field, const char* gbk) {
    memcpy(field, gbk, 2);
    field[2] = '\0';
}

// The members in load order; the pinyin list is the one a 1.8.0 text model lacks.
struct Member {
    const char* file;
    const char* name;
    bool is_map;
};
constexpr Member kMembers[] = {
    {"SBC2arabic.txt", "SBC2arabic", true},     {"money.txt", "money", true},
    {"EngToChnUnit.txt", "EngToChnUnit", true}, {"SpecialDate.txt", "SpecialDate", true},
    {"GreekLetter.txt", "GreekLetter", true},   {"ChTone.txt", "ChTone", true},
    {"PinyinDict.txt", "PinyinDict", false},    {"areacode.txt", "areacode", false},
    {"provincialcode.txt", "provincialcode", false}, {"carno.txt", "carno", false},
    {"QuantityWord.txt", "QuantityWord", false}, {"SpecialPhone.txt", "SpecialPhone", false},
    {"DateWord.txt", "DateWord", false},         {"url_surfix_dict.txt", "url_surfix_dict", false},
    {"Eng2Len.txt", "Eng2Len", false},           {"NoEng3Len.txt", "NoEng3Len", false},
    {"HotelDateWord.txt", "HotelDateWord", false},
};
constexpr int kNoPinyinVersion = 10800;

// Splits a line into its first two blank-separated tokens; false when there are fewer or
// one of them would not fit its 256-byte buffer.
bool split_pair(const char* line, char* key, char* value) {
    char* out[2] = {key, value};
    const char* p = line;
    for (char* dst : out) {
        while (*p == ' ' || *p == '\t') ++p;
        int n = 0;
        while (*p && *p != ' ' && *p != '\t') {
            // One byte stays free for the terminator, so a 255-byte token passes and a 256-byte
            // one makes the pair fail.
            if (n >= kTokenBytes - 1) return false;
            dst[n++] = *p++;
        }
        if (n == 0) return false;
        dst[n] = '\0';
    }
    // Anything after the second token is ignored: "ab  cd ef" gives "ab" and "cd".
    return true;
}

}  // namespace

MapData::MapData() : nVecDict(0), nMapDict(0), _txt_data_version(0) {
    dataMem.Initial(kChunkBytes);
    for (auto& d : vecDictArr) d.name[0] = '\0';
    for (auto& d : mapDictArr) d.name[0] = '\0';
    struct Field {
        char* field;
        const char* gbk;
    } fields[] = {
        {numchs_0, "\xC1\xE3"},    // 零
        {numchs_1, "\xD2\xBB"},    // 一
        {numchs_11, "\xE7\xDB"},   // 幺
        {numchs_2, "\xB6\xFE"},    // 二
        {numchs_22, "\xC1\xBD"},   // 两
        {numchs_3, "\xC8\xFD"},    // 三
        {numchs_4, "\xCB\xC4"},    // 四
        {numchs_5, "\xCE\xE5"},    // 五
        {numchs_6, "\xC1\xF9"},    // 六
        {numchs_7, "\xC6\xDF"},    // 七
        {numchs_8, "\xB0\xCB"},    // 八
        {numchs_9, "\xBE\xC5"},    // 九
        {numchs_shi, "\xCA\xAE"},  // 十
        {numchs_bai, "\xB0\xD9"},  // 百
        {numchs_qian, "\xC7\xA7"}, // 千
        {numchs_wan, "\xCD\xF2"},  // 万
        {numchs_yi, "\xD2\xDA"},   // 亿
        {numchs_zhao, "\xD5\xD7"}, // 兆
        {numchs_dian, "\xB5\xE3"}, // 点
    };
    for (auto& f : fields) {
        memset(f.field, 0, 6);
        set_char(f.field, f.gbk);
    }
    const char* digits[10] = {numchs_0, numchs_1, numchs_2, numchs_3, numchs_4,
                              numchs_5, numchs_6, numchs_7, numchs_8, numchs_9};
    // The two digit tables differ only at 1: number_arabic2ch_yi holds 一 and number_arabic2ch_yao
    // holds 幺.
    for (int i = 0; i < 10; ++i) {
        memset(number_arabic2ch_yao[i], 0, 4);
        memset(number_arabic2ch_yi[i], 0, 4);
        set_char(number_arabic2ch_yi[i], digits[i]);
        set_char(number_arabic2ch_yao[i], i == 1 ? numchs_11 : digits[i]);
    }
}

bool MapData::Initial(int txt_data_version) {
    nVecDict = 0;
    nMapDict = 0;
    _txt_data_version = txt_data_version;
    dataMem.Initial(kChunkBytes);
    return true;
}

// Goes through the text twice: the first pass counts lines to size the table, the second fills it.
// kMissing means that the member does not exist, while kFailed covers null arguments, unreadable
// text, a full table array and failed inserts.
MapData::Load MapData::load_member(const char* fn, const char* name, bool is_map) {
    if (!fn || !name) return Load::kFailed;
    MemberText member(fn);
    if (!member.found()) return Load::kMissing;
    char* buf = member.data();
    if (!buf) return Load::kFailed;

    char line[kLineBytes];
    int lines = 0;
    for (char* cur = buf; GetLine(line, kLineBytes, &cur);) ++lines;

    bool ok = true;
    if (is_map) {
        if (nMapDict >= kMaxDict) ok = false;
        MapDict* d = ok ? &mapDictArr[nMapDict] : nullptr;
        if (ok) {
            // Counted before it is initialised, so that Free also reaches an entry whose loading
            // fails halfway.
            ++nMapDict;
            strncpy(d->name, name, sizeof d->name - 1);
            d->name[sizeof d->name - 1] = '\0';
            ok = d->map.Initial(&dataMem, 0, 0, lines + 2, 10);
        }
        char key[kTokenBytes], value[kTokenBytes];
        for (char* cur = buf; ok && GetLine(line, kLineBytes, &cur);) {
            // The line needs a space somewhere, so one split by tabs alone is skipped. Lines
            // without two usable tokens are skipped too and do not fail the load.
            if (!strchr(line, ' ') || !split_pair(line, key, value)) continue;
            d->map.Add(key, value, true);
            // The map reports no failure of its own: check that the pair is really held.
            void* held = nullptr;
            // Comparing the text also covers a repeated key: if the map kept an earlier, different
            // value, the load fails.
            ok = d->map.Get(key, held) && held && strcmp(static_cast<char*>(held), value) == 0;
        }
    } else {
        if (nVecDict >= kMaxDict) ok = false;
        VecDict* d = ok ? &vecDictArr[nVecDict] : nullptr;
        if (ok) {
            ++nVecDict;
            strncpy(d->name, name, sizeof d->name - 1);
            d->name[sizeof d->name - 1] = '\0';
            ok = d->vec.Initial(lines + 2, 10, static_cast<int>(sizeof(char*)), MEM_TEXT_INIT);
        }
        for (char* cur = buf; ok && GetLine(line, kLineBytes, &cur);) {
            // The list stores only the pointer; the text itself stays in dataMem and must outlive
            // the list.
            char* word = dataMem.AddString(line);
            ok = word && d->vec.Add(&word) >= 0;
        }
        // Sorted once, after the last insert, because Get hands out positions in the sorted order
        // and these have to stay fixed.
        if (ok) d->vec.Sort(0);
    }
    return ok ? Load::kOk : Load::kFailed;
}

bool MapData::ReadMapDict(const char* fn, const char* name) { return load_member(fn, name, true) == Load::kOk; }

bool MapData::ReadVecDict(const char* fn, const char* name) {
    Load r = load_member(fn, name, false);
    // A text model may come without the stay-date words.
    if (r == Load::kMissing && fn && strcmp(fn, "null:HotelDateWord.txt") == 0) return true;
    return r == Load::kOk;
}

int MapData::Read(const char* from) {
    if (!from) return -1;
    for (const Member& m : kMembers) {
        // With version 10800 the pinyin list is skipped without a log entry, so a full load from
        // empty returns 16 instead of 17.
        if (!m.is_map && strcmp(m.name, "PinyinDict") == 0 && _txt_data_version == kNoPinyinVersion) continue;
        char fn[512];
        if (tts_snprintf(fn, sizeof fn, "%s%s", from, m.file) != 0) {
            Free();
            return -1;
        }
        Load r = load_member(fn, m.name, m.is_map);
        if (r == Load::kFailed) {
            ttsERROR(3, "MapData::Read", "Error! Read %s failed!\n", fn);
            Free();
            return -1;
        }
        if (r == Load::kMissing && strcmp(fn, "null:HotelDateWord.txt") != 0)
            ttsERROR(3, "MapData::Read", "Error! %s is missing!\n", fn);
    }
    return nVecDict + nMapDict;
}

// The pointer refers to an entry inside this object, so callers must not free it or use it after
// Free. If two tables share a name, the one loaded first wins.
iMap* MapData::GetMap(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < nMapDict; ++i)
        if (strcmp(mapDictArr[i].name, name) == 0) return &mapDictArr[i].map;
    return nullptr;
}

iVector* MapData::GetVec(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < nVecDict; ++i)
        if (strcmp(vecDictArr[i].name, name) == 0) return &vecDictArr[i].vec;
    return nullptr;
}

bool MapData::Get(const char* name, const char* key, char* value) {
    iMap* m = GetMap(name);
    if (!m || !key || !value) return false;
    void* v = nullptr;
    if (!m->Get(const_cast<char*>(key), v) || !v) return false;
    // Values come from 255-byte tokens, so they always fit.
    strncpy(value, static_cast<const char*>(v), kValueBytes - 1);
    // strncpy pads with zeros, so all 256 bytes of value are written even for a short text, and
    // the caller's buffer must be that large.
    value[kValueBytes - 1] = '\0';
    return true;
}

int MapData::Get(const char* name, const char* str) {
    iVector* v = GetVec(name);
    if (!v || !str || v->GetSize() == 0) return -1;
    const char* key = str;
    return v->GetIdx(&key, 0);
}

bool MapData::Free() {
    // The tables go before dataMem because they hold pointers into it.
    for (int i = 0; i < nVecDict; ++i) vecDictArr[i].vec.Free();
    for (int i = 0; i < nMapDict; ++i) mapDictArr[i].map.Free();
    nVecDict = 0;
    nMapDict = 0;
    dataMem.Free();
    return true;
}

}  // namespace etts
