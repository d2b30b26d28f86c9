/*
 * Scans, splits and edits NUL-terminated byte texts, reads lines, and offers small numeric and
 * WAVE helpers. Variants share one body: both SplitStr forms run split_into, DeleteSubStr is
 * ReplaceSubStr with an empty replacement, HaveAlpha and HaveNumber pass a test to scan_ascii, and
 * GetNextBufSize builds on GetNextShiftSize. Output goes to buffers owned by the caller, whose
 * sizes are partly fixed by convention (128-byte slots, 1024-byte replacement output). File
 * existence is decided by the resource path resolver, so a section inside a container counts as
 * well.
 */
#include "ravo_util.h"

#include "res_container.h"

#include <cmath>
#include <cstring>

int theSampleRate = 16000;

namespace {

bool is_space(char c) { return c == '\r' || c == ' ' || c == '\n' || c == '\t'; }

// Shared body of SplitStr and SplitStrBig.
int split_into(const char* text, const char* sep, char (*out)[128], int slots) {
    // Clearing all slots first also terminates the pieces: a piece has at most 127 bytes, so its
    // 128th stays zero.
    if (out != nullptr) std::memset(out, 0, static_cast<size_t>(slots) * 128);
    if (text == nullptr || sep == nullptr || text[0] == '\0' || sep[0] == '\0' || out == nullptr) return 0;
    size_t sep_len = std::strlen(sep);
    int count = 0;
    int piece = 0;
    for (const char* p = text; *p;) {
        if (std::strncmp(p, sep, sep_len) == 0) {
            // Only a piece with content moves on to the next slot, which is how empty pieces
            // vanish: "a,,b" split at "," gives "a" and "b" and returns 2.
            if (piece > 0) {
                ++count;
                piece = 0;
                // Stops before out[count] would leave the array. Sixteen pieces in 16 slots return
                // 16, but the same text with a separator after the last piece returns -1, with the
                // slots already filled.
                if (count == slots) return -1;
            }
            p += sep_len;
            continue;
        }
        if (piece >= 127) return -2;
        out[count][piece++] = *p++;
    }
    // The last piece has no separator behind it and is counted here.
    if (piece > 0) ++count;
    return count;
}

// Appends at most the room left in a 1024-byte output.
void append_cut(char* out, size_t& used, const char* s, size_t n) {
    // used never passes 1023, so the last byte of the cleared output remains the terminator and
    // the subtraction below cannot wrap.
    if (used >= 1023) return;
    if (n > 1023 - used) n = 1023 - used;
    std::memcpy(out + used, s, n);
    used += n;
}

bool ends_with(const char* text, size_t len, const char* tail) {
    size_t t = std::strlen(tail);
    return len >= t && std::memcmp(text + len - t, tail, t) == 0;
}

}  // namespace

namespace speech_ravo {

// A blank is not in the set and stops the trimming: "a \n" becomes "a ".
char* Chomp(char* text) {
    if (text == nullptr) return text;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\t' || text[n - 1] == '\r')) text[--n] = '\0';
    return text;
}

// Line ends stop the trimming here, so "a\n " becomes "a\n". For lines read from a file, call
// Chomp first.
char* DelEndSpace(char* text) {
    if (text == nullptr) return text;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
    return text;
}

}  // namespace speech_ravo

char* FindFirstSpace(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p; ++p)
        if (is_space(*p)) return p;
    return nullptr;
}

char* FindFirstNonSpace(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p; ++p)
        if (!is_space(*p)) return p;
    return nullptr;
}

char* GetLine(char* buf, int size, FILE* file, long end) {
    if (buf == nullptr || size <= 0) return nullptr;
    std::memset(buf, 0, static_cast<size_t>(size));
    if (file == nullptr) return nullptr;
    for (;;) {
        // The position is tested before each read, so a line that starts before end is read whole
        // even if it runs past it.
        if (end > 0 && std::ftell(file) >= end) {
            buf[0] = '\0';
            return nullptr;
        }
        if (std::fgets(buf, size, file) == nullptr) {
            buf[0] = '\0';
            return nullptr;
        }
        size_t n = std::strlen(buf);
        while (n > 0 && is_space(buf[n - 1])) buf[--n] = '\0';
        // Lines that were blank after trimming go round the loop again. A line longer than size-1
        // bytes is delivered in parts by successive calls.
        if (n > 0) return buf;
    }
}

