/*
 * Reads the start of a voice data file and judges whether the engine can use it. A file opens with
 * an information block, followed by a resource head and later a section count and table.
 * parse_info and parse_head decode the first two from raw bytes, and the public functions build on
 * them to answer by key, check type and version, load the section table or compare the MD5 digest.
 * data_file_fault runs such checks over the whole file and words the first failure. Functions
 * given a FILE read from its current position unless they seek or rewind themselves.
 */
#include "data_version.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front_end_tools.h"
#include "tts_error.h"

namespace {

// Indexed by a byte from the information block. The counts passed to code_text are written out by
// hand, so a new entry needs its count raised too.
const char* const kLanguage[] = {"undef", "chn", "eng"};
const char* const kCategory[] = {"undef", "common", "navi", "custom_text_dic"};
const char* const kGender[] = {"undef", "male", "female", "child"};
const char* const kQuality[] = {"undef", "middle", "high"};

// Works byte by byte, so p needs no alignment: 0x10 0x27 0 0 gives 10000. The casts before the
// shifts keep a high top byte out of the sign bit of an int.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// b must hold at least 69 bytes, the quality byte being at 68. The last byte of each text field is
// overwritten with a terminator, so a date that fills its 16 bytes loses the final character.
void parse_info(const unsigned char* b, TTSDataVersionInfo& info) {
    memcpy(info.mDate, b, 16);
    info.mDate[15] = '\0';
    memcpy(info.mSpeaker, b + 16, 16);
    info.mSpeaker[15] = '\0';
    info.mLanguage = b[32];
    info.mCategory = b[33];
    info.mGender = b[34];
    memcpy(info.mDataMD5, b + 35, 33);
    info.mDataMD5[32] = '\0';
    info._m_quality = b[68];
}

void parse_head(const unsigned char* b, TTS_LITE_RES_HEAD& head) {
    head.res_data_ver = {b[0], b[1], b[2], b[3]};
    head.res_type = le32(b + 4);
    head.tag = le32(b + 8);
    memcpy(head.rev, b + 12, 32);
}

// 2, 1, 0 becomes 20100. Distinct versions keep distinct numbers while patchlevel and sublevel
// stay under 100, which zq_tts_engine_check_res_heard tests before it calls this.
int version_number(const VER_DEF& v) { return v.version * 10000 + v.patchlevel * 100 + v.sublevel; }

const char* code_text(const char* const* table, size_t n, unsigned code) {
    return code < n ? table[code] : "undef";
}

}  // namespace

// The stream must stand at the start of the file. Returns -1 for a missing argument or too few
// bytes and -3 for an unknown key or quality code; output, if given, is then empty.
int data_version_get_param_pf(FILE* fp, const char* key, char* output) {
    if (output) output[0] = '\0';
    if (!fp || !key || !output) return -1;
    unsigned char block[kInfoBlockSize + kResHeadSize];
    size_t got = fread(block, 1, sizeof block, fp);
    if (got < static_cast<size_t>(kInfoBlockSize)) return -1;
    // A file that ends inside the head can still answer the information keys; the version key
    // alone insists on the full read.
    if (got < sizeof block) memset(block + got, 0, sizeof block - got);
    TTSDataVersionInfo info{};
    parse_info(block, info);
    TTS_LITE_RES_HEAD head{};
    parse_head(block + kInfoBlockSize, head);
    std::string out;
    std::string k = key;
    if (k == "md5") out = info.mDataMD5[0] ? info.mDataMD5 : "undef";
    else if (k == "date") out = info.mDate[0] ? info.mDate : "undef";
    else if (k == "speaker") out = info.mSpeaker[0] ? info.mSpeaker : "undef";
    else if (k == "language") out = code_text(kLanguage, 3, info.mLanguage);
    else if (k == "category" || k == "domain") out = code_text(kCategory, 4, info.mCategory);
    else if (k == "gender") out = code_text(kGender, 4, info.mGender);
    else if (k == "quality") {
        // Unlike the other codes, quality has no "undef" answer: 0 reads as middle and anything
        // above 2 is an error.
        if (info._m_quality > 2) return -3;
        out = info._m_quality == 0 ? "middle" : kQuality[info._m_quality];
    } else if (k == "version") {
        if (got < sizeof block) return -1;
        out = std::to_string(version_number(head.res_data_ver));
    } else {
        return -3;
    }
    // Callers give at least 64 bytes; every text above fits in that.
    snprintf(output, 64, "%s", out.c_str());
    return output[0] ? 0 : -3;
}

