#pragma once
// Builds synthesis data files and member archives byte for byte, scrambled with the engine's
// own table, for fixtures and for packing data by hand.
#include <cstdint>
#include <string>
#include <vector>

namespace ettstool {

struct ArchiveMember {
    std::string name;  // at most 51 characters
    std::string data;
    bool scramble = true;  // store the bytes scrambled as most readers expect
};

// 256 unread bytes, the 50-entry directory, then the members back to back. Entries follow the
// list order, so a name listed twice is found at its first entry.
std::string build_archive(const std::vector<ArchiveMember>& members);

// The engine's nibble scramble and its inverse over a copy.
std::string scramble(std::string bytes);
std::string unscramble(std::string bytes);

struct DataFileSpec {
    std::string date = "20200101";
    std::string speaker = "txt_all";
    uint8_t language = 1;  // 0 undef, 1 chn, 2 eng
    uint8_t category = 1;  // 0 undef, 1 common, 2 navi, 3 custom_text_dic
    uint8_t gender = 0;
    uint8_t quality = 2;
    std::string md5;
    // With md5 empty: store the digest of the data (every byte after the information block).
    bool store_md5 = true;
    uint8_t version[4] = {2, 3, 0, 0};
    uint32_t res_type = 1;
    // Section bytes by table position; an empty string is an absent section (length 0).
    std::vector<std::string> sections;
    // Count written at offset 300; -1 writes the number of sections.
    int32_t section_count = -1;
};

std::string build_data_file(const DataFileSpec& spec);

// Parses "a.b.c" or "a.b.c.d" into the four version bytes; false on anything else.
bool parse_version(const std::string& text, uint8_t out[4]);

struct TtsConfSpec {
    int32_t lang_supported[3] = {1, 0, 0};
    int32_t init_aud_lib_index[3] = {0, 0, 0};
    int32_t pinyin_sys_idx[3] = {0, 0, 0};
    float pre_def_play_speed = 1.0f;
    float pre_def_pitch_ratio = 1.0f;
    float pre_def_volume = 1.0f;
    int32_t only_duo_yin_zi = 0;
};

// The 33400-byte configuration record of section 0.
std::string build_tts_conf(const TtsConfSpec& spec);

struct DomainEntry {
    std::string text;   // GBK
    std::string label;
    std::string voice;  // the stored recording
};

struct DomainSpec {
    std::vector<DomainEntry> entries;  // sorted by the writer: text length, then bytes
    uint8_t encoder_type = 4;          // 4 = raw 16-bit PCM
    uint8_t encoder_value = 0;
    uint8_t voice_sample = 0;
    bool versioned = true;
    std::string version = "10000";     // the head's digits (five or more)
};

// A domain of prerecorded sentences: standalone file or raw-voice section of a speech model.
std::string build_domain(const DomainSpec& spec);

// One segmenter table as the stream loader reads it: a 16-bit count, the class, then the
// entries (class 0: one byte each, class 1: a 16-bit code each from the entry's first two
// bytes, class 2: a length byte and the text). False when an entry does not fit its class.
bool build_segment_table(uint8_t table_class, const std::vector<std::string>& entries, std::string& out);

bool write_bytes(const std::string& path, const std::string& bytes);

}  // namespace ettstool
