// Offline coder of segmentation dictionaries. A line the coding cannot hold stops the coder
// with the line's number, so that no entry is silently lost or changed.
#include "dict_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace etts {

namespace {

const int kMaxPairs = 50;
const int kMaxGroups = 7;
const int kMaxPostfix = 15;
// Equals the length of pyCodes and posCodes in EntryPre, so raising it needs larger arrays there.
const int kMaxCodes = 20;

// Returns -1 itself, so that a refusal is a single return statement; error may be null.
int fail(const char** error, const char* why) {
    if (error) *error = why;
    return -1;
}

// Decimal value as atoi reads it, refused when outside 0 to 1073741823.
bool parse_value(const char* text, uint32_t& value) {
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    // Text without digits counts as 0, and text after the digits is ignored. A number too large
    // for long long saturates in strtoll and is then refused by the range check.
    if (end == text) v = 0;
    if (v < 0 || v > static_cast<long long>(kMaxFreq)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Brings equal pinyins together and keeps their source order, which the grouping loop of
// GetEntryPre depends on.
bool EntryCmp(const PrePS& a, const PrePS& b) {
    int c = strcmp(a.pinyin, b.pinyin);
    return c != 0 ? c < 0 : a.index < b.index;
}

bool IndexCmp(const EntryPre& a, const EntryPre& b) { return b.index < a.index; }

// Groups: pinyin and tag pairs, grouped by pinyin; the group whose last pair stands latest
// in the source comes first.
int GetEntryPre(Entry& en, char* groups, const char** error) {
    std::vector<std::string> pieces;
    // An empty text gives no pieces and so no groups, which is allowed; splitting it would give
    // one empty piece and fail the pair check.
    if (*groups) {
        std::string text(groups);
        size_t start = 0;
        while (true) {
            size_t plus = text.find('+', start);
            pieces.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
    }
    if (pieces.size() % 2) return fail(error, "a pinyin without its tag");
    if (pieces.size() / 2 > static_cast<size_t>(kMaxPairs)) return fail(error, "more than 50 pinyin and tag pairs");
    std::vector<PrePS> pairs(pieces.size() / 2);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const std::string& py = pieces[2 * i];
        const std::string& pos = pieces[2 * i + 1];
        // The array sizes include the closing NUL, so a pinyin has at most 49 bytes and a tag at
        // most 9. This check must stay ahead of the two strcpy calls.
        if (py.size() >= sizeof pairs[i].pinyin || pos.size() >= sizeof pairs[i].pos)
            return fail(error, "a pinyin or tag too long");
        strcpy(pairs[i].pinyin, py.c_str());
        strcpy(pairs[i].pos, pos.c_str());
        pairs[i].index = static_cast<int32_t>(i);
    }
    // For "a1+n+b2+v+a1+m" the sorted pairs are a1 (0), a1 (2), b2 (1). They make group a1 with
    // tags n, m and index 2, and group b2 with index 1, and the last sort puts a1 first.
    std::stable_sort(pairs.begin(), pairs.end(), EntryCmp);
    int ep = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const PrePS& pair = pairs[i];
        bool zero = strcmp(pair.pinyin, "0") == 0;
        unsigned char code = 0;
        if (GetPosCode(pair.pos, code) != 0) return fail(error, "a tag not in the table");
        // Pinyin 0 and tag 0 need each other, and the pair must be the entry's only one.
        // ParseEntry can therefore recognise this case from the first code of a single group.
        if (zero != (code == kPosZero) || (zero && pairs.size() != 1))
            return fail(error, "the pinyin 0 goes alone with the tag 0");
        // Comparing with the previous pair is enough to find a new group, because the sort has put
        // equal pinyins side by side.
        if (i == 0 || strcmp(pair.pinyin, pairs[i - 1].pinyin) != 0) {
            if (ep == kMaxGroups) return fail(error, "more than 7 pronunciations");
            EntryPre& g = en.epArray[ep++];
            int n = GetPyCodes(pair.pinyin, g.pyCodes, kMaxCodes);
            if (n < 0) return fail(error, "more than 20 syllables in a pinyin");
            for (int k = 0; k < n; ++k)
                if (g.pyCodes[k] == kPyNone) return fail(error, "a syllable not in the table");
            if (!zero && n != en.head.wordNum) printf("Error match dict term and pinyin: %s, %s\n", en.term, pair.pinyin);
        }
        EntryPre& g = en.epArray[ep - 1];
        // posNum counts up from the zero of a cleared Entry; an uncleared one would add tags to
        // old ones.
        if (g.posNum == kMaxCodes) return fail(error, "more than 20 tags of a pronunciation");
        g.posCodes[g.posNum++] = code;
        // Pairs of one pinyin come in ascending index, so the last assignment leaves the highest,
        // the value IndexCmp orders by.
        g.index = pair.index;
    }
    std::stable_sort(en.epArray, en.epArray + ep, IndexCmp);
    en.head.epNum = ep;
    return 0;
}

// Postfix pairs: a letter after a digit starts the next pair; a text that does not end in a
// digit gives no pairs at all.
int PostFix2Array(const char* text, std::vector<PostCW>& pairs, const char** error) {
    // For "n12v3" the letter v finds digits pending and closes the pair n 12; the end of the text
    // closes v 3. A character that is neither letter nor digit joins the name without closing a
    // pair, so a pair can go on after it.
    pairs.clear();
    size_t n = strlen(text);
    if (n == 0 || !isdigit(static_cast<unsigned char>(text[n - 1]))) return 0;
    std::string name, digits;
    auto close = [&]() {
        if (pairs.size() == static_cast<size_t>(kMaxPairs)) return fail(error, "more than 50 postfix pairs");
        PostCW cw{};
        if (name.size() >= sizeof cw.pos) return fail(error, "a postfix tag not in the table");
        strcpy(cw.pos, name.c_str());
        uint32_t w = 0;
        // Ten digits are enough for 1073741823. Leading zeros count towards the ten.
        if (digits.size() > 10 || !parse_value(digits.c_str(), w)) return fail(error, "a postfix count outside 0 to 1073741823");
        cw.weight = static_cast<int32_t>(w);
        pairs.push_back(cw);
        name.clear();
        digits.clear();
        return 0;
    };
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (isdigit(c)) {
            digits += static_cast<char>(c);
        } else {
            if (isalpha(c) && !digits.empty() && close() != 0) return -1;
            name += static_cast<char>(c);
        }
    }
    // The text ends in a digit, so one pair is still open here and the loop has not closed it.
    return close();
}

}  // namespace