int DataVersion_GetParam(const char* dataFile, const char* inputType, char* outputStr) {
    if (outputStr) outputStr[0] = '\0';
    if (!dataFile) return -1;
    FILE* fp = fopen(dataFile, "rb");
    if (!fp) return -1;
    int rc = data_version_get_param_pf(fp, inputType, outputStr);
    fclose(fp);
    return rc;
}

int get_data_file_version(FILE* fp) {
    if (!fp) return -1;
    // The caller may have read from fp already, and the parser starts wherever the stream stands.
    rewind(fp);
    char out[64];
    if (data_version_get_param_pf(fp, "version", out) != 0) return -1;
    return atoi(out);
}

// The stored digest covers the file's data: every byte after the information block (RFC 1321
// MD5, written as 32 lower-case hexadecimal digits).
int DataVersion_CheckMD5(const char* dataFile) {
    if (!dataFile) return -1;
    char md5[64];
    int rc = DataVersion_GetParam(dataFile, "md5", md5);
    if (rc != 0) return rc < 0 ? rc : -1;
    FILE* fp = fopen(dataFile, "rb");
    if (!fp) return -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is stored inside the information block, so that block cannot be part of what it
    // covers.
    bool ok = fseek(fp, kInfoBlockSize, SEEK_SET) == 0;
    EVP_MD_CTX* ctx = ok ? EVP_MD_CTX_new() : nullptr;
    ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    unsigned char buffer[8192];
    while (ok) {
        size_t got = fread(buffer, 1, sizeof buffer, fp);
        if (got > 0) ok = EVP_DigestUpdate(ctx, buffer, got) == 1;
        // A short read means the end or an error, and ferror tells which. Data of an exact
        // multiple of 8192 bytes ends on a read of 0.
        if (got < sizeof buffer) {
            ok = ok && !ferror(fp);
            break;
        }
    }
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    fclose(fp);
    if (!ok) return -3;
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    // The match is exact, so upper-case digits fail. A file with no stored digest arrives here as
    // "undef" and gives -4, whereas data_file_fault leaves out the comparison for such a file.
    return text == md5 ? 0 : -4;
}

int zq_tts_engine_check_res_heard(TTS_LITE_RES_HEAD* head) {
    if (!head) return -1;
    const VER_DEF& v = head->res_data_ver;
    if (v.version >= 100 || v.patchlevel >= 100 || v.sublevel >= 100) return -1;
    static const int kTextSpeech[] = {10800, 10900, 20000, 20100, 20200, 20300};
    static const int kDomain[] = {10000};
    static const int kEnglish[] = {20200, 20300};
    const int* list = nullptr;
    size_t n = 0;
    switch (head->res_type) {
        case TTS_LITE_RES_TEXT_ANALYSIS:
        case TTS_LITE_RES_SPEECH_MODEL: list = kTextSpeech; n = 6; break;
        case TTS_LITE_RES_TEXT_DOMAIN_DICT_ANALYSIS: list = kDomain; n = 1; break;
        case TTS_LITE_RES_TEXT_ANALYSIS_ENG:
        case TTS_LITE_RES_SPEECH_MODEL_ENG: list = kEnglish; n = 2; break;
        default: return -1;
    }
    int ver = version_number(v);
    // Each listed number accepts itself and the 98 above it: 20100 covers 20100 to 20198, so
    // sublevel 99 is refused.
    for (size_t i = 0; i < n; ++i)
        if (list[i] <= ver && ver <= list[i] + 98) return 0;
    return -1;
}

