#include "wd_seg.h"

#include <cstdio>
#include <cstring>

#include "dict_code.h"
#include "mem_pool_tts.h"
#include "tts_error.h"

namespace etts {

namespace {

const uint32_t kFreqCountLimit = 0xFFFFFFF0u;

// GB2312 row 1 marks that have an ASCII twin: ideographic space, enumeration comma, full stop,
// single and double curved quotes, ratio sign and full-width dollar sign.
struct LowSymbol {
    unsigned char v[96];
    LowSymbol() {
        for (int i = 0; i < 96; ++i) v[i] = static_cast<unsigned char>(i);
        v[0x01] = 0x20;
        v[0x02] = 0x2C;
        v[0x03] = 0x2E;
        v[0x0E] = v[0x0F] = 0x27;
        v[0x10] = v[0x11] = 0x22;
        v[0x23] = 0x3A;
        v[0x47] = 0x24;
    }
};
const LowSymbol low_symbol;

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

WdSeg::WdSeg() : strategySwitch(23), freqCount(0), vocaSize(0) { memset(&segInfo, 0, sizeof segInfo); }

bool WdSeg::read_dict(const char* segDictFn, const char* nameDictFn, int mode) {
    dict_vector* rec = static_cast<dict_vector*>(MemPool_tts::Alloc1d(1, sizeof(dict_vector), 0));
    if (!rec) {
        ttsERROR(1, "WdSeg::read_dict", "Error! Malloc failed!\n");
        return false;
    }
    memset(static_cast<void*>(rec), 0, sizeof *rec);
    if (mode == 0) {
        ta_wdseg_free();
        dataMem.Initial(10240);
        vocaSize = 0;
        freqCount = 0;
        humanNameUnk.Read(nameDictFn);
    }
    if (_dict_vector_array.elementSize == 0 &&
        !_dict_vector_array.Initial(1, 1, static_cast<int>(sizeof(dict_vector*)), MEM_TEXT_INIT)) {
        MemPool_tts::Free1d(rec, 0);
        return false;
    }
    if (!read_seg_dict(segDictFn, rec, mode)) {
        // A damaged or missing member leaves an empty dictionary, never half of one.
        rec->dictVec.Free();
        memset(static_cast<void*>(rec), 0, sizeof *rec);
    }
    vocaSize += static_cast<uint32_t>(rec->entry_size);
    freqCount += rec->freq_count;
    if (_dict_vector_array.Add(&rec) < 0) {
        rec->dictVec.Free();
        MemPool_tts::Free1d(rec, 0);
        return false;
    }
    return true;
}

bool WdSeg::read_seg_dict(const char* segDictFn, dict_vector* dict_info, int mode) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!segDictFn || !dict_info || !ParseFileName(segDictFn, &fp, offset, length)) return false;
    const bool own = fp != tts_handle;
    bool ok = false;
    unsigned char* body = nullptr;
    uint32_t L = 0;
    do {
        unsigned char head[4];
        if (fseek(fp, offset, SEEK_SET) != 0 || fread(head, 1, 4, fp) != 4) break;
        L = le32(head);
        // The body must lie inside the member and hold at least its entry count.
        if (length < 4 || L < 4 || L > static_cast<uint64_t>(length - 4)) break;
        body = static_cast<unsigned char*>(MemPool_tts::Alloc1d(static_cast<int>(L) + 1, 1, 1));
        if (!body) break;
        if (fread(body, 1, L, fp) != L) break;
        JieMi(body, static_cast<int>(L));
        body[L] = 0;
        uint32_t n = le32(body);
        // Every record takes at least two bytes.
        if (n > (L - 4) / 2) break;
        if (!dict_info->dictVec.Initial(static_cast<int>(n) + 1, 1000, static_cast<int>(sizeof(char*)), MEM_TEXT_INIT))
            break;
        dict_info->entry_size = 0;
        dict_info->freq_count = 0;
        snprintf(dict_info->dict_name, sizeof dict_info->dict_name, "%s", segDictFn);
        ok = true;
        uint32_t pos = 4;
        while (pos < L) {
            uint32_t s = body[pos];
            // A record past the body, an empty term or a term without its NUL ends the list.
            if (s == 0 || pos + 1 + s > L || body[pos + 1] == 0 || !memchr(body + pos + 1, 0, s)) break;
            char* copy = static_cast<char*>(dataMem.AddData(body + pos, static_cast<int>(s) + 1));
            if (!copy) {
                ok = false;
                break;
            }
            pos += 1 + s;
            char* entry = copy + 1;
            if (mode == 1 && get_index_in_array(&entry, &_dict_vector_array) != -1) continue;
            unsigned int prop = 0;
            if (GetPropByDict(entry, static_cast<int>(s), prop) != 0) break;
            uint32_t weight = prop & 0x3FF;
            if (static_cast<uint64_t>(freqCount) + dict_info->freq_count + weight >= kFreqCountLimit) {
                ttsERROR(22, "WdSeg::read_seg_dict", "freqCount < 0xfffffff0\n");
                break;
            }
            if (dict_info->dictVec.Add(&entry) < 0) {
                ok = false;
                break;
            }
            dict_info->entry_size += 1;
            dict_info->freq_count += weight;
        }
    } while (false);
    if (body) MemPool_tts::Free1d(body, 1);
    if (own) fclose(fp);
    if (!ok) ttsERROR(22, "WdSeg::read_seg_dict", "bad dictionary %s\n", segDictFn);
    return ok;
}

