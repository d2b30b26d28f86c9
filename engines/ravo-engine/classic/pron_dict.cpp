/*
 * Turns phrase text into lists of fixed-size pronunciation buffers, from a compiled dictionary
 * (PRONDICT) or a plain user word list (USER). MakeDict writes the section that PRONDICT::Read
 * loads as one block with pointers into it. ParsePhrase then cuts the text into words and sends
 * each through LookUp, Expand and GetMultiPron, which multiply the alternatives in the list. USER
 * instead takes the whole text up to a colon as one word and yields one buffer per matching entry.
 * Both need their words in byte order for binary search, and their buffers come from static rings
 * shared by all objects of the class.
 */
#include "pron_dict.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ravo_log.h"
#include "ravo_util.h"
#include "res_container.h"

unsigned char PRONDICT::nchar_pool[kDictRingSlots][kPronBufBytes];
int PRONDICT::nchar_cur = 0;
unsigned char USER::nchar_pool[kUserRingSlots][kPronBufBytes];
int USER::nchar_cur = 0;

namespace {

// Separators a phrase may hold between its words, tried in this order.
const char* const const_spechars[] = {" ", "\t", ",", ".", ";", ":", "?", "\\", "|", "/", "[",
                                      "]", "~", "\"", "'", "!", "@", "#", "$", "%", "^", "&",
                                      "*", "(", ")", "-", "_", "=", "+", "{", "}"};

// GetWdPron stops at this cap, so a word with 12 pronunciations contributes its first 10 to a
// phrase.
constexpr int kMaxWordProns = 10;  // pronunciations of one word taken into a phrase

// arg may be null, as when a caller passed no path; it is then left out of the message.
void report(const char* what, const char* arg, short level) {
    std::string msg = std::string(what) + (arg ? arg : "");
    error.PrintError(msg.c_str(), level);
}

bool is_letter(unsigned char c) { return IsAlpha(c) != 0; }

// Appends the record (count byte, then phones) to buf; false when it would pass 127 phones.
bool append_pron(unsigned char* buf, const unsigned char* rec) {
    // rec[0] is a count, so an append to a zeroed slot starts at byte 1 and a later one right
    // behind the phones already there. When the sum is too large, buf stays as it was.
    int have = buf[0], add = rec[0];
    if (have + add > kPronMaxPhones) {
        error.PrintError("PRONDICT::GetMultiPron: too long pron", 1);
        return false;
    }
    std::memcpy(buf + 1 + have, rec + 1, static_cast<size_t>(add));
    buf[0] = static_cast<unsigned char>(have + add);
    // Marks the last phone of the word just added: with 2 phones present and 3 added, the flag
    // goes to byte 127 + 5 = 132. The largest index is 127 + 127 = 254, the last byte of the
    // buffer. An empty record must set no flag, because with no phones at all the index would be
    // 127, which is the place of phone 127.
    if (add > 0) buf[kPronFlagBase + have + add] = 1;
    return true;
}

}  // namespace

// ---- PRONDICT --------------------------------------------------------------------------------

PRONDICT::PRONDICT()
    : m_header{}, m_block(nullptr), m_wordIdx(nullptr), m_pronIdx(nullptr), m_pronData(nullptr),
      m_wordText(nullptr), m_pronIdxNum(0) {}

// The four area pointers point into m_block, which is the one allocation here, so they are cleared
// with it. The zeroed header makes the word count 0, so lookups after a failed Read find nothing.
int PRONDICT::Free() {
    MemPool::Free1d(m_block);
    m_block = nullptr;
    m_wordIdx = nullptr;
    m_pronIdx = nullptr;
    m_pronData = nullptr;
    m_wordText = nullptr;
    m_pronIdxNum = 0;
    std::memset(m_header, 0, sizeof m_header);
    m_monophone.Free();
    return 1;
}

int PRONDICT::Read(const char* path) {
    FILE_SEC sec{nullptr, 0, 0};
    if (path == nullptr || !ParseFileName(path, &sec.file, sec.offset, sec.length)) {
        report("PRONDICT::Read: can't open ", path, 2);
        return 0;
    }
    // This overload opened the file and so closes it; the FILE_SEC overload leaves the file open
    // for its caller on success and on failure.
    int ok = Read(sec);
    std::fclose(sec.file);
    return ok;
}

