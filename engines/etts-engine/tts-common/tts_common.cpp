/*
 * Turns label files into phone and state elements of an utterance, ties phones to syllables and
 * offers small byte-order, path and text helpers. ReadFullLabFile splits each line into tokens,
 * fills a PHO_LAB_INFO or STATE_LAB_INFO, and passes it to add_phoneme or add_state, which take
 * memory from the MEM_COMMON pool and append to the utterance's lists. The reader links states to
 * phones but leaves phones without a syllable; BuildLink sets that link and needs the syllable and
 * phone lists to be complete first.
 */
#include "tts_common.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tts_error.h"

namespace {

// Gives an empty string instead of null, so the result can go straight into strcmp; a phone
// without content therefore does not count as a pause.
const char* phone_name(Element* ph) {
    return ph && ph->m_Content.m_pPhoneContent ? ph->m_Content.m_pPhoneContent->m_Pron.m_szDesc : "";
}

// Only the first phone becomes the syllable's child. The others are reached from it through
// m_pNext, so a reader has to stop where m_pParent changes.
void adopt(Element* syl, Element* ph) {
    ph->m_pParent = syl;
    if (!syl->m_pChild) syl->m_pChild = ph;
}

}  // namespace

// The match is exact and case-sensitive: "sp" and "sp1" count, "sp3" and "SIL" do not.
int IsPauseSet(const char* name) {
    if (!name) return 0;
    return (!strcmp(name, "sil") || !strcmp(name, "sp1") || !strcmp(name, "sp2") || !strcmp(name, "sp")) ? 1 : 0;
}

// Linear and not clamped: 0 gives 0.5, 5 gives 1.0 and 10 gives 1.5.
float MapRatio(double v) { return static_cast<float>(v * 0.5 / 5 + 0.5); }

// Walks the syllable and phone lists side by side, so both must be in spoken order. For a
// syllable, m_uSyllableAmount is read as its number of phones. With phones sil n i sp h ao and two
// syllables of 2, the first syllable gets sil, n, i and sp, and the second gets h and ao. Phones
// left over after the last syllable keep their old parent.
int BuildLink(TUTTERANCE* u) {
    if (!u || !u->m_pSyllable) return 0;
    Element* syl = u->m_pSyllable;
    Element* ph = u->m_pPhone;
    for (; ph && IsPauseSet(phone_name(ph)); ph = ph->m_pNext) {
        ph->m_pParent = syl;
        // A "sil" that opens the utterance replaces a child set earlier, so the syllable's phones
        // are then read from that silence on. Other leading pauses only fill an empty child.
        if (!syl->m_pChild || (ph == u->m_pPhone && !strcmp(phone_name(ph), "sil"))) syl->m_pChild = ph;
    }
    for (; syl; syl = syl->m_pNext) {
        for (int k = 0; k < syl->m_uSyllableAmount && ph; ++k, ph = ph->m_pNext) adopt(syl, ph);
        // Pauses after the counted phones belong to the syllable they follow. Without this step
        // the next syllable would spend its count on them, and each later phone would shift to the
        // wrong syllable.
        for (; ph && IsPauseSet(phone_name(ph)); ph = ph->m_pNext) adopt(syl, ph);
    }
    return 0;
}

// Reverses the bytes of each item in place, so 01 02 03 04 becomes 04 03 02 01. Items of size 0 or
// 1 are skipped, which also keeps size - 1 from wrapping around.
size_t byte_swap(void* buffer, size_t size, size_t count) {
    auto* b = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < count && size > 1; ++i) {
        unsigned char* e = b + i * size;
        for (size_t lo = 0, hi = size - 1; lo < hi; ++lo, --hi) {
            unsigned char t = e[lo];
            e[lo] = e[hi];
            e[hi] = t;
        }
    }
    return count;
}

size_t fread_big_endian(void* buffer, size_t size, size_t count, FILE* fp) {
    if (!buffer || !fp) return 0;
    // Only the complete items that were read are swapped; after a short read the rest of the
    // buffer keeps its byte order.
    size_t n = fread(buffer, size, count, fp);
    byte_swap(buffer, size, n);
    return n;
}