bool WdSeg::ta_wdseg_free() {
    dataMem.Free();
    for (int i = 0; i < _dict_vector_array.GetSize(); ++i) {
        dict_vector* d = *static_cast<dict_vector**>(_dict_vector_array.Get(i));
        if (!d) continue;
        d->dictVec.Free();
        MemPool_tts::Free1d(d, 0);
    }
    _dict_vector_array.Free();
    humanNameUnk.Free();
    freqCount = 0;
    vocaSize = 0;
    return true;
}

bool WdSeg::delete_vector(char* dict_name) {
    if (!dict_name) return false;
    for (int i = 1; i < _dict_vector_array.GetSize(); ++i) {
        dict_vector* d = *static_cast<dict_vector**>(_dict_vector_array.Get(i));
        if (!d || strcmp(d->dict_name, dict_name) != 0) continue;
        d->dictVec.Free();
        MemPool_tts::Free1d(d, 0);
        _dict_vector_array.Erase(i);
        return true;
    }
    return false;
}

bool WdSeg::delete_vector() {
    while (_dict_vector_array.GetSize() > 1) {
        int last = _dict_vector_array.GetSize() - 1;
        dict_vector* d = *static_cast<dict_vector**>(_dict_vector_array.Get(last));
        if (d) {
            d->dictVec.Free();
            MemPool_tts::Free1d(d, 0);
        }
        _dict_vector_array.Erase(last);
    }
    return true;
}

bool WdSeg::Normalize() {
    SegInfo& s = segInfo;
    int in = 0, out = 0, n = 0;
    const int len = static_cast<int>(strnlen(s.inputStr, sizeof s.inputStr - 1));
    s.inputWdOffset[0] = 0;
    s.normalizedWdOffset[0] = 0;
    while (in < len && n < kSegBufSize - 1) {
        int w = GetGbkChar(s.inputStr, in);
        if (w <= 0) break;
        unsigned char b0 = static_cast<unsigned char>(s.inputStr[in]);
        unsigned char b1 = w > 1 ? static_cast<unsigned char>(s.inputStr[in + 1]) : 0;
        if (w == 1) {
            s.normalizedStr[out++] = lower(s.inputStr[in]);
        } else if (b0 == 0xA3 && b1 >= 0xA0 && b1 != 0xA4) {
            s.normalizedStr[out++] = lower(static_cast<char>(b1 - 0x80));
        } else if (b0 == 0xA1 && b1 > 0xA0 && low_symbol.v[b1 - 0xA0] != b1 - 0xA0) {
            s.normalizedStr[out++] = static_cast<char>(low_symbol.v[b1 - 0xA0]);
        } else {
            s.normalizedStr[out++] = static_cast<char>(b0);
            s.normalizedStr[out++] = static_cast<char>(b1);
        }
        in += w;
        ++n;
        s.inputWdOffset[n] = in;
        s.normalizedWdOffset[n] = out;
    }
    s.normalizedStr[out] = 0;
    s.nWd = n;
    return true;
}

