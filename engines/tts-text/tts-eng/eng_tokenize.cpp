// The English tokeniser: sections of one character class, the walk that reads them, and the
// cleaning of the token text.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eng_lexicon.h"
#include "eng_number_internal.h"
#include "eng_tokenize.h"
#include "tts_error.h"

namespace etts {

using namespace eng_read;

namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int mark_of(const char* s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    return is_letter(c) ? STRINGSYMBOL : is_digit(c) ? NUMBERSYMBOL : MARKSYMBOL;
}

// TokenText text under construction: writes that would pass its size are dropped whole.
struct TokenText {
    char* text;
    bool emit(const std::string& s) { return append(text, s, kEngTokenBytes); }
};

// A reader's reading through its scratch buffer, then one blank.
template <class Reader>
SECTION* read_with(TokenText& out, mem_stack_handle stack, SECTION* from, Reader reader) {
    char scratch[kEngScratchBytes] = {};
    SECTION* last = reader(from, scratch, stack);
    if (last) out.emit(std::string(scratch) + " ");
    return last;
}

bool month_name_near(SECTION* s) {
    for (int k : {2, -1, -2}) {
        SECTION* n = next(s, k);
        if (n && month_name_def(n->szChar)) return true;
    }
    return false;
}

SECTION* read_digits(TokenText& out, mem_stack_handle stack, SECTION* s, bool& failed) {
    SECTION* n = s->m_pNext;
    if (is(n, ",")) return read_with(out, stack, s, str_number);
    if (is(n, "rd") || is(n, "st") || is(n, "th") || is(n, "nd")) return read_with(out, stack, s, turn);
    if (is(n, "/") && data_decide(s)) return read_with(out, stack, s, data_number);
    if (is(n, "/") && fraction_decide(s)) return read_with(out, stack, s, fraction_number);
    if (currency_decide(s)) return read_with(out, stack, s, currrency_read);
    if (is(n, ".") && decimal_decide(s)) return read_with(out, stack, s, decimal_number);
    if (is(n, ":")) {
        int form = time_decide(s);
        // A time needs its minutes (and seconds for the long form): "Step 2:" is a number and a
        // colon, "5:30:" a time and a colon.
        if (form == 2 && !numeric(next(s, 4))) form = 1;
        if (form == 1 && !numeric(next(s, 2))) form = 0;
        if (form == 1 || form == 2) {
            s->m_nMark = form;
            SECTION* last = read_with(out, stack, s, time_number);
            if (!last) failed = true;
            return last;
        }
    }
    if (is(n, "-") && data_decide(s)) return read_with(out, stack, s, data_number);
    long v = strtol(s->szChar, nullptr, 10);
    char scratch[kEngScratchBytes] = {};
    if (v >= 1100 && v <= 9999 && strlen(s->szChar) == 4) {
        year_read(s->szChar, scratch, stack);
    } else if (month_name_near(s) && str_turn(s->szChar, scratch)) {
        // An ordinal next to a month name: the third of May.
    } else {
        number_to_string(s->szChar, scratch, stack);
    }
    out.emit(std::string(scratch) + " ");
    return s;
}

SECTION* read_mark(TokenText& out, THANDLE h, mem_stack_handle stack, SECTION* s) {
    SECTION* prev = s->m_pPrevious;
    SECTION* nx = s->m_pNext;
    bool prev_digits = numeric(prev), next_digits = numeric(nx);
    switch (s->szChar[0]) {
        case '"': out.emit("<punc=zuoyin>"); break;
        case '$':
            if (next_digits) return read_with(out, stack, nx, currrency_read);
            break;
        case '%':
            if (prev_digits) out.emit("percent ");
            break;
        case '\'': return process_single_quote(s, out.text);
        case '(': return process_bracket(s, out.text, stack);
        case '*': out.emit(prev_digits ? "multiply " : "asterisk "); break;
        case '+': return process_plus(s, out.text, stack);
        case ',': out.emit("<punc=dou>"); break;
        case '-':
            if (prev_digits) out.emit("subtract ");
            else if (next_digits) out.emit("minus ");
            break;
        case '.': out.emit("<punc=ju>"); break;
        case '/':
            if (prev_digits) out.emit("divide ");
            break;
        case ':': out.emit("<punc=mao>"); break;
        case ';': out.emit("<punc=fen>"); break;
        case '<': {
            bool closes = false;
            for (SECTION* k = nx; k && !closes; k = k->m_pNext) closes = k->szChar[0] == '>';
            out.emit(closes ? " " : "smaller ");
            break;
        }
        case '>': {
            // Closing a bracket opened by '<': a blank; otherwise the comparison.
            bool opened = false;
            for (SECTION* k = prev; k && !opened; k = k->m_pPrevious) opened = k->szChar[0] == '<';
            out.emit(opened ? " " : "larger ");
            break;
        }
        case '=': out.emit("equal "); break;
        case '?': out.emit("<punc=wen>"); break;
        case '[':
        case '{': out.emit("<punc=zuokuo>"); break;
        case ']':
        case '}': out.emit("<punc=youkuo>"); break;
        case '~': out.emit("arrive "); break;
        default: break;
    }
    (void)h;
    return s;
}

}  // namespace

