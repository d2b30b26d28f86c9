/*
 * Turns a decoder's phrase list and label text into what callers read: a confidence, plain or
 * punctuated text, a grammar id. AddFront fills a sentence from the back, CalSure scores it,
 * UniqueSortSentences weeds out equal texts and ReleaseSentence gives a sentence back. The static
 * text functions work on a label string alone and write through put, which bounds the copy.
 * Phrases live in a pool that RegisterPhrasePool describes, and their phone byte doubles as its
 * free marker.
 */
#include "sentence.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ravo_util.h"

namespace {

// Linear map from a per-frame score to a confidence. An average of -500 gives 1.3822 - 0.8444 =
// 0.538; averages above about -238 or below about -688 land on the limits 0.98 and 0.22 of
// clamp_sure.
constexpr double kSureA = 1.3822223;
constexpr double kSureB = 0.0016888889;

float clamp_sure(double x) {
    if (x < 0.22) x = 0.22;
    if (x > 0.98) x = 0.98;
    return static_cast<float>(x);
}

// Longest prefix of s (at most n bytes) that does not split a UTF-8 character.
size_t utf8_cut(const char* s, size_t n) {
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Bounded copy into out (cap bytes), cut at a character boundary.
char* put(char* out, int cap, const std::string& s) {
    size_t n = s.size();
    if (n > static_cast<size_t>(cap - 1)) n = utf8_cut(s.c_str(), static_cast<size_t>(cap - 1));
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    return out;
}

bool empty(const char* t) { return t == nullptr || *t == '\0'; }

// Drops each tag from its colon up to and including the next blank, so "a:12 b" becomes "ab".
std::string without_tags(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == ':') {
            while (*p && *p != ' ') ++p;
            // The loop's ++p must not step past the terminator.
            if (!*p) break;
            continue;
        }
        out += *p;
    }
    return out;
}

// sub must not be empty: a match of length zero would leave i where it is. Removal is one pass, so
// text that joins into sub afterwards stays: taking "sil" out of "ssilil" gives "sil".
std::string without(const std::string& s, const std::string& sub) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, sub.size(), sub) == 0) {
            i += sub.size();
            continue;
        }
        out += s[i++];
    }
    return out;
}

std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The blank- or tab-separated tokens of text.
std::string token(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
    std::string t;
    while (*p && *p != ' ' && *p != '\t') t += *p++;
    return t;
}

}  // namespace

// The pool tells free slots by the phone byte, so a phrase in use needs a non-zero phone.
void RegisterPhrasePool() {
    ChuckLayout layout;
    layout.size = static_cast<int>(sizeof(PHRASENode));
    layout.marker_offset = static_cast<int>(offsetof(PHRASENode, phone));
    layout.marker_width = 1;
    layout.marker_value = 0;
    MemPool::SetChuckLayout(PHRASE_MEM, layout);
    mem.AddMemChuckType(PHRASE_MEM, 400);
    mem.AddMemChuckType(NODE_MEM, 1024);
}

PHRASENode::PHRASENode() : score(0), lmla(0), start(0), end(0), word{}, labelled(0), pass(0), phone(0), confidence(0.0f) {}

SENTENCE::SENTENCE() : score(0), lmScore(0), text{}, tagged{}, confidence(1.0f) {}

// dst must already be terminated. With cap 8 and five bytes in dst, room is 2, so a three-byte
// character is left out whole rather than split.
void SENTENCE::Append(char* dst, int cap, const char* src) {
    if (dst == nullptr || src == nullptr || cap <= 0) return;
    const size_t have = std::strlen(dst);
    if (have + 1 >= static_cast<size_t>(cap)) return;
    size_t n = std::strlen(src);
    const size_t room = static_cast<size_t>(cap) - 1 - have;
    if (n > room) n = utf8_cut(src, room);
    std::memcpy(dst + have, src, n);
    dst[have + n] = '\0';
}

bool SENTENCE::AddFront(PHRASENode* p) { return phrases.AddInHead(p) != nullptr; }

int SENTENCE::Free() {
    for (NODE* n = phrases.head.next; n != nullptr; n = n->next) {
        PHRASENode* p = static_cast<PHRASENode*>(n->pData);
        if (p == nullptr) continue;
        p->phone = 0;
        mem.Free1d(p, PHRASE_MEM);
    }
    phrases.Free(0);
    return 1;
}

// Computing also rewrites state: it sets the phrases' confidences and removes the first token of
// text, so ask for it once per sentence and read the stored value afterwards. With fewer than two
// phrases nothing is computed.
float SENTENCE::CalSure(int useStored) {
    if (useStored != 0) return confidence;
    if (phrases.nNum < 2) return confidence;
    long long A = 0, B = 0;
    double W = 0.0, F = 0.0;
    long long segScore = 0, segLm = 0;
    int segStart = -1;
    // The first phrase is left out of the scoring. The others form segments, one running up to and
    // including the next phrase with a word that is not silence.
    for (NODE* n = phrases.head.next ? phrases.head.next->next : nullptr; n != nullptr; n = n->next) {
        PHRASENode* p = static_cast<PHRASENode*>(n->pData);
        if (segStart < 0) segStart = p->start;
        segScore += p->score;
        segLm += p->lmla;
        const int frames = p->end - p->start + 1;
        if (frames > 0) p->confidence = clamp_sure(kSureA + kSureB * static_cast<double>((p->score - p->lmla) / frames));
        if (p->word[0] != '\0' && !IsSil(p->word)) {
            const int len = p->end - segStart + 1;
            // Score without the language model part. A segment score of -5000 with -200 of it from
            // the language model over 10 frames gives s = -4800, -480 a frame and a confidence of
            // 0.572.
            const long long s = segScore - segLm;
            const long long perFrame = len > 0 ? s / len : s;
            p->confidence = clamp_sure(kSureA + kSureB * static_cast<double>(perFrame));
            const double w = p->labelled ? 1.5 : 1.0;
            A = static_cast<long long>(static_cast<double>(A) + w * static_cast<double>(s));
            B = static_cast<long long>(static_cast<double>(B) + w * static_cast<double>(perFrame));
            W += w;
            F += w * len;
            segScore = segLm = 0;
            segStart = -1;
        }
    }
    if (F > 0.0) {
        // Mean of two averages, one over words and one over frames, so long words do not decide
        // alone. Words of 10 frames at -480 and 30 at -400 give -880 / 2 = -440 and -16800 / 40 =
        // -420, hence x = -430 and 0.656.
        const long long x = static_cast<long long>(0.5 * static_cast<double>(static_cast<long long>(static_cast<double>(B) / W)) +
                                                   0.5 * static_cast<double>(static_cast<long long>(static_cast<double>(A) / F)));
        confidence = clamp_sure(kSureA + kSureB * static_cast<double>(x));
        // The "1.00" placeholder gives way to the real confidence's reader.
        const char* p = text;
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
        std::memmove(text, p, std::strlen(p) + 1);
    }
    return confidence;
}