int WdSeg::prefix_search(int currWdIdx, int* dictIdxArr, int* edWdIdxArr, int num) {
    if (num != kMaxDictWordChars || !dictIdxArr || !edWdIdxArr || currWdIdx < 0 || currWdIdx >= segInfo.nWd) return 0;
    int n = 0;
    char key[2 * kMaxDictWordChars + 1];
    for (int k = 1; k <= kMaxDictWordChars; ++k) {
        if (currWdIdx + k > segInfo.nWd) break;
        int st = segInfo.normalizedWdOffset[currWdIdx];
        int len = segInfo.normalizedWdOffset[currWdIdx + k] - st;
        if (len > 2 && (len & 1)) break;
        memcpy(key, segInfo.normalizedStr + st, static_cast<size_t>(len));
        key[len] = 0;
        char* kp = key;
        int idx = get_index_in_array(&kp, &_dict_vector_array);
        if (idx >= 0) {
            dictIdxArr[n] = idx;
            edWdIdxArr[n] = currWdIdx + k;
            ++n;
        }
    }
    return n;
}

bool WdSeg::get_dict_info(int idx, char** wd, int& prop, int& weight) {
    void* slot = get_element_in_array(idx, &_dict_vector_array);
    if (!slot) return false;
    char* entry = *static_cast<char**>(slot);
    unsigned int p = 0;
    if (GetPropByDict(entry, dict_entry_size(entry), p) != 0) p = 0;
    if (wd) *wd = entry;
    prop = static_cast<int>(p);
    weight |= static_cast<int>(p & 0x3FF);
    return true;
}

int WdSeg::WeightDisamb(int* dictIdxArr, int* edWdIdxArr, int num) {
    if (num <= 0) return 0;  // "num>0"
    if (num == 1) return 0;
    char* wd = nullptr;
    int prop = 0, w = 0;
    get_dict_info(dictIdxArr[num - 1], &wd, prop, w);
    const int currMaxLength = wd ? static_cast<int>(strlen(wd)) : 0;
    int ret = num - 1;
    long long unionMaxWeight = 0;
    int unionMaxLength = 0;
    for (int i = num - 1; i >= 0; --i) {
        int weight1 = 0;
        wd = nullptr;
        get_dict_info(dictIdxArr[i], &wd, prop, weight1);
        int len1 = wd ? static_cast<int>(strlen(wd)) : 0;
        int idx2[kMaxDictWordChars], ed2[kMaxDictWordChars];
        int pos = edWdIdxArr[i];
        int m = pos < segInfo.nWd ? prefix_search(pos, idx2, ed2, kMaxDictWordChars) : 0;
        int len2 = 0, weight2 = 0;
        if (m > 0) {
            wd = nullptr;
            get_dict_info(idx2[m - 1], &wd, prop, weight2);
            len2 = wd ? static_cast<int>(strlen(wd)) : 0;
        } else if (pos < segInfo.nWd) {
            len2 = normalized_len(pos, pos + 1);
        }
        if (weight1 == 0) weight1 = 1;
        if (weight2 == 0) weight2 = 1;
        int totalLength = len1 + len2;
        if (totalLength >= unionMaxLength && totalLength > currMaxLength) {
            long long totalWeight = static_cast<long long>(weight1) * len1 + static_cast<long long>(weight2) * len2;
            if (totalWeight > unionMaxWeight) {
                ret = i;
                unionMaxLength = totalLength;
                unionMaxWeight = totalWeight;
            }
        }
    }
    return ret;
}

