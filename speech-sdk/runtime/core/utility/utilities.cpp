/*
 * Small helpers for error codes, clocks, URL and UTF-8 text, byte search, hashing and whole-file
 * reads; none keeps state between calls, so they share nothing but their arguments. The larger
 * ones are built from the smaller: get_gmt_time prints through format_gmt_time, URLEncodedKEV
 * joins two URLEncode results, boyer_moore fills two shift tables before it searches, and
 * decode_wakeup_words starts from read_all_content. Bad or null input is answered with an empty
 * text, null, false or 0, so a caller that must tell failure from an empty result has to check its
 * input first.
 */
#include "core/utility/utilities.h"
#include "core/utility/Utf8.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace zqs {

int encode_error(short domain, short code) {
    // The step through uint16_t stops a negative code from spreading its sign over the domain:
    // domain 1 with code -1 packs to 0x0001FFFF.
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(domain)) << 16) |
                            static_cast<uint16_t>(code));
}

void decode_error(int packed, short& domain, short& code) {
    // The cast keeps 16 bits, so sign bits shifted in from a negative value do not matter:
    // 0xFFFE0003 gives domain -2 and code 3.
    domain = static_cast<short>(packed >> 16);
    code = static_cast<short>(static_cast<uint16_t>(packed & 0xFFFF));
}

uint64_t get_current_time() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before the multiplication, which would overflow where time_t has 32 bits.
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ULL + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t get_monotonic_time() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000ULL;
}