int DelEndTabSpace(char* strTar) {
    int n = static_cast<int>(strlen(strTar));
    int k = n;
    while (k > 0 && (strTar[k - 1] == ' ' || strTar[k - 1] == '\t' || strTar[k - 1] == '\n' || strTar[k - 1] == '\r'))
        strTar[--k] = '\0';
    return n;
}

char* GetTextLine(char* str, int nBuf, FILE* fp, bool* overlong) {
    if (overlong) *overlong = false;
    while (fgets(str, nBuf, fp)) {
        size_t n = strlen(str);
        // A full buffer without a newline means that the line may go on. The rest is read away, so
        // that the next call starts at a new line; if only the newline was left, the line fitted
        // exactly and is not overlong.
        if (n == static_cast<size_t>(nBuf - 1) && str[n - 1] != '\n') {
            int c;
            bool more = false;
            while ((c = fgetc(fp)) != EOF && c != '\n') more = true;
            if (more && overlong) *overlong = true;
        }
        DelEndTabSpace(str);
        // A line that trims to nothing is skipped, except an overlong one, which is returned so
        // that the caller sees the flag.
        if (str[0] || (overlong && *overlong)) return str;
    }
    return nullptr;
}

// Fills the Entry in dependent steps: term and word count first, then value, groups and postfix,
// and last the coded bytes, which need the group and pair counts. The Entry must be zeroed
// beforehand. After a failure it is partly filled and must not be written.
int ParseEntry(Entry& en, const char* line, const char** error) {
    char buf[1024];
    if (strlen(line) >= sizeof buf) return fail(error, "a line longer than 1023 bytes");
    // Works on a copy, because the separators are overwritten with NULs to cut the fields apart in
    // place.
    strcpy(buf, line);
    char* tab1 = strchr(buf, '\t');
    char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
    if (!tab2) return fail(error, "a line without its three TAB-separated fields");
    *tab1 = *tab2 = '\0';
    char* rest = tab2 + 1;
    if (!buf[0]) return fail(error, "an empty term");
    if (strlen(buf) >= sizeof en.term) return fail(error, "a term of 128 bytes or more");
    strcpy(en.term, buf);
    en.head.wordNum = TermSize(en.term);
    if (!parse_value(tab1 + 1, en.freq)) return fail(error, "a value outside 0 to 1073741823");
    int len = 0;
    GetFreqCode(en.freq, reinterpret_cast<unsigned char*>(en.compress_freq), len);
    en.head.freqSize = len;
    // Searches from the third field on, so a "|" inside the term does not count as the separator.
    char* bar = strchr(rest, '|');
    if (!bar) return fail(error, "no \"|\" between groups and postfix");
    *bar = '\0';
    if (strlen(bar + 1) >= sizeof en.postfix) return fail(error, "a postfix text too long");
    strcpy(en.postfix, bar + 1);
    if (GetEntryPre(en, rest, error) != 0) return -1;

    std::vector<PostCW> post;
    if (PostFix2Array(en.postfix, post, error) != 0) return -1;
    if (post.size() > static_cast<size_t>(kMaxPostfix)) return fail(error, "more than 15 postfix pairs");
    en.head.postNum = static_cast<int32_t>(post.size());
    int at = 0;
    for (const PostCW& cw : post) {
        unsigned char code = 0;
        if (GetPosCode(cw.pos, code) != 0 || code == kPosZero) return fail(error, "a postfix tag not in the table");
        // The tag code is stored with its bits inverted, 0x05 as 0xFA, whereas the tags of a
        // pronunciation are stored as they are. The coded count follows directly, and len gives
        // the step to the next pair.
        en.compress_post[at++] = static_cast<char>(~code);
        GetFreqCode(static_cast<unsigned int>(cw.weight), reinterpret_cast<unsigned char*>(en.compress_post + at), len);
        at += len;
    }
    en.head.postSize = at;

    // False just for the single pinyin 0, which then stores no pinyin bytes. It is true for an
    // entry without groups as well, although that entry stores none either.
    en.head.pyZero = !(en.head.epNum == 1 && en.epArray[0].pyCodes[0] == kPyZero);
    at = 0;
    if (en.head.pyZero) {
        // The loop below reads wordNum codes from each group's array of 20. With 7 groups of 20
        // codes and 20 tags the output is at most 7 * 60 = 420 bytes, well within compress_pypos.
        if (en.head.epNum > 0 && en.head.wordNum > kMaxCodes) return fail(error, "more than 20 characters with a pinyin");
        if (en.head.epNum > 0 && en.head.postNum == 0) return fail(error, "pronunciations without a postfix pair");
        for (int g = 0; g < en.head.epNum; ++g) {
            const EntryPre& ep = en.epArray[g];
            for (int k = 0; k < en.head.wordNum; ++k) {
                // High byte first, with its top bit set: code 0x0123 becomes 0x81 0x23. A code
                // thus keeps 15 bits.
                en.compress_pypos[at++] = static_cast<char>(0x80 | ((ep.pyCodes[k] >> 8) & 0x7F));
                en.compress_pypos[at++] = static_cast<char>(ep.pyCodes[k] & 0xFF);
            }
            for (int k = 0; k < ep.posNum; ++k) en.compress_pypos[at++] = static_cast<char>(ep.posCodes[k]);
        }
    }
    en.head.pyposSize = at;
    // The 2 stands for the term's NUL and the head byte; the length byte in front is not counted.
    // A 4-byte term of two characters with a 1-byte value, one group with one tag and a 2-byte
    // postfix makes 4 + 2 + 1 + 5 + 2 = 14.
    int size = static_cast<int>(strlen(en.term)) + 2 + en.head.freqSize + en.head.pyposSize + en.head.postSize;
    if (size > kMaxEntrySize) return fail(error, "an entry of more than 255 bytes");
    return 0;
}