int PRONDICT::Read(FILE_SEC sec) {
    Free();
    // 256 reserved bytes plus 14 header integers of 4 bytes put the data block 312 bytes into the
    // section. All header offsets count from the start of that block.
    const long head_end = kSectionReserved + kDictHeaderInts * 4;
    if (sec.file == nullptr || sec.length < head_end || std::fseek(sec.file, sec.offset + kSectionReserved, SEEK_SET) != 0 ||
        std::fread(m_header, 4, kDictHeaderInts, sec.file) != static_cast<size_t>(kDictHeaderInts)) {
        error.PrintError("PRONDICT::Read: section too short", 2);
        Free();
        return 0;
    }
    const int32_t* h = m_header;
    // Sizes and offsets from the file are worked out in 64 bits: a product of file values must
    // not wrap where long is 32 bits.
    const int64_t len = h[12];
    const int64_t words = h[10];
    // Testing at <= len first keeps len - at from going negative, and no sum is formed that could
    // overflow. With len 100, 8 bytes at offset 96 are refused, since only 4 remain.
    auto inside = [&](int64_t at, int64_t bytes) { return at >= 0 && bytes >= 0 && at <= len && bytes <= len - at; };
    if (len < 0 || len > sec.length - head_end || words < 0 || !inside(h[0], words * 8) || !inside(h[4], 0) ||
        !inside(h[5], 0) || h[5] < h[4] || !inside(h[2], 0) || !inside(h[6], 0) || h[11] < 0 || h[11] > kMonoPhoneMax) {
        error.PrintError("PRONDICT::Read: bad header", 2);
        Free();
        return 0;
    }
    // One spare zero byte so that every text in the block ends inside it.
    m_block = static_cast<unsigned char*>(MemPool::Alloc1d(static_cast<int>(len) + 1, 1));
    if (m_block == nullptr) {
        Free();
        return 0;
    }
    if (std::fread(m_block, 1, static_cast<size_t>(len), sec.file) != static_cast<size_t>(len)) {
        error.PrintError("PRONDICT::Read: section too short", 2);
        Free();
        return 0;
    }
    // From here on these pointers are views into m_block. The index areas may start at any byte
    // offset, which is why the checks below copy records out with memcpy.
    m_wordIdx = reinterpret_cast<PRONWORD*>(m_block + h[0]);
    m_pronIdx = reinterpret_cast<int32_t*>(m_block + h[2]);
    m_pronData = m_block + h[6];
    m_wordText = reinterpret_cast<char*>(m_block + h[4]);
    // An upper bound: it counts all whole 4-byte entries up to the end of the block, not just
    // those of the index area. The check of firstPron + pronNum against it keeps index reads
    // inside the block.
    m_pronIdxNum = static_cast<int>((len - h[2]) / 4);
    const int64_t text_len = static_cast<int64_t>(h[5]) - h[4];
    // Only the word text is unscrambled here, in place. It has to happen before the loop below,
    // which searches that text for the closing zero byte of each word.
    JieMi(reinterpret_cast<unsigned char*>(m_wordText), static_cast<int>(text_len));
    // Every word, pronunciation and phone number must lie where the header says.
    const int64_t data_len = len - h[6];
    for (int64_t w = 0; w < words; ++w) {
        PRONWORD rec;
        std::memcpy(&rec, m_block + h[0] + w * 8, sizeof rec);
        // The word must start inside the text area and have its zero byte there too, because
        // GetWdIdx and Print read it as a C string.
        bool ok = rec.textOffset >= 0 && rec.textOffset < text_len &&
                  std::memchr(m_wordText + rec.textOffset, 0, static_cast<size_t>(text_len - rec.textOffset)) != nullptr &&
                  static_cast<int64_t>(rec.firstPron) + rec.pronNum <= m_pronIdxNum;
        for (int k = 0; ok && k < rec.pronNum; ++k) {
            int32_t at;
            std::memcpy(&at, m_block + h[2] + 4 * (static_cast<int64_t>(rec.firstPron) + k), 4);
            // A record takes its count byte plus that many phones, so the count must be less than
            // the bytes left: with 4 bytes left, at most 3 phones fit. The range test on at comes
            // first because it guards the reads of m_pronData[at].
            ok = at >= 0 && at < data_len && m_pronData[at] <= kPronMaxPhones && m_pronData[at] < data_len - at;
            for (int p = 1; ok && p <= m_pronData[ok ? at : 0]; ++p) ok = m_pronData[at + p] <= h[11];
        }
        if (!ok) {
            error.PrintError("PRONDICT::Read: bad word index", 2);
            Free();
            return 0;
        }
    }
    // The phone list follows the block directly. h[11] gives its number of phones, and the last
    // argument is what remains of the section after header and block.
    if (std::fseek(sec.file, sec.offset + head_end + len, SEEK_SET) != 0 ||
        m_monophone.ReadFromDict(sec.file, h[11], sec.length - head_end - len) == 0) {
        error.PrintError("PRONDICT::Read: can't read the monophones", 2);
        Free();
        return 0;
    }
    return 1;
}

