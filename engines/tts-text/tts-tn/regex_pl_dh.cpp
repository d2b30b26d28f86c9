#include "regex_pl_dh.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front_end_tools.h"
#include "member_text.h"
#include "regex_rule_text.h"
#include "tag_parser.h"
#include "text_chs.h"
#include "tts_error.h"

namespace etts {

namespace {

constexpr int kLineBytes = 1024;
constexpr int kRawTransMax = 254;
constexpr int kStoredTransMax = 255;
constexpr int kChunkBytes = 200;
constexpr int kResultBytes = 5000;
constexpr int kMatchNum = 60;
constexpr unsigned long kMatchLimit = 100000;
constexpr unsigned long kMatchLimitRecursion = 2000;

using Bounded = BoundedText;

// The four parallel rule lists of one rule set.
struct RuleLists {
    iVector& pcre_;
    iVector& express;
    iVector& trans;
    iVector& level;
    int size() const { return pcre_.GetSize(); }
    pcre* re(int i) { return *static_cast<pcre**>(pcre_.Get(i)); }
    const char* transform(int i) { return *static_cast<char**>(trans.Get(i)); }
    const char* pattern(int i) { return *static_cast<char**>(express.Get(i)); }
};

void init_lists(RuleLists l) {
    l.pcre_.Initial(200, 100, sizeof(pcre*), MEM_TEXT_INIT);
    l.express.Initial(200, 100, sizeof(char*), MEM_TEXT_INIT);
    l.trans.Initial(200, 100, sizeof(char*), MEM_TEXT_INIT);
    l.level.Initial(200, 100, sizeof(int), MEM_TEXT_INIT);
}

void free_lists(RuleLists l) {
    for (int i = 0; i < l.size(); ++i) pcre_free(l.re(i));
    l.pcre_.Free();
    l.express.Free();
    l.trans.Free();
    l.level.Free();
}

// The stored form of a raw transform whose pieces are separated by every "%": literals and
// Name($N) calls alternate by position. Its number of pieces, or -1.
int parse_trans(const char* line, char* outTrans) {
    if (!line || !outTrans) return -1;
    outTrans[0] = '\0';
    size_t raw = strlen(line);
    if (raw > kRawTransMax) return -1;
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < raw; ++i) {
        if (line[i] == '%')
            pieces.emplace_back();
        else
            pieces.back() += line[i];
    }
    return store_rule_transform(pieces, outTrans);
}

bool load_line(const char* line, RuleLists l, DataMem& mem, const char* who) {
    if (strstr(line, "#@")) return true;
    const char* sep1 = strstr(line, "|||");
    const char* sep2 = sep1 ? strstr(sep1 + 3, "|||") : nullptr;
    if (!sep2) return true;
    std::string pattern(line, sep1), trans(sep1 + 3, sep2);
    int level = atoi(sep2 + 3);
    char stored[kStoredTransMax + 1];
    if (parse_trans(trans.c_str(), stored) <= 0) {
        ttsERROR(3, who, "Error! bad transform in rule %s\n", pattern.c_str());
        return true;
    }
    const char* err = nullptr;
    int erroff = 0;
    pcre* re = pcre_compile(pattern.c_str(), 0, &err, &erroff, nullptr);
    if (!re) return true;
    char* pat = mem.AddString(&pattern[0]);
    char* tr = pat ? mem.AddString(stored) : nullptr;
    if (!tr) {
        pcre_free(re);
        ttsERROR(3, who, "Error! rule %s cannot be stored\n", pattern.c_str());
        return true;
    }
    int keep = l.level.GetSize();
    if (l.pcre_.Add(&re) < 0 || l.express.Add(&pat) < 0 || l.trans.Add(&tr) < 0 || l.level.Add(&level) < 0) {
        for (iVector* v : {&l.pcre_, &l.express, &l.trans, &l.level})
            while (v->GetSize() > keep) v->Erase(v->GetSize() - 1);
        pcre_free(re);
        return false;
    }
    return true;
}

// Reads, descrambles and loads the rules of an existing member.
bool load_rules(const char* fn, RuleLists l, DataMem& mem, const char* who) {
    MemberText member(fn);
    if (!member.found()) return false;
    char* buf = member.data();
    if (!buf) {
        ttsERROR(3, who, "Error! %s cannot be read\n", fn);
        return true;  // the member exists; it holds no loadable rule
    }
    char line[kLineBytes];
    for (char* cur = buf; GetLine(line, kLineBytes, &cur);) {
        if (line[0] == '\0') continue;
        if (!load_line(line, l, mem, who)) {
            ttsERROR(3, who, "Error! no room for the rules of %s\n", fn);
            break;
        }
    }
    return true;
}

pcre_extra limits() {
    pcre_extra extra;
    memset(&extra, 0, sizeof extra);
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = kMatchLimit;
    extra.match_limit_recursion = kMatchLimitRecursion;
    return extra;
}

// Puts the stored transform of rule rc_idx together; call(name, arg, out) reads one group.
template <class CallFn>
int analyse(RuleLists l, const char* input, int rc_idx, const int* ov, int rc, char* output, CallFn call) {
    if (!input || !ov || !output || rc_idx < 0 || rc_idx >= l.size()) return -1;
    output[0] = '\0';
    char trans[kStoredTransMax + 1];
    snprintf(trans, sizeof trans, "%s", l.transform(rc_idx));
    Bounded r(kResultBytes);
    int input_len = static_cast<int>(strlen(input));
    std::vector<char> buf(kResultBytes);
    for (char* save = nullptr, *entry = strtok_r(trans, "\t", &save); entry; entry = strtok_r(nullptr, "\t", &save)) {
        char* dash = strrchr(entry, '-');
        if (!dash) return -1;
        *dash = '\0';
        int n = atoi(dash + 1);
        if (n == 0) {
            if (!r.add(entry)) return -1;
            continue;
        }
        if (n < 0 || n > rc || n >= kMatchNum / 3) return -1;
        std::string arg;
        if (n < rc) {
            int s = ov[2 * n], e = ov[2 * n + 1];
            if (s >= 0 && e >= s && e <= input_len) arg.assign(input + s, static_cast<size_t>(e - s));
        }
        std::fill(buf.begin(), buf.end(), '\0');
        if (call(entry, arg.c_str(), buf.data()) != 0) return -1;
        if (!r.add(buf.data())) return -1;
    }
    memcpy(output, r.text().c_str(), r.text().size() + 1);
    return 0;
}

bool ends_with(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// One chunk through the rules: at each scan position the single candidate is the qualifying
// match with the smallest start, the longest at an equal start, the earliest rule at equal
// start and length. Output is bounded by kResultBytes; an append that does not fit ends the
// chunk with what was written.
template <class AnalyseFn>
int parse_sentence(RuleLists l, const char* input, char* output, const char* open, const char* close,
                   const char* const* pauses, int n_pauses, AnalyseFn analyse_fn) {
    if (!input || !output) return -1;
    output[0] = '\0';
    const int len = static_cast<int>(strlen(input));
    Bounded out(kResultBytes);
    pcre_extra extra = limits();
    int ov[kMatchNum], best_ov[kMatchNum];
    std::vector<char> result(kResultBytes);
    int offset = 0;
    while (offset < len && out.ok()) {
        int best = -1, best_rc = 0, best_len = -1;
        for (int i = 0; i < l.size(); ++i) {
            int rc = pcre_exec(l.re(i), &extra, input, len, offset, 0, ov, kMatchNum);
            if (rc < 0) continue;
            int s = ov[0], e = ov[1];
            if (s < offset || e < s || !IsValidPos(input + offset, s - offset)) continue;
            if (best >= 0) {
                int bs = best_ov[0];
                if (s > bs || (s == bs && e - s <= best_len)) continue;
            }
            best = i;
            best_rc = rc;
            best_len = e - s;
            memcpy(best_ov, ov, sizeof ov);
        }
        if (best < 0) break;
        const int start = best_ov[0], end = best_ov[1];
        std::fill(result.begin(), result.end(), '\0');
        bool won = analyse_fn(input, offset, best, best_ov, best_rc, result.data()) == 0 &&
                   !strstr(result.data(), "Error");
        // A match of nothing would hold the scan in place: it does not win.
        if (end == start) won = false;
        out.add(input + offset, static_cast<size_t>(start - offset));
        if (!won) {
            if (start >= len) {
                offset = len;
                break;
            }
            int n = static_cast<unsigned char>(input[start]) >= 0x80 && start + 1 < len ? 2 : 1;
            out.add(input + start, static_cast<size_t>(n));
            offset = start + n;
            continue;
        }
        out.add(open);
        out.add(result.data());
        offset = end;
        if (!out.ok()) break;
        const char* tail = nullptr;
        for (int k = 0; k < n_pauses && !tail; ++k)
            if (ends_with(out.text(), pauses[k])) tail = pauses[k];
        if (tail) {
            out.text().resize(out.text().size() - strlen(tail));
            out.add(close);
            out.add(tail);
        } else {
            out.add(close);
        }
    }
    if (out.ok() && offset < len) out.add(input + offset, static_cast<size_t>(len - offset));
    memcpy(output, out.text().c_str(), out.text().size() + 1);
    return 0;
}

bool closes_chunk(unsigned char a, unsigned char b) {
    // 。！？；，
    return (a == 0xA1 && b == 0xA3) || (a == 0xA3 && (b == 0xA1 || b == 0xBF || b == 0xBB || b == 0xAC));
}

// Cuts input into chunks and runs each through sentence(chunk, buffer); the results are
// appended to output, which holds out_size bytes. -1 when an append would reach out_size.
template <class SentenceFn>
int parse_chunks(const char* input, char* output, int out_size, SentenceFn sentence) {
    if (!input || !output || out_size <= 0) return -1;
    output[0] = '\0';
    const int len = static_cast<int>(strlen(input));
    std::vector<std::string> chunks;
    std::string cur;
    int i = 0;
    while (i < len) {
        unsigned char a = static_cast<unsigned char>(input[i]);
        bool close = false;
        if (a >= 0x80) {
            unsigned char b = i + 1 < len ? static_cast<unsigned char>(input[i + 1]) : 0;
            if (b >= 0x40 && b <= 0xFE) {
                cur.append(input + i, 2);
                close = closes_chunk(a, b);
            }
            // A lead byte without a trail byte goes with the byte after it.
            i += i + 1 < len ? 2 : 1;
        } else {
            cur += input[i++];
        }
        if (close || static_cast<int>(cur.size()) > kChunkBytes || i >= len) {
            if (!cur.empty()) chunks.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) chunks.push_back(cur);
    Bounded out(static_cast<size_t>(out_size));
    std::vector<char> buf(kResultBytes);
    for (const std::string& c : chunks) {
        std::fill(buf.begin(), buf.end(), '\0');
        sentence(c.c_str(), buf.data());
        if (!out.add(buf.data())) break;
    }
    memcpy(output, out.text().c_str(), out.text().size() + 1);
    return out.ok() ? 0 : -1;
}

template <class T>
int call_reader(T* func, const FuncToOf<T>* table, int n, const char* name, const char* str, char* out) {
    if (!name || !str || !out || !func) return -1;
    for (int i = 0; i < n; ++i) {
        if (strcmp(table[i].name, name) != 0 || !table[i].funcTo) continue;
        IString arg(str);
        IString r = (func->*table[i].funcTo)(arg);
        // A reading cut at the string's capacity is no reading.
        if (r.truncated() || arg.truncated()) r = "Error";
        memcpy(out, r.c_str(), static_cast<size_t>(r.getlength()) + 1);
        return 0;
    }
    return -1;
}

template <class T>
void add_reader(int& n, FuncToOf<T>* table, const char* name, IString (T::*fn)(const IString&)) {
    if (n >= RegexPL::kMaxFunc) return;
    table[n].funcTo = fn;
    snprintf(table[n].name, sizeof table[n].name, "%s", name);
    ++n;
}

bool test_match(RuleLists l, const char* str, char* out) {
    if (!str) return false;
    if (out) out[0] = '\0';
    int len = static_cast<int>(strlen(str));
    int ov[kMatchNum];
    pcre_extra extra = limits();
    for (int i = 0; i < l.size(); ++i) {
        int rc = pcre_exec(l.re(i), &extra, str, len, 0, 0, ov, kMatchNum);
        if (rc <= 0) continue;
        ttsLOG("Match express: %s\n", l.pattern(i));
        for (int k = 0; k < rc; ++k) ttsLOG("%d  %d\n", 0, ov[k]);
        return true;
    }
    return false;
}

const char* const kPlPauses[] = {"<pause= >", "<pause=|>", "<pause=#>", "<pause=*>"};
const char* const kDhPauses[] = {"<pause= >", "<pause=|>", "<pause=#>"};

bool starts(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

}  // namespace

IString FunctionPL::func_print_origin(const IString& str) { return IString(str.c_str()); }

// ---- PL ----

RegexPL::RegexPL() : nFuncTo(0), m_flag_exist_tn_pl(false), func(nullptr) { memset(funcToArr, 0, sizeof funcToArr); }

bool RegexPL::Initial(FunctionPL* function) {
    Free(false);
    init_lists({pcreVec, expressVec, transVec, levelVec});
    dataMem.Initial(10240);
    func = function;
    add_reader(nFuncTo, funcToArr, "Func_print_origin", &FunctionPL::func_print_origin);
    return true;
}

bool RegexPL::Read(const char* fn) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    m_flag_exist_tn_pl = fn && ParseFileName(fn, &fp, offset, length);
    if (fp && fp != tts_handle) fclose(fp);
    if (!m_flag_exist_tn_pl) return false;
    load_rules(fn, {pcreVec, expressVec, transVec, levelVec}, dataMem, "RegexPL::Read");
    return true;
}

int RegexPL::ParserRegexTrans(const char* line, char* outTrans) { return parse_trans(line, outTrans); }

int RegexPL::Call(const char* name, const char* str, char* out) {
    return call_reader(func, funcToArr, nFuncTo, name, str, out);
}

int RegexPL::RegexAnalysis(const char* input, int, int rcIdx, int* ovector, int rcRetNum, char* output) {
    return analyse({pcreVec, expressVec, transVec, levelVec}, input, rcIdx, ovector, rcRetNum, output,
                   [this](const char* n, const char* s, char* o) { return Call(n, s, o); });
}

int RegexPL::ParseSentence(const char* input, char* output) {
    return parse_sentence({pcreVec, expressVec, transVec, levelVec}, input, output, "<punc=PLB>", "<punc=PLE>",
                          kPlPauses, 4,
                          [this](const char* in, int off, int idx, int* ov, int rc, char* o) {
                              return RegexAnalysis(in, off, idx, ov, rc, o);
                          });
}

int RegexPL::ParseTxt(const char* input, char* output, const int OUT_BUF_SIZE) {
    if (!input || !output || OUT_BUF_SIZE <= 0) return -1;
    if (!m_flag_exist_tn_pl) {
        size_t n = strlen(input);
        if (n >= static_cast<size_t>(OUT_BUF_SIZE)) {
            memcpy(output, input, static_cast<size_t>(OUT_BUF_SIZE) - 1);
            output[OUT_BUF_SIZE - 1] = '\0';
            return -1;
        }
        memcpy(output, input, n + 1);
        return 0;
    }
    return parse_chunks(input, output, OUT_BUF_SIZE, [this](const char* c, char* o) { ParseSentence(c, o); });
}

bool RegexPL::Free(bool freeFlag) {
    free_lists({pcreVec, expressVec, transVec, levelVec});
    if (freeFlag) dataMem.Free();
    nFuncTo = 0;
    func = nullptr;
    return true;
}

bool RegexPL::Test_Match(const char* str, char* out) {
    return test_match({pcreVec, expressVec, transVec, levelVec}, str, out);
}

// ---- DH ----

RegexDH::RegexDH() : nFuncTo(0), func(nullptr), _p_active_tn_dh(nullptr) {
    memset(funcToArr, 0, sizeof funcToArr);
    _tn_dh_qorvaltiki.flag_exist = 0;
    _tn_dh_default.flag_exist = 0;
}

bool RegexDH::Initial(FunctionDH* function) {
    dataMem.Free();
    dataMem.Initial(10240);
    func = function;
    nFuncTo = 0;
    using R = IString (FunctionDH::*)(const IString&);
    add_reader(nFuncTo, funcToArr, "Func_print_origin", &FunctionDH::func_print_origin);
    add_reader(nFuncTo, funcToArr, "Func_pause_sequence_yao", static_cast<R>(&FunctionDH::func_pause_sequence_yao));
    add_reader(nFuncTo, funcToArr, "Func_arabic2Integer", static_cast<R>(&FunctionDH::func_arabic_to_integer));
    return true;
}

bool RegexDH::tn_dh_exist(const char* fn) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    bool found = fn && ParseFileName(fn, &fp, offset, length);
    if (fp && fp != tts_handle) fclose(fp);
    return found;
}

bool RegexDH::regex_dh_read(const char* fn, tn_dh* p) {
    if (!p || !tn_dh_exist(fn)) return false;
    if (p->flag_exist) free_tn_dh(p);
    p->flag_exist = 1;
    init_lists({p->pcreVec, p->expressVec, p->transVec, p->levelVec});
    load_rules(fn, {p->pcreVec, p->expressVec, p->transVec, p->levelVec}, dataMem, "RegexDH::regex_dh_read");
    return true;
}

int RegexDH::ParserRegexTrans(const char* line, char* outTrans) { return parse_trans(line, outTrans); }

int RegexDH::Call(const char* name, const char* str, char* out) {
    return call_reader(func, funcToArr, nFuncTo, name, str, out);
}

int RegexDH::RegexAnalysis(const char* input, int, int rcIdx, int* ovector, int rcRetNum, char* output) {
    tn_dh* p = _p_active_tn_dh;
    if (!p) return -1;
    return analyse({p->pcreVec, p->expressVec, p->transVec, p->levelVec}, input, rcIdx, ovector, rcRetNum, output,
                   [this](const char* n, const char* s, char* o) { return Call(n, s, o); });
}

int RegexDH::ParseSentence(const char* input, char* output) {
    tn_dh* p = _p_active_tn_dh;
    if (!p) return -1;
    return parse_sentence({p->pcreVec, p->expressVec, p->transVec, p->levelVec}, input, output, "<punc=DHB>",
                          "<punc=DHE>", kDhPauses, 3,
                          [this](const char* in, int off, int idx, int* ov, int rc, char* o) {
                              return RegexAnalysis(in, off, idx, ov, rc, o);
                          });
}

int RegexDH::parse_txt(const char* input, char* output, const int OUT_BUF_SIZE) {
    if (!_p_active_tn_dh) return -1;
    return parse_chunks(input, output, OUT_BUF_SIZE, [this](const char* c, char* o) { ParseSentence(c, o); });
}

namespace {

bool rendered_mark(int m) { return m > 0 && m < kPuncSetSize && !(m >= TN_BEGIN && m <= POIE) && PUNC_set[m]; }

}  // namespace

bool RegexDH::utterance_to_sent(Utterance_syllable* utt, int n_utt, char* sentence) {
    if (!utt || !sentence || n_utt < 1) return false;
    sentence[0] = '\0';
    size_t len = 0;
    bool full = false;
    auto put = [&](const char* s, size_t n) {
        if (full || len + n >= kSentenceBytes) {
            full = true;  // the sentence stops at the last piece that fits
            return;
        }
        memcpy(sentence + len, s, n);
        len += n;
        sentence[len] = '\0';
    };
    auto marks = [&](const Utterance_syllable& r) {
        int n = r.nPunc < 0 ? 0 : r.nPunc > 10 ? 10 : r.nPunc;
        for (int k = 0; k < n; ++k)
            if (rendered_mark(r.puncArr[k])) put(PUNC_set[r.puncArr[k]], strlen(PUNC_set[r.puncArr[k]]));
    };
    marks(utt[0]);
    for (int i = 1; i < n_utt && !full; ++i) {
        const Utterance_syllable& r = utt[i];
        unsigned char l = static_cast<unsigned char>(r.letter);
        if (l == 0) {
            put(r.syllable, strnlen(r.syllable, 2));
        } else if ((l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z')) {
            const char* q = pl_get_en_quanjiao(r.letter);
            if (q) put(q, strlen(q));
        }
        marks(r);
    }
    return true;
}

bool RegexDH::sent_to_utterance(Utterance_syllable* utt, int n_utt, char* sentence, const int MAX_SIZE) {
    if (!utt || !sentence || n_utt < 1 || MAX_SIZE <= 0) return false;
    const char* p = sentence;
    const char* end = sentence + strnlen(sentence, static_cast<size_t>(MAX_SIZE));
    if (*end != '\0') return false;  // not within MAX_SIZE bytes
    int cur = 0, pre = -1;
    static const struct {
        const char* tag;
        PAUSE_type pause;
    } kPauses[] = {{"<pause=&>", PAUSE_SYLLABLE_FORCE},
                   {"<pause= >", PAUSE_WORD_FORCE},
                   {"<pause=|>", PAUSE_PHRASE_FORCE},
                   {"<pause=#>", PAUSE_INTONATION_PHRASE_FORCE}};
    while (p < end) {
        bool done = false;
        for (const auto& k : kPauses)
            if (starts(p, k.tag)) {
                utt[cur].pauseType = k.pause;
                p += strlen(k.tag);
                done = true;
                break;
            }
        if (done) continue;
        if (starts(p, "<punc=POIB>") || starts(p, "<punc=POIE>")) {
            Utterance_syllable& r = utt[cur];
            if (r.nPunc >= 0 && r.nPunc < 10) r.puncArr[r.nPunc++] = p[9] == 'B' ? POIB : POIE;
            p += strlen("<punc=POIB>");
            continue;
        }
        if (*p == '<') {
            const char* gt = strchr(p, '>');
            if (!gt) return false;
            p = gt + 1;
            continue;
        }
        if (pre != cur) {
            const Utterance_syllable& r = utt[cur];
            int n = r.nPunc < 0 ? 0 : r.nPunc > 10 ? 10 : r.nPunc;
            for (int k = 0; k < n && p < end; ++k)
                if (rendered_mark(r.puncArr[k])) {
                    size_t m = strlen(PUNC_set[r.puncArr[k]]);
                    p = static_cast<size_t>(end - p) < m ? end : p + m;
                }
            pre = cur;
            continue;  // the tags between the marks and the next character come first
        }
        if (end - p >= 2 && starts(p, "\xA3\xD7")) {  // Ｗ: three syllable records
            if (cur + 3 > n_utt - 1) return false;
            cur += 3;
            p += 2;
            continue;
        }
        if (end - p >= 2 && starts(p, "\xA3\xD8")) {  // Ｘ: two
            if (cur + 2 > n_utt - 1) return false;
            cur += 2;
            p += 2;
            continue;
        }
        if (end - p < 2) return false;
        if (cur + 1 > n_utt - 1) return false;
        ++cur;
        if (memcmp(p, utt[cur].syllable, 2) != 0 && utt[cur].letter == 0) return false;
        p += 2;
    }
    return true;
}

void RegexDH::free_tn_dh(tn_dh* p) {
    if (!p) return;
    free_lists({p->pcreVec, p->expressVec, p->transVec, p->levelVec});
    p->flag_exist = 0;
}

bool RegexDH::regex_dh_free() {
    if (_tn_dh_qorvaltiki.flag_exist) free_tn_dh(&_tn_dh_qorvaltiki);
    if (_tn_dh_default.flag_exist) free_tn_dh(&_tn_dh_default);
    _p_active_tn_dh = nullptr;
    dataMem.Free();
    nFuncTo = 0;
    func = nullptr;
    return true;
}

bool RegexDH::Test_Match(const char* str, char* out) {
    tn_dh* p = _p_active_tn_dh;
    return p && test_match({p->pcreVec, p->expressVec, p->transVec, p->levelVec}, str, out);
}

}  // namespace etts
