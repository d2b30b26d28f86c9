/*
 * Keeps two little-endian parameter records as raw byte buffers and reaches their fields through
 * key tables that give each one an offset and a kind. Data comes in as a binary section, as
 * key=value text or through the setters; the text reader passes its lines to those same setters,
 * so they share one conversion. The getters look the key up again and decode the bytes in place.
 * The wake-up buffer is allocated only at construction, and its presence decides how many bytes
 * are read and written.
 */
#include "params_res.h"
#include "ravo_log.h"

#include "res_container.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How the four bytes of a field are parsed and read back. Flag uses only the first byte as 0 or 1;
// Hex is an unsigned word written in hexadecimal text.
enum class Kind { Int, Float, Flag, Hex };

// One row per field. Offsets are byte positions in the stored format, so changing one changes how
// existing binary records are read.
struct Field {
    const char* key;
    int offset;
    Kind kind;
};

// Field table of the common record: the key is the text-form key, the offset its place in
// the 232-byte binary record.
const Field kCommon[] = {
    {"DECODER_INIT_id_", 0, Kind::Int},
    {"DECODER_INIT_vadID_", 4, Kind::Int},
    {"DECODER_INIT_nBeam_", 8, Kind::Int},
    {"DECODER_INIT_prunThes_", 12, Kind::Int},
    {"DECODER_PARAM_PHRASE_TAIL_PENAL_", 16, Kind::Float},
    {"DECODER_PARAM_PHONE_TAIL_PENAL_", 20, Kind::Float},
    {"DECODER_PARAM_NBEST_INNER_", 24, Kind::Int},
    {"DECODER_PARAM_NBEST_INNER_OLD_", 28, Kind::Int},
    {"DECODER_PARAM_NBEST_OUTER_", 32, Kind::Int},
    {"DECODER_PARAM_NBEST_OUTER_OLD_", 36, Kind::Int},
    {"DECODER_PARAM_DEFAULT_LM_LA_SCORE_", 40, Kind::Float},
    {"DECODER_PARAM_PATH_WEIGHT_SCORE_", 44, Kind::Int},
    {"DECODER_PARAM_FAST_LEVEL_", 48, Kind::Float},
    {"DECODER_PARAM_PRUN_1_", 52, Kind::Float},
    {"DECODER_PARAM_PRUN_2_", 56, Kind::Float},
    {"DECODER_PARAM_PRUN_3_", 60, Kind::Float},
    {"DECODER_PARAM_PRUN_4_", 64, Kind::Float},
    {"DECODER_PARAM_PRUN_5_", 68, Kind::Float},
    {"DECODER_PARAM_PRUN_6_", 72, Kind::Float},
    {"DECODER_PARAM_PRUN_7_", 76, Kind::Float},
    {"DECODER_PARAM_PRUN_8_", 80, Kind::Float},
    {"DECODER_PARAM_PRUN_9_", 84, Kind::Float},
    {"DECODER_PARAM_PRUN_10_", 88, Kind::Float},
    {"DECODER_PARAM_PRUN_11_", 92, Kind::Float},
    {"DECODER_PARAM_PRUN_12_", 96, Kind::Float},
    {"DECODER_PARAM_STEP_RELAX_SCORE_", 100, Kind::Int},
    {"DECODER_PARAM_STEP_RELAX_PRUN_THRES_", 104, Kind::Int},
    {"VAD_INIT_id_", 108, Kind::Int},
    {"VAD_INIT_max_speech_len_", 112, Kind::Float},
    {"VAD_INIT_max_speech_pause_len_", 116, Kind::Float},
    {"VAD_INIT_skipFrameNum_", 120, Kind::Int},
    {"VAD_PARAM_LEFT_RELAX_", 124, Kind::Int},
    {"VAD_PARAM_RIGHT_RELAX_", 128, Kind::Int},
    {"VAD_PARAM_THRESHOLD_", 132, Kind::Int},
    {"APM_INIT_enable_", 136, Kind::Hex},
    {"APM_INIT_datalen_", 140, Kind::Int},
    {"APM_INIT_set_flag_", 144, Kind::Int},
    {"APM_PARAM_hpf_SET_FLAG_", 148, Kind::Flag},
    {"APM_PARAM_hpf_FT_", 152, Kind::Int},
    {"APM_PARAM_hpf_notch_on_", 156, Kind::Int},
    {"APM_PARAM_aec_SET_FLAG_", 160, Kind::Flag},
    {"APM_PARAM_aec_level_aec_", 164, Kind::Int},
    {"APM_PARAM_aec_echo_TYPE_", 168, Kind::Int},
    {"APM_PARAM_vad_SET_FLAG_", 172, Kind::Flag},
    {"APM_PARAM_vad_level_vad_", 176, Kind::Int},
    {"APM_PARAM_vad_vad_type_", 180, Kind::Int},
    {"APM_PARAM_ns_SET_FLAG_", 184, Kind::Flag},
    {"APM_PARAM_ns_level_ns_", 188, Kind::Int},
    {"APM_PARAM_ns_hpf_flag_", 192, Kind::Int},
    {"APM_PARAM_agc_SET_FLAG_", 196, Kind::Flag},
    {"APM_PARAM_agc_thld_agc_", 200, Kind::Float},
    {"APM_PARAM_agc_agc_gain_init_mod_", 204, Kind::Int},
    {"APM_PARAM_drc_SET_FLAG_", 208, Kind::Flag},
    {"APM_PARAM_drc_slope1_", 212, Kind::Float},
    {"APM_PARAM_drc_range1_", 216, Kind::Float},
    {"APM_PARAM_drc_thld_high_", 220, Kind::Int},
    {"APM_PARAM_drc_thld_low_", 224, Kind::Int},
    {"APM_PARAM_drc_type_drc_", 228, Kind::Int},
};