// Binary search by strcmp, so the words must be in ascending unsigned byte order and unique;
// MakeDict refuses input that is not. The result points into m_block and is void after Free or
// another Read.
PRONWORD* PRONDICT::GetWdIdx(const char* word) {
    if (word == nullptr || m_block == nullptr || m_header[10] < 1) return nullptr;
    int lo = 0, hi = m_header[10] - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        PRONWORD* rec = m_wordIdx + mid;
        int c = std::strcmp(m_wordText + rec->textOffset, word);
        if (c == 0) return rec;
        if (c > 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

// Follows two steps: the word's entries in the pronunciation index give offsets, and these lead to
// the records in m_pronData. The pointers handed out are not copies, so they live as long as the
// block. A null word gives n = 0, which lets the overload below pass on a failed search directly.
void PRONDICT::GetWdPron(PRONWORD* word, char** out, int cap, int& n) {
    n = 0;
    if (word == nullptr || out == nullptr) return;
    for (int k = 0; k < word->pronNum && n < cap; ++k) {
        int32_t at;
        std::memcpy(&at, m_pronIdx + word->firstPron + k, 4);  // the index need not be aligned
        out[n++] = reinterpret_cast<char*>(m_pronData + at);
    }
}

void PRONDICT::GetWdPron(const char* word, char** out, int cap, int& n) { GetWdPron(GetWdIdx(word), out, cap, n); }

// Hands out slots in turn, going back to slot 0 after the last and overwriting whatever is there.
// The slot must be zeroed because append_pron reads the count byte before it adds and sets flags
// without ever clearing one.
unsigned char* PRONDICT::TakeSlot() {
    unsigned char* slot = nchar_pool[nchar_cur % kDictRingSlots];
    nchar_cur = (nchar_cur + 1) % kDictRingSlots;
    std::memset(slot, 0, kPronBufBytes);
    return slot;
}

// Copies whole buffers, so word-end flags go along with the phones. On failure the nodes added so
// far stay in to, and the caller has to clear it.
int PRONDICT::CpyPronList(LIST* from, LIST* to) {
    if (from == nullptr || to == nullptr) return 0;
    for (NODE* n = from->head.next; n != nullptr; n = n->next) {
        unsigned char* slot = TakeSlot();
        std::memcpy(slot, n->pData, kPronBufBytes);
        if (to->AddInTail(slot) == nullptr) return 0;
    }
    return 1;
}

// Forms the product of the alternatives in list and the n pronunciations: 2 alternatives and 3
// pronunciations give 6. The result is grouped by pronunciation, first both old alternatives with
// pronunciation 0, then both with 1, then both with 2. With n of 0 or less the list stays
// unchanged and the result is 1.
int PRONDICT::GetMultiPron(char** prons, int n, LIST* list, int limit) {
    if (prons == nullptr || list == nullptr || n <= 0) return 1;
    // The test is on the count before this word, so the limit can be overshot once. With limit 4,
    // a list of 4 still grows to 40 with 10 pronunciations, and later words add just their first
    // one.
    if (list->nNum > limit) n = 1;  // the phrase no longer branches
    auto rec = [&](int k) { return reinterpret_cast<const unsigned char*>(prons[k]); };
    if (list->nNum == 0) {
        for (int k = 0; k < n; ++k) {
            unsigned char* slot = TakeSlot();
            append_pron(slot, rec(k));
            if (list->AddInTail(slot) == nullptr) return 0;
        }
        return 1;
    }
    // With a single pronunciation nothing branches, so the buffers are extended in place and no
    // new slots are taken.
    if (n == 1) {
        for (NODE* a = list->head.next; a != nullptr; a = a->next) append_pron(static_cast<unsigned char*>(a->pData), rec(0));
        return 1;
    }
    // The copy must be taken before pronunciation 0 is appended below, since the other
    // pronunciations have to continue the phrase as it stood before this word.
    LIST kept;
    if (!CpyPronList(list, &kept)) {
        kept.Free(0);
        return 0;
    }
    for (NODE* a = list->head.next; a != nullptr; a = a->next) append_pron(static_cast<unsigned char*>(a->pData), rec(0));
    for (int k = 1; k < n; ++k) {
        LIST group;
        // All but the last pronunciation work on a fresh copy of kept; the last one uses up kept
        // itself. For 2 alternatives and 3 pronunciations this takes 2 slots for kept and 2 for
        // one copy, the 2 * (3 - 1) = 4 that Expand counts.
        if (k < n - 1) {
            if (!CpyPronList(&kept, &group)) {
                group.Free(0);
                kept.Free(0);
                return 0;
            }
        } else {
            group.LinkInTail(&kept);
            // The nodes now hang in group, so kept is emptied by hand and no longer refers to
            // them.
            kept.head.next = nullptr;
            kept.tail = nullptr;
            kept.nNum = 0;
        }
        for (NODE* a = group.head.next; a != nullptr; a = a->next) append_pron(static_cast<unsigned char*>(a->pData), rec(k));
        list->LinkInTail(&group);
    }
    return 1;
}

// Expands the word's pronunciations into list unless that would make the phrase's live
// alternatives outgrow the ring (slots handed out twice would alias each other).
int PRONDICT::Expand(char** prons, int n, LIST* list, int limit, int& slots_used) {
    // Repeats the branching rule of GetMultiPron, and need repeats its slot use; a change in one
    // must be made in the other. Words with 4, then 10 pronunciations take 4 and 4 * 9 = 36 slots,
    // together 40, which is also the number of alternatives.
    int eff = list->nNum > limit ? 1 : n;
    int need = list->nNum == 0 ? eff : list->nNum * (eff - 1);
    if (slots_used + need > kDictRingSlots) {
        error.PrintError("PRONDICT::ParsePhrase: too many alternatives", 1);
        return 0;
    }
    slots_used += need;
    return GetMultiPron(prons, n, list, limit);
}

// Two results are kept apart: a return of 0 is a failure that ends the phrase, while 1 with found
// false just means the word is unknown and the caller may try another way.
int PRONDICT::LookUp(const char* word, LIST* list, int limit, int& slots_used, bool& found) {
    char* prons[kMaxWordProns];
    int n = 0;
    GetWdPron(word, prons, kMaxWordProns, n);
    found = n > 0;
    if (!found) return 1;
    return Expand(prons, n, list, limit, slots_used);
}

int PRONDICT::ParsePhrase(const char* text, LIST* list, int limit) {
    if (list == nullptr) return 0;
    list->Free(0);
    if (text == nullptr) return 0;
    const int len = static_cast<int>(std::strlen(text));
    if (len > kPhraseMax) {
        error.PrintError("PRONDICT::ParsePhrase: phrase too long", 2);
        return 0;
    }
    // Slots taken for this phrase alone. Expand compares it with the ring size before any slot is
    // taken, so no alternative of the phrase overwrites another.
    int slots = 0;
    auto fail = [&]() {
        list->Free(0);
        return 0;
    };
    int p = 0;
    while (p < len) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(text) + p;
        bool found = false;
        char word[kPhraseMax + 1];
        // Three bytes are first tried as one dictionary word, without case folding. Three letters
        // in a row are left to the letter branch, which must see the whole run: otherwise the
        // first three letters of a longer word could match an entry of their own. A miss leaves p
        // unchanged and the cases below get their turn.
        if (len - p >= 3 && !(is_letter(s[0]) && is_letter(s[1]) && is_letter(s[2]))) {
            std::memcpy(word, s, 3);
            word[3] = '\0';
            if (!LookUp(word, list, limit, slots, found)) return fail();
            if (found) {
                p += 3;
                continue;
            }
        }
        // Digits are looked up one by one, so "12" becomes the words "1" and "2". A digit without
        // an entry matches no later case and fails the phrase.
        if (s[0] >= '0' && s[0] <= '9') {
            word[0] = static_cast<char>(s[0]);
            word[1] = '\0';
            if (!LookUp(word, list, limit, slots, found)) return fail();
            if (found) {
                p += 1;
                continue;
            }
        }
        if (is_letter(s[0])) {
            int run = 0;
            while (p + run < len && is_letter(s[run])) {
                // Letters are looked up in lower case, so a dictionary entry with capitals is not
                // matched here. run cannot pass the phrase limit of 255, which leaves room for the
                // closing zero.
                word[run] = static_cast<char>(std::tolower(s[run]));
                ++run;
            }
            word[run] = '\0';
            // The whole run is tried first and spelled out if unknown: "TV" is looked up as "tv",
            // then as "t" and "v". A single letter goes straight to the spelling loop, which does
            // the same lookup.
            if (run >= 2) {
                if (!LookUp(word, list, limit, slots, found)) return fail();
                if (found) {
                    p += run;
                    continue;
                }
            }
            int spelled = 0;
            for (; spelled < run; ++spelled) {
                char letter[2] = {word[spelled], '\0'};
                if (!LookUp(letter, list, limit, slots, found)) return fail();
                if (!found) break;
            }
            // A letter that is neither a word nor spelled cannot be skipped either.
            if (spelled < run) return fail();
            p += spelled;
            continue;
        }
        // A colon ends the phrase and the rest of the text is ignored. This has to come before the
        // separator loop, whose table also holds ':' and would step over it and go on parsing.
        if (s[0] == ':') return list->nNum;
        bool skipped = false;
        for (const char* sep : const_spechars) {
            size_t sl = std::strlen(sep);
            if (static_cast<size_t>(len - p) >= sl && std::memcmp(s, sep, sl) == 0) {
                p += static_cast<int>(sl);
                skipped = true;
                break;
            }
        }
        // A byte that is neither part of a known word nor in const_spechars, such as '<', fails
        // the phrase, and the alternatives built so far are dropped.
        if (!skipped) return fail();
    }
    // Text made up of separators alone also gives 0, so a caller cannot tell it from a failure by
    // the result.
    return list->nNum;
}

int PRONDICT::Print(const char* path) {
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (f == nullptr) {
        report("PRONDICT::Print: can't open ", path, 2);
        return 0;
    }
    for (int w = 0; m_block != nullptr && w < m_header[10]; ++w) {
        PRONWORD* rec = m_wordIdx + w;
        // pronNum is one byte, at most 255, so no pronunciation of a word is cut off here.
        char* prons[256];
        int n = 0;
        GetWdPron(rec, prons, 256, n);
        for (int k = 0; k < n; ++k) {
            std::string line = m_wordText + rec->textOffset;
            const unsigned char* r = reinterpret_cast<const unsigned char*>(prons[k]);
            for (int i = 1; i <= r[0]; ++i) {
                line += ' ';
                const char* name = r[i] < m_monophone.m_count ? m_monophone.m_names[r[i]] : nullptr;
                line += name ? name : "";
            }
            line += '\n';
            std::fputs(line.c_str(), f);
            ::LOGF("%s", line.c_str());  // the echo goes to the engine log
        }
    }
    std::fclose(f);
    return 1;
}

// Gathers the areas of the section in memory, then writes them in one go. Each input line is a
// word followed by its phone names, split at blanks; lines with the same word must be adjacent and
// become one index record. The output file is opened after all input has been accepted, so a bad
// dictionary leaves an existing file untouched.
bool PRONDICT::MakeDict(const char* dict_text, const char* phone_list, const char* out_path) {
    MONOPHONE phones;
    if (phone_list == nullptr || phones.Read(phone_list) <= 1) {
        error.PrintError("PRONDICT::MakeDict: please load monophone firstly", 2);
        phones.Free();
        return false;
    }
    // Numbering starts at 1, and 0 is left out of the stored names; ParsePron treats 0 as the
    // number of an unknown phone.
    for (int i = 1; i < phones.m_count; ++i) {
        if (std::strlen(phones.m_names[i]) > static_cast<size_t>(kMonoPhoneNameMax)) {
            error.PrintError("PRONDICT::MakeDict: monophone name too long", 2);
            phones.Free();
            return false;
        }
    }
    FILE* in = dict_text ? std::fopen(dict_text, "rb") : nullptr;
    if (in == nullptr) {
        report("PRONDICT::MakeDict: can't open ", dict_text, 2);
        phones.Free();
        return false;
    }
    struct Group {
        std::string word;
        int first;
        int count;
    };
    std::vector<Group> groups;
    std::vector<int> line_pron;             // per line: offset of its pronunciation record
    std::string pron_data, word_text;
    std::map<std::string, int> pron_at;     // distinct phone sequences
    bool ok = true;
    int line_no = 0;
    std::string line;
    // Handles the line gathered so far. A blank line is skipped and not counted; an error clears
    // ok, which stops the reading loop.
    auto take = [&]() {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        if (line.empty()) return;
        ++line_no;
        ::LOGF("line: %d\n", line_no);
        if (line.size() > static_cast<size_t>(kPhraseMax)) {
            error.PrintError("PRONDICT::MakeDict: line too long", 2);
            ok = false;
            return;
        }
        std::vector<std::string> tok;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
            if (j > i) tok.push_back(line.substr(i, j - i));
            i = j;
        }
        if (tok.size() - 1 > static_cast<size_t>(kPronMaxPhones)) {
            error.PrintError("PRONDICT::MakeDict: too long pron", 2);
            ok = false;
            return;
        }
        // The record is the count byte and the phone numbers: a word with two phones gives 3
        // bytes, the first being 2. A word without phones gives a single zero byte.
        std::string rec(1, static_cast<char>(tok.size() - 1));
        for (size_t k = 1; k < tok.size(); ++k) rec += static_cast<char>(phones.GetIdx(tok[k].c_str()));
        // Lines with the same phone sequence share one record in pron_data, but each line still
        // gets its own entry in line_pron, so a word's entries stay consecutive.
        auto it = pron_at.find(rec);
        if (it == pron_at.end()) {
            it = pron_at.emplace(rec, static_cast<int>(pron_data.size())).first;
            pron_data += rec;
        }
        if (groups.empty() || groups.back().word != tok[0]) {
            // std::string compares bytes as unsigned, the same order strcmp uses in GetWdIdx. The
            // test also refuses a word that returns later, as in "a", "b", "a".
            if (!groups.empty() && !(groups.back().word < tok[0])) {
                error.PrintError("PRONDICT::MakeDict: words not in byte order", 2);
                ok = false;
                return;
            }
            groups.push_back({tok[0], static_cast<int>(line_pron.size()), 0});
        }
        // The limits come from PRONWORD: the count is stored in 8 bits and the first entry in 16.
        // The last entry accepted has index 65535, which still fits.
        if (groups.back().count == 255 || line_pron.size() > 65535) {
            error.PrintError("PRONDICT::MakeDict: too many prons", 2);
            ok = false;
            return;
        }
        ++groups.back().count;
        line_pron.push_back(it->second);
    };
    int c;
    while (ok && (c = std::fgetc(in)) != EOF) {
        if (c == '\n') {
            take();
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // Takes a last line that has no newline; after a final newline the line is empty and take does
    // nothing.
    if (ok) take();
    std::fclose(in);
    if (!ok) {
        phones.Free();
        return false;
    }
    std::string index;
    for (const Group& g : groups) {
        int32_t off = static_cast<int32_t>(word_text.size());
        word_text += g.word;
        word_text += '\0';
        // Records and integers are written in the memory layout of the machine and read back the
        // same way, so the section must be used on machines with the same byte order.
        PRONWORD rec{off, static_cast<uint16_t>(g.first), static_cast<uint8_t>(g.count), 0};
        index.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    }
    std::string pidx;
    for (int off : line_pron) pidx.append(reinterpret_cast<const char*>(&off), 4);
    ::LOGF("words num: %d\n", static_cast<int>(groups.size()));
    ::LOGF("words length: %d\n", static_cast<int>(word_text.size()));
    ::LOGF("pron num: %d\n", static_cast<int>(line_pron.size()));
    ::LOGF("pron length: %d\n", static_cast<int>(pron_data.size()));
    std::string names;
    for (int i = 1; i < phones.m_count; ++i) {
        names += phones.m_names[i];
        names += '\0';
    }
    // In the first ten integers each even index holds the start of an area and the next odd one
    // its end. One word "ab" with two phones gives index 0 to 8, pronunciation index 8 to 12,
    // records 12 to 15 and text 15 to 18, so h[12] is 18. The names come after that and are not
    // part of the block.
    int32_t h[kDictHeaderInts] = {};
    h[0] = 0;
    h[1] = static_cast<int32_t>(index.size());
    h[2] = h[1];
    h[3] = h[2] + static_cast<int32_t>(pidx.size());
    h[6] = h[3];
    h[7] = h[6] + static_cast<int32_t>(pron_data.size());
    h[4] = h[7];
    h[5] = h[4] + static_cast<int32_t>(word_text.size());
    h[8] = h[5];
    h[9] = h[8] + static_cast<int32_t>(names.size());
    h[10] = static_cast<int32_t>(groups.size());
    h[11] = phones.m_count - 1;
    h[12] = h[5];
    h[13] = h[9];
    phones.Free();
    // Scrambling comes after all sizes and offsets are fixed and works in place. The index areas
    // and the records stay plain.
    JiaMi(reinterpret_cast<unsigned char*>(&word_text[0]), static_cast<int>(word_text.size()));
    if (!names.empty()) JiaMi(reinterpret_cast<unsigned char*>(&names[0]), static_cast<int>(names.size()));
    FILE* out = out_path ? std::fopen(out_path, "wb") : nullptr;
    if (out == nullptr) {
        report("PRONDICT::MakeDict: can't open ", out_path, 2);
        return false;
    }
    std::string all(kSectionReserved, '\0');
    all.append(reinterpret_cast<const char*>(h), sizeof h);
    all += index + pidx + pron_data + word_text + names;
    bool written = std::fwrite(all.data(), 1, all.size(), out) == all.size();
    // fclose stands first in the condition so that the file is closed even after a failed write,
    // and an error in flushing the last data still counts.
    written = std::fclose(out) == 0 && written;
    return written;
}

// ---- USER ------------------------------------------------------------------------------------

namespace {
constexpr int kUserLineMax = 4095;
// The length of the word is kept in a single byte at the front of the entry.
constexpr int kUserWordMax = 255;
constexpr int kUserEntryTextMax = 510;  // word plus pronunciation text
constexpr int kUserPronTextMax = 303;   // bytes of one phone text
// Equal to the number of slots in USER's ring, so the buffers of one ParsePhrase call do not
// overwrite each other.
constexpr int kUserWordProns = 100;
}  // namespace

USER::USER() : m_entries(nullptr), m_num(0) {}

// Both m_entries and m_nonPron hold pointers to text kept in m_store, so they go first and the
// store last. Since Read starts with this call, loading a user section also drops the words
// collected by AddWdNonPron.
int USER::Free() {
    std::free(m_entries);
    m_entries = nullptr;
    m_num = 0;
    m_nonPron.Free(0);
    m_store.Free();
    return 1;
}

int USER::Read(const char* path) {
    Free();
    FILE* f = nullptr;
    long off = 0, len = 0;
    if (path == nullptr || !ParseFileName(path, &f, off, len)) {
        report("USER::Read: can't open ", path, 2);
        return 1;
    }
    std::string text(static_cast<size_t>(len), '\0');
    bool ok = std::fseek(f, off, SEEK_SET) == 0 && std::fread(&text[0], 1, text.size(), f) == text.size();
    std::fclose(f);
    if (!ok) {
        report("USER::Read: can't read ", path, 2);
        return 1;
    }
    std::vector<char*> entries;
    size_t at = 0;
    while (ok && at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.size() > static_cast<size_t>(kUserLineMax)) {
            ok = false;
            break;
        }
        size_t tab = line.find('\t');
        // A line without a tab is not an entry and is skipped, whereas a line, word or entry that
        // is too long discards the whole list.
        if (tab == std::string::npos) continue;
        size_t ws = line.find_first_not_of(" \t");
        // Leading blanks are dropped, but blanks between the word and the tab remain part of the
        // word. If the line starts with its tab, ws lies behind it and the word is empty.
        std::string word = line.substr(ws, tab > ws ? tab - ws : 0);
        size_t ps = line.find_first_not_of(" \t", tab);
        std::string pron = ps == std::string::npos ? std::string() : line.substr(ps);
        if (word.empty()) continue;
        if (word.size() > static_cast<size_t>(kUserWordMax) || word.size() + pron.size() > static_cast<size_t>(kUserEntryTextMax)) {
            ok = false;
            break;
        }
        // For "ab", a tab and "p1 p2" the entry is the byte 2, then "ab", then "p1 p2", with no
        // separator; the length byte alone tells where the pronunciation starts.
        std::string entry(1, static_cast<char>(word.size()));
        entry += word + pron;
        // The length byte is never 0 here, so the stored text keeps its full length.
        char* stored = m_store.AddPhrase(entry.c_str());
        if (stored == nullptr) {
            ok = false;
            break;
        }
        entries.push_back(stored);
    }
    if (ok && !entries.empty()) {
        m_entries = static_cast<char**>(std::calloc(entries.size(), sizeof(char*)));
        ok = m_entries != nullptr;
        if (ok) {
            std::memcpy(m_entries, entries.data(), entries.size() * sizeof(char*));
            m_num = static_cast<int>(entries.size());
        }
    }
    if (!ok) {
        report("USER::Read: bad user words in ", path, 2);
        Free();
    }
    return 1;
}

// The word in an entry has no closing zero, so strcmp cannot be used. The common length is
// compared first and then the shorter word sorts lower: "ab" against "abc" gives -1.
int USER::Compare(int entry, const char* word) const {
    const unsigned char* e = reinterpret_cast<const unsigned char*>(m_entries[entry]);
    size_t l = e[0], wl = std::strlen(word);
    int c = std::memcmp(e + 1, word, l < wl ? l : wl);
    if (c != 0) return c;
    return l < wl ? -1 : (l > wl ? 1 : 0);
}

// Read keeps the entries in file order, so the section must list its words in ascending byte order
// for this search. Of several entries for one word it returns whichever it meets first, and
// GetMultiWdPron finds the others from index.
char* USER::GetWdPron(const char* word, int& index) {
    index = -1;
    if (word == nullptr || m_num < 1) return nullptr;
    int lo = 0, hi = m_num - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = Compare(mid, word);
        if (c == 0) {
            index = mid;
            return m_entries[mid] + 1 + static_cast<unsigned char>(m_entries[mid][0]);
        }
        if (c > 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

void USER::GetMultiWdPron(int index, char** out, int cap, int& n) {
    n = 0;
    if (out == nullptr || index < 0 || index >= m_num) return;
    auto same = [&](int j) {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(m_entries[index]);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(m_entries[j]);
        return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
    };
    auto pron = [&](int j) { return m_entries[j] + 1 + static_cast<unsigned char>(m_entries[j][0]); };
    // The entry at index comes first, then the equal ones before it going backwards, then those
    // after it. With equal entries 3, 4 and 5 and index 4, the order is 4, 3, 5.
    if (n < cap) out[n++] = pron(index);
    for (int j = index - 1; j >= 0 && n < cap && same(j); --j) out[n++] = pron(j);
    for (int j = index + 1; j < m_num && n < cap && same(j); ++j) out[n++] = pron(j);
}

int USER::ParsePron(const char* phone_text, MONOPHONE* phones, LIST* list) {
    if (phone_text == nullptr || list == nullptr) return 0;
    if (std::strlen(phone_text) > static_cast<size_t>(kUserPronTextMax)) {
        error.PrintError("USER::ParsePron: pron text too long", 2);
        return 0;
    }
    unsigned char* buf = nchar_pool[nchar_cur % kUserRingSlots];
    nchar_cur = (nchar_cur + 1) % kUserRingSlots;
    std::memset(buf, 0, kPronBufBytes);
    int n = 0;
    const char* p = phone_text;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* q = p;
        while (*q && *q != ' ' && *q != '\t') ++q;
        if (q == p) break;
        std::string tok(p, static_cast<size_t>(q - p));
        p = q;
        // This token is not a phone; it sets the word-end flag of the phone before it. After two
        // phones that is byte 127 + 2 = 129. At the start of the text it has no effect.
        if (tok == STR_TEE) {
            if (n > 0) buf[kPronFlagBase + n] = 1;
            continue;
        }
        // Reachable within the text limit, as 303 bytes can hold 152 one-letter names. The first
        // 127 phones are kept and the buffer is still added to the list.
        if (n >= kPronMaxPhones) {
            error.PrintError("USER::ParsePron: too long pron", 2);
            break;
        }
        uint8_t idx = phones ? phones->GetIdx(tok.c_str()) : 0;
        // An unknown name is reported but keeps its place as phone 0, so the count matches the
        // names in the text. Without a phone table every phone becomes 0.
        if (idx == 0) report("USER::ParsePron: can't find the monophone ", tok.c_str(), 3);
        buf[1 + n++] = idx;
    }
    buf[0] = static_cast<unsigned char>(n);
    return list->AddInTail(buf) != nullptr ? 1 : 0;
}

int USER::ParsePhrase(const char* text, MONOPHONE* phones, LIST* list) {
    if (list == nullptr) return 0;
    list->Free(0);
    if (text == nullptr || std::strlen(text) > static_cast<size_t>(kPhraseMax)) return 0;
    char word[kPhraseMax + 1];
    std::strcpy(word, text);
    // The text before the colon is looked up as it stands, with no case folding or splitting into
    // words as in PRONDICT::ParsePhrase.
    if (char* colon = std::strchr(word, ':')) *colon = '\0';
    int index = -1;
    if (GetWdPron(word, index) == nullptr) return 0;
    char* prons[kUserWordProns];
    int n = 0;
    GetMultiWdPron(index, prons, kUserWordProns, n);
    for (int k = 0; k < n; ++k) {
        if (!ParsePron(prons[k], phones, list)) {
            list->Free(0);
            return 0;
        }
    }
    return n;
}

int USER::AddWdNonPron(const char* word) {
    // The list holds a pointer to the copy in m_store, so the caller's text need not outlive the
    // call, but the copy goes with Free.
    char* copy = m_store.AddPhrase(word);
    if (copy == nullptr || m_nonPron.AddInTail(copy) == nullptr) return 0;
    return 1;
}

int USER::WriteWdNonPron(const char* path) {
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (f == nullptr) {
        report("USER::WriteWdNonPron: can't open ", path, 2);
        return 0;
    }
    for (NODE* n = m_nonPron.head.next; n != nullptr; n = n->next) {
        std::fputs(static_cast<const char*>(n->pData), f);
        std::fputs("\n", f);
    }
    // Output is buffered, so a write error may show up only at fclose; its result decides the
    // return value.
    return std::fclose(f) == 0 ? 1 : 0;
}