char* GetLine(char* buf, int size, char** cursor) {
    if (buf == nullptr || size <= 0 || cursor == nullptr || *cursor == nullptr) return nullptr;
    std::memset(buf, 0, static_cast<size_t>(size));
    char* p = *cursor;
    for (;;) {
        size_t n = 0;
        bool line_end = false;
        while (*p) {
            if (*p == '\n') {
                ++p;
                line_end = true;
                break;
            }
            // A carriage return ends a line only together with a line feed; a lone one is kept as
            // text.
            if (*p == '\r' && p[1] == '\n') {
                p += 2;
                line_end = true;
                break;
            }
            // Bytes beyond size-1 are passed over but not stored, so the next call starts at the
            // next line, unlike the file version.
            if (n < static_cast<size_t>(size) - 1) buf[n++] = *p;
            ++p;
        }
        while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t')) buf[--n] = '\0';
        *cursor = p;
        // A last line without a line end is still returned; the following call finds the cursor on
        // the terminator and returns null. "a\r\n\r\nb" gives "a", "b", then null.
        if (n > 0) return buf;
        if (!line_end) return nullptr;  // end of the text
    }
}

namespace ravo_engine {

int split_string(const std::string& text, const std::string& sep, std::vector<std::string>* pieces) {
    if (text.empty() || sep.empty() || pieces == nullptr) return 0;
    pieces->clear();
    // Only the first character of sep is used. With ",", the text "a,,b," gives "a", an empty
    // piece and "b".
    const char s = sep[0];
    std::string current;
    for (char c : text) {
        if (c == s) {
            pieces->push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // An empty piece after a final separator is not a piece, except for a lone separator.
    if (!current.empty() || text.back() != s || pieces->empty()) pieces->push_back(current);
    return 1;
}

int exist_file(const char* path) { return ExistFile(path); }

}  // namespace ravo_engine

int SplitStr(const char* text, const char* sep, char out[16][128]) { return split_into(text, sep, out, 16); }
int SplitStrBig(const char* text, const char* sep, char out[20][128]) { return split_into(text, sep, out, 20); }

char* DeleteSubStr(const char* text, const char* sub, char* out) {
    return ReplaceSubStr(text, sub, "", out);
}

// out must not overlap text, since it is cleared before text is read. Matches are sought in the
// input alone, left to right, so inserted text is not searched again: replacing "aa" by "b" in
// "aaa" gives "ba".
char* ReplaceSubStr(const char* text, const char* sub, const char* rep, char* out) {
    if (text == nullptr || sub == nullptr || rep == nullptr || out == nullptr || text[0] == '\0' || sub[0] == '\0')
        return nullptr;
    std::memset(out, 0, 1024);
    size_t sub_len = std::strlen(sub), rep_len = std::strlen(rep), used = 0;
    for (const char* p = text; *p;) {
        if (std::strncmp(p, sub, sub_len) == 0) {
            append_cut(out, used, rep, rep_len);
            p += sub_len;
        } else {
            append_cut(out, used, p, 1);
            ++p;
        }
    }
    return out;
}

int GetSubStrNum(const char* text, const char* sub) {
    if (text == nullptr || sub == nullptr || text[0] == '\0' || sub[0] == '\0') return 0;
    size_t sub_len = std::strlen(sub);
    int count = 0;
    // The search resumes behind each match, so "aa" occurs once in "aaa" and twice in "aaaa".
    for (const char* p = std::strstr(text, sub); p != nullptr; p = std::strstr(p + sub_len, sub)) ++count;
    return count;
}

int IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 1 : 0; }

namespace {
// 1 when a byte outside three-byte characters passes test.
template <typename Test>
int scan_ascii(const char* text, Test test) {
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c > 0xDF) {
            // Together with the loop's own step this passes three bytes. A character cut off at
            // the end of the text just moves i beyond n and ends the loop.
            i += 2;
            continue;
        }
        if (test(c)) return 1;
    }
    return 0;
}
}  // namespace

int HaveAlpha(const char* text) { return scan_ascii(text, [](unsigned char c) { return IsAlpha(c) != 0; }); }
int HaveNumber(const char* text) { return scan_ascii(text, [](unsigned char c) { return c >= '0' && c <= '9'; }); }

int IsOnlyUTF8(const char* text) {
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    // The length must be a multiple of three, and the loop then looks at every third byte only;
    // the two bytes after each lead byte are not examined.
    if (n == 0 || n % 3 != 0) return 0;
    for (size_t i = 0; i < n; i += 3)
        if (static_cast<unsigned char>(text[i]) <= 0xDF) return 0;
    return 1;
}

int IsSil(const char* name) {
    if (name == nullptr) return 0;
    // The colon matters: "sil" and "sil:x" match, "silk" does not.
    return std::strcmp(name, "sil") == 0 || std::strncmp(name, "sil:", 4) == 0 ? 1 : 0;
}

void AddEndPunc(char* text) {
    if (text == nullptr || text[0] == '\0') return;
    size_t n = std::strlen(text);
    // Three endings of three bytes and two of nine select the question mark; any other text gets
    // the full stop. Both marks are three bytes long, so the text grows by the same amount either
    // way.
    bool question = (n > 2 && (ends_with(text, n, "\xE4\xB9\x88") || ends_with(text, n, "\xE9\xBA\xBC") ||
                               ends_with(text, n, "\xE5\x90\x97"))) ||
                    (n >= 9 && (ends_with(text, n, "\xE5\xA5\xBD\xE4\xB8\x8D\xE5\xA5\xBD") ||
                                ends_with(text, n, "\xE8\xA1\x8C\xE4\xB8\x8D\xE8\xA1\x8C")));
    std::strcat(text, question ? "\xEF\xBC\x9F" : "\xE3\x80\x82");
}

