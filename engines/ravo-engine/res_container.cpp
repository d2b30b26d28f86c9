/*
 * Resolves a resource path, either a plain file or "container:section", to an open stream with
 * offset and length, and manages the version block at the start of the resolved data. Reading the
 * block and hashing the data both go through lookup, so they work on sections too. Stamping
 * computes the digest of the bytes behind the header, writes a fresh block over the file's first
 * bytes, then reads it back for the log. The JiaMi and JieMi pairs are separate from that: they
 * apply a fixed nibble substitution and its inverse to a buffer or a whole file.
 */
#include "res_container.h"
#include "ravo_log.h"

#include "ravo_md5.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// One permutation of the 16 nibble values, shared by every reader and the data tools.
constexpr unsigned char kTransCodingMap[16] = {0x7, 0xC, 0x1, 0xE, 0x4, 0x9, 0x0, 0xB,
                                               0x3, 0xF, 0x6, 0xA, 0x2, 0xD, 0x8, 0x5};

// Inverse of kTransCodingMap: entry 0 of the map is 7, so r[7] is 0. Every slot gets filled only
// because the map holds each of the 16 values once; a changed map must keep that.
struct ReverseMap {
    unsigned char r[16];
    ReverseMap() {
        for (int i = 0; i < 16; ++i) r[kTransCodingMap[i]] = static_cast<unsigned char>(i);
    }
};
const ReverseMap kReverse;

// Leaves the stream at its start. A failed seek or ftell shows as -1.
long file_size(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long n = std::ftell(f);
    std::rewind(f);
    return n;
}

// Parses a non-negative decimal word completely; false on anything else.
bool parse_count(const char* word, long& value) {
    if (word[0] == '\0') return false;
    // Digits only, so the signs and leading blanks that strtoll would accept are refused.
    for (const char* p = word; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    errno = 0;
    long long v = std::strtoll(word, nullptr, 10);
    // Capped at 2^31 - 1, so the value fits a long of 32 bits as well. value is left alone on
    // failure.
    if (errno != 0 || v > 0x7FFFFFFFLL) return false;
    value = static_cast<long>(v);
    return true;
}

// Splits one directory slot into at most three words of at most 51 characters.
// Returns the number of words, or -1 when a word is too long or a fourth word follows.
int slot_words(const char* slot, char words[3][kResWordMax + 1]) {
    int count = 0;
    const char* p = slot;
    const char* end = slot + std::strlen(slot);
    while (p < end) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p == end) break;
        const char* start = p;
        while (p < end && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        size_t n = static_cast<size_t>(p - start);
        // The count is tested once another word has been found, so blanks after the third word are
        // accepted while a fourth word is refused before it could be written outside words.
        if (n > static_cast<size_t>(kResWordMax) || count == 3) return -1;
        std::memcpy(words[count], start, n);
        words[count][n] = '\0';
        ++count;
    }
    return count;
}