std::string get_gmt_date() {
    time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    char buf[32];
    snprintf(buf, sizeof buf, "%d-%d-%d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    return buf;
}

void format_gmt_time(char* out, size_t size) {
    if (!out || size == 0) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The fixed offset is added before the UTC conversion, so the process's time zone plays no
    // part and the date rolls over too: 20:30 UTC shows as 04:30 of the next day.
    time_t shifted = tv.tv_sec + 8 * 3600;
    struct tm tmv;
    gmtime_r(&shifted, &tmv);
    // Milliseconds are cut, not rounded, so 999999 microseconds print as .999 and never as a
    // fourth digit. A small buffer gets a shortened, still terminated text.
    snprintf(out, size, "%d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

std::string get_gmt_time() {
    char buf[64];
    format_gmt_time(buf, sizeof buf);
    return buf;
}

int compare_dates(const char* a, const char* b) {
    // Parts that are null or cannot be read stay 0, so such a date sorts before real ones. The
    // result is good for order and rough age: from day 28 of month 2 to day 1 of month 3 it gives
    // 30 - 27 = 3.
    int ya = 0, ma = 0, da = 0, yb = 0, mb = 0, db = 0;
    if (a) sscanf(a, "%d-%d-%d", &ya, &ma, &da);
    if (b) sscanf(b, "%d-%d-%d", &yb, &mb, &db);
    return (ya - yb) * 365 + (ma - mb) * 30 + (da - db);
}

std::string URLEncode(const char* bytes, size_t length) {
    std::string out;
    if (!bytes) return out;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, because a byte above 127 would otherwise index the digit table with a negative
        // number.
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Both sides are encoded, so a separator inside them cannot split the pair: "a b" and "1&2" give
// "a%20b=1%262".
std::string URLEncodedKEV(const std::string& key, const std::string& value) {
    return URLEncode(key.data(), key.size()) + "=" + URLEncode(value.data(), value.size());
}

bool ishex(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The caller must have checked the character with ishex; anything else falls through to the
// upper-case formula.
static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::string URLDecode(const char* bytes, size_t length) {
    std::string out;
    if (!bytes) return out;
    for (size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside length: "%41" passes with i = 0 and length 3, while "%4"
            // empties the whole result.
            if (i + 2 >= length) return std::string();
            if (!ishex(static_cast<unsigned char>(bytes[i + 1])) || !ishex(static_cast<unsigned char>(bytes[i + 2])))
                return std::string();
            out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(bytes[i + 2])));
            i += 2;
        } else {
            out += c;
        }
    }
    // A decoded zero byte ends the text, so "a%00b" yields "a".
    size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    return out;
}

// Boyer-Moore with the bad-character and good-suffix tables.
static void make_delta1(ptrdiff_t* delta1, const unsigned char* pat, size_t patlen) {
    for (int i = 0; i < 256; ++i) delta1[i] = static_cast<ptrdiff_t>(patlen);
    // Later positions overwrite earlier ones, leaving the distance from the last occurrence to the
    // end. The final byte is left out, as its distance would be 0. For "abab": 'a' 1, 'b' 2, other
    // bytes 4.
    for (size_t i = 0; i + 1 < patlen; ++i) delta1[pat[i]] = static_cast<ptrdiff_t>(patlen - 1 - i);
}

// Whether the tail from pos on also starts the word; the empty tail at pos == wordlen counts as
// true, which gives make_delta2 its first value.
static bool is_prefix(const unsigned char* word, size_t wordlen, size_t pos) {
    size_t suffixlen = wordlen - pos;
    for (size_t i = 0; i < suffixlen; ++i)
        if (word[i] != word[pos + i]) return false;
    return true;
}

// How many bytes ending at pos equal the end of the word; the count stops at pos, before byte 0 is
// compared.
static size_t suffix_length(const unsigned char* word, size_t wordlen, size_t pos) {
    size_t i = 0;
    while (i < pos && word[pos - i] == word[wordlen - 1 - i]) ++i;
    return i;
}

// The first pass lines the matched tail up with a prefix of the pattern; the second shortens the
// shift where the tail recurs after a different byte. Shifts count from the mismatch, so they
// include the bytes already matched: "abab" gives 5, 4, 5, 1.
static void make_delta2(ptrdiff_t* delta2, const unsigned char* pat, size_t patlen) {
    size_t last_prefix_index = patlen - 1;
    for (ptrdiff_t p = static_cast<ptrdiff_t>(patlen) - 1; p >= 0; --p) {
        if (is_prefix(pat, patlen, static_cast<size_t>(p) + 1)) last_prefix_index = static_cast<size_t>(p) + 1;
        delta2[p] = static_cast<ptrdiff_t>(last_prefix_index + (patlen - 1 - static_cast<size_t>(p)));
    }
    for (size_t p = 0; p + 1 < patlen; ++p) {
        size_t slen = suffix_length(pat, patlen, p);
        if (pat[p - slen] != pat[patlen - 1 - slen])
            delta2[patlen - 1 - slen] = static_cast<ptrdiff_t>(patlen - 1 - p + slen);
    }
}

const char* boyer_moore(const char* text, size_t textLength, const char* pattern, size_t patternLength) {
    if (!text || !pattern || textLength == 0 || patternLength == 0) return nullptr;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* pat = reinterpret_cast<const unsigned char*>(pattern);
    ptrdiff_t delta1[256];
    std::unique_ptr<ptrdiff_t[]> delta2(new (std::nothrow) ptrdiff_t[patternLength]);
    if (!delta2) return nullptr;
    make_delta1(delta1, pat, patternLength);
    make_delta2(delta2.get(), pat, patternLength);
    size_t i = patternLength - 1;
    while (i < textLength) {
        ptrdiff_t j = static_cast<ptrdiff_t>(patternLength) - 1;
        while (j >= 0 && s[i] == pat[j]) {
            --j;
            // Not moved after the last match, so i rests on the first byte of the hit and cannot
            // wrap below 0.
            if (j >= 0) --i;
        }
        if (j < 0) return text + i;
        // The larger shift is needed: delta1 alone may be less than the bytes stepped back,
        // whereas delta2[j] is at least patternLength - j and so moves the pattern forward.
        ptrdiff_t shift = delta1[s[i]] > delta2[j] ? delta1[s[i]] : delta2[j];
        i += static_cast<size_t>(shift);
    }
    return nullptr;
}

bool str_ends_with(const char* text, size_t textLength, const char* suffix, size_t suffixLength) {
    if (!text || !suffix || textLength < suffixLength) return false;
    return strncmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

char* clone_str(const char* text) {
    if (!text) return nullptr;
    return strdup(text);
}

std::string MD5Encode(const char* text) {
    // Null hashes like the empty text instead of failing; an empty result means the digest itself
    // failed.
    if (!text) text = "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(text, strlen(text), digest, &len, EVP_md5(), nullptr)) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Length of the character starting with this byte: its count of leading one bits.
static size_t utf8_char_length(unsigned char c) {
    if (c < 128) return 1;
    size_t n = 0;
    // 0xE4 (11100100) gives 3. A stray continuation byte gives 1, so callers stepping by this
    // length always advance.
    while (c & 0x80) {
        ++n;
        c = static_cast<unsigned char>(c << 1);
    }
    return n;
}

bool isValidUTF8(const char* bytes, size_t length) { return utf8::isValid(bytes, length); }

std::string validUTF8(const std::string& text) { return utf8::repaired(text); }

int UTF8StrLen(const char* bytes, size_t length) {
    if (!bytes) return 0;
    int count = 0;
    size_t pos = 0;
    while (pos < length && bytes[pos] != 0) {
        size_t n = utf8_char_length(static_cast<unsigned char>(bytes[pos]));
        // A character cut off by length is not counted. Continuation bytes are not checked, only
        // the first byte's promise.
        if (pos + n > length) break;
        pos += n;
        ++count;
    }
    return count;
}

const char* ptrToUTF8SymbolOffset(int index, const char* bytes, size_t length) {
    if (!bytes) return nullptr;
    int count = 0;
    size_t pos = 0;
    for (;;) {
        if (pos >= length) return nullptr;
        // A text shorter than index yields its terminating zero if that lies within length,
        // otherwise null: "ab" with index 2 gives null for length 2 and the zero for length 3.
        if (count == index || bytes[pos] == 0) return bytes + pos;
        pos += utf8_char_length(static_cast<unsigned char>(bytes[pos]));
        ++count;
    }
}

std::string read_all_content(const std::string& path) {
    if (path.empty()) return std::string();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string data;
    char block[1024];
    for (;;) {
        size_t n = fread(block, 1, sizeof block, f);
        data.append(block, n);
        // A short read means end or error alike; what was read so far is kept.
        if (n < sizeof block) break;
    }
    fclose(f);
    size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    return data;
}

int64_t getFileSize(FILE* stream) {
    if (!stream) return 0;
    long pos = ftell(stream);
    int64_t size = 0;
    if (fseek(stream, 0, SEEK_END) == 0) {
        size = ftell(stream);
    } else {
        fseek(stream, 0, SEEK_SET);
        char block[2048];
        for (;;) {
            size_t n = fread(block, 1, sizeof block, stream);
            size += static_cast<int64_t>(n);
            if (n < sizeof block) break;
        }
        // Clears the end-of-file mark the counting loop left on the stream.
        clearerr(stream);
    }
    if (pos >= 0) fseek(stream, pos, SEEK_SET);
    return size;
}

// Words are added behind those already in the vector, which stays untouched when the file is empty
// or has no CR LF.
void decode_wakeup_words(const std::string& path, std::vector<std::string>& words) {
    std::string content = read_all_content(path);
    if (content.empty()) return;
    // Comes after read_all_content cut the raw bytes at a zero, so a stored 0x00 ends the list
    // before it is inverted.
    for (char& c : content) c = static_cast<char>(~static_cast<unsigned char>(c));
    size_t eol = content.find("\r\n");
    if (eol == std::string::npos) return;
    // Just the first line holds words. Empty ones are kept: "a,,b" adds "a", "" and "b".
    std::string line = content.substr(0, eol);
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            words.push_back(line.substr(start));
            break;
        }
        words.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace zqs