// Uses ln(e^x + e^y) = x + ln(1 + e^(y-x)) with x the larger value, so the exponent is never
// positive and exp cannot overflow. LAdd(0, 0) gives ln 2, about 0.693.
double LAdd(double a, double b) {
    double x = a > b ? a : b;
    double y = a > b ? b : a;
    double diff = y - x;
    // The smaller value would add less than 1e-10 here and is dropped. A larger value below
    // -0.5e10 counts as log of zero and is set to exactly -1.0e10.
    if (diff < MINLOGEXP) return x < -0.5e10 ? -1.0e10 : x;
    return x + std::log(1.0 + std::exp(diff));
}

// Counts shifts until nothing is left: 5 (binary 101) gives 3, 8 gives 4.
int GetNextShiftSize(int n) {
    int bits = 0;
    for (unsigned v = n > 0 ? static_cast<unsigned>(n) : 0u; v != 0; v >>= 1) ++bits;
    return bits;
}

// The result lies strictly above n, so 5 gives 8 and 8 gives 16. From 2^30 on it stays at
// 0x40000000, because 1 << 31 does not fit an int.
int GetNextBufSize(int n) {
    if (n <= 0) return 1;
    int bits = GetNextShiftSize(n);
    return bits >= 31 ? 0x40000000 : 1 << bits;
}

short GetShort(int x) {
    if (x > 32767) return 32767;
    // -32768 also becomes -32767, which keeps the range symmetric, so a result can be negated
    // within a short.
    if (x < -32767) return -32767;
    return static_cast<short>(x);
}

int GetInt(const void* p) {
    if (p == nullptr) return 0;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    // Assembled byte by byte, so neither alignment nor the host's byte order matters; the unsigned
    // casts keep the top shift well defined.
    return static_cast<int>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

void Swap(short& a, short& b) {
    short t = a;
    a = b;
    b = t;
}

void Swap(double& a, double& b) {
    double t = a;
    a = b;
    b = t;
}

short SwapShort(short x) {
    // Unsigned, so the right shift brings in no sign bits: 0x1234 becomes 0x3412.
    uint16_t u = static_cast<uint16_t>(x);
    return static_cast<short>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

int GetED(const short* a, int n, const short* b, int m) {
    // The limit keeps index m within the 200-entry rows. Empty sequences are answered before the
    // null checks, so a null pointer with length 0 is accepted.
    if (n < 0 || m < 0 || n > 199 || m > 199) return -1;
    if (m == 0) return n;
    if (n == 0) return m;
    if (a == nullptr || b == nullptr) return -1;
    // Two rolling rows of the (n + 1) x (m + 1) table.
    int prev[200], cur[200];
    for (int j = 0; j <= m; ++j) prev[j] = j;
    for (int i = 1; i <= n; ++i) {
        cur[0] = i;
        for (int j = 1; j <= m; ++j) {
            int best = prev[j] + 1;
            if (cur[j - 1] + 1 < best) best = cur[j - 1] + 1;
            // The diagonal step is free for equal symbols and costs 1 otherwise, like an insertion
            // or a deletion: {1,2,3} against {1,3} gives 1.
            int diag = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = diag < best ? diag : best;
        }
        std::memcpy(prev, cur, sizeof(int) * static_cast<size_t>(m + 1));
    }
    return prev[m];
}

int WriteHead(FILE* file, int data_bytes, int rate, int width) {
    if (file == nullptr) return 0;
    unsigned char h[44];
    auto put32 = [&h](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&h](int at, uint32_t v) {
        h[at] = static_cast<unsigned char>(v);
        h[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own first 8 bytes, hence 44 - 8 = 36 on top of the
    // samples: 32000 data bytes give 32036.
    put32(4, static_cast<uint32_t>(data_bytes) + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, static_cast<uint32_t>(rate));
    // width is bytes per sample. At 16000 Hz and width 2 this is 32000 bytes per second, with 2
    // bytes per frame and 16 bits per sample below.
    put32(28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(width));
    put16(32, static_cast<uint32_t>(width));
    put16(34, static_cast<uint32_t>(8 * width));
    std::memcpy(h + 36, "data", 4);
    put32(40, static_cast<uint32_t>(data_bytes));
    return std::fwrite(h, 1, sizeof h, file) == sizeof h ? 1 : 0;
}

int TimeStatic(int, const char*) { return 1; }

// The resolver hands over an open file on success, which must be closed here; on failure it leaves
// f null.
int ExistFile(const char* path) {
    FILE* f = nullptr;
    long off = -1, len = -1;
    if (!ParseFileName(path, &f, off, len)) return 0;
    std::fclose(f);
    return 1;
}