// The record is length byte, term with NUL, head byte, value, pinyin and tag bytes, postfix bytes.
// The size is worked out as in ParseEntry and checked again, so the two sums must change together.
// The first failed write stops the rest.
int Write2Disk(const Entry& en, FILE* outpf) {
    unsigned char head = 0;
    if (GetHeadCode(en.head, head) != 0) return -1;
    size_t term = strlen(en.term) + 1;
    size_t size = term + 1 + en.head.freqSize + en.head.pyposSize + en.head.postSize;
    if (size > static_cast<size_t>(kMaxEntrySize)) return -1;
    bool ok = fputc(static_cast<int>(size), outpf) != EOF && fwrite(en.term, 1, term, outpf) == term &&
              fputc(head, outpf) != EOF &&
              fwrite(en.compress_freq, 1, en.head.freqSize, outpf) == static_cast<size_t>(en.head.freqSize) &&
              fwrite(en.compress_pypos, 1, en.head.pyposSize, outpf) == static_cast<size_t>(en.head.pyposSize) &&
              fwrite(en.compress_post, 1, en.head.postSize, outpf) == static_cast<size_t>(en.head.postSize);
    return ok ? 0 : -1;
}

// Reads the source twice: first to count the non-empty lines for the body's leading count, then to
// code them. Both passes must agree on which lines are empty, or the count would not match the
// records.
int Compress(const char* inFn, const char* outFn) {
    FILE* in = fopen(inFn, "r");
    if (!in) {
        printf("can't open %s\n", inFn);
        return -1;
    }
    FILE* out = fopen(outFn, "wb");
    if (!out) {
        printf("can't open %s\n", outFn);
        fclose(in);
        return -1;
    }
    char line[1024];
    uint32_t count = 0;
    while (GetTextLine(line, sizeof line, in)) ++count;
    // The count is stored low byte first, whatever the byte order of the machine.
    unsigned char le[4] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                           static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
    bool ok = fwrite(le, 1, 4, out) == 4;
    rewind(in);
    // Physical line numbers, so that a refused line can be found in the source.
    int number = 0;
    // One Entry of several kilobytes, kept off the stack and used again for each line.
    std::vector<Entry> one(1);
    while (ok) {
        char raw[1024];
        if (!fgets(raw, sizeof raw, in)) break;
        ++number;
        size_t n = strlen(raw);
        // Exactly 1023 bytes is still accepted: the character after them is then the newline,
        // which is consumed here, or the end of the file.
        if (n == sizeof raw - 1 && raw[n - 1] != '\n' && !feof(in)) {
            int c = fgetc(in);
            if (c != EOF && c != '\n') {
                printf("Error line %d: a line longer than 1023 bytes\n", number);
                ok = false;
                break;
            }
        }
        DelEndTabSpace(raw);
        if (!raw[0]) continue;
        Entry& en = one[0];
        // ParseEntry counts groups and tags up from zero, so nothing of the previous line may
        // remain.
        memset(&en, 0, sizeof en);
        const char* why = "";
        if (ParseEntry(en, raw, &why) != 0) {
            printf("Error line %d: %s: %s\n", number, why, raw);
            ok = false;
        } else if (Write2Disk(en, out) != 0) {
            printf("Error line %d: cannot write the entry\n", number);
            ok = false;
        }
    }
    fclose(in);
    // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
    if (fclose(out) != 0) ok = false;
    if (!ok) {
        remove(outFn);
        return -1;
    }
    printf("Compress finished! EntryTotal is %d\n", static_cast<int>(count));
    return 0;
}

