/*
 * Finds member files by name, either in the archive held open in tts_handle or in the member
 * folder, and reads them whole into memory. Both lookups go through ParseFileName, which depends
 * on the archive globals and on the folder set by set_member_folder, so these must be in place
 * first. The stream in tts_handle is shared and stays open, while a stream opened from the folder
 * belongs to whoever asked for it. The remaining helpers swap nibbles through a fixed table, read
 * non-blank lines, step over GBK characters, and number the entries of several vectors as one
 * sequence.
 */
#include "front_end_tools.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace etts {

// While this is null, the archive part of a name is opened from the member folder instead. Nothing
// here assigns or closes it.
FILE* tts_handle = nullptr;
long tts_handle_offset = 0;
// Zero or less means the length is not known, and members are then bounded by the end of the file.
long tts_handle_len = 0;

// The scramble hides member texts from casual reading; it is no protection. Any permutation
// works as long as the writers in tools/ use this same table.
#define ETTS_SCRAMBLE_TABLE {7, 12, 3, 14, 0, 9, 5, 11, 2, 15, 8, 1, 13, 4, 10, 6}
const short transCodingMap[16] = ETTS_SCRAMBLE_TABLE;

namespace {

// A constexpr copy, so that Inverse can be filled at compile time; the shared macro keeps it equal
// to transCodingMap.
constexpr short kTable[16] = ETTS_SCRAMBLE_TABLE;

// Turns the table round: kTable[0] is 7, so v[7] is 0. This works only while the table holds each
// of 0 to 15 once; a repeated value would leave some slot at 0 and JieMi could no longer undo
// JiaMi.
struct Inverse {
    short v[16];
    constexpr Inverse() : v{} {
        for (int i = 0; i < 16; ++i) v[kTable[i]] = static_cast<short>(i);
    }
};
constexpr Inverse kInverse;

std::string g_member_folder;

// Opens a member file by its plain name inside the member folder, never following a link.
FILE* open_in_folder(const std::string& name) {
    // A slash or a dot name could lead out of the folder, so only a bare file name gets through.
    // An empty folder turns lookups off altogether.
    if (g_member_folder.empty() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return nullptr;
    std::string path = g_member_folder + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds; on failure it must be closed here or
    // it leaks.
    if (!fp) close(fd);
    return fp;
}

// Parses a non-negative decimal word wholly; false on anything else.
bool parse_count(const char* s, long& out) {
    if (!*s) return false;
    long v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        // Tested before multiplying, so that v * 10 + 9 still fits in a long. The price is that
        // the last few values below LONG_MAX are refused too.
        if (v > (LONG_MAX - 9) / 10) return false;
        v = v * 10 + (*s - '0');
    }
    out = v;
    return true;
}

}  // namespace

// Kept for readers that look at the inverse table directly; built at compile time.
short rever_transCodingMap[16] = {kInverse.v[0], kInverse.v[1], kInverse.v[2], kInverse.v[3],
                                  kInverse.v[4], kInverse.v[5], kInverse.v[6], kInverse.v[7],
                                  kInverse.v[8], kInverse.v[9], kInverse.v[10], kInverse.v[11],
                                  kInverse.v[12], kInverse.v[13], kInverse.v[14], kInverse.v[15]};

long stream_size(FILE* fp) {
    if (!fp) return -1;
    long cur = ftell(fp);
    // A stream that cannot seek, such as a pipe, ends here with -1.
    if (cur < 0 || fseek(fp, 0, SEEK_END) != 0) return -1;
    long end = ftell(fp);
    fseek(fp, cur, SEEK_SET);
    return end;
}

void set_member_folder(const char* folder) { g_member_folder = folder ? folder : ""; }