SECTION* add_section(char* szSource, SECTION* pSection, mem_stack_handle p_handle) {
    if (!szSource || !szSource[0]) return pSection;
    auto* s = static_cast<SECTION*>(mem_stack_request_buf(sizeof(SECTION), MEM_COMMON, p_handle));
    if (!s) return pSection;
    memset(s, 0, sizeof *s);
    size_t n = strnlen(szSource, sizeof s->szChar - 1);
    memcpy(s->szChar, szSource, n);
    s->m_nMark = mark_of(s->szChar);
    if (!pSection) return s;
    SECTION* tail = pSection;
    while (tail->m_pNext) tail = tail->m_pNext;
    tail->m_pNext = s;
    s->m_pPrevious = tail;
    return pSection;
}

void free_queue(SECTION* p, mem_stack_handle stack) {
    // Given back from the tail, the order the stack hands them out in reverse.
    SECTION* tail = p;
    while (tail && tail->m_pNext) tail = tail->m_pNext;
    while (tail) {
        SECTION* prev = tail->m_pPrevious;
        mem_stack_release_buf(tail, 0, MEM_COMMON, stack);
        tail = prev;
    }
}

SECTION* text_to_queue(THANDLE, char* szSourceText, mem_stack_handle p_handle) {
    if (!szSourceText) return nullptr;
    SECTION* head = nullptr;
    SECTION* tail = nullptr;
    auto push = [&](const char* text, size_t n) {
        char buf[50];
        memcpy(buf, text, n);
        buf[n] = '\0';
        SECTION* before = tail;
        // Appending behind the known tail keeps the cut linear in the text.
        SECTION* got = add_section(buf, before ? before : nullptr, p_handle);
        if (!before) {
            head = tail = got;
            return;
        }
        if (before->m_pNext) tail = before->m_pNext;
    };
    const char* p = szSourceText;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_letter(c) || is_digit(c)) {
            bool letters = is_letter(c);
            size_t n = 0;
            while (p[n] && n < 49 &&
                   (letters ? is_letter(static_cast<unsigned char>(p[n])) : is_digit(static_cast<unsigned char>(p[n]))))
                ++n;
            push(p, n);
            p += n;
        } else {
            push(p, 1);
            ++p;
        }
    }
    return head;
}

SECTION* process_single_quote(SECTION* pSection, char*) {
    SECTION* n = pSection ? pSection->m_pNext : nullptr;
    if (!n) return pSection;
    static const struct {
        const char* from;
        const char* to;
    } kContractions[] = {{"s", "is"}, {"ll", "will"}, {"re", "are"}, {"t", "not"},
                         {"m", "am"}, {"d", "would"}, {"ve", "have"}};
    for (const auto& c : kContractions)
        if (strcmp(n->szChar, c.from) == 0) {
            snprintf(n->szChar, sizeof n->szChar, "%s", c.to);
            break;
        }
    return pSection;
}

namespace {

// The word before "n't" said in full: "don" becomes "do", "won" "will", "can" stays "can".
void negation_stem(SECTION* word) {
    SECTION* t = next(word, 2);
    if (!is(word->m_pNext, "'") || !(is(t, "t") || is(t, "T"))) return;
    std::string w = word->szChar, low = w;
    for (char& c : low) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (low.size() < 2 || low.back() != 'n') return;
    static const struct {
        const char* stem;
        const char* full;
    } kIrregular[] = {{"won", "will"}, {"can", "can"}, {"shan", "shall"}, {"ain", "am"}};
    std::string full = low.substr(0, low.size() - 1);
    for (const auto& r : kIrregular)
        if (low == r.stem) full = r.full;
    // The words keep a capital at the start; capitals throughout would be spelled out.
    if (isupper(static_cast<unsigned char>(w[0]))) full[0] = static_cast<char>(toupper(static_cast<unsigned char>(full[0])));
    snprintf(word->szChar, sizeof word->szChar, "%s", full.c_str());
    snprintf(t->szChar, sizeof t->szChar, "t");
}

}  // namespace

SECTION* process_bracket(SECTION* p, char* t, mem_stack_handle stack) {
    TokenText out{t};
    SECTION* code = p->m_pNext;
    if (numeric(code)) {
        SECTION* mark = code->m_pNext;
        if (mark && mark->m_nMark == MARKSYMBOL && mark->m_pNext && phone_number_decide(mark->m_pNext)) {
            char scratch[kEngScratchBytes] = {};
            number_read(code->szChar, scratch);
            std::string reading = "country code " + std::string(scratch) + " ";
            scratch[0] = '\0';
            SECTION* last = phone_number_read(mark, scratch, stack);
            out.emit(reading + scratch + " ");
            return last;
        }
        return p;
    }
    out.emit(" ");
    return p;
}