// On success the caller owns *file and must close it. The stream position is not the data's start
// for a section, so seek to offset before reading.
int lookup(const char* path, FILE** file, long& offset, long& length) {
    // Set before any check, so every failure leaves a null file and -1 for both numbers.
    if (file) *file = nullptr;
    offset = -1;
    length = -1;
    if (path == nullptr || file == nullptr) return 0;
    // The bounded length stops scanning just past the limit, so an overlong path is refused
    // without reading all of it.
    size_t path_len = strnlen(path, kResPathMax + 1);
    if (path_len == 0 || path_len > static_cast<size_t>(kResPathMax)) return 0;

    // The last colon separates, so "a:b:c" means section "c" of file "a:b".
    const char* colon = std::strrchr(path, ':');
    if (colon == nullptr) {
        if (path_len > static_cast<size_t>(kResNameMax)) return 0;
        FILE* f = std::fopen(path, "rb");
        if (f == nullptr) return 0;
        long size = file_size(f);
        if (size < 0) {
            std::fclose(f);
            return 0;
        }
        *file = f;
        offset = 0;
        length = size;
        return 1;
    }

    size_t name_len = static_cast<size_t>(colon - path);
    // For "res.bin:am" the lengths are 10 - 7 - 1 = 2. An empty section passes this check but
    // matches no slot, as directory words are never empty.
    size_t section_len = path_len - name_len - 1;
    if (name_len == 0 || name_len > static_cast<size_t>(kResNameMax) ||
        section_len > static_cast<size_t>(kResNameMax))
        return 0;
    char name[kResNameMax + 1];
    std::memcpy(name, path, name_len);
    name[name_len] = '\0';
    const char* section = colon + 1;

    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return 0;
    long size = file_size(f);
    // Directory bytes beyond the end of a short file count as zero.
    std::vector<char> dir(kResDirBytes, 0);
    // The directory follows directly after the container's header.
    if (size < 0 || std::fseek(f, kResHeaderBytes, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    if (size > kResHeaderBytes) {
        size_t r = std::fread(dir.data(), 1, dir.size(), f);
        (void)r;
    }

    for (int i = 0; i < kResSlotCount; ++i) {
        char slot[kResSlotBytes + 1];
        std::memcpy(slot, dir.data() + i * kResSlotBytes, kResSlotBytes);
        slot[kResSlotBytes] = '\0';
        // An empty slot ends the directory; a slot of blanks only has no words and is skipped.
        if (slot[0] == '\0') break;
        char words[3][kResWordMax + 1];
        int n = slot_words(slot, words);
        if (n < 0) break;  // damaged directory: nothing after it can be trusted
        if (n < 1 || std::strcmp(words[0], section) != 0) continue;
        long off = 0, len = 0;
        // Comparing len with size - off avoids a sum that could overflow, and off > size is tested
        // first so the difference is not negative. With size 1000, off 900 and len 200, 200 > 100
        // is refused. The first slot with the right name decides: if it is bad, later ones are not
        // tried.
        if (n != 3 || !parse_count(words[1], off) || !parse_count(words[2], len) ||
            off > size || len > size - off)
            break;  // the matching slot points outside the file
        *file = f;
        offset = off;
        length = len;
        return 1;
    }
    // Both the breaks and an exhausted directory end here, so the file is closed on every failure.
    std::fclose(f);
    return 0;
}

// Reads the resolved data's version block; 0, -1 (no such path) or -2 (too short, unreadable).
int read_block(const char* path, ASRDataVersionInfo& block) {
    FILE* f = nullptr;
    long off = -1, len = -1;
    if (!lookup(path, &f, off, len)) return -1;
    // Data must be longer than the header; a header with nothing behind it counts as too short.
    if (len <= kResHeaderBytes) {
        std::fclose(f);
        return -2;
    }
    // The block is read as raw bytes into the object, so its text fields may come without
    // terminators; copy_field allows for that.
    bool ok = std::fseek(f, off, SEEK_SET) == 0 && std::fread(&block, 1, sizeof block, f) == sizeof block;
    std::fclose(f);
    return ok ? 0 : -2;
}

// Copies a fixed-size text field that may lack its terminator.
void copy_field(char* out, const char* field, size_t field_size, const char* absent) {
    if (field[0] == '\0') {
        std::strcpy(out, absent);
        return;
    }
    size_t n = strnlen(field, field_size);
    if (n > 32) n = 32;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// Works in place, one byte at a time. Forward sends the high nibble through the map and the low
// one through its inverse; backward swaps the two tables, which undoes it. 0x00 becomes 0x76
// (map[0] = 7, r[0] = 6), and back r[7] = 0 and map[6] = 0 give 0x00.
void scramble(unsigned char* buf, int len, bool forward) {
    if (buf == nullptr) return;
    for (int i = 0; i < len; ++i) {
        unsigned h = buf[i] >> 4, l = buf[i] & 0x0F;
        buf[i] = forward ? static_cast<unsigned char>(kTransCodingMap[h] * 16 + kReverse.r[l])
                         : static_cast<unsigned char>(kReverse.r[h] * 16 + kTransCodingMap[l]);
    }
}

// Appends to bytes, so pass an empty string.
bool read_whole(const char* path, std::string& bytes) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) return false;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    return true;
}

void scramble_file(const char* in_path, const char* out_path, int with_header, bool forward) {
    std::string bytes;
    if (!read_whole(in_path, bytes)) {
        ::LOGF("can't open %s\n", in_path ? in_path : "");
        return;
    }
    // The header is dropped only on the way back; going forward, zeros are written in front of the
    // body instead. A file shorter than the header yields an empty body.
    size_t skip = (!forward && with_header) ? static_cast<size_t>(kResHeaderBytes) : 0;
    if (skip > bytes.size()) skip = bytes.size();
    std::string body = bytes.substr(skip);
    scramble(reinterpret_cast<unsigned char*>(&body[0]), static_cast<int>(body.size()), forward);
    // The input is fully read and closed before the output is opened and emptied, so both paths
    // may name the same file.
    FILE* out = out_path ? std::fopen(out_path, "wb") : nullptr;
    if (out == nullptr) return;
    if (forward && with_header) {
        char zeros[kResHeaderBytes] = {};
        std::fwrite(zeros, 1, sizeof zeros, out);
    }
    std::fwrite(body.data(), 1, body.size(), out);
    std::fclose(out);
}

}  // namespace