// Consumes the information block and then the head from the current position, so on success fp
// stands just behind the head. expected is read and not changed.
int zq_tts_engine_read_file_head(FILE* fp, TTS_LITE_RES_TYPE& expected) {
    if (!fp) return -1;
    unsigned char info_bytes[kInfoBlockSize];
    if (fread(info_bytes, 1, sizeof info_bytes, fp) != sizeof info_bytes) return -1;
    TTSDataVersionInfo info{};
    parse_info(info_bytes, info);
    if ((expected == TTS_LITE_RES_TEXT_ANALYSIS || expected == TTS_LITE_RES_TEXT_ANALYSIS_ENG) &&
        strncmp(info.mSpeaker, "txt", 3) != 0)
        return -1;
    if (info.mCategory != 1) return -1;
    unsigned char head_bytes[kResHeadSize];
    if (fread(head_bytes, 1, sizeof head_bytes, fp) != sizeof head_bytes) return -1;
    TTS_LITE_RES_HEAD head{};
    parse_head(head_bytes, head);
    if (head.res_type != static_cast<uint32_t>(expected)) return -1;
    return zq_tts_engine_check_res_heard(&head);
}

namespace {
// Reads the info block and the head into b (zero-filled past the end of a short file): 0,
// 5 (cannot open) or 2 (shorter than the info block); *got is the byte count read.
int read_start(const char* path, unsigned char (&b)[kInfoBlockSize + kResHeadSize], size_t* got) {
    if (!path) return 5;
    FILE* fp = fopen(path, "rb");
    if (!fp) return 5;
    *got = fread(b, 1, sizeof b, fp);
    fclose(fp);
    if (*got < sizeof b) memset(b + *got, 0, sizeof b - *got);
    return *got < static_cast<size_t>(kInfoBlockSize) ? 2 : 0;
}

// The head of a file that holds one whole: 0, 5 or 2.
int read_head_of(const char* path, TTS_LITE_RES_HEAD& head) {
    unsigned char b[kInfoBlockSize + kResHeadSize];
    size_t got = 0;
    int rc = read_start(path, b, &got);
    if (rc != 0) return rc;
    // read_start lets a short head through, filled with zeros, so the full length is tested here.
    if (got < sizeof b) return 2;
    parse_head(b + kInfoBlockSize, head);
    return 0;
}
}  // namespace

int zq_tts_engine_just_mode_type(const char* path, TTS_LITE_RES_TYPE* type) {
    TTS_LITE_RES_HEAD head{};
    if (read_head_of(path, head) != 0) return TTS_ERR_RESOURCE;
    if (zq_tts_engine_check_res_heard(&head) != 0) return TTS_ERR_RESOURCE;
    // The version check above refuses types it does not know, so the cast yields a known
    // enumerator. On failure *type keeps its value.
    if (type) *type = static_cast<TTS_LITE_RES_TYPE>(head.res_type);
    return 0;
}

int read_resource_type(const char* path, TTS_LITE_RES_TYPE& type) {
    unsigned char b[kInfoBlockSize + kResHeadSize];
    size_t got = 0;
    int rc = read_start(path, b, &got);
    if (rc != 0) return rc;
    // Only a known type becomes the enumeration; any other value refuses the file.
    const uint32_t stored = le32(b + kInfoBlockSize + 4);
    if (stored < TTS_LITE_RES_TEXT_ANALYSIS || stored > TTS_LITE_RES_SPEECH_MODEL_ENG) return 2;
    type = static_cast<TTS_LITE_RES_TYPE>(stored);
    return 0;
}