SECTION* process_plus(SECTION* p, char* t, mem_stack_handle stack) {
    TokenText out{t};
    if (numeric(p->m_pPrevious)) {
        out.emit("add ");
        return p;
    }
    SECTION* code = p->m_pNext;
    if (numeric(code) && code->m_pNext && phone_number_decide(code->m_pNext)) {
        char scratch[kEngScratchBytes] = {};
        number_read(code->szChar, scratch);
        std::string reading = "country code " + std::string(scratch) + " ";
        scratch[0] = '\0';
        SECTION* last = phone_number_read(code->m_pNext, scratch, stack);
        out.emit(reading + scratch + " ");
        return last;
    }
    return p;
}

int process_upper_case(THANDLE, SECTION* p, char* t, mem_stack_handle) {
    TokenText out{t};
    const char* w = p->szChar;
    for (const char* c = w; *c; ++c)
        if (*c < 'A' || *c > 'Z') return 0;
    char lower[sizeof p->szChar];
    snprintf(lower, sizeof lower, "%s", w);
    char pron[kPronSize] = {};
    if (lexicon_vec.GetSize() > 0 && eng_lexicon_lookup(lower, pron) >= 0) {
        out.emit(std::string(w) + " ");
    } else {
        std::string spelled;
        for (const char* c = w; *c; ++c) spelled += std::string(1, *c) + " ";
        out.emit(spelled + " ");
    }
    return 1;
}

char* section_process(THANDLE nTextHandle, SECTION* pSection, char* szTargetText) {
    if (!nTextHandle || !szTargetText) return nullptr;
    auto* eng = static_cast<TENGLISHTEXT*>(nTextHandle);
    mem_stack_handle stack = eng->p_mem_stack_handle ? eng->p_mem_stack_handle : g_mem_stack_handle;
    TokenText out{szTargetText};
    for (SECTION* s = pSection; s; s = s->m_pNext) {
        if (s->m_nMark == STRINGSYMBOL) {
            negation_stem(s);
            if (month_def(s->szChar)) {
                char scratch[kEngScratchBytes] = {};
                month_read(s->szChar, scratch, stack);
                out.emit(std::string(scratch) + " ");
            } else if (strcmp(s->szChar, "Tel") != 0) {
                if (!process_upper_case(eng->m_nEnTextlib, s, szTargetText, stack)) out.emit(std::string(s->szChar) + " ");
            } else if (is(s->m_pNext, ".") && next(s, 2) && phone_number_decide(next(s, 2))) {
                out.emit(" telephone number ");
                s = read_with(out, stack, next(s, 2), phone_number_read);
            } else {
                out.emit("telephone ");
                if (is(s->m_pNext, ".")) s = s->m_pNext;
            }
        } else if (s->m_nMark == NUMBERSYMBOL) {
            bool failed = false;
            SECTION* last = read_digits(out, stack, s, failed);
            if (failed) return nullptr;
            s = last;
        } else {
            s = read_mark(out, eng->m_nEnTextlib, stack, s);
        }
        if (!s) break;
    }
    return szTargetText;
}

int re_regular(char* szSourceText) {
    if (!szSourceText) return 0;
    char* p = szSourceText;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<') {
            char* gt = strchr(p + 1, '>');
            if (gt) {
                p = gt + 1;
                continue;
            }
            *p++ = ' ';
            continue;
        }
        if (!is_letter(c) && c != ' ') *p = ' ';
        ++p;
    }
    int len = static_cast<int>(p - szSourceText);
    while (p > szSourceText && p[-1] == ' ') *--p = '\0';
    return len;
}

int eng_text_tokenize(THANDLE nEngTextHandle, char* szSourceText, char* szTargetText) {
    if (!nEngTextHandle || !szSourceText || !szTargetText) {
        ttsERROR(21, "eng_text_tokenize", "Error! \n");
        return 21;
    }
    auto* eng = static_cast<TENGLISHTEXT*>(nEngTextHandle);
    mem_stack_handle stack = eng->p_mem_stack_handle ? eng->p_mem_stack_handle : g_mem_stack_handle;
    auto* token = static_cast<char*>(mem_stack_request_buf(kEngTokenBytes, MEM_COMMON, stack));
    if (!token) {
        ttsERROR(1, "eng_text_tokenize", "Error! Malloc failed!\n");
        return 1;
    }
    memset(token, 0, kEngTokenBytes);
    SECTION* queue = text_to_queue(reinterpret_cast<THANDLE>(1), szSourceText, stack);
    char* walked = section_process(nEngTextHandle, queue, token);
    int rc = 0;
    if (!walked) {
        rc = 8;
    } else {
        re_regular(token);
        memcpy(szTargetText, token, strlen(token) + 1);
    }
    free_queue(queue, stack);
    mem_stack_release_buf(token, 0, MEM_COMMON, stack);
    return rc;
}

}  // namespace etts