// Offsets here count from the start of the wake-up record, not from the common one. The last field
// starts at 24 and takes 4 bytes, which gives the 28 of kWakeupBytes.
const Field kWakeup[] = {
    {"wakeup_mode_", 0, Kind::Int},
    {"aHeadGBGState_", 4, Kind::Int},
    {"needGbgThr_", 8, Kind::Flag},
    {"WAKE_UP_THRESH_", 12, Kind::Int},
    {"WAKE_UP_SINGLE_THRESH_", 16, Kind::Int},
    {"WAKE_UP_GBGTHRESH_", 20, Kind::Int},
    {"wk_dnnSkipNum_", 24, Kind::Int},
};

// Linear search by exact, case-sensitive match; blanks around a key are not trimmed. The result
// points into the static table and is null for an unknown or null key.
template <size_t N>
const Field* find(const Field (&table)[N], const char* key) {
    if (key == nullptr) return nullptr;
    for (const Field& f : table)
        if (std::strcmp(f.key, key) == 0) return &f;
    return nullptr;
}

// Records are stored little-endian; both targets are little-endian, so a copy is the value.
int32_t read_i32(const unsigned char* rec, int at) {
    int32_t v;
    // Copying the bytes avoids reading an int through an unsigned char pointer, which would raise
    // alignment and aliasing problems.
    std::memcpy(&v, rec + at, 4);
    return v;
}
float read_f32(const unsigned char* rec, int at) {
    float v;
    std::memcpy(&v, rec + at, 4);
    return v;
}