// On success the caller holds a table that lives in the given pool and stack. On a failure past
// the argument check, *table is null, *count is 0 and a table already requested is released.
int read_section_table(FILE* fp, mem_stack_handle stack, mem_stack_type pool, TTS_RES_SEC** table, int* count) {
    if (!fp || !table || !count) return TTS_ERR_CONFIG;
    *table = nullptr;
    *count = 0;
    long size = etts::stream_size(fp);
    unsigned char b[4];
    if (size < kSectionTableOffset || fseek(fp, kSectionCountOffset, SEEK_SET) != 0 || fread(b, 1, 4, fp) != 4)
        return TTS_ERR_CONFIG;
    int32_t n = static_cast<int32_t>(le32(b));
    // The limit on n is tested before the multiplication, which bounds the product. A stored count
    // with its top bit set turns negative and fails the first test.
    if (n <= 0 || n > kMaxSectionCount || kSectionTableOffset + n * kSectionRecordSize > size) return TTS_ERR_CONFIG;
    auto* t = static_cast<TTS_RES_SEC*>(mem_stack_request_buf(sizeof(TTS_RES_SEC) * n, pool, stack));
    if (!t) return TTS_ERR_MEMORY;
    // Records are read straight on from the count without a seek, so the table has to start right
    // behind it.
    for (int i = 0; i < n; ++i) {
        unsigned char r[kSectionRecordSize];
        if (fread(r, 1, sizeof r, fp) != sizeof r) {
            mem_stack_release_buf(t, 0, pool, stack);
            return TTS_ERR_CONFIG;
        }
        t[i] = {le32(r), le32(r + 4), le32(r + 8), le32(r + 12)};
        // Compares with size - offset instead of adding, so nothing wraps: with size 1000 and
        // offset 900, a length of 100 passes and 101 fails. An empty section may carry any offset.
        if (t[i].len && (t[i].offset > static_cast<uint64_t>(size) ||
                         t[i].len > static_cast<uint64_t>(size) - t[i].offset)) {
            mem_stack_release_buf(t, 0, pool, stack);
            return TTS_ERR_CONFIG;
        }
    }
    *table = t;
    *count = n;
    return 0;
}

namespace {

const char* kind_name(uint32_t type) {
    switch (type) {
        case TTS_LITE_RES_TEXT_ANALYSIS: return "a Chinese text model";
        case TTS_LITE_RES_SPEECH_MODEL:
        case TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL: return "a Chinese speech model";
        case TTS_LITE_RES_TEXT_DOMAIN_DICT_ANALYSIS: return "a domain dictionary";
        case TTS_LITE_RES_TEXT_ANALYSIS_ENG: return "an English text model";
        case TTS_LITE_RES_SPEECH_MODEL_ENG: return "an English speech model";
        default: return "a model";
    }
}

// The bytes of a file, or the reader's reason why there are none.
bool read_whole(const char* path, std::string& bytes, std::string& fault) {
    FILE* fp = fopen(path, "rb");
    if (!fp) {
        fault = strerror(errno);
        return false;
    }
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, fp)) > 0) bytes.append(block, got);
    // A folder opens, and its first read fails with the system's reason.
    const int error = ferror(fp) ? errno : 0;
    // errno was saved above, since fclose may change it.
    fclose(fp);
    if (error != 0) {
        fault = strerror(error);
        return false;
    }
    return true;
}

}  // namespace

