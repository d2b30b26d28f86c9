/*
 * Builds the binary files of a speech engine as byte strings in memory: an archive, a sectioned
 * data file, a fixed-size configuration, a domain table and a segment table. Most builders
 * zero-fill a head, patch numbers into it at fixed offsets through the small put helpers, then
 * append variable-length data and note its offset from the string's current size. No state
 * outlives a call. A caller gets the finished string, or a bool where input can be refused, and
 * stores it with write_bytes.
 */
#include "etts_data_writer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "front_end_tools.h"

namespace ettstool {

namespace {

// Overwrites four bytes in place, low byte first, whatever the host's byte order; the string must
// already reach at + 4.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Copies at most field - 1 bytes, so in a zero-filled buffer a NUL always ends the text: a 16-byte
// field holds 15 bytes.
void put_text(std::string& s, size_t at, size_t field, const std::string& text) {
    size_t n = text.size() < field - 1 ? text.size() : field - 1;
    memcpy(&s[at], text.data(), n);
}

void put_float(std::string& s, size_t at, float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    put32(s, at, bits);
}

// MD5 (RFC 1321) of the bytes after the 256-byte information block, in lower-case hex.
std::string data_md5(const std::string& file) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A file of 256 bytes or fewer is hashed as empty input.
    const char* data = file.size() > 256 ? file.data() + 256 : "";
    size_t size = file.size() > 256 ? file.size() - 256 : 0;
    if (!EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr)) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace

// Works on its own copy and leaves the caller's bytes as they were; the length stays the same.
std::string scramble(std::string bytes) {
    etts::JiaMi(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(bytes.size()));
    return bytes;
}

std::string unscramble(std::string bytes) {
    etts::JieMi(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(bytes.size()));
    return bytes;
}

std::string build_archive(const std::vector<ArchiveMember>& members) {
    const size_t head = etts::kArchiveSkip + etts::kArchiveEntries * etts::kArchiveEntrySize;
    std::string out(head, '\0');
    // Members beyond the fixed number of slots are left out; unused slots stay zero.
    size_t count = members.size() < static_cast<size_t>(etts::kArchiveEntries) ? members.size() : etts::kArchiveEntries;
    for (size_t i = 0; i < count; ++i) {
        const ArchiveMember& m = members[i];
        char entry[etts::kArchiveEntrySize + 32];
        // out.size() is the member's offset from the archive's start, so the entry must be written
        // before the data is appended.
        snprintf(entry, sizeof entry, "%s %zu %zu", m.name.c_str(), out.size(), m.data.size());
        put_text(out, etts::kArchiveSkip + i * etts::kArchiveEntrySize, etts::kArchiveEntrySize, entry);
        out += m.scramble ? scramble(m.data) : m.data;
    }
    return out;
}

bool parse_version(const std::string& text, uint8_t out[4]) {
    unsigned v[4] = {0, 0, 0, 0};
    char tail = 0;
    int n = sscanf(text.c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail);
    if (n != 3 && n != 4) return false;
    for (unsigned x : v)
        if (x > 255) return false;
    // Reached after every check, so a refused version leaves out untouched.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

std::string build_data_file(const DataFileSpec& spec) {
    size_t nsec = spec.sections.size();
    // Sections start right behind the table: with two of them the first lies at 304 + 32 = 336.
    size_t table = 304 + 16 * nsec;
    std::string out(table, '\0');
    put_text(out, 0, 16, spec.date);
    put_text(out, 16, 16, spec.speaker);
    out[32] = static_cast<char>(spec.language);
    out[33] = static_cast<char>(spec.category);
    out[34] = static_cast<char>(spec.gender);
    put_text(out, 35, 33, spec.md5);
    out[68] = static_cast<char>(spec.quality);
    for (int i = 0; i < 4; ++i) out[256 + i] = static_cast<char>(spec.version[i]);
    put32(out, 260, spec.res_type);
    // A negative section_count means the real number; any other value is stored as given, while
    // the table still follows the sections.
    put32(out, 300, static_cast<uint32_t>(spec.section_count < 0 ? static_cast<int32_t>(nsec) : spec.section_count));
    for (size_t i = 0; i < nsec; ++i) {
        const std::string& sec = spec.sections[i];
        size_t rec = 304 + 16 * i;
        put32(out, rec, static_cast<uint32_t>(i));
        // An empty section gets offset 0 instead of the current end.
        put32(out, rec + 4, sec.empty() ? 0 : static_cast<uint32_t>(out.size()));
        put32(out, rec + 8, static_cast<uint32_t>(sec.size()));
        out += sec;
    }
    // Must come last, since the hash covers the version, table and sections. The digest itself
    // sits at 35, before byte 256, so storing it doesn't change the hash.
    if (spec.md5.empty() && spec.store_md5) put_text(out, 35, 33, data_md5(out));
    return out;
}

std::string build_tts_conf(const TtsConfSpec& spec) {
    std::string out(33400, '\0');
    for (int i = 0; i < 3; ++i) {
        // Three arrays of three 32-bit values lie back to back, 12 bytes each.
        put32(out, 32280 + 4 * i, static_cast<uint32_t>(spec.lang_supported[i]));
        put32(out, 32292 + 4 * i, static_cast<uint32_t>(spec.init_aud_lib_index[i]));
        put32(out, 32304 + 4 * i, static_cast<uint32_t>(spec.pinyin_sys_idx[i]));
    }
    put_float(out, 32320, spec.pre_def_play_speed);
    put_float(out, 32324, spec.pre_def_pitch_ratio);
    put_float(out, 32328, spec.pre_def_volume);
    put32(out, 33380, static_cast<uint32_t>(spec.only_duo_yin_zi));
    return out;
}

std::string build_domain(const DomainSpec& spec) {
    std::vector<DomainEntry> entries = spec.entries;
    // Shorter texts come first, equal lengths by unsigned byte value, so bytes from 0x80 up follow
    // ASCII even where char is signed. Equal texts keep their given order.
    std::stable_sort(entries.begin(), entries.end(), [](const DomainEntry& a, const DomainEntry& b) {
        if (a.text.size() != b.text.size()) return a.text.size() < b.text.size();
        return std::lexicographical_compare(a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
                                            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    // Version 0 is read in the unversioned body form behind the head.
    bool head = spec.versioned;
    // False for an empty version or one of zeros alone, such as "000"; the records then carry no
    // voice start.
    bool starts = head && spec.version.find_first_not_of('0') != std::string::npos;
    std::string body(11, '\0');
    body[0] = static_cast<char>(spec.encoder_type);
    body[1] = static_cast<char>(spec.encoder_value);
    body[2] = static_cast<char>(spec.voice_sample);
    put32(body, 3, static_cast<uint32_t>(entries.size()));
    std::string voice;
    for (const DomainEntry& e : entries) {
        std::string rec(starts ? 16 : 12, '\0');
        put32(rec, 0, static_cast<uint32_t>(e.text.size()));
        put32(rec, 4, static_cast<uint32_t>(e.label.size()));
        size_t at = 8;
        if (starts) {
            put32(rec, at, static_cast<uint32_t>(voice.size()));
            at += 4;
        }
        voice += e.voice;
        // The end offset is cumulative: voices of 100 and 50 bytes end at 100 and 150, and start
        // at 0 and 100 where starts are stored.
        put32(rec, at, static_cast<uint32_t>(voice.size()));
        body += rec + e.text + e.label;
    }
    size_t head_size = head ? 512 : 0;
    // Voice data start: from the end of the head (versioned), else from the domain's start.
    put32(body, 7, static_cast<uint32_t>(starts ? body.size() : head_size + body.size()));
    std::string out;
    if (head) {
        out.assign(512, '\0');
        memcpy(&out[0], "ZQETTSDOMAINVERSION", 19);
        // 19 + 493 fills the 512-byte head exactly.
        memcpy(&out[19], spec.version.data(), spec.version.size() < 493 ? spec.version.size() : 493);
    }
    return out + body + voice;
}

// Collects the table in a local string and appends it at the end, so a refused entry leaves out
// unchanged and earlier content is kept.
bool build_segment_table(uint8_t table_class, const std::vector<std::string>& entries, std::string& out) {
    if (table_class > 2 || entries.size() > 0xFFFF) return false;
    std::string bytes;
    bytes += static_cast<char>(entries.size() & 0xFF);
    bytes += static_cast<char>((entries.size() >> 8) & 0xFF);
    bytes += static_cast<char>(table_class);
    for (const std::string& e : entries) {
        if (table_class == 0) {
            if (e.size() != 1) return false;
            bytes += e;
        } else if (table_class == 1) {
            if (e.size() != 2) return false;
            bytes += e;  // low byte first, as the code of a GBK pair is read
        } else {
            if (e.size() > 255) return false;
            // Class 2 entries vary in length, so one length byte precedes each; hence the limit of
            // 255.
            bytes += static_cast<char>(e.size());
            bytes += e;
        }
    }
    out += bytes;
    return true;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // fclose runs first, so the file is closed even after a short write, and a failure to flush
    // buffered bytes also returns false.
    return fclose(fp) == 0 && ok;
}

}  // namespace ettstool