// Converts value by the field's kind and overwrites its four bytes. Number parsing stops at the
// first character that does not fit, so the line end left by fgets does no harm: "12\n" stores 12.
// Text without a leading number stores 0 and is not reported.
void store(unsigned char* rec, const Field& f, const char* value) {
    switch (f.kind) {
        case Kind::Int: {
            int32_t v = static_cast<int32_t>(std::strtol(value, nullptr, 10));
            std::memcpy(rec + f.offset, &v, 4);
            break;
        }
        case Kind::Float: {
            float v = static_cast<float>(std::strtod(value, nullptr));
            std::memcpy(rec + f.offset, &v, 4);
            break;
        }
        case Kind::Flag:
            // All four bytes are cleared first so the stored word is exactly 0 or 1; any nonzero
            // number, such as 5, becomes 1.
            std::memset(rec + f.offset, 0, 4);
            rec[f.offset] = std::strtol(value, nullptr, 10) != 0 ? 1 : 0;
            break;
        case Kind::Hex: {
            unsigned int v = 0;
            // The text is base 16 with or without a 0x prefix: "1F" stores 31.
            if (std::sscanf(value, "%X", &v) != 1) v = 0;
            uint32_t u = v;
            std::memcpy(rec + f.offset, &u, 4);
            break;
        }
    }
}

// Applies "key=value" to the record through setter; lines without "=" are skipped.
template <typename Setter>
void apply_line(char* line, Setter setter) {
    // Splits at the first "=" by overwriting it with a terminator, so the caller's buffer is
    // modified and a value may itself contain "=".
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) return;
    *eq = '\0';
    setter(line, eq + 1);
}

}  // namespace

std::vector<std::string> PARAMSRes::keys(bool wakeup) {
    std::vector<std::string> out;
    if (wakeup) {
        for (const Field& f : kWakeup) out.push_back(f.key);
    } else {
        for (const Field& f : kCommon) out.push_back(f.key);
    }
    return out;
}

// A failed allocation leaves a null pointer here, which is why the methods test the buffers before
// touching them.
PARAMSRes::PARAMSRes(int task)
    : task_(task),
      common_(static_cast<unsigned char*>(std::calloc(1, kCommonBytes))),
      wakeup_(task == 1 ? static_cast<unsigned char*>(std::calloc(1, kWakeupBytes)) : nullptr) {}

PARAMSRes::~PARAMSRes() {
    std::free(common_);
    std::free(wakeup_);
}

int PARAMSRes::param_read(const char* path) {
    FILE* f = nullptr;
    long off = -1, len = -1;
    if (!ParseFileName(path, &f, off, len)) {
        ::LOGF("Can't open %s\n", path ? path : "");
        return -1;
    }
    // 232 bytes, or 260 when a wake-up record is held; the section may be longer, and the excess
    // is ignored.
    long need = kCommonBytes + (wakeup_ ? kWakeupBytes : 0);
    bool ok = common_ != nullptr && len >= need && std::fseek(f, off, SEEK_SET) == 0;
    // Read into scratch so that a short section leaves the records as they were.
    unsigned char scratch[kCommonBytes + kWakeupBytes];
    ok = ok && std::fread(scratch, 1, static_cast<size_t>(need), f) == static_cast<size_t>(need);
    std::fclose(f);
    if (!ok) return -1;
    std::memcpy(common_, scratch, kCommonBytes);
    if (wakeup_) std::memcpy(wakeup_, scratch + kCommonBytes, kWakeupBytes);
    return 0;
}