// On success the caller must close the file. ravo_engine::parse_file_name gives the same answers.
int ParseFileName(const char* path, FILE** file, long& offset, long& length) {
    return lookup(path, file, offset, length);
}

namespace ravo_engine {
int parse_file_name(const char* path, FILE** file, long& offset, long& length) {
    return lookup(path, file, offset, length);
}
}  // namespace ravo_engine

ASRDataVersionInfo::ASRDataVersionInfo() {
    // Zeroes padding too, since UpdateVersion writes the object to disk byte for byte. This works
    // only while the type has no virtual functions or members with constructors, and it must come
    // before vendor is set.
    std::memset(this, 0, sizeof *this);
    std::strcpy(vendor, "zqravo-data");
}

// out must hold 33 bytes. Path and read errors are returned before out is looked at, so -1 and -2
// take precedence over -3.
int ASR_DataVersion_GetParam(const char* path, const char* name, char* out) {
    ASRDataVersionInfo block;
    int r = read_block(path, block);
    if (r != 0) return r;
    if (out == nullptr) return -3;
    std::memset(out, 0, 33);
    if (name != nullptr) {
        if (std::strcmp(name, "version") == 0)
            copy_field(out, block.version, sizeof block.version, "v0.0");
        else if (std::strcmp(name, "md5") == 0)
            copy_field(out, block.md5, sizeof block.md5, "undef");
        else if (std::strcmp(name, "date") == 0)
            copy_field(out, block.date, sizeof block.date, "undef");
    }
    // Known names yield at least their default text, so an empty result means an unknown or null
    // name.
    return out[0] == '\0' ? -3 : 0;
}