// Returns an empty string when no check fails. kinds is a mask with bit 1 << type set for each
// accepted type, and 0 accepts any known one. The checks run from identity to contents, so a wrong
// kind of file is named as such before it is called damaged.
std::string data_file_fault(const char* path, unsigned kinds) {
    if (!path) return "no file named";
    std::string bytes, fault;
    if (!read_whole(path, bytes, fault)) return fault;
    if (bytes.empty()) return "empty file";
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < static_cast<size_t>(kInfoBlockSize + kResHeadSize)) {
        return "not an offline voice (" + std::to_string(size) + " bytes, shorter than a data file's head)";
    }
    TTSDataVersionInfo info{};
    parse_info(b, info);
    TTS_LITE_RES_HEAD head{};
    parse_head(b + kInfoBlockSize, head);
    // The range test has to come before the shift by res_type below, which an arbitrary stored
    // value could make undefined.
    if (info.mCategory != 1 || head.res_type < TTS_LITE_RES_TEXT_ANALYSIS || head.res_type > TTS_LITE_RES_SPEECH_MODEL_ENG)
        return "not an offline voice";
    if (kinds != 0 && (kinds & (1u << head.res_type)) == 0) {
        // Named after the first kind asked for: a pair's two files each ask for one.
        uint32_t wanted = TTS_LITE_RES_TEXT_ANALYSIS;
        while (wanted <= TTS_LITE_RES_SPEECH_MODEL_ENG && (kinds & (1u << wanted)) == 0) ++wanted;
        return std::string(kind_name(head.res_type)) + ", not " + kind_name(wanted);
    }
    const bool text = head.res_type == TTS_LITE_RES_TEXT_ANALYSIS || head.res_type == TTS_LITE_RES_TEXT_ANALYSIS_ENG;
    if (text && strncmp(info.mSpeaker, "txt", 3) != 0) return "not an offline voice (a text model's speaker is not \"txt\")";
    if (zq_tts_engine_check_res_heard(&head) != 0)
        return "data version " + std::to_string(version_number(head.res_data_ver)) + " is not supported";
    // The section table, and every section it lists, inside the file.
    if (size < static_cast<size_t>(kSectionTableOffset)) return "cut short";
    const int32_t n = static_cast<int32_t>(le32(b + kSectionCountOffset));
    if (n <= 0 || n > kMaxSectionCount) return "damaged (its section table is invalid)";
    const uint64_t table_end = static_cast<uint64_t>(kSectionTableOffset) + static_cast<uint64_t>(n) * kSectionRecordSize;
    if (table_end > size) return "cut short";
    for (int32_t i = 0; i < n; ++i) {
        const unsigned char* r = b + kSectionTableOffset + static_cast<size_t>(i) * kSectionRecordSize;
        // Both are widened to 64 bits, so the sum of two 32-bit values cannot wrap.
        const uint64_t offset = le32(r + 4), len = le32(r + 8);
        if (len && offset + len > size) return "cut short";
    }
    // The sections the engine itself reads before the stages take the rest.
    auto present = [&](int pos) {
        return pos < n && le32(b + kSectionTableOffset + static_cast<size_t>(pos) * kSectionRecordSize + 8) > 0;
    };
    // Does not test pos against n, so it is called after present has confirmed the section.
    auto length = [&](int pos) { return le32(b + kSectionTableOffset + static_cast<size_t>(pos) * kSectionRecordSize + 8); };
    if (head.res_type == TTS_LITE_RES_TEXT_ANALYSIS && (!present(TTS_DATA_CONF) || length(TTS_DATA_CONF) < kTtsConfSize))
        return "damaged (no whole configuration record)";
    // Either section will do: the file is refused when both are missing or empty.
    if ((head.res_type == TTS_LITE_RES_SPEECH_MODEL || head.res_type == TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL) &&
        !present(TTS_DATA_HTS_MAN) && !present(TTS_DATA_DNN_MAN))
        return "holds no voice";
    if (head.res_type == TTS_LITE_RES_SPEECH_MODEL_ENG && !present(TTS_DATA_HTS_ENG)) return "holds no voice";
    // A stored digest that the data does not give.
    if (info.mDataMD5[0]) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // The bytes are already in memory, so one call hashes everything behind the information
        // block, the same range DataVersion_CheckMD5 reads from disk in pieces.
        if (EVP_Digest(b + kInfoBlockSize, size - static_cast<size_t>(kInfoBlockSize), digest, &length, EVP_md5(),
                       nullptr) == 1) {
            static const char kHex[] = "0123456789abcdef";
            std::string text_digest;
            for (unsigned int i = 0; i < length; ++i) {
                text_digest += kHex[digest[i] >> 4];
                text_digest += kHex[digest[i] & 15];
            }
            if (text_digest != info.mDataMD5) return "damaged (its data does not match its check sum)";
        }
    }
    return std::string();
}