int PARAMSRes::param_write(const char* path) {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (f == nullptr || common_ == nullptr) {
        if (f) std::fclose(f);
        return -1;
    }
    // Common record first, then wake-up, the order param_read expects.
    bool ok = std::fwrite(common_, 1, kCommonBytes, f) == static_cast<size_t>(kCommonBytes);
    if (wakeup_) ok = ok && std::fwrite(wakeup_, 1, kWakeupBytes, f) == static_cast<size_t>(kWakeupBytes);
    // fclose stands left of && so that it runs even after a failed write; its result counts
    // because buffered data may reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

int PARAMSRes::param_read_txt(const char* path) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (f == nullptr) {
        ::LOG("No such File!");
        return -1;
    }
    char line[100];  // at most 98 characters and the line end
    if (std::fgets(line, sizeof line, f) == nullptr || std::strncmp(line, "task=", 5) != 0) {
        ::LOGF("Config Format Error!\n");
        std::fclose(f);
        return -1;
    }
    // Replaces the task number only. No wake-up buffer is created or dropped, so an object built
    // for another task still skips the wake-up section when the file says task=1.
    task_ = static_cast<int>(std::strtol(line + 5, nullptr, 10));
    enum { kNone, kCommon, kWake } section = kNone;
    while (std::fgets(line, sizeof line, f)) {
        // Outside a section everything but a recognised header is ignored, including the body and
        // END of a wake-up section that was not accepted.
        if (section == kNone) {
            if (std::strcmp(line, "PARAMS_COMMON_zqRAVO:\n") == 0) section = kCommon;
            else if (std::strcmp(line, "PARAMS_WAKEUP_zqRAVO:\n") == 0 && task_ == 1 && wakeup_) section = kWake;
            continue;
        }
        // The second form covers a last line with no line end.
        if (std::strcmp(line, "END\n") == 0 || std::strcmp(line, "END") == 0) {
            section = kNone;
            continue;
        }
        // The setters' results are dropped, so an unknown key is passed over and the rest of the
        // file is still read.
        if (section == kCommon)
            apply_line(line, [this](const char* k, const char* v) { set_common_param(k, v); });
        else
            apply_line(line, [this](const char* k, const char* v) { set_wakeup_param(k, v); });
    }
    std::fclose(f);
    return 0;
}

int PARAMSRes::set_common_param(const char* key, const char* value) {
    const Field* f = find(kCommon, key);
    if (f == nullptr || value == nullptr || common_ == nullptr) return -1;
    store(common_, *f, value);
    return 0;
}

int PARAMSRes::set_wakeup_param(const char* key, const char* value) {
    const Field* f = find(kWakeup, key);
    if (f == nullptr || value == nullptr || wakeup_ == nullptr) return -1;
    store(wakeup_, *f, value);
    return 0;
}

float PARAMSRes::get_common_param_value(const char* key) const {
    const Field* f = find(kCommon, key);
    if (f == nullptr || f->kind == Kind::Flag || common_ == nullptr) return -1.0f;
    switch (f->kind) {
        case Kind::Float: return read_f32(common_, f->offset);
        // The unsigned cast keeps values with the top bit set positive: FFFFFFFF reads as about
        // 4294967296, not -1.
        case Kind::Hex: return static_cast<float>(static_cast<uint32_t>(read_i32(common_, f->offset)));
        default: return static_cast<float>(read_i32(common_, f->offset));
    }
}

int PARAMSRes::get_common_param_bool(const char* key) const {
    const Field* f = find(kCommon, key);
    if (f == nullptr || f->kind != Kind::Flag || common_ == nullptr) return 1;
    return common_[f->offset] != 0 ? 1 : 0;
}

uint32_t PARAMSRes::get_apminit_param_enable() const {
    // 136 is the offset of APM_INIT_enable_ in kCommon and must change with it. Unlike the float
    // getter, this returns all 32 bits exactly; a float would turn 16777217 into 16777216.
    return common_ ? static_cast<uint32_t>(read_i32(common_, 136)) : 0;
}

int PARAMSRes::get_wakeup_param_value(const char* key) const {
    const Field* f = find(kWakeup, key);
    if (f == nullptr || f->kind == Kind::Flag || wakeup_ == nullptr) return -1;
    // A stored -1 looks the same to the caller as the failure result.
    return read_i32(wakeup_, f->offset);
}

int PARAMSRes::get_wakeup_param_bool(const char* key) const {
    const Field* f = find(kWakeup, key);
    if (f == nullptr || f->kind != Kind::Flag || wakeup_ == nullptr) return 1;
    return wakeup_[f->offset] != 0 ? 1 : 0;
}