int ASR_DataVersion_GetDataMD5(const char* path, char* out) {
    FILE* f = nullptr;
    long off = -1, len = -1;
    if (!lookup(path, &f, off, len)) return -1;
    // The header stays outside the digest; otherwise storing the digest in the block would change
    // the very value it is compared with.
    long n = len - kResHeaderBytes;
    if (n <= 0 || std::fseek(f, off + kResHeaderBytes, SEEK_SET) != 0) {
        std::fclose(f);
        return -2;
    }
    // The data is held in memory as a whole while it is hashed, so the peak use equals its size.
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
    bool ok = data != nullptr && std::fread(data, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    std::fclose(f);
    if (!ok) {
        std::free(data);
        return -2;
    }
    namespace_ravo::PKI pki;
    // One byte more than the digest, because Encode_MD5 refuses 16 or less.
    char digest[17];
    pki.Encode_MD5(data, static_cast<int>(n), digest, sizeof digest);
    std::free(data);
    // out must have 64 bytes, all of which are cleared before the 32 digits are written. With a
    // null out the call only shows that the data can be read.
    if (out != nullptr) pki.MiWen2Str(digest, 16, out, 64);
    return 0;
}

int ASR_DataVersion_CheckMD5(const char* path) {
    char stored[33];
    int r = ASR_DataVersion_GetParam(path, "md5", stored);
    if (r != 0) return r;
    char computed[64];
    r = ASR_DataVersion_GetDataMD5(path, computed);
    if (r != 0) return r;
    // An unstamped block yields "undef", which equals no digest, so it ends as -4 as well.
    return std::strcmp(stored, computed) == 0 ? 0 : -4;
}

// path goes straight to fopen, without section lookup, and "r+b" requires the file to exist
// already.
void UpdateVersion(const void* block, int size, const char* path) {
    // Overwrites the first bytes in place: the rest of the file is never rewritten, so an
    // interrupted stamp cannot lose the data behind the header.
    FILE* f = path ? std::fopen(path, "r+b") : nullptr;
    if (f == nullptr) {
        ::LOGF("can't open %s\n", path ? path : "");
        return;
    }
    if (block != nullptr && size > 0) std::fwrite(block, 1, static_cast<size_t>(size), f);
    std::fclose(f);
}

int ASR_DataVersion_Update(const char* path, const char* cfg_path) {
    ASRDataVersionInfo block;
    // Stays in force without a configuration file or when that file has no version line.
    std::string version = "v0.0";
    if (cfg_path != nullptr) {
        FILE* cfg = std::fopen(cfg_path, "r");
        if (cfg == nullptr) {
            ::LOGF("open cfg failure\n");
            return -1;
        }
        char line[256];
        while (std::fgets(line, sizeof line, cfg)) {
            char key[256] = {}, value[256] = {};
            // Both words are bounded to their 256-byte buffers. If several version lines exist,
            // the last one wins.
            if (std::sscanf(line, "%255s %255s", key, value) == 2 && std::strcmp(key, "version") == 0)
                version = value;
        }
        std::fclose(cfg);
    }
    std::snprintf(block.version, sizeof block.version, "%s", version.c_str());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[48];
    // tm_year counts from 1900 and tm_mon from 0. Month and day are padded, giving eight digits in
    // year, month, day order.
    std::snprintf(date, sizeof date, "%4d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::snprintf(block.date, sizeof block.date, "%.15s", date);
    char digest[64];
    // The digest is taken before anything is written, so returning -3 leaves the file as it was.
    if (ASR_DataVersion_GetDataMD5(path, digest) != 0) {
        ::LOGF("error for making md5\n");
        return -3;
    }
    std::memcpy(block.md5, digest, 32);
    block.md5[32] = '\0';
    UpdateVersion(&block, sizeof block, path);

    char text[33];
    // Read back from the file, so the log shows what was stored. The outcome of the MD5 check
    // appears only in the log, not in the return value.
    ASR_DataVersion_GetParam(path, "version", text);
    ::LOGF("version : %s\n", text);
    ASR_DataVersion_GetParam(path, "md5", text);
    ::LOGF("md5     : %s,  %s\n", text, ASR_DataVersion_CheckMD5(path) == 0 ? "check success" : "check failure");
    ASR_DataVersion_GetParam(path, "date", text);
    ::LOGF("date    : %s\n", text);
    return 0;
}

void JiaMi(unsigned char* buf, int len) { scramble(buf, len, true); }
void JieMi(unsigned char* buf, int len) { scramble(buf, len, false); }
// with_header puts a zero header in front of the result; undo it with JieMi and the same flag,
// which skips those bytes again.
void JiaMi(const char* in_path, const char* out_path, int with_header) {
    scramble_file(in_path, out_path, with_header, true);
}
void JieMi(const char* in_path, const char* out_path, int with_header) {
    scramble_file(in_path, out_path, with_header, false);
}