// Resolves "file" to a whole file in the member folder, and "archive:member" to a range inside an
// archive; in "a:b:c" the member is b and the rest is ignored. With tts_handle set, the archive
// part is not looked at. The caller must close *pf unless it equals tts_handle, and must seek to
// offset before reading, because the directory read has moved the stream.
bool ParseFileName(const char* fn, FILE** pf, long& offset, long& length) {
    // Results are reset first, so a failed call leaves a null stream and -1 for both numbers.
    if (pf) *pf = nullptr;
    offset = -1;
    length = -1;
    if (!fn || !pf) return false;
    const char* colon = strchr(fn, ':');
    if (!colon) {
        FILE* fp = open_in_folder(fn);
        if (!fp) return false;
        long size = stream_size(fp);
        if (size < 0) {
            fclose(fp);
            return false;
        }
        *pf = fp;
        offset = 0;
        length = size;
        return true;
    }
    std::string archive(fn, static_cast<size_t>(colon - fn));
    const char* mstart = colon + 1;
    const char* mend = strchr(mstart, ':');
    std::string member = mend ? std::string(mstart, static_cast<size_t>(mend - mstart)) : std::string(mstart);
    FILE* fp = nullptr;
    long base = 0;
    bool opened = false;
    if (tts_handle) {
        fp = tts_handle;
        base = tts_handle_offset;
    } else {
        fp = open_in_folder(archive);
        if (!fp) return false;
        opened = true;
    }
    long size = stream_size(fp);
    // Members must lie inside the archive section (or the file when its length is unknown).
    long limit = size;
    // tts_handle_len describes only the shared stream; an archive opened here is bounded by its
    // own size.
    if (!opened && tts_handle_len > 0 && base + tts_handle_len < limit) limit = base + tts_handle_len;
    char dir[kArchiveEntries * kArchiveEntrySize];
    // The directory is read in one piece, 50 entries of 100 bytes starting 256 bytes after base. A
    // file that ends less than 5256 bytes after base is therefore refused, however few entries it
    // uses.
    bool ok = size >= 0 && base >= 0 && base <= LONG_MAX - kArchiveSkip - static_cast<long>(sizeof dir) &&
              fseek(fp, base + kArchiveSkip, SEEK_SET) == 0 && fread(dir, 1, sizeof dir, fp) == sizeof dir;
    if (ok) {
        ok = false;
        for (int i = 0; i < kArchiveEntries; ++i) {
            // An entry may fill all its 100 bytes with no terminator, so it is copied into a
            // buffer one byte longer before sscanf sees it.
            char entry[kArchiveEntrySize + 1];
            memcpy(entry, dir + i * kArchiveEntrySize, kArchiveEntrySize);
            entry[kArchiveEntrySize] = '\0';
            // An entry that starts with a zero byte ends the directory; entries after it are not
            // searched.
            if (entry[0] == '\0') break;
            char name[kArchiveEntrySize + 1], off_text[kArchiveEntrySize + 1], len_text[kArchiveEntrySize + 1];
            if (sscanf(entry, "%100s %100s %100s", name, off_text, len_text) != 3) continue;
            if (member != name) continue;
            long moff = 0, mlen = 0;
            // The first entry of the name decides; a damaged one is not found.
            if (parse_count(off_text, moff) && parse_count(len_text, mlen) && moff <= LONG_MAX - base &&
                base + moff <= limit && mlen <= limit - (base + moff)) {
                // Stored offsets count from the start of the archive, not from the end of the
                // directory: with base 1000, the entry "a.dat 5256 40" gives offset 6256 and
                // length 40.
                offset = base + moff;
                length = mlen;
                ok = true;
            }
            break;
        }
    }
    if (!ok) {
        if (opened) fclose(fp);
        offset = -1;
        length = -1;
        return false;
    }
    *pf = fp;
    return true;
}

// Applies the field and range tests of ParseFileName to the first entry only; damage in later
// entries goes unnoticed. The position of tts_handle is moved and not put back.
bool archive_directory_readable() {
    FILE* fp = tts_handle;
    const long base = tts_handle_offset;
    if (!fp || base < 0) return false;
    const long size = stream_size(fp);
    long limit = size;
    if (tts_handle_len > 0 && tts_handle_len <= LONG_MAX - base && base + tts_handle_len < limit)
        limit = base + tts_handle_len;
    char entry[kArchiveEntrySize + 1] = {};
    if (size < 0 || base > LONG_MAX - kArchiveSkip - kArchiveEntrySize || fseek(fp, base + kArchiveSkip, SEEK_SET) != 0 ||
        fread(entry, 1, kArchiveEntrySize, fp) != static_cast<size_t>(kArchiveEntrySize))
        return false;
    if (entry[0] == '\0') return true;
    char name[kArchiveEntrySize + 1], off_text[kArchiveEntrySize + 1], len_text[kArchiveEntrySize + 1];
    long moff = 0, mlen = 0;
    return sscanf(entry, "%100s %100s %100s", name, off_text, len_text) == 3 && parse_count(off_text, moff) &&
           parse_count(len_text, mlen) && moff <= LONG_MAX - base && base + moff <= limit &&
           mlen <= limit - (base + moff);
}