int32_t WdSeg::single_char_property(int i) const {
    if (normalized_len(i, i + 1) > 1) return kPropFixed;
    char next = segInfo.normalizedStr[segInfo.normalizedWdOffset[i + 1]];
    return (next == '.' || next == '-') ? kPropFixed : 0;
}

bool WdSeg::begin_segment(const char* input) {
    if (!input) return false;
    size_t len = strnlen(input, kSegBufSize);
    if (len == 0 || len >= static_cast<size_t>(kSegBufSize)) return false;
    memset(&segInfo, 0, sizeof segInfo);
    memcpy(segInfo.inputStr, input, len);
    Normalize();
    return segInfo.nWd > 0;  // "segInfo.nWd>0"
}

void WdSeg::finish_marks() {
    for (int t = 0; t < segInfo.nTerm; ++t) {
        if (segInfo.termProperty[t] & kPropPersonName)
            segInfo.termOutProperty[t] |= kOutPersonName;
        else if (segInfo.termProperty[t] & kPropMark20)
            segInfo.termOutProperty[t] |= kOutMark20;
    }
}

SegInfo* WdSeg::MaxLengthSegment(const char* input) {
    if (!begin_segment(input)) return nullptr;
    int i = 0, t = 0;
    int idx[kMaxDictWordChars], ed[kMaxDictWordChars];
    while (i < segInfo.nWd) {
        int m = prefix_search(i, idx, ed, kMaxDictWordChars);
        int32_t prop = 0;
        int start = i;
        if (m == 0) {
            prop = single_char_property(i);
            i += 1;
        } else {
            int k = WeightDisamb(idx, ed, m);
            int p = 0, w = 0;
            get_dict_info(idx[k], nullptr, p, w);
            prop = p;
            i = ed[k];
        }
        segInfo.termStWdIdx[t] = start;
        segInfo.termProperty[t] = prop;
        ++t;
    }
    segInfo.termStWdIdx[t] = segInfo.nWd;
    segInfo.nTerm = t;
    if (!StrategyProcess()) return nullptr;
    finish_marks();
    return &segInfo;
}

SegInfo* WdSeg::MaxLengthSegment(const char* input, WdTag& wdTag) {
    if (!begin_segment(input)) return nullptr;
    if (viterbi_segword(wdTag) != 0) return nullptr;
    if (!StrategyProcess()) return nullptr;
    finish_marks();
    return &segInfo;
}

bool WdSeg::StrategyProcess() {
    if ((strategySwitch & 0x01) && !AscMerge()) return false;
    if ((strategySwitch & 0x02) && !BookNameRecg()) return false;
    if ((strategySwitch & 0x10) && !ChnNumberRecg()) return false;
    if ((strategySwitch & 0x04) && !chn_name_process()) return false;
    if ((strategySwitch & 0x08) && !frn_name_process()) return false;
    return true;
}

namespace {

// The one normalised byte of a term, or 0 for a term of any other length.
char single_byte(const SegInfo& s, int t) {
    int st = s.normalizedWdOffset[s.termStWdIdx[t]];
    int ed = s.normalizedWdOffset[s.termStWdIdx[t + 1]];
    return ed - st == 1 ? s.normalizedStr[st] : '\0';
}

bool asc_sign(char c) { return c == '-' || c == '.' || c == '%'; }
bool asc_run(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || asc_sign(c); }

}  // namespace