size_t fwrite_big_endian(void* buffer, size_t size, size_t count, FILE* fp) {
    if (!buffer || !fp) return 0;
    // The swap happens in the caller's buffer and is not undone, so after the call the values are
    // in file order.
    byte_swap(buffer, size, count);
    return fwrite(buffer, size, count, fp);
}

// Cuts at the last separator of either kind, so "voices/a.dat" gives "voices" and "a.dat". The
// separator is dropped from the directory, whereas a path without one yields "./" with its slash.
void splitpath(const char* path, char* directory, char* name) {
    if (!path || !directory || !name) return;
    const char* sep = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') sep = p;
    if (!sep) {
        strcpy(directory, "./");
        strcpy(name, path);
        return;
    }
    memcpy(directory, path, static_cast<size_t>(sep - path));
    directory[sep - path] = '\0';
    strcpy(name, sep + 1);
}

int ReadIniFile(const char* path, TTSCONF* conf) {
    if (!path || !conf) {
        ttsERROR(21, "ReadIniFile", "Error! Pointer is NULL!\n");
        return 21;
    }
    // The clear has to come before the three ratios, or it would wipe their 1.0 defaults.
    memset(conf, 0, sizeof *conf);
    conf->m_fPreDefPlaySpeed = conf->m_fPreDefPitchRatio = conf->m_fPreDefVolume = 1.0f;
    return 0;
}

namespace {

// One less than the size of lab_str, which keeps a byte for the terminator.
constexpr size_t kLabMax = 255;

// The text is stored inside the element's own block, so the block size depends on the text length.
// A content size of 0 is valid and leaves the content pointer null; when either request fails the
// result is null.
Element* new_element(mem_stack_handle stack, char type, const char* text, size_t content_bytes) {
    size_t len = strlen(text);
    unsigned long bytes = element_bytes(len);
    auto* e = static_cast<Element*>(mem_stack_request_buf(bytes, MEM_COMMON, stack));
    void* c = content_bytes ? mem_stack_request_buf(content_bytes, MEM_COMMON, stack) : nullptr;
    if (!e || (content_bytes && !c)) return nullptr;
    memset(e, 0, bytes);
    if (c) memset(c, 0, content_bytes);
    e->m_cType = type;
    e->m_uSize = static_cast<uint16_t>(bytes);
    memcpy(e->m_szDesc, text, len + 1);
    e->m_Content.m_pContent = c;
    return e;
}

// The phone name of a full label: the text between its first '-' and the next '+'.
void label_phone(const char* label, char* out) {
    out[0] = '\0';
    const char* a = strchr(label, '-');
    // A label without '-' leaves the name empty. As an example, "a-zh+ong" gives "zh", and without
    // the '+' everything after the '-' is taken.
    if (!a) return;
    const char* b = strchr(a + 1, '+');
    size_t n = b ? static_cast<size_t>(b - a - 1) : strlen(a + 1);
    // szPhoneme holds 8 bytes, so a name is cut to 7 characters plus the terminator.
    if (n > 7) n = 7;
    memcpy(out, a + 1, n);
    out[n] = '\0';
}

Element* add_phoneme(TUTTERANCE* u, mem_stack_handle stack, const PHO_LAB_INFO& rec) {
    Element* e = new_element(stack, ELEM_PHONE, rec.lab_str, sizeof(TPHONECONTENT));
    if (!e) return nullptr;
    TPHONECONTENT* c = e->m_Content.m_pPhoneContent;
    c->m_fDurRatio = 1.0f;
    c->m_fDuration = rec.fDuration;
    c->m_nDurPDF = rec.dur_pdf;
    snprintf(c->m_Pron.m_szDesc, sizeof c->m_Pron.m_szDesc, "%s", rec.szPhoneme);
    AddElementToUtterance(u, e);
    return e;
}

Element* add_state(TUTTERANCE* u, mem_stack_handle stack, const STATE_LAB_INFO& rec, Element* phone) {
    char text[16];
    snprintf(text, sizeof text, "S%d", rec.state);
    Element* e = new_element(stack, ELEM_STATE, text, sizeof(TSTATECONTENT));
    if (!e) return nullptr;
    TSTATECONTENT* c = e->m_Content.m_pStateContent;
    const globalP& g = u->m_Content.sGlobalP;
    // Label times count units of 1e-7 seconds. At a rate of 16000 and a period of 80 one unit is
    // 0.00002 frames, so a span of 250000 is 5 frames. A period of 0 or less gives a factor of 0,
    // and the state then lasts one frame.
    double frames_per_unit = (g.m_nFPERIOD > 0) ? 1e-7 * g.m_nRATE / g.m_nFPERIOD : 0.0;
    // A label file's times are outside data: their difference may not fit an int.
    float span = static_cast<float>(static_cast<long long>(rec.e) - rec.s);
    const double frames = span * frames_per_unit;
    // The limits are applied before rounding so that the result fits an int. Very short spans, and
    // an end before the start, become 1 frame.
    int dur = frames < 1 ? 1 : frames > 1e9 ? 1000000000 : static_cast<int>(std::lround(frames));
    // Labels number their states from 2, while the tree counts from 0.
    c->m_nState = rec.state - 2;
    c->m_pDur = dur < 1 ? 1 : dur;
    c->m_nStartFrm = static_cast<int>(std::lround(rec.s * frames_per_unit));
    c->m_nDurPDF = rec.dur_pdf;
    c->m_pLF0PDF = rec.lf0_pdf;
    c->m_pLspPDF = rec.spec_pdf;
    e->m_pParent = phone;
    // The phone points to its first state only; later states follow it in the utterance's state
    // list.
    if (phone && !phone->m_pChild) phone->m_pChild = e;
    AddElementToUtterance(u, e);
    return e;
}

bool fill_phone(PHO_LAB_INFO& rec, const std::string& label) {
    if (label.empty() || label.size() > kLabMax) return false;
    // Clears what an earlier line left in the record and supplies the label's terminator. Callers
    // must set the duration and PDF number after this call, since it zeroes them.
    memset(&rec, 0, sizeof rec);
    memcpy(rec.lab_str, label.data(), label.size());
    label_phone(rec.lab_str, rec.szPhoneme);
    return true;
}

}  // namespace