// Returns a new buffer that the caller must free. It has one zero byte more than length, so text
// can go straight to the string helpers, and an empty member still gives a non-null buffer. The
// stream argument is ignored.
char* get_res_by_file_name(const char* file_name, FILE*, long& offset, long& length) {
    FILE* fp = nullptr;
    if (!ParseFileName(file_name, &fp, offset, length)) return nullptr;
    // A plain name comes from the folder even while an archive is open, so ownership is decided by
    // comparing streams.
    bool own = fp != tts_handle;
    char* buf = nullptr;
    if (fseek(fp, offset, SEEK_SET) == 0) {
        buf = static_cast<char*>(calloc(static_cast<size_t>(length) + 1, 1));
        if (buf && fread(buf, 1, static_cast<size_t>(length), fp) != static_cast<size_t>(length)) {
            free(buf);
            buf = nullptr;
        }
    }
    if (own) fclose(fp);
    return buf;
}

// Works in place, sending the high nibble through the table and the low one through its inverse.
// 0x12 becomes 0xC8: table entry 1 is 12, and 2 stands at table index 8.
void JiaMi(unsigned char* data, int len) {
    if (!data) return;
    for (int i = 0; i < len; ++i) {
        unsigned b = data[i];
        data[i] = static_cast<unsigned char>((transCodingMap[b >> 4] * 16 + kInverse.v[b & 15]) & 0xFF);
    }
}

// Undoes JiaMi by swapping the two tables: 0xC8 gives back 0x12.
void JieMi(unsigned char* data, int len) {
    if (!data) return;
    for (int i = 0; i < len; ++i) {
        unsigned b = data[i];
        data[i] = static_cast<unsigned char>((kInverse.v[b >> 4] * 16 + transCodingMap[b & 15]) & 0xFF);
    }
}

char* Chomp(char* s) {
    if (!s) return s;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\t' || s[n - 1] == '\r')) s[--n] = '\0';
    return s;
}

// Returns the length before trimming, not the new one.
int DelEndSpace(char* s) {
    if (!s) return 0;
    int n = static_cast<int>(strlen(s));
    int before = n;
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
    return before;
}

