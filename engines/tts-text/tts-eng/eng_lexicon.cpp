/*
 * Turns the words of an utterance into syllable and phone elements, using a word table loaded into
 * one engine-wide vector. letter_to_syph drives the work: it takes a word's pronunciation text
 * from the table, else from the abbreviation list, else from the G2P translator, else letter by
 * letter. That text is packed into a string of one-character codes, which is cut at its stress
 * digits into syllables, and each syllable then gets its phones. The table has to be loaded before
 * lookups can find anything, and its entries must already be in strcmp order, because loading does
 * not sort them and lookup bisects them.
 */
#include "eng_lexicon.h"

#include <cstdlib>
#include <cstring>

#include "front_end_tools.h"
#include "g2p_translator.h"

namespace etts {

iVector lexicon_vec;

// The index of a name is its code in the lexicon data and in the code strings, so rows must not be
// reordered: "aa" is 0, "b" is 7, "zh" is 39.
const char s_Phone_Set_US_Lexcion[40][10] = {
    "aa", "ae", "ah", "ao", "aw", "ax", "ay", "b",  "ch", "d",  "dh", "eh", "er", "ey",
    "f",  "g",  "hh", "ih", "iy", "jh", "k",  "l",  "m",  "n",  "ng", "ow", "oy", "p",
    "r",  "s",  "sh", "t",  "th", "uh", "uw", "v",  "w",  "y",  "z",  "zh",
};

// Kept in letter order because word_trans_to_pron bisects it. Every stress digit later closes a
// syllable, so W becomes three syllables and most letters one.
const WordPron WordTransToPro[26] = {
    {"A", "ey 0"},      {"B", "b iy 1"},   {"C", "s iy 1"}, {"D", "d iy 1"},  {"E", "iy 1"},
    {"F", "eh f 1"},    {"G", "jh iy 1"},  {"H", "ey ch 1"}, {"I", "ay 1"},   {"J", "jh ey 1"},
    {"K", "k ey 1"},    {"L", "eh l 1"},   {"M", "eh m 1"}, {"N", "eh n 1"},  {"O", "ow 1"},
    {"P", "p iy 1"},    {"Q", "k y uw 1"}, {"R", "ah r 1"}, {"S", "eh s 1"},  {"T", "t iy 1"},
    {"U", "y uw 1"},    {"V", "v iy 1"},   {"W", "d ah 1 b ah 0 l y uw 0"},   {"X", "eh k s 1"},
    {"Y", "w ay 1"},    {"Z", "z iy 1"},
};

namespace {

constexpr int kEntryMax = 1024;      // bytes of one entry record
constexpr int kCodeMax = 119;        // codes of one word
constexpr int kSyllableText = 261;   // room of a syllable element's text
constexpr int kPhoneText = 1029;     // room of a phone element's text (the label replaces it)
constexpr int kProsodyRecord = 88;
// Code 0 is stored as 51 and code 39 as 90. That is above '2' (50), so no phone can be taken for a
// stress digit or for the terminator, and it still fits a signed char.
constexpr int kCodeBase = 51;        // phone codes are stored above the digits

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A slot of the vector holds a pointer to the record, not the record itself, hence the double
// indirection.
char* entry(int i) { return *static_cast<char**>(lexicon_vec.Get(i)); }

// Appends s to a buffer of size bytes; false (buffer unchanged) when it would not fit.
bool append(char* buf, int size, const char* s) {
    size_t len = strlen(buf), n = strlen(s);
    // The test leaves room for the terminator: a buffer of 8 bytes holding 5 characters takes 2
    // more, not 3.
    if (len + n >= static_cast<size_t>(size)) return false;
    memcpy(buf + len, s, n + 1);
    return true;
}

// Element and content are separate blocks of the same pool, both zeroed. Callers depend on the
// zeros: they test m_pChild for null and count phones and syllables up from 0.
Element* new_element(tag_mem_stack_array* stack, char type, int text_room, size_t content) {
    unsigned long bytes = element_bytes(static_cast<unsigned long>(text_room));
    auto* e = static_cast<Element*>(mem_stack_request_buf(bytes, MEM_COMMON, stack));
    if (!e) return nullptr;
    memset(e, 0, bytes);
    e->m_cType = type;
    e->m_uSize = static_cast<uint16_t>(bytes);
    e->m_Content.m_pContent = mem_stack_request_buf(content, MEM_COMMON, stack);
    if (!e->m_Content.m_pContent) return nullptr;  // the pool goes back as a whole
    memset(e->m_Content.m_pContent, 0, content);
    return e;
}

// Pronunciation text to code string: stress digits as themselves, phones as code + 51.
// Names outside the phone set are skipped rather than read as a stress mark.
void to_codes(const char* des, char* codes) {
    int n = 0;
    // Stopping at kCodeMax keeps the last byte of the caller's kCodeMax + 1 buffer for the
    // terminator; codes past that are dropped.
    for (const char* c = des; *c && n < kCodeMax;) {
        if (*c == ' ' || *c == ',') {
            ++c;
            continue;
        }
        // A token runs to the next blank or comma. "k ey 1" gives 20 + 51 = 71, 13 + 51 = 64 and
        // the digit, which is the code string "G@1".
        size_t len = strcspn(c, " ,");
        if (*c == '0' || *c == '1' || *c == '2') {
            codes[n++] = *c;
        } else if (len < 10) {
            char name[10];
            memcpy(name, c, len);
            name[len] = '\0';
            int code = get_lexicon_phone_code(name);
            if (code != 255) codes[n++] = static_cast<char>(code + kCodeBase);
        }
        c += len;
    }
    codes[n] = '\0';
}

}  // namespace

// The member starts with a four-byte count, followed by entries of word, count byte and codes. A
// damaged entry ends the load but keeps the entries before it and still returns 0, whereas running
// out of storage empties the table and returns 1.
int eng_lexicon_initial(const char* file_name) {
    long offset = 0, length = 0;
    char* member = get_res_by_file_name(file_name, nullptr, offset, length);
    if (!member) return 12;
    if (length < 4) {
        free(member);
        return 12;
    }
    // Done once the new member is in hand, so a missing or too short one leaves the previous
    // lexicon usable.
    eng_lexicon_free();
    const auto* m = reinterpret_cast<const unsigned char*>(member);
    // Assembled byte by byte, low byte first, so host byte order and alignment do not matter. The
    // top byte is widened to unsigned before the shift, since 0x80 << 24 does not fit an int.
    uint32_t count = m[0] | (m[1] << 8) | (m[2] << 16) | (static_cast<uint32_t>(m[3]) << 24);
    // The count only sizes the table, and no member holds more entries than bytes.
    if (count > static_cast<uint32_t>(length)) count = static_cast<uint32_t>(length);
    if (!lexicon_vec.Initial(static_cast<int>(count) + 1, 100, sizeof(char*), MEM_TEXT_ENG_INIT)) {
        free(member);
        return 1;
    }
    int rc = 0;
    for (long pos = 4; pos < length;) {
        // The first byte of 0x80 or more ends the word and carries the code count, so a stored
        // word can hold only 7-bit characters.
        long word = pos;
        while (pos < length && m[pos] < 0x80) ++pos;
        if (pos >= length) break;  // an entry cut off by the member's end ends the load
        long k = m[pos] - 0x80;
        if (k > length - pos - 1) break;
        long wlen = pos - word;
        // Word, NUL, count byte and k codes: a three-letter word with five codes takes 3 + 2 + 5 =
        // 10 bytes.
        long size = wlen + 2 + k;
        if (size > kEntryMax) break;
        auto* rec = static_cast<char*>(mem_stack_request_buf(static_cast<unsigned long>(size), MEM_TEXT_ENG_INIT, g_mem_stack_handle));
        if (!rec) {
            rc = 1;
            break;
        }
        memcpy(rec, member + word, static_cast<size_t>(wlen));
        rec[wlen] = '\0';
        // Copies the count byte together with the codes, hence k + 1; lookup reads the count back
        // from just behind the word's NUL.
        memcpy(rec + wlen + 1, member + pos, static_cast<size_t>(k) + 1);
        if (lexicon_vec.Add(&rec) < 0) {
            // The record is not in the vector yet, so eng_lexicon_free below would not reach it.
            mem_stack_release_buf(rec, 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
            rc = 1;
            break;
        }
        pos += 1 + k;
    }
    free(member);
    if (rc != 0) eng_lexicon_free();
    return rc;
}

// The records go first because the vector holds the pointers to them. This also runs at the start
// of each load, including the first, when there is nothing to release.
int eng_lexicon_free() {
    for (int i = 0; i < lexicon_vec.GetSize(); ++i)
        mem_stack_release_buf(entry(i), 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
    lexicon_vec.Free();
    return 0;
}

// Case-sensitive linear search. 255 can stand for "not found" because real codes end at 39.
int get_lexicon_phone_code(char* phone_str) {
    if (!phone_str) return 255;
    for (int i = 0; i < 40; ++i)
        if (strcmp(s_Phone_Set_US_Lexcion[i], phone_str) == 0) return i;
    return 255;
}

// The text is built in a local buffer and copied out at the end, so phone_str is left untouched
// when the word is missing. Index 0 is a valid hit; test the result against -1.
int eng_lexicon_lookup(char* word_str, char* phone_str) {
    if (!word_str || !phone_str) return -1;
    for (char* c = word_str; *c; ++c) *c = ascii_lower(*c);
    int st = 0, ed = lexicon_vec.GetSize(), found = -1;
    // Half-open search: the entry, if present, lies in [st, ed), which is why ed moves to mid and
    // st to mid + 1.
    while (st < ed) {
        int mid = (st + ed) / 2;
        int c = strcmp(entry(mid), word_str);
        if (c == 0) {
            found = mid;
            break;
        }
        if (c > 0) ed = mid; else st = mid + 1;
    }
    if (found < 0) return -1;
    const char* rec = entry(found);
    const auto* p = reinterpret_cast<const unsigned char*>(rec + strlen(rec) + 1);
    int k = p[0] - 0x80;
    char text[kPronSize] = "";
    for (int i = 1; i <= k; ++i) {
        // The low six bits are the phone and the top two the stress mark, where 0 means none and 1
        // to 3 mean the digits 0 to 2. The byte 0x8D is code 13 with mark 2, giving "ey 1, ".
        int code = p[i] & 0x3F, mark = p[i] >> 6;
        if (code >= 40) break;
        char piece[16];
        if (mark) tts_snprintf(piece, sizeof piece, "%s %c, ", s_Phone_Set_US_Lexcion[code], '0' + mark - 1);
        else tts_snprintf(piece, sizeof piece, "%s ", s_Phone_Set_US_Lexcion[code]);
        // A piece that does not fit ends the text at a whole phone instead of cutting a name in
        // half.
        if (!append(text, sizeof text, piece)) break;
    }
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == ' ') text[n - 1] = '\0';
    strcpy(phone_str, text);
    return found;
}

// Spells a word letter by letter, joining the letters with commas: "ab" gives "ey 0,b iy 1". des
// is written only on success, and a word without letters succeeds with an empty text.
int word_trans_to_pron(char* source, char* des) {
    if (!source || !des) return -1;
    char text[kPronSize] = "";
    for (const char* c = source; *c; ++c) {
        char letter[2] = {ascii_upper(*c), '\0'};
        int st = 0, ed = 25, found = -1;
        while (st <= ed) {
            int mid = (st + ed) / 2;
            int r = strcmp(WordTransToPro[mid].letter, letter);
            if (r == 0) {
                found = mid;
                break;
            }
            if (r > 0) ed = mid - 1; else st = mid + 1;
        }
        // Anything that is not an ASCII letter is passed over, so "a1" reads like "a".
        if (found < 0) continue;
        if (!append(text, sizeof text, WordTransToPro[found].pron) || !append(text, sizeof text, ",")) return -1;
    }
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == ',') text[n - 1] = '\0';
    strcpy(des, text);
    return 1;
}

// Upper-cases a pool copy of the word and bisects SpecWord, whose entries must therefore be upper
// case and in strcmp order. The length test at the top is what bounds the copy.
int spec_word_translan(char* szSource, char* des, tag_mem_stack_array* p_handle) {
    if (!szSource || !des || strlen(szSource) >= static_cast<size_t>(kPronSize)) return -1;
    auto* upper = static_cast<char*>(mem_stack_request_buf(kPronSize + 1, MEM_COMMON, p_handle));
    if (!upper) return -1;
    size_t n = 0;
    for (const char* c = szSource; *c; ++c) upper[n++] = ascii_upper(*c);
    upper[n] = '\0';
    int low = 0, high = kSpecWordCount - 1, rc = 0;
    while (low <= high) {
        int mid = (low + high) / 2;
        int r = strcmp(SpecWord[mid], upper);
        if (r == 0) {
            rc = 1;
            break;
        }
        if (r > 0) high = mid - 1; else low = mid + 1;
    }
    if (rc == 1) {
        char spelled[kPronSize];
        rc = word_trans_to_pron(upper, spelled) == 1 ? 1 : -1;
        if (rc == 1) strcpy(des, spelled);
    } else {
        // Cleared so that the caller can tell from des alone that there is no spelling yet.
        des[0] = '\0';
    }
    mem_stack_release_buf(upper, 0, MEM_COMMON, p_handle);
    return rc;
}

// Adds one phone element per code under the syllable and appends it to the utterance. Characters
// that are not phone codes, stress digits included, are skipped.
int generate_phone(Element* pSylable, char* pron, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle) {
    if (!pSylable || !pron) return 2;
    for (const char* c = pron; *c; ++c) {
        int code = static_cast<unsigned char>(*c) - kCodeBase;
        if (code < 0 || code >= 40) continue;
        Element* ph = new_element(p_handle, ELEM_PHONE, kPhoneText, sizeof(TPHONECONTENT));
        void* prosody = ph ? mem_stack_request_buf(kProsodyRecord, MEM_COMMON, p_handle) : nullptr;
        if (!ph || !prosody) return 2;  // the syllable is then short of phones and fails
        memset(prosody, 0, kProsodyRecord);
        TPHONECONTENT* content = ph->m_Content.m_pPhoneContent;
        content->m_pProsody = prosody;
        // The zeroed content would leave a ratio of 0, so the neutral value has to be set here.
        content->m_fDurRatio = 1.0f;
        strcpy(content->m_Pron.m_szDesc, s_Phone_Set_US_Lexcion[code]);
        strcpy(ph->m_szDesc, s_Phone_Set_US_Lexcion[code]);
        ph->m_pParent = pSylable;
        // The syllable points at its first phone only; add_syllable_phone reaches the others
        // through m_pNext.
        if (!pSylable->m_pChild) pSylable->m_pChild = ph;
        ++pSylable->m_uSyllableAmount;
        ++pSylable->m_uPhoneAmount;
        if (AddElementToUtterance(pUtterance, ph) != 0) return 2;
    }
    return 0;
}

// The syllable enters the utterance before its phones, and its text becomes their names, each
// followed by a blank, as in "k ey ". Null means failure.
Element* add_syllable_phone(Element* pWord, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle, int stress,
                            char* buffer) {
    if (!pWord || !buffer) return nullptr;
    Element* syl = new_element(p_handle, ELEM_SYLLABLE, kSyllableText, sizeof(TSYLCONTENT));
    if (!syl) return nullptr;
    syl->m_Content.m_pSylContent->m_cStress = stress;
    syl->m_pParent = pWord;
    if (!pWord->m_pChild) pWord->m_pChild = syl;
    ++pWord->m_uSyllableAmount;
    if (AddElementToUtterance(pUtterance, syl) != 0) return nullptr;
    // An empty buffer makes generate_phone succeed without adding anything, so the phone count is
    // checked too. Two stress digits in a row end up here and fail the word.
    if (generate_phone(syl, buffer, pUtterance, p_handle) != 0 || syl->m_uPhoneAmount == 0) return nullptr;
    Element* ph = syl->m_pChild;
    for (int i = 0; ph && i < syl->m_uPhoneAmount; ++i, ph = ph->m_pNext) {
        if (!append(syl->m_szDesc, kSyllableText, ph->m_Content.m_pPhoneContent->m_Pron.m_szDesc) ||
            !append(syl->m_szDesc, kSyllableText, " "))
            return nullptr;
    }
    return syl;
}

// Gathers codes until a stress digit closes the syllable: "G@1" becomes one syllable of "k" and
// "ey" with stress 1. The final syllable of the word gets pause type 1.
int generate_syllable_phone(Element* pWord, const char* pron, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle) {
    if (!pWord || !pron) return 2;
    char gathered[kCodeMax + 1] = "";
    int n = 0;
    Element* last = nullptr;
    for (const char* c = pron; *c && n <= kCodeMax; ++c) {
        if (*c == '0' || *c == '1' || *c == '2') {
            gathered[n] = '\0';
            last = add_syllable_phone(pWord, pUtterance, p_handle, *c - '0', gathered);
            if (!last) return 2;
            n = 0;
        } else if (n < kCodeMax) {
            gathered[n++] = *c;
        }
    }
    // No digit was seen, so the whole string becomes a single syllable with stress 0.
    if (!last) {
        gathered[n] = '\0';
        last = add_syllable_phone(pWord, pUtterance, p_handle, 0, gathered);
        if (!last) return 2;
    }
    // Codes after the last stress digit are dropped.
    last->m_Content.m_pSylContent->m_cPauseType = 1;
    return 0;
}

// Stops at the first word that fails; elements already added for earlier words stay in the
// utterance.
int letter_to_syph(THANDLE nEnTextHangdle, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle) {
    if (!pUtterance) return 2;
    auto* session = static_cast<TENGLISHTEXT*>(nEnTextHangdle);
    auto g2p = static_cast<G2P_HANDLE>(session ? session->m_hG2P : nullptr);
    for (Element* word = pUtterance->m_pWord; word; word = word->m_pNext) {
        char lexicon[kPronSize] = "";
        char des[kPronSize] = "";
        // Lower-cases the word element's own text, which is the form the translator receives
        // below. The spelling functions upper-case for themselves.
        int n = eng_lexicon_lookup(word->m_szDesc, lexicon);
        int b = spec_word_translan(word->m_szDesc, des, p_handle);
        if (b == -1) return 2;
        if (n == -1) {
            if (b == 0) {
                des[0] = '\0';
                translater(g2p, word->m_szDesc, des, kPronSize);
            }
            // Letter-by-letter spelling is the last resort, reached when the translator has left
            // des empty.
            if (!des[0] && word_trans_to_pron(word->m_szDesc, des) == -1) return 2;
            if (!append(des, kPronSize, ",")) return 2;
        } else {
            // The lexicon wins over the abbreviation list for every entry.
            strcpy(des, lexicon);
        }
        char codes[kCodeMax + 1];
        to_codes(des, codes);
        int rc = generate_syllable_phone(word, codes, pUtterance, p_handle);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace etts