bool WdSeg::AscMerge() {
    SegInfo& s = segInfo;
    int t = 0;
    while (t < s.nTerm) {
        char c = single_byte(s, t);
        if (!asc_run(c) || asc_sign(c)) {
            ++t;
            continue;
        }
        int st = t, e = t;
        while (e + 1 < s.nTerm && asc_run(single_byte(s, e + 1))) ++e;
        if (e + 1 < s.nTerm) {
            char first = s.normalizedStr[s.normalizedWdOffset[s.termStWdIdx[e + 1]]];
            if (first >= '0' && first <= '9') ++e;
        }
        while (e > st && asc_sign(single_byte(s, e))) --e;
        if (e > st) merge_terms(&s, st, e, kOutMerged | kOutAscRun, false);
        t = st + 1;
    }
    return true;
}

bool WdSeg::BookNameRecg() {
    SegInfo& s = segInfo;
    int open = -1;
    for (int t = 0; t < s.nTerm; ++t) {
        if (s.termProperty[t] & kPropBookOpen) {
            open = t;
        } else if ((s.termProperty[t] & kPropBookClose) && open >= 0) {
            merge_terms(&s, open, t, kOutMerged | kOutBookName, false);
            t = open;
            open = -1;
        }
    }
    return true;
}

bool WdSeg::ChnNumberRecg() {
    SegInfo& s = segInfo;
    for (int t = 0; t < s.nTerm; ++t) {
        if (!(s.termProperty[t] & kPropChnNumber)) continue;
        int e = t;
        while (e + 1 < s.nTerm && (s.termProperty[e + 1] & kPropChnNumber)) ++e;
        if (e > t) merge_terms(&s, t, e, kOutMerged | kOutChnNumber, false);
    }
    return true;
}

bool WdSeg::chn_name_process() { return humanNameUnk.chn_name_process(&_dict_vector_array, &segInfo); }

bool WdSeg::frn_name_process() { return true; }

void WdSeg::print_seg_info() {
    const SegInfo& s = segInfo;
    ttsLOG("inputStr:\n%s\n", s.inputStr);
    for (int i = 0; i < s.nWd; ++i)
        ttsLOG("%.*s  \n", s.inputWdOffset[i + 1] - s.inputWdOffset[i], s.inputStr + s.inputWdOffset[i]);
    ttsLOG("normalizedStr:\n%s\n", s.normalizedStr);
    for (int i = 0; i < s.nWd; ++i)
        ttsLOG("%.*s  \n", s.normalizedWdOffset[i + 1] - s.normalizedWdOffset[i],
               s.normalizedStr + s.normalizedWdOffset[i]);
    ttsLOG("segment:\n");
    for (int t = 0; t < s.nTerm; ++t) {
        int st = s.inputWdOffset[s.termStWdIdx[t]], ed = s.inputWdOffset[s.termStWdIdx[t + 1]];
        ttsLOG("%.*s  \n", ed - st, s.inputStr + st);
    }
}

bool WdSeg::MakeDict(const char* inFn, const char* outFn) {
    FILE* in = inFn ? fopen(inFn, "r") : nullptr;
    if (!in) {
        ttsERROR(22, "WdSeg::MakeDict", "can't open %s\n", inFn ? inFn : "");
        return false;
    }
    FILE* out = outFn ? fopen(outFn, "wb") : nullptr;
    if (!out) {
        fclose(in);
        ttsERROR(22, "WdSeg::MakeDict", "can't open %s\n", outFn ? outFn : "");
        return false;
    }
    char line[1024];
    bool ok = true;
    while (ok && GetLine(line, sizeof line, in, -1)) {
        size_t len = strlen(line);
        if (len >= 256) {
            ttsERROR(22, "WdSeg::MakeDict", "len<256\n");
            ok = false;
            break;
        }
        JiaMi(reinterpret_cast<unsigned char*>(line), static_cast<int>(len));
        ok = fputc(static_cast<int>(len), out) != EOF && fwrite(line, 1, len, out) == len;
    }
    fclose(in);
    if (fclose(out) != 0) ok = false;
    return ok;
}

}  // namespace etts