char* FindFirstSpace(char* s) {
    if (!s) return nullptr;
    for (; *s; ++s)
        if (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') return s;
    return nullptr;
}

char* FindFirstNonSpace(char* s) {
    if (!s) return nullptr;
    for (; *s; ++s)
        if (!(*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')) return s;
    return nullptr;
}

char* GetLine(char* strTar, int nBuf, FILE* fp, long lstPos) {
    if (!strTar || nBuf <= 0) return nullptr;
    memset(strTar, 0, static_cast<size_t>(nBuf));
    if (!fp) return nullptr;
    while (true) {
        // Only the start of a line is held against lstPos, so a line that begins before it is read
        // to its end. Zero or less means no limit.
        if (lstPos > 0 && ftell(fp) >= lstPos) return nullptr;
        if (!fgets(strTar, nBuf, fp)) {
            strTar[0] = '\0';
            return nullptr;
        }
        // Chomp must come first: DelEndSpace stops at a newline, so in "a \r\n" it would never
        // reach the space.
        Chomp(strTar);
        DelEndSpace(strTar);
        if (strTar[0]) return strTar;
    }
}

// Reads from memory and moves *source past the line it returns, so repeated calls walk the text.
// Blank lines are skipped, and null means that nothing is left.
char* GetLine(char* strTar, int nBuf, char** source) {
    if (!strTar || nBuf <= 0) return nullptr;
    memset(strTar, 0, static_cast<size_t>(nBuf));
    if (!source || !*source) return nullptr;
    char* p = *source;
    int n = 0;
    while (*p) {
        // A lone carriage return is not a line end and is kept as text.
        int eol = (*p == '\n') ? 1 : (p[0] == '\r' && p[1] == '\n') ? 2 : 0;
        if (eol) {
            p += eol;
            strTar[n] = '\0';
            DelEndSpace(strTar);
            if (strTar[0]) {
                *source = p;
                return strTar;
            }
            n = 0;
            memset(strTar, 0, static_cast<size_t>(nBuf));
            continue;
        }
        // A line longer than the buffer is cut; the rest of it is skipped.
        if (n < nBuf - 1) strTar[n++] = *p;
        ++p;
    }
    *source = p;
    strTar[n] = '\0';
    return n ? strTar : nullptr;
}

// Gives the byte width of the character at offset, which must be a character start: 2 for a GBK
// pair, 1 for anything else including the last byte, and 0 outside the text.
int GetGbkChar(const char* text, int offset) {
    if (!text || offset < 0) return 0;
    int len = static_cast<int>(strlen(text));
    if (offset >= len) return 0;
    if (offset == len - 1) return 1;
    unsigned char a = static_cast<unsigned char>(text[offset]);
    unsigned char b = static_cast<unsigned char>(text[offset + 1]);
    return (a >= 0x81 && a <= 0xFE && b >= 0x40 && b <= 0xFE) ? 2 : 1;
}

int IsValidPos(const char* input, int pos) {
    if (!input) return 0;
    int len = static_cast<int>(strlen(input));
    if (pos == 0 || pos == len) return 1;
    if (pos < 0 || pos > len) return 0;
    int i = 0;
    // Walks from the start because a byte in the middle cannot tell whether it opens or ends a
    // character. In "a\xB0\xA1" the walk goes 0, 1, 3, so position 1 is valid and 2 is not.
    while (i < pos) {
        unsigned char a = static_cast<unsigned char>(input[i]);
        unsigned char b = static_cast<unsigned char>(input[i + 1]);
        i += (a >= 0x80 && b >= 0x40 && b <= 0xFE) ? 2 : 1;
    }
    return i == pos ? 1 : 0;
}

int safe_strncat(char* dst, const char* src, int cp_size, int dst_max_size) {
    if (!dst || !src || cp_size < 0) return -1;
    int cur = static_cast<int>(strlen(dst));
    // Counts cp_size in full even when src is shorter: with 3 bytes in dst and room for 8, a
    // cp_size of 4 passes and 5 is refused, leaving dst as it was.
    if (cp_size + cur >= dst_max_size) return -1;
    strncat(dst, src, static_cast<size_t>(cp_size));
    return 0;
}

int tts_snprintf(char* dest, int size, const char* format, ...) {
    if (!dest || size <= 0 || !format) return -1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(dest, static_cast<size_t>(size), format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so n equal to size already means that the last
    // character was cut. The cut text stays in dest, terminated.
    return (n < 0 || n >= size) ? -1 : 0;
}

// Treats the vectors as one long sequence: with sizes 3 and 5, index 4 is entry 1 of the second.
// Null vectors take up no numbers.
void* get_element_in_array(int index, iVector* list) {
    if (!list || index < 0) return nullptr;
    for (int i = 0; i < list->GetSize(); ++i) {
        dict_vector* d = *static_cast<dict_vector**>(list->Get(i));
        if (!d) continue;
        if (index >= d->dictVec.GetSize()) {
            index -= d->dictVec.GetSize();
            continue;
        }
        return d->dictVec.Get(index);
    }
    return nullptr;
}

// The reverse of get_element_in_array, skipping null vectors in the same way so that both agree on
// the numbering.
int get_index_in_array(void* element, iVector* list) {
    if (!list || !element) return -1;
    int before = 0;
    for (int i = 0; i < list->GetSize(); ++i) {
        dict_vector* d = *static_cast<dict_vector**>(list->Get(i));
        if (!d) continue;
        int idx = d->dictVec.GetIdx(element, 0);
        if (idx >= 0) return before + idx;
        before += d->dictVec.GetSize();
    }
    return -1;
}

}  // namespace etts