// Loads the whole body, then turns one record after another into a text line until GetBinEntry
// reports the end. A bad record ends the run, and the partial text file is removed.
int DeCompress(const char* inFn, const char* outFn) {
    FILE* in = fopen(inFn, "rb");
    if (!in) {
        printf("can't open %s\n", inFn);
        return -1;
    }
    FILE* out = fopen(outFn, "w");
    if (!out) {
        printf("can't open %s\n", outFn);
        fclose(in);
        return -1;
    }
    std::string body;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) body.append(chunk, got);
    fclose(in);
    bool ok = true;
    unsigned int count = 0;
    int pos = 0;
    // The decoding calls take int positions, so the length is cut to the largest int.
    int len = static_cast<int>(std::min<size_t>(body.size(), 0x7FFFFFFF));
    if (GetEntryCount(body.data(), len, count, pos) != 0) {
        printf("Error the dictionary body is too short\n");
        ok = false;
    }
    std::vector<char> text(16384);
    // A record's length fits one byte, so an entry has at most 255 bytes.
    char entry[256];
    int entryLen = 0;
    for (int number = 1; ok; ++number) {
        int r = GetBinEntry(entry, body.data(), pos, entryLen, len);
        // -1 is the regular end of the body and leaves ok true; another nonzero result means a
        // record cut short. The loop ends by this result, not by count.
        if (r == -1) break;
        if (r != 0) {
            printf("Error record %d passes the end of the body\n", number);
            ok = false;
        } else if (strlen(entry) == 0) {
            printf("strlen(str) != 0\n");
            ok = false;
        } else if (GetTextByDict(entry, entryLen, text.data(), static_cast<int>(text.size()), 1) != 0) {
            printf("Error record %d cannot be decoded\n", number);
            ok = false;
        } else if (fprintf(out, "%s\n", text.data()) < 0) {
            ok = false;
        }
    }
    if (fclose(out) != 0) ok = false;
    if (!ok) {
        remove(outFn);
        return -1;
    }
    printf("DeCompress finished!\n");
    return 0;
}

}  // namespace etts