char* SENTENCE::DeleteTag(const char* text, char* out) {
    if (empty(text) || out == nullptr) return nullptr;
    return put(out, kTextBytes, without_tags(text));
}

// Keeps the text from the first "sil" on, which cuts the leading numbers; without a "sil" there is
// no result. "0 sil X:3 sil" becomes "0silXsil", then "silXsil", and X when silences are dropped.
char* SENTENCE::GetTxt(const char* text, char* out, bool withoutSil) {
    if (empty(text) || out == nullptr) return nullptr;
    std::string s = without(without_tags(text), " ");
    const size_t at = s.find("sil");
    if (at == std::string::npos) return nullptr;
    s = s.substr(at);
    if (withoutSil) s = without(s, "sil");
    if (s.size() <= 2) return nullptr;
    return put(out, kShortBytes, s);
}

// Silence at the front vanishes, inside it becomes one comma and at the very end a full stop:
// "silXsilYsil" gives "X,Y.".
char* SENTENCE::replace_sil(const char* text, char* out) {
    if (empty(text) || out == nullptr) return nullptr;
    const char* p = text;
    while (*p == ' ') ++p;
    std::string o;
    while (*p) {
        if (std::strncmp(p, "sil", 3) == 0) {
            p += 3;
            if (*p == '\0') {
                o += '.';
                break;
            }
            const size_t n = o.size();
            if (n == 0) continue;
            if (o[n - 1] == ',') continue;
            if (n >= 2 && o[n - 1] == ' ' && o[n - 2] == ',') {
                o.pop_back();
                continue;
            }
            o += ',';
            continue;
        }
        o += *p++;
    }
    return put(out, kShortBytes, o);
}

char* SENTENCE::GetTxtIme(const char* text, char* out, bool) {
    if (empty(text) || out == nullptr) return nullptr;
    char buf[kShortBytes];
    const std::string plain = without(without_tags(text), " ");
    if (plain.empty() || replace_sil(plain.c_str(), buf) == nullptr) return nullptr;
    std::string s = replace_all(replace_all(buf, ",", "\xef\xbc\x8c"), ".", "\xe3\x80\x82");
    return put(out, kShortBytes, s);
}

// Skips an optional confidence, known by its decimal point, and the grammar id; "0.87 3 X:5" gives
// "X:5", tag included.
char* SENTENCE::GetCore(const char* text, char* out) {
    if (empty(text) || out == nullptr) return nullptr;
    const char* p = text;
    const std::string first = token(p);
    if (first.find('.') != std::string::npos) token(p);
    const std::string core = token(p);
    if (core.empty() || core.compare(0, 3, "sil") == 0) return nullptr;
    return put(out, kTextBytes, core);
}

float SENTENCE::GetConfidence(const char* text) {
    if (empty(text)) return 0.0f;
    const char* p = text;
    const std::string first = token(p);
    if (first.find('.') == std::string::npos) return -1.0f;
    return static_cast<float>(std::atof(first.c_str()));
}

int SENTENCE::GetGramID(const char* text) {
    if (empty(text)) return -1;
    const char* p = text;
    std::string t = token(p);
    if (t.find('.') != std::string::npos) t = token(p);
    return static_cast<int>(std::strtol(t.c_str(), nullptr, 10));
}

void ReleaseSentence(SENTENCE* s) {
    if (s == nullptr) return;
    s->Free();
    s->~SENTENCE();
    MemPool::Free1d(s);
}

// Use just the returned number of entries afterwards: closing the gaps leaves old pointers behind
// in the later slots.
int UniqueSortSentences(SENTENCE** s, int n) {
    if (s == nullptr || n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] == nullptr) continue;
        for (int j = i + 1; j < n && s[i] != nullptr; ++j) {
            if (s[j] == nullptr || std::strcmp(s[i]->text, s[j]->text) != 0) continue;
            // The lower score goes; on a tie the earlier one.
            if (s[j]->score >= s[i]->score) {
                ReleaseSentence(s[i]);
                s[i] = nullptr;
            } else {
                ReleaseSentence(s[j]);
                s[j] = nullptr;
            }
        }
    }
    int m = 0;
    for (int i = 0; i < n; ++i)
        if (s[i] != nullptr) s[m++] = s[i];
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j)
            if (s[j]->score > s[i]->score) {
                SENTENCE* t = s[i];
                s[i] = s[j];
                s[j] = t;
            }
    return m;
}