// Appends to whatever the utterance already holds. Type 1 has a label in every token, type 3 has
// start, end and label, type 2 has one state per line, and type 4 has a label followed by PDF
// numbers. Lines that do not fit the type are skipped; the result is 0 once a phone was added and
// 12 if none was.
int ReadFullLabFile(const char* path, TUTTERANCE* u, int lab_type, mem_stack_handle stack) {
    if (!path || !u) {
        ttsERROR(21, "ReadFullLabFile", " Error! Pointer is NULL!\n");
        return 21;
    }
    FILE* fp = fopen(path, "r");
    if (!fp) {
        ttsERROR(10, "ReadFullLabFile", " Error! \n");
        return 10;
    }
    int phones = 0;
    char line[1024];
    // Lives across lines because in type 2 the states after the first attach to the phone opened
    // by an earlier line.
    Element* phone = nullptr;
    while (fgets(line, sizeof line, fp)) {
        std::vector<std::string> tok;
        for (char* t = strtok(line, " \t\r\n"); t; t = strtok(nullptr, " \t\r\n")) tok.emplace_back(t);
        if (tok.empty()) continue;
        PHO_LAB_INFO rec;
        if (lab_type == 1) {
            for (const std::string& t : tok)
                if (fill_phone(rec, t) && add_phoneme(u, stack, rec)) ++phones;
        } else if (lab_type == 3 && tok.size() >= 3) {
            if (!fill_phone(rec, tok[2])) continue;
            // Times of 500000 and 1500000 give 0.1 seconds.
            rec.fDuration = static_cast<float>((atof(tok[1].c_str()) - atof(tok[0].c_str())) * 1e-7);
            if (add_phoneme(u, stack, rec)) ++phones;
        } else if (lab_type == 2 && tok.size() >= 3) {
            const std::string& st = tok[2];
            size_t close = st.rfind(']');
            // The state number is the single digit before the last ']', so a token ending in "[4]"
            // gives 4.
            if (close == std::string::npos || close == 0 || st[close - 1] < '0' || st[close - 1] > '9') continue;
            STATE_LAB_INFO s{};
            s.s = atoi(tok[0].c_str());
            s.e = atoi(tok[1].c_str());
            s.state = static_cast<int16_t>(st[close - 1] - '0');
            // State 2 opens a new phone and therefore needs a label in the fourth token; other
            // states need only three tokens.
            if (s.state == 2) {
                if (tok.size() < 4 || !fill_phone(rec, tok[3])) continue;
                phone = add_phoneme(u, stack, rec);
                if (!phone) continue;
                ++phones;
            }
            add_state(u, stack, s, phone);
        } else if (lab_type == 4 && tok.size() >= 2 && tok.size() <= 16) {
            if (!fill_phone(rec, tok[0])) continue;
            rec.dur_pdf = atoi(tok[1].c_str());
            // After the label and the duration PDF come n LF0 numbers and then n spectrum numbers.
            // Twelve tokens give n = 5, with LF0 in tokens 2 to 6 and spectrum in 7 to 11; an odd
            // token at the end is ignored.
            size_t n = (tok.size() - 2) / 2;
            phone = add_phoneme(u, stack, rec);
            if (!phone) continue;
            ++phones;
            for (size_t k = 0; k < n; ++k) {
                STATE_LAB_INFO s{};
                s.state = static_cast<int16_t>(k + 2);
                s.dur_pdf = rec.dur_pdf;
                s.lf0_pdf = atoi(tok[2 + k].c_str());
                s.spec_pdf = atoi(tok[2 + n + k].c_str());
                add_state(u, stack, s, phone);
            }
        }
    }
    fclose(fp);
    return phones > 0 ? 0 : 12;
}

int text_log(TUTTERANCE* utterance, int lang) {
    // Text views of the tree, for a developer stepping through it: words with their tags,
    // syllables with their break marks, pinyin (Chinese) or stress (English), phones, and
    // phrases with their syllable counts. They are composed and not written anywhere.
    char words[1024] = "", syllables[1024] = "", pinyin[1024] = "", phones[2048] = "", phrases[1024] = "";
    if (!utterance) return 0;
    auto add = [](char* buf, size_t size, const char* text) {
        const size_t used = strnlen(buf, size);
        // Text that does not fit is cut, and once the buffer is full further pieces are dropped.
        if (used + 1 < size) snprintf(buf + used, size - used, "%s", text);
    };
    char piece[64];
    for (Element* w = utterance->m_pWord; w; w = w->m_pNext) {
        const char* tag = w->m_Content.m_pWordContent ? w->m_Content.m_pWordContent->m_Pos.m_szDesc : "";
        // The precisions limit a piece to 52 characters, which fits the 64-byte buffer.
        snprintf(piece, sizeof piece, "%.40s/%.10s ", w->m_szDesc, tag);
        add(words, sizeof words, piece);
    }
    for (Element* s = utterance->m_pSyllable; s; s = s->m_pNext) {
        const TSYLCONTENT* c = s->m_Content.m_pSylContent;
        snprintf(piece, sizeof piece, "%.40s|%d ", s->m_szDesc, c ? c->m_cPauseType : 0);
        add(syllables, sizeof syllables, piece);
        if (c && lang == 0) snprintf(piece, sizeof piece, "%.8s ", c->m_Pron.m_szDesc);
        else snprintf(piece, sizeof piece, "%d ", c ? c->m_cStress : 0);
        add(pinyin, sizeof pinyin, piece);
    }
    for (Element* p = utterance->m_pPhone; p; p = p->m_pNext) {
        const TPHONECONTENT* c = p->m_Content.m_pPhoneContent;
        snprintf(piece, sizeof piece, "%.8s ", c ? c->m_Pron.m_szDesc : p->m_szDesc);
        add(phones, sizeof phones, piece);
    }
    for (Element* list : {utterance->m_pMinorPhrase, utterance->m_pMajorPhrase})
        for (Element* ph = list; ph; ph = ph->m_pNext) {
            snprintf(piece, sizeof piece, "[%u] ", static_cast<unsigned>(ph->m_uSyllableAmount));
            add(phrases, sizeof phrases, piece);
        }
    (void)words;
    (void)syllables;
    (void)pinyin;
    (void)phones;
    (void)phrases;
    return 0;
}
