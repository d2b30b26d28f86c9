/*
 * Creates, reloads and tears down the one speech engine a process may have, sets its parameters
 * and answers version queries as JSON. Creation checks a text and speech file pair, copies both
 * files into memory and loads each model from its copy through a table of stage functions that can
 * be replaced. The copies stay in s_loaded, so a reload that fails can bring the previous model
 * back. Most entry points take a shared busy flag and compare the handle with s_engine before
 * touching the engine. The text model has to load before the speech model, and streams have to
 * close before the bytes under them are dropped.
 */
#include "tts_engine.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "domain_synth.h"
#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "segment.h"
#include "tts_common.h"

// Rewritten by each Chinese speech load from the speaker name in the model's information block,
// and 0 when that name is missing or not in the catalogue. English loads leave it alone.
int g_e_speaker = 0;
// Lives outside the engine record, so neither creation nor teardown here puts it back to 0.
int g_vocoder_optim_level = 0;

// Weak only here, so that code which calls it by name links the installer in.
void etts_install_shipped_stages() __attribute__((weak));

// The copy is sized from the file and read into place: grown block by block, a vector holds
// up to twice the file (16 MiB for a 9.8 MB model) for as long as the model is loaded.
std::shared_ptr<const std::vector<char>> etts_model_file_bytes(const char* path) {
    // A null path skips fopen and ends as a null result, the same answer as for a file that cannot
    // be opened.
    FILE* fp = path ? fopen(path, "rb") : nullptr;
    if (!fp) return nullptr;
    std::shared_ptr<std::vector<char>> bytes;
    bool failed = false;
    // Allocation can throw at several points below. Catching here lets control reach fclose, so
    // the stream is not leaked and callers see a null result instead of an exception.
    try {
        bytes = std::make_shared<std::vector<char>>();
        struct stat st;
        // Only a regular file has a size worth trusting as a first guess. For a pipe, or a file
        // reporting size 0, this step is skipped and the block loop reads everything.
        if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            bytes->resize(static_cast<size_t>(st.st_size));
            bytes->resize(fread(bytes->data(), 1, bytes->size(), fp));  // less when the file was cut
        }
        // A file that grew meanwhile, or one whose size is not known beforehand.
        char block[65536];
        // After a full first read this normally gets 0 bytes at once. If 1000 bytes were expected
        // and the file has grown to 1200, the loop appends the other 200.
        for (size_t got; !ferror(fp) && (got = fread(block, 1, sizeof block, fp)) > 0;)
            bytes->insert(bytes->end(), block, block + got);
        // Capacity exceeds size only when the file was cut or blocks were appended, so the usual
        // case avoids the second allocation and copy that shrinking costs.
        if (bytes->capacity() != bytes->size()) bytes->shrink_to_fit();
    } catch (...) {
        failed = true;  // not enough memory for the copy
    }
    failed = failed || ferror(fp) != 0;
    fclose(fp);
    // An empty file counts as a failure, so a non-null result holds at least one byte. A partly
    // read file is dropped rather than handed on short.
    if (failed || !bytes || bytes->empty()) return nullptr;
    return bytes;
}

namespace {

// zq_tts_session_get_version returns this as it is, while the JSON version is rounded down to a
// multiple of 100.
constexpr int kEngineVersion = 20308;

// A null entry means the stage is absent, so the code tests an entry before calling it. A missing
// loader fails the model load, while a missing optional stage is skipped.
etts_stage_ops g_stages = etts_default_stages();
// Set once any table was installed; the shipped table is then left alone.
bool g_stages_installed = false;

// One engine per process. The busy flag refuses a call made while another runs (for example
// from inside the output callback); it is not a lock for calls from several threads.
std::atomic_flag s_g_etts_engine_runtime = ATOMIC_FLAG_INIT;
std::atomic<bool> s_g_etts_engine_init{false};
// Set as the last part of creation and cleared by uninit, which frees the record. It is the only
// handle value that engine_of accepts.
TTS* s_engine = nullptr;

// Takes the flag for the length of one call. A nested call gets a guard with held() false and has
// to return without touching the engine.
class BusyGuard {
public:
    BusyGuard() : held_(!s_g_etts_engine_runtime.test_and_set(std::memory_order_acquire)) {}
    ~BusyGuard() {
        // A refused guard must not clear the flag. Otherwise a call from the output callback
        // would, on returning, open the engine to others while the outer call still runs.
        if (held_) s_g_etts_engine_runtime.clear(std::memory_order_release);
    }
    bool held() const { return held_; }

private:
    bool held_;
};

// Compares the pointer without following it, so a handle kept from an engine already freed gives
// null instead of a read of freed memory.
TTS* engine_of(t_handle h) {
    TTS* t = reinterpret_cast<TTS*>(h);
    return (t && t == s_engine) ? t : nullptr;
}

// The first checks of a guarded call on the started engine, in their order: the guard, the
// start, the arguments, the handle. 0 with the engine, or the code to return.
int checked_engine(const BusyGuard& guard, bool arguments, t_handle h, TTS** tts) {
    // A refused guard and an engine that was not started share one code. Further on, a null handle
    // gives TTS_ERR_PARMAM and a non-null handle of no current engine gives TTS_ERR_HANDLE.
    if (!guard.held() || !s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    if (!arguments || !h) return TTS_ERR_PARMAM;
    *tts = engine_of(h);
    return *tts ? 0 : TTS_ERR_HANDLE;
}

// These shared globals name the data file being read, so they are reset after loads and at
// teardown to keep them from referring to a stream that has been closed.
void clear_archive() {
    etts::tts_handle = nullptr;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = 0;
}

// A model is loaded from a copy of its file in memory, which is kept while the model is
// loaded: an update that overwrites, cuts or removes the file neither disturbs the loaded model
// (the prerecorded voice reads its stream while speaking) nor keeps a failed reload from loading
// the previous model again.
using ModelBytes = std::shared_ptr<const std::vector<char>>;

// The result is null when the file cannot be read. The load that follows reports that, so callers
// need no check of their own.
ModelBytes read_model_bytes(const char* path) { return etts_model_file_bytes(path); }

// While set, the loaders read these bytes instead of opening the path they are given.
const std::vector<char>* s_load_bytes = nullptr;
// Kept apart from the pointer because null bytes with this flag set mean that the file could not
// be read, which must not fall back to opening the path.
bool s_load_from_bytes = false;

// Redirects the loaders for one scope and does not own the bytes, so the ModelBytes has to outlive
// it. The destructor resets to no redirection instead of restoring an earlier one, so two of these
// must not be nested.
struct LoadFrom {
    explicit LoadFrom(const ModelBytes& bytes) {
        s_load_bytes = bytes.get();
        s_load_from_bytes = true;
    }
    ~LoadFrom() {
        s_load_bytes = nullptr;
        s_load_from_bytes = false;
    }
    LoadFrom(const LoadFrom&) = delete;
    LoadFrom& operator=(const LoadFrom&) = delete;
};

FILE* open_model_stream(const char* path) {
    if (!s_load_from_bytes) return path ? fopen(path, "rb") : nullptr;
    if (!s_load_bytes) return nullptr;  // the file could not be read
    // The stream reads straight from the vector without copying it, so the bytes must stay alive
    // and unchanged until the stream is closed. The cast only satisfies the signature, as the mode
    // is read-only.
    return fmemopen(const_cast<char*>(s_load_bytes->data()), s_load_bytes->size(), "rb");
}

// The models loaded (Chinese text, Chinese speech, English text, English speech): their files
// and the bytes they were loaded from.
struct LoadedModel {
    // Passed to the loaders and printed in the error message when the model is restored. The
    // content itself comes from bytes, so the file may be gone by then.
    std::string path;
    TTS_LITE_RES_TYPE type = TTS_LITE_RES_TEXT_ANALYSIS;
    ModelBytes bytes;
};
// Indexed by model_kind. An entry with null bytes means there is nothing to fall back on if a
// reload of that kind fails.
LoadedModel s_loaded[4];
// The bytes of a load that failed: the stream a half-loaded model opened on them is closed at
// the next load or unload of its kind.
ModelBytes s_failed_bytes[4];

// Both Chinese speech types share slot 1, so loading one replaces the other. Any other type gives
// -1, which must be tested before it is used as an index.
int model_kind(TTS_LITE_RES_TYPE type) {
    switch (type) {
        case TTS_LITE_RES_TEXT_ANALYSIS: return 0;
        case TTS_LITE_RES_SPEECH_MODEL:
        case TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL: return 1;
        case TTS_LITE_RES_TEXT_ANALYSIS_ENG: return 2;
        case TTS_LITE_RES_SPEECH_MODEL_ENG: return 3;
        default: return -1;
    }
}

// To be called after a successful load, when the earlier model of this kind has been unloaded.
// Replacing the slot may free the old bytes, and no stream may still be reading them.
void remember_model(const char* path, TTS_LITE_RES_TYPE type, const ModelBytes& bytes) {
    int k = model_kind(type);
    if (k < 0) return;
    s_loaded[k] = {path ? path : "", type, bytes};
    s_failed_bytes[k] = nullptr;
}

// Drops the last references to the model copies, so streams opened on them have to be closed
// first. Uninit therefore runs release_engine before this.
void forget_models() {
    for (LoadedModel& m : s_loaded) m = LoadedModel{};
    for (ModelBytes& b : s_failed_bytes) b = nullptr;
}

// Reads the 256-byte info block and the resource head of a file: 0, 5 (cannot open), 2
// (short), or 3 for a failed version check when `check` is set.
int head_of(const char* path, TTS_LITE_RES_TYPE& type, bool check) {
    // The checked form writes the type only on success, so the caller's starting value survives a
    // failure.
    if (check) {
        TTS_LITE_RES_TYPE t = TTS_LITE_RES_TEXT_ANALYSIS;
        int rc = zq_tts_engine_just_mode_type(path, &t);
        if (rc != 0) return TTS_ERR_RESOURCE;
        type = t;
        return 0;
    }
    return read_resource_type(path, type);
}

// Checks a text/speech pair as creation and English start do.
int check_pair(const char* text_path, const char* speech_path, TTS_LITE_RES_TYPE& text_type) {
    // Only the text head is read without the version check, and a text file that cannot be opened
    // is reported as a parameter error. Any fault in the speech head gives TTS_ERR_RESOURCE.
    int rc = head_of(text_path, text_type, false);
    if (rc == 5) return TTS_ERR_PARMAM;
    if (rc != 0) return TTS_ERR_CONFIG;
    if (text_type != TTS_LITE_RES_TEXT_ANALYSIS && text_type != TTS_LITE_RES_TEXT_ANALYSIS_ENG) return TTS_ERR_CONFIG;
    TTS_LITE_RES_TYPE speech_type = TTS_LITE_RES_TEXT_ANALYSIS;
    if (head_of(speech_path, speech_type, true) != 0) return TTS_ERR_RESOURCE;
    // Languages must match: Chinese text goes with either Chinese speech type, English text with
    // English speech. A matching pair may still be of the wrong language for the caller, so both
    // start functions look at text_type afterwards.
    bool fits = (text_type == TTS_LITE_RES_TEXT_ANALYSIS &&
                 (speech_type == TTS_LITE_RES_SPEECH_MODEL || speech_type == TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL)) ||
                (text_type == TTS_LITE_RES_TEXT_ANALYSIS_ENG && speech_type == TTS_LITE_RES_SPEECH_MODEL_ENG);
    return fits ? 0 : TTS_ERR_CONFIG;
}

// ---- unloading ----

void close_file(FILE*& fp) {
    if (fp) fclose(fp);
    fp = nullptr;
}

// Works on a partly loaded model as well, since each member is tested before it is freed and
// cleared afterwards. Creation and reload depend on that when a load stops halfway.
void unload_chs_text(TTS* tts) {
    TTSRESOURCE* res = tts->m_pTTSResource;
    close_file(res->m_fp_res_text);
    // The text handle was built from the library in m_hTextLibArr[0], so it is freed while that
    // library still exists.
    if (tts->m_hText[0] && g_stages.text_handle_chs_free) g_stages.text_handle_chs_free(tts->m_hText[0], res->p_mem_stack_arr);
    tts->m_hText[0] = nullptr;
    if (res->h_seg_sent) uninit_segment(res->h_seg_sent);
    res->h_seg_sent = 0;
    if (res->m_hTextLibArr[0] && g_stages.text_lib_uninitial_chs)
        g_stages.text_lib_uninitial_chs(res->m_hTextLibArr[0], res->p_mem_stack_arr);
    res->m_hTextLibArr[0] = nullptr;
}

// English uses index 2 in m_hText and m_hHts but index 1 in m_hTextLibArr. The loaders use the
// same indexes, so they have to change together.
void unload_eng_text(TTS* tts) {
    TTSRESOURCE* res = tts->m_pTTSResource;
    close_file(res->m_fp_eng_res_text);
    if (tts->m_hText[2] && g_stages.text_handle_eng_free) g_stages.text_handle_eng_free(tts->m_hText[2], res->p_mem_stack_arr);
    tts->m_hText[2] = nullptr;
    if (res->m_hTextLibArr[1] && g_stages.text_lib_uninitial_eng) g_stages.text_lib_uninitial_eng(res->m_hTextLibArr[1]);
    res->m_hTextLibArr[1] = nullptr;
}

void unload_chs_speech(TTS* tts) {
    TTSRESOURCE* res = tts->m_pTTSResource;
    // The prerecorded voice reads from the same file: it goes first so the file is closed once.
    if (res->raw_voice_res && g_stages.raw_voice_res_free) g_stages.raw_voice_res_free(tts);
    res->raw_voice_res = nullptr;
    if (g_stages.speech_free) g_stages.speech_free(tts, 0);
    tts->m_hHts[0] = tts->m_hDnn[0] = nullptr;
    res->m_hHtsLibArr[0][0] = res->m_hDnnLibArr[0][0] = nullptr;
    // Closed last, after the stages that were given this stream have been freed.
    close_file(res->m_fp_res_speech);
}

void unload_eng_speech(TTS* tts) {
    TTSRESOURCE* res = tts->m_pTTSResource;
    // The 2 is the slot that the English load passed to speech_load. Passing 0 would free the
    // Chinese voice instead.
    if (g_stages.speech_free) g_stages.speech_free(tts, 2);
    tts->m_hHts[2] = nullptr;
    res->m_hHtsLibArr[2][0] = nullptr;
    close_file(res->m_fp_eng_res_speech);
}

void domain_detach(TTS* tts) {
    TTSRESOURCE* res = tts->m_pTTSResource;
    // Does nothing when no domain data is attached, and accepts a record without resources because
    // uninit calls this before it tests for them.
    if (!res || !res->m_p_domain_msg) return;
    if (g_stages.domain_uninit) g_stages.domain_uninit(res->m_p_domain_msg);
    res->m_p_domain_msg = nullptr;
    close_file(res->m_fp_domain);
}

// Everything of an engine record, in teardown order; also the failure path of creation.
void release_engine(TTS* tts, tag_mem_stack_array* stack) {
    // Creation can fail before the resources are attached, so tts may be null or lack them. The
    // stage frees below receive the memory stack, which is why they run before it is released.
    if (tts && tts->m_pTTSResource) {
        domain_detach(tts);
        unload_chs_text(tts);
        unload_eng_text(tts);
        unload_chs_speech(tts);
        unload_eng_speech(tts);
        callback_wav_output& w = tts->m_wav_output;
        if (w.h_ds_handle && g_stages.down_sampler) g_stages.down_sampler->down_sampling_uninit(w.h_ds_handle);
        w.h_ds_handle = nullptr;
        free(w.p_ds_buf);
        w.p_ds_buf = nullptr;
        w.b_use_down_samp = 0;
    }
    etts::mem_tts.Free();
    if (stack) {
        new_mem_stack_module_output_statis(stack);
        mem_stack_uninit_handle(stack);
        free(stack);
    }
    // These globals point at the stack or into the records freed here. Each is cleared only if it
    // belongs to this engine, and before the record it points into is freed.
    if (g_mem_stack_handle == stack) g_mem_stack_handle = nullptr;
    if (tts) {
        if (g_wav_output == &tts->m_wav_output) g_wav_output = nullptr;
        if (g_position_output == &tts->m_position_output) g_position_output = nullptr;
        if (tts->m_pTTSResource && g_time_used == &tts->m_pTTSResource->m_time_used) g_time_used = nullptr;
        free(tts->m_pTTSResource);
        free(tts);
    }
    clear_archive();
}

// ---- section table of an open model file ----

struct Sections {
    // Owned by this struct and given back to the common pool on every way out of a loader. The
    // stack member has to be set before the table is read, as the destructor uses it.
    TTS_RES_SEC* table = nullptr;
    int count = 0;
    tag_mem_stack_array* stack = nullptr;
    ~Sections() {
        if (table) mem_stack_release_buf(table, 0, MEM_COMMON, stack);
    }
    // The count is compared first, so an empty or short table is never indexed past its end. A
    // section of length 0 counts as missing.
    bool present(int pos) const { return pos < count && table[pos].len > 0; }
};

// Opens a model and reads its head; the speaker of its information block when asked for.
int open_model(const char* path, TTS_LITE_RES_TYPE expected, FILE** fp_out, char* speaker = nullptr) {
    // TTS_ERR_RESOURCE means that no stream exists. Once it is open the stream goes to the caller
    // before anything is checked, so after TTS_ERR_CONFIG the caller still has to close it.
    FILE* fp = open_model_stream(path);
    if (!fp) return TTS_ERR_RESOURCE;
    *fp_out = fp;
    if (speaker) {
        if (data_version_get_param_pf(fp, "speaker", speaker) != 0) speaker[0] = '\0';
        // Reading the information block moves the position, and the head has to be read from the
        // start of the file.
        rewind(fp);
    }
    if (zq_tts_engine_read_file_head(fp, expected) != 0) return TTS_ERR_CONFIG;
    return 0;
}

}  // namespace

// The table starts zeroed, so a stage that the core does not fill in stays null and is treated as
// absent.
etts_stage_ops etts_default_stages() {
    etts_stage_ops ops{};
    etts_fill_core_stages(ops);
    return ops;
}

// Null restores the core table but still counts as an installation, so creation will not add the
// shipped one. Loaded models are freed through whatever table is current at that time, so install
// a table before creating the engine.
void etts_set_stages(const etts_stage_ops* ops) {
    g_stages_installed = true;
    g_stages = ops ? *ops : etts_default_stages();
    // This second global has to follow the table, or code using it would keep the previous
    // down-sampler.
    g_down_sampler_ops = g_stages.down_sampler;
}

const etts_stage_ops& etts_stages() { return g_stages; }

// The match is exact and case-sensitive: "male" gives 2, "male_xq" gives 5, while "Male", an
// unknown name or null gives 0.
int etts_speaker_number(const char* speaker) {
    // Catalogue of the voices this build knows; others read as 0.
    static const struct { const char* name; int number; } kSpeakers[] = {
        {"female", 1}, {"male", 2}, {"child", 3}, {"female_yy", 4}, {"male_xq", 5}, {"qorvaltiki", kEttsDhPersonaSpeaker},
    };
    if (!speaker) return 0;
    for (const auto& s : kSpeakers)
        if (strcmp(s.name, speaker) == 0) return s.number;
    return 0;
}

// Works in two phases. While the file is open it reads the configuration (Chinese only) and builds
// the text library. Once the file is closed it builds the text handle from that library. Whatever
// exists when a step fails stays in the engine record for the unload functions to free.
int zq_tts_engine_init_text_model(const char* path, TTS* tts, TTS_LITE_RES_TYPE type) {
    if (!tts || !tts->m_pTTSResource) return TTS_ERR_HANDLE;
    if (type != TTS_LITE_RES_TEXT_ANALYSIS && type != TTS_LITE_RES_TEXT_ANALYSIS_ENG) return TTS_ERR_RESOURCE;
    TTSRESOURCE* res = tts->m_pTTSResource;
    FILE* fp = nullptr;
    int rc = open_model(path, type, &fp);
    // No stream was opened in this case, so the function must leave before the fclose below. Any
    // other failure is carried in rc, so that the file is closed in one place.
    if (rc == TTS_ERR_RESOURCE) return rc;
    Sections sec;
    sec.stack = res->p_mem_stack_arr;
    if (rc == 0) rc = read_section_table(fp, sec.stack, MEM_COMMON, &sec.table, &sec.count) == 0 ? 0 : TTS_ERR_CONFIG;
    if (rc == 0 && type == TTS_LITE_RES_TEXT_ANALYSIS) {
        // The configuration record must be whole.
        if (!sec.present(TTS_DATA_CONF) || sec.table[TTS_DATA_CONF].len < kTtsConfSize ||
            fseek(fp, static_cast<long>(sec.table[TTS_DATA_CONF].offset), SEEK_SET) != 0 ||
            fread(&res->m_hConf, 1, sizeof res->m_hConf, fp) != sizeof res->m_hConf) {
            rc = TTS_ERR_CONFIG;
        } else {
            const TTSCONF& c = res->m_hConf;
            // The model's configuration supplies the starting speed, pitch, voice indexes and
            // supported languages, so loading a Chinese text model overwrites these settings.
            tts->m_TTSSet.m_fSpeedRatio = c.m_fPreDefPlaySpeed;
            tts->m_TTSSet.m_fPitchRatio = c.m_fPreDefPitchRatio;
            memcpy(tts->m_TTSSet.m_nCurAudLibIndex, c.m_nInitAudLibIndexArray, sizeof c.m_nInitAudLibIndexArray);
            memcpy(tts->m_nLangSupported, c.m_nLangSupported, sizeof c.m_nLangSupported);
        }
    }
    if (rc == 0) {
        if (type == TTS_LITE_RES_TEXT_ANALYSIS) {
            // In field order: a standard segment length of 60, a forced cut at 256, a maximum text
            // length of 1280, and uniform segmentation off.
            tag_segment_sent_args args{60, 256, 1280, 0};
            // The chain stops at the first failure. A segmenter that was already made stays in
            // h_seg_sent, where unload_chs_text finds and frees it.
            if (init_segment(&res->h_seg_sent, nullptr) != 0 || set_segment_args(res->h_seg_sent, &args) != 0 ||
                !g_stages.text_lib_initial_chs ||
                g_stages.text_lib_initial_chs(fp, sec.table, sec.count, res->p_mem_stack_arr, &res->m_hTextLibArr[0]) != 0)
                rc = TTS_ERR_RESOURCE;
        } else if (!g_stages.text_lib_initial_eng ||
                   g_stages.text_lib_initial_eng(fp, sec.table, sec.count, res->p_mem_stack_arr, &res->m_hTextLibArr[1]) != 0) {
            rc = TTS_ERR_RESOURCE;
        }
    }
    // Every member the stages need has been read: the file is not kept open.
    fclose(fp);
    // Done on success and failure alike, because the stream has just been closed and the shared
    // data file globals must not outlive it.
    clear_archive();
    if (rc != 0) return rc;
    if (type == TTS_LITE_RES_TEXT_ANALYSIS) {
        if (!g_stages.text_initial_chs ||
            g_stages.text_initial_chs(res->m_hTextLibArr[0], tts->m_position_output.m_language_type,
                                      res->m_hConf.m_nPinyinSysIdx[0], &res->m_hConf, &tts->m_hText[0], res) != 0)
            return TTS_ERR_RESOURCE;
    } else if (!g_stages.text_initial_eng ||
               g_stages.text_initial_eng(res->m_hTextLibArr[1], &tts->m_hText[2], res, tts) != 0) {
        return TTS_ERR_RESOURCE;
    }
    return 0;
}

// Opens the model, checks its version, tells the text stage which pause mode fits, then loads the
// voice into slot 0 and, if present, the prerecorded voice. The stream stays open as long as the
// model is loaded.
int zq_tts_engine_init_chs_speech_model(const char* path, TTS* tts, TTS_LITE_RES_TYPE type) {
    if (!tts || !tts->m_pTTSResource) return TTS_ERR_HANDLE;
    if (type != TTS_LITE_RES_SPEECH_MODEL && type != TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL) return TTS_ERR_RESOURCE;
    TTSRESOURCE* res = tts->m_pTTSResource;
    if (g_stages.reset_acoustic_globals) g_stages.reset_acoustic_globals();
    char speaker[64] = "";
    FILE* fp = nullptr;
    int rc = open_model(path, TTS_LITE_RES_SPEECH_MODEL, &fp, speaker);
    // The buffer is still empty when the file could not be opened, which gives 0. It is set before
    // rc is examined, so a model rejected later has already changed it.
    g_e_speaker = speaker[0] ? etts_speaker_number(speaker) : 0;
    if (!fp) return rc;
    res->m_fp_res_speech = fp;  // closed at unload, also after a failure below
    if (rc != 0) return TTS_ERR_CONFIG;
    Sections sec;
    sec.stack = res->p_mem_stack_arr;
    if (read_section_table(fp, sec.stack, MEM_COMMON, &sec.table, &sec.count) != 0) return TTS_ERR_CONFIG;
    int version = get_data_file_version(fp);
    // Accepts exactly 10800 and anything from 10900 up: 10850 is refused, 10900 passes. The
    // version also picks the mode below, SP1_SP2_MODE for 10800 and SP1_MODE for the rest.
    if (version != 10800 && version < 10900) {
        fclose(fp);
        res->m_fp_res_speech = nullptr;
        return TTS_ERR_RESOURCE;
    }
    // Needs a text handle to act on. Creation loads the text model first, so the handle is there
    // by now.
    if (tts->m_hText[0] && g_stages.text_set_sp_mode)
        g_stages.text_set_sp_mode(tts->m_hText[0], version == 10800 ? SP1_SP2_MODE : SP1_MODE);
    // One acoustic model is enough. Loading fails only if neither the HTS nor the DNN section is
    // present with data.
    bool hts = sec.count > 2 && sec.present(TTS_DATA_HTS_MAN);
    bool dnn = sec.count > 7 && sec.present(TTS_DATA_DNN_MAN);
    if (!hts && !dnn) return TTS_ERR_RESOURCE;
    if (!g_stages.speech_load || g_stages.speech_load(tts, fp, sec.table, sec.count, 0, path) != 0) return TTS_ERR_RESOURCE;
    if (sec.count >= 12 && sec.present(TTS_DATA_RAW_VOICE) && g_stages.raw_voice_res_init) {
        // Without prerecorded voice every segment is synthesised.
        g_stages.raw_voice_res_init(tts, fp, sec.table[TTS_DATA_RAW_VOICE].offset, sec.table[TTS_DATA_RAW_VOICE].len);
    }
    return 0;
}

// Follows the Chinese loader but uses slot 2, requires the HTS section, and has no version test,
// speaker number or prerecorded voice. From here on the open stream belongs to the resources, so
// later failures leave the closing to unload_eng_speech.
int zq_tts_engine_init_eng_speech_model(const char* path, TTS* tts, TTS_LITE_RES_TYPE type) {
    if (!tts || !tts->m_pTTSResource) return TTS_ERR_HANDLE;
    if (type != TTS_LITE_RES_SPEECH_MODEL_ENG) return TTS_ERR_RESOURCE;
    TTSRESOURCE* res = tts->m_pTTSResource;
    if (g_stages.reset_acoustic_globals) g_stages.reset_acoustic_globals();
    FILE* fp = nullptr;
    int rc = open_model(path, TTS_LITE_RES_SPEECH_MODEL_ENG, &fp);
    if (!fp) return rc;
    res->m_fp_eng_res_speech = fp;
    if (rc != 0) return TTS_ERR_CONFIG;
    Sections sec;
    sec.stack = res->p_mem_stack_arr;
    if (read_section_table(fp, sec.stack, MEM_COMMON, &sec.table, &sec.count) != 0) return TTS_ERR_CONFIG;
    if (!(sec.count > 3 && sec.present(TTS_DATA_HTS_ENG))) return TTS_ERR_RESOURCE;
    if (!g_stages.speech_load || g_stages.speech_load(tts, fp, sec.table, sec.count, 2, path) != 0) return TTS_ERR_RESOURCE;
    return 0;
}

// Checks come before any allocation, so a rejected pair leaves nothing to undo. After that a
// failure goes through release_engine, and the engine becomes visible to other calls only when
// both models are loaded.
int zq_etts_engine_init(const char* text_path, const char* speech_path, t_handle* p_handle) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!text_path || !speech_path || !p_handle) return TTS_ERR_PARMAM;
    // A second engine is refused until the first has been through uninit, since the models, pools
    // and output pointers are shared by the whole process.
    if (s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    // The shipped table comes from the piece above the stage libraries, when it is linked in
    // and nothing else installed a table first.
    if (!g_stages_installed && etts_install_shipped_stages) etts_install_shipped_stages();
    TTS_LITE_RES_TYPE text_type = TTS_LITE_RES_TEXT_ANALYSIS;
    int rc = check_pair(text_path, speech_path, text_type);
    if (rc != 0) return rc;
    // A matching English pair passes check_pair but cannot start an engine. English is added later
    // to a running Chinese one through zq_etts_engine_eng_init.
    if (text_type != TTS_LITE_RES_TEXT_ANALYSIS) return TTS_ERR_PARMAM;
    g_e_speaker = 0;
    auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    if (!stack || mem_stack_init_handle(stack) != 0) {
        // Setting up the stack may have stopped partway, so it is uninitialised before the memory
        // holding it is freed.
        if (stack) mem_stack_uninit_handle(stack);
        free(stack);
        return TTS_ERR_MEMORY;
    }
    g_mem_stack_handle = stack;
    etts::MemPool_tts::ClearCount();
    etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128);
    // Zeroed memory matters here: the unload functions take a null member to mean not loaded,
    // which lets release_engine run after a failure at any later step.
    auto* res = static_cast<TTSRESOURCE*>(calloc(1, sizeof(TTSRESOURCE)));
    auto* tts = static_cast<TTS*>(calloc(1, sizeof(TTS)));
    if (!res || !tts) {
        // Freed separately because it is not attached to tts yet, so release_engine could not
        // reach it.
        free(res);
        release_engine(tts, stack);
        return TTS_ERR_MEMORY;
    }
    res->p_mem_stack_arr = stack;
    tts->m_pTTSResource = res;
    tts->p_mem_stack_array = stack;
    tts->m_cTTSStatus = 2;
    tts->m_nSynSectionStartFlag = 1;
    g_position_output = &tts->m_position_output;
    zq_tts_callback_init_position();
    tts->my_engine_control.bIsNeedTextAnalysisAndHtsState = 1;
    tts->my_engine_control.nMaxSynthPhoneCnt = 2000;
    // Ratio and level are set together so that zq_etts_get_param reports 5 for the values actually
    // in force.
    tts->fCurVolume = tts->fCurSpeed = tts->fCurPitch = MapRatio(5);
    tts->n_volume_level = tts->n_speed_level = tts->n_pitch_level = 5;
    g_time_used = &res->m_time_used;
    // These references last to the end of the function. If a load fails, release_engine closes the
    // streams while the bytes under them still exist.
    const ModelBytes text_bytes = read_model_bytes(text_path), speech_bytes = read_model_bytes(speech_path);
    {
        LoadFrom from(text_bytes);
        rc = zq_tts_engine_init_text_model(text_path, tts, TTS_LITE_RES_TEXT_ANALYSIS);
    }
    if (rc == 0) {
        TTS_LITE_RES_TYPE speech_type = TTS_LITE_RES_SPEECH_MODEL;
        // Tells which of the two Chinese speech types the file holds. If the head cannot be read,
        // the ordinary type set above stays and the loader reports the problem.
        zq_tts_engine_just_mode_type(speech_path, &speech_type);
        LoadFrom from(speech_bytes);
        rc = zq_tts_engine_init_chs_speech_model(speech_path, tts, speech_type);
    }
    if (rc != 0) {
        release_engine(tts, stack);
        return rc;
    }
    tts->m_position_output.m_language_type = 0;
    mem_stack_release_mem_pool(MEM_COMMON, stack);
    clear_archive();
    // Clears anything left in the slots before the two new models are recorded, so a later reload
    // cannot fall back to a model of an earlier engine.
    forget_models();
    remember_model(text_path, TTS_LITE_RES_TEXT_ANALYSIS, text_bytes);
    {
        TTS_LITE_RES_TYPE speech_type = TTS_LITE_RES_SPEECH_MODEL;
        zq_tts_engine_just_mode_type(speech_path, &speech_type);
        remember_model(speech_path, speech_type, speech_bytes);
    }
    // Handle checks pass from here on. Nothing after this line can fail, so a published engine is
    // a complete one.
    s_engine = tts;
    s_g_etts_engine_init.store(true);
    *p_handle = reinterpret_cast<t_handle>(tts);
    return 0;
}

namespace {

// Unloads the model of the given type, empties its memory pools and loads from the current source.
// The order is fixed: the stage frees still use pool memory, and the new load needs the pools
// empty.
int reload_once(TTS* tts, const char* path, TTS_LITE_RES_TYPE type) {
    TTSRESOURCE* res = tts->m_pTTSResource;
    tag_mem_stack_array* stack = res->p_mem_stack_arr;
    if (type == TTS_LITE_RES_TEXT_ANALYSIS || type == TTS_LITE_RES_TEXT_ANALYSIS_ENG) {
        bool chs = type == TTS_LITE_RES_TEXT_ANALYSIS;
        if (chs) {
            unload_chs_text(tts);
            // The node pool goes with the Chinese text model alone, so it is freed here and
            // registered again below before the load. English text reloads leave it as it is.
            etts::mem_tts.Free();
        } else {
            unload_eng_text(tts);
        }
        if (mem_stack_release_mem_pool(chs ? MEM_TEXT_INIT : MEM_TEXT_ENG_INIT, stack) != 0 ||
            mem_stack_release_mem_pool(MEM_COMMON, stack) != 0)
            return TTS_ERR_MEMORY;
        if (chs) {
            etts::MemPool_tts::ClearCount();
            etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128);
        }
        return zq_tts_engine_init_text_model(path, tts, type);
    }
    if (type == TTS_LITE_RES_SPEECH_MODEL || type == TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL ||
        type == TTS_LITE_RES_SPEECH_MODEL_ENG) {
        bool chs = type != TTS_LITE_RES_SPEECH_MODEL_ENG;
        if (chs) {
            g_e_speaker = 0;
            unload_chs_speech(tts);
        } else {
            unload_eng_speech(tts);
        }
        if (mem_stack_release_mem_pool(chs ? MEM_SPEECH_INIT : MEM_SPEECH_ENG_INIT, stack) != 0 ||
            mem_stack_release_mem_pool(MEM_VOCODER_INIT, stack) != 0 ||
            mem_stack_release_mem_pool(MEM_COMMON, stack) != 0)
            return TTS_ERR_MEMORY;
        return chs ? zq_tts_engine_init_chs_speech_model(path, tts, type)
                   : zq_tts_engine_init_eng_speech_model(path, tts, type);
    }
    // An unknown type gets here before anything was unloaded, so the loaded models keep working.
    return TTS_ERR_RESOURCE;
}

// A model's pools are emptied before its new file loads; when that load fails, the previous
// model is loaded again from the bytes it was loaded from, whatever became of its file.
int reload(TTS* tts, const char* path, TTS_LITE_RES_TYPE type) {
    // Read before the old model is unloaded. If that fails, bytes is null, the load then finds no
    // stream, and the fallback below runs.
    const ModelBytes bytes = read_model_bytes(path);
    int rc;
    {
        LoadFrom from(bytes);
        rc = reload_once(tts, path, type);
    }
    int k = model_kind(type);
    if (rc == 0) {
        remember_model(path, type, bytes);
        return 0;
    }
    // Without a slot there was nothing to unload, because reload_once refuses the same types that
    // model_kind does.
    if (k < 0) return rc;
    // A copy, so that its reference keeps the old bytes alive even when the slot is cleared below.
    const LoadedModel old = s_loaded[k];
    if (!old.bytes) {
        s_loaded[k] = LoadedModel{};
        // A half-loaded model may still have a stream open on these bytes. They are held until the
        // next unload of this kind closes it.
        s_failed_bytes[k] = bytes;
        return rc;
    }
    ttsERROR(rc, "zq_etts_engine_reinit_data", "Error! %s cannot be loaded, the previous model is loaded again\n", path);
    int again;
    {
        LoadFrom from(old.bytes);
        // This first unloads whatever the failed attempt left behind, closing its stream, so the
        // new bytes can be released when this function returns.
        again = reload_once(tts, old.path.c_str(), old.type);
    }
    if (again != 0) {
        ttsERROR(rc, "zq_etts_engine_reinit_data", "Error! the previous model %s cannot be loaded either\n",
                 old.path.c_str());
        // Neither model could be loaded. The slot becomes empty, so the next reload of this kind
        // has no fallback, while the old bytes are kept for a stream that may still be open on
        // them.
        s_loaded[k] = LoadedModel{};
        s_failed_bytes[k] = old.bytes;
    }
    mem_stack_release_mem_pool(MEM_COMMON, tts->m_pTTSResource->p_mem_stack_arr);
    clear_archive();
    // Returns the error of the new file even when the previous model is back in service, so a
    // failure code does not mean that the engine stopped working.
    return rc;
}

}  // namespace

// Adds English to a running Chinese engine, or replaces both English models if English was already
// started. The language type tells the cases apart: 0 before the first start, 3 after it.
int zq_etts_engine_eng_init(const char* text_path, const char* speech_path, t_handle h) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!text_path || !speech_path || !h) return TTS_ERR_PARMAM;
    if (!s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    TTS* tts = engine_of(h);
    if (!tts) return TTS_ERR_HANDLE;
    TTS_LITE_RES_TYPE text_type = TTS_LITE_RES_TEXT_ANALYSIS;
    int rc = check_pair(text_path, speech_path, text_type);
    if (rc != 0) return rc;
    if (text_type != TTS_LITE_RES_TEXT_ANALYSIS_ENG) return TTS_ERR_PARMAM;
    int lang = tts->m_position_output.m_language_type;
    if (lang == 3) {
        rc = reload(tts, text_path, TTS_LITE_RES_TEXT_ANALYSIS_ENG);
        // The two reloads are independent. If the speech model fails here, the English text model
        // just loaded stays in place.
        if (rc == 0) rc = reload(tts, speech_path, TTS_LITE_RES_SPEECH_MODEL_ENG);
        return rc;
    }
    if (lang != 0) return TTS_ERR_PARMAM;
    tag_mem_stack_array* stack = tts->m_pTTSResource->p_mem_stack_arr;
    // The English pools are set up on demand, so an engine that speaks only Chinese does not carry
    // them, and they are not set up again while active.
    if (!stack->my_text_eng_init_mem_block_manage.b_active && mem_stack_init_handle_eng(stack) != 0)
        return TTS_ERR_MEMORY;
    const ModelBytes text_bytes = read_model_bytes(text_path), speech_bytes = read_model_bytes(speech_path);
    {
        LoadFrom from(text_bytes);
        rc = zq_tts_engine_init_text_model(text_path, tts, TTS_LITE_RES_TEXT_ANALYSIS_ENG);
    }
    if (rc == 0) {
        LoadFrom from(speech_bytes);
        rc = zq_tts_engine_init_eng_speech_model(speech_path, tts, TTS_LITE_RES_SPEECH_MODEL_ENG);
    }
    if (rc != 0) {
        // Only the English parts are undone. The language type is still 0, so Chinese goes on as
        // before and a later call can try the first start again.
        unload_eng_text(tts);
        unload_eng_speech(tts);
        mem_stack_release_mem_pool(MEM_TEXT_ENG_INIT, stack);
        mem_stack_release_mem_pool(MEM_SPEECH_ENG_INIT, stack);
        mem_stack_release_mem_pool(MEM_COMMON, stack);
        clear_archive();
        return rc;
    }
    // Set only after both loads. From now on reinit accepts English files, and a repeated start
    // takes the reload path.
    tts->m_position_output.m_language_type = 3;
    mem_stack_release_mem_pool(MEM_COMMON, stack);
    clear_archive();
    remember_model(text_path, TTS_LITE_RES_TEXT_ANALYSIS_ENG, text_bytes);
    remember_model(speech_path, TTS_LITE_RES_SPEECH_MODEL_ENG, speech_bytes);
    return 0;
}

// The kind of model comes from the file itself, so the caller does not say which one to replace. A
// file whose head is not recognised is refused while all loaded models are still in place.
int zq_etts_engine_reinit_data(const char* path, t_handle h) {
    BusyGuard guard;
    TTS* tts = nullptr;
    if (const int rc = checked_engine(guard, path != nullptr, h, &tts)) return rc;
    TTS_LITE_RES_TYPE type = TTS_LITE_RES_TEXT_ANALYSIS;
    if (zq_tts_engine_just_mode_type(path, &type) != 0) return TTS_ERR_RESOURCE;
    if (type == TTS_LITE_RES_TEXT_ANALYSIS_ENG || type == TTS_LITE_RES_SPEECH_MODEL_ENG) {
        if (tts->m_position_output.m_language_type != 3) return TTS_ERR_RESOURCE;  // English never started
    }
    return reload(tts, path, type);
}

int zq_etts_engine_uninit(t_handle h) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    TTS* tts = engine_of(h);
    if (tts) domain_detach(tts);
    if (!tts || !tts->m_pTTSResource) return TTS_ERR_HANDLE;
    // Closes the streams first, and only then are the copies they read from dropped. The static
    // pointer is cleared last.
    release_engine(tts, tts->m_pTTSResource->p_mem_stack_arr);
    forget_models();
    s_engine = nullptr;
    s_g_etts_engine_init.store(false);
    return 0;
}

// The meaning of value depends on id, and for the callback it carries a function pointer. A value
// out of range is refused before the setting changes.
int zq_etts_set_param(t_handle h, TTS_PARAM_TYPE id, unsigned long value) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    TTS* tts = engine_of(h);
    if (!tts) return TTS_ERR_HANDLE;
    if (static_cast<int>(id) < 0 || static_cast<int>(id) > 20) return TTS_ERR_PARMAM;
    switch (id) {
        case TTS_PARAM_OUTPUT_CALLBACK:
            if (!value) return TTS_ERR_NULL_CALLBACK;
            tts->m_wav_output.m_pfnTTSSynthOutput = reinterpret_cast<callback_etts_synth_output>(value);
            g_wav_output = &tts->m_wav_output;
            return 0;
        case TTS_PARAM_PERSON:
            // One id serves two voice slots: 0 or 1 selects in slot 0, while 10 or 11 selects 0 or
            // 1 in slot 2. So 11 stores 1 in slot 2.
            if (value == 0 || value == 1) tts->aCurPersonIndex[0] = static_cast<char>(value);
            else if (value == 10 || value == 11) tts->aCurPersonIndex[2] = static_cast<char>(value - 10);
            else return TTS_ERR_PARMAM;
            return 0;
        case TTS_PARAM_VOLUME:
            // Volume goes up to 15, while speed and pitch stop at 9.
            if (value > 15) return TTS_ERR_PARMAM;
            tts->fCurVolume = MapRatio(static_cast<double>(value));
            tts->n_volume_level = static_cast<int>(value);
            return 0;
        case TTS_PARAM_SPEED:
        case TTS_PARAM_PITCH:
            if (value > 9) return TTS_ERR_PARMAM;
            (id == TTS_PARAM_SPEED ? tts->fCurSpeed : tts->fCurPitch) = MapRatio(static_cast<double>(value));
            (id == TTS_PARAM_SPEED ? tts->n_speed_level : tts->n_pitch_level) = static_cast<int>(value);
            return 0;
        case TTS_PARAM_OPEN_XML:
            if (value > 1) return TTS_ERR_PARMAM;
            tts->m_open_XML = static_cast<int>(value);
            return 0;
        case TTS_PARAM_VOCODER_OPTIM_LEVEL:
            if (value > 2) return TTS_ERR_PARMAM;
            // Level 1 is stored as 2, so reading the parameter back after setting 1 gives 2.
            g_vocoder_optim_level = value == 1 ? 2 : static_cast<int>(value);
            return 0;
        case TTS_PARAM_PCM_TYPE: {
            if (value > 1) return TTS_ERR_PARMAM;
            callback_wav_output& w = tts->m_wav_output;
            if (value == 0) {
                // Only the switch changes. The down-sampler and its buffer are kept for the next
                // time and freed in release_engine.
                w.b_use_down_samp = 0;
                return 0;
            }
            if (!w.h_ds_handle) {
                // The handle is cleared again after a failed start, so a later attempt does not
                // mistake it for a working one.
                if (!g_stages.down_sampler || g_stages.down_sampler->down_sampling_init(&w.h_ds_handle) != 0) {
                    w.h_ds_handle = nullptr;
                    return TTS_ERR_PARMAM;
                }
            }
            if (!w.p_ds_buf) {
                w.p_ds_buf = static_cast<short*>(calloc(1, kDownSampleBufBytes));
                if (!w.p_ds_buf) return TTS_ERR_MEMORY;
            }
            // 8 kHz output is switched on only with a working down-sampler and its buffer.
            w.b_use_down_samp = 1;
            return 0;
        }
        case TTS_PARAM_DOMAIN_SYNTH:
            if (value > 1) return TTS_ERR_PARMAM;
            tts->m_open_domain_data = static_cast<int>(value);
            return 0;
        case TTS_PARAM_VOICE_DATA_MODE:
            if (value > 1) return TTS_ERR_PARMAM;
            // The flag is stored for zq_etts_get_param and also passed to the speech stage when
            // that stage offers the call.
            tts->b_open_voice_data_mode = static_cast<char>(value);
            if (g_stages.speech_set_voice_data_mode) g_stages.speech_set_voice_data_mode(tts, static_cast<char>(value));
            return 0;
        default:
            return TTS_ERR_PARMAM;
    }
}

int zq_etts_set_param_float(t_handle h, TTS_PARAM_TYPE id, float value) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    double v = static_cast<double>(value) / 10;
    if (!s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(v >= 0 && v <= 100)) return TTS_ERR_PARMAM;
    TTS* tts = engine_of(h);
    if (!tts) return TTS_ERR_HANDLE;
    if (id != TTS_PARAM_VOLUME && id != TTS_PARAM_SPEED && id != TTS_PARAM_PITCH) return TTS_ERR_PARMAM;
    float ratio = MapRatio(v / 10);
    // Only the ratio changes. The integer levels that zq_etts_get_param returns keep the last
    // value given to zq_etts_set_param.
    if (id == TTS_PARAM_VOLUME) tts->fCurVolume = ratio;
    else if (id == TTS_PARAM_SPEED) tts->fCurSpeed = ratio;
    else tts->fCurPitch = ratio;
    return 0;
}

int zq_etts_get_param(t_handle h, TTS_PARAM_TYPE id, unsigned long* out) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    TTS* tts = engine_of(h);
    if (!tts) return TTS_ERR_HANDLE;
    // The output pointer is tested with the id range, and *out is written only when the result is
    // 0.
    if (static_cast<int>(id) < 0 || static_cast<int>(id) > 20 || !out) return TTS_ERR_PARMAM;
    switch (id) {
        case TTS_PARAM_OUTPUT_CALLBACK: *out = reinterpret_cast<unsigned long>(tts->m_wav_output.m_pfnTTSSynthOutput); return 0;
        // Reports slot 0 only; a choice made with 10 or 11 cannot be read back here.
        case TTS_PARAM_PERSON: *out = static_cast<unsigned long>(tts->aCurPersonIndex[0]); return 0;
        case TTS_PARAM_VOLUME: *out = static_cast<unsigned long>(tts->n_volume_level); return 0;
        case TTS_PARAM_SPEED: *out = static_cast<unsigned long>(tts->n_speed_level); return 0;
        case TTS_PARAM_PITCH: *out = static_cast<unsigned long>(tts->n_pitch_level); return 0;
        case TTS_PARAM_OPEN_XML: *out = static_cast<unsigned long>(tts->m_open_XML); return 0;
        case TTS_PARAM_VOCODER_OPTIM_LEVEL: *out = static_cast<unsigned long>(g_vocoder_optim_level); return 0;
        case TTS_PARAM_PCM_TYPE: *out = tts->m_wav_output.b_use_down_samp ? 1 : 0; return 0;
        case TTS_PARAM_DOMAIN_SYNTH: *out = static_cast<unsigned long>(tts->m_open_domain_data); return 0;
        case TTS_PARAM_VOICE_DATA_MODE: *out = static_cast<unsigned long>(tts->b_open_voice_data_mode); return 0;
        default: return TTS_ERR_PARMAM;
    }
}

int zq_etts_domain_data_init(const char* path, t_handle h) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!s_g_etts_engine_init.load()) return TTS_ERR_INIT_STATUS;
    if (!path || !h) return TTS_ERR_PARMAM;
    TTS* tts = engine_of(h);
    // One domain file at a time: while one is attached, another is refused with TTS_ERR_PARMAM
    // until zq_etts_domain_data_uninit has run.
    if (!tts || !tts->m_pTTSResource || tts->m_pTTSResource->m_p_domain_msg) return TTS_ERR_PARMAM;
    FILE* fp = fopen(path, "rb");
    if (!fp) return TTS_ERR_PARMAM;
    void* record = nullptr;
    const int rc = g_stages.domain_init ? g_stages.domain_init(fp, &record) : TTS_ERR_RESOURCE;
    // A stage that reports success without giving a record counts as a failure too. The file is
    // closed here because the engine has not taken it over yet.
    if (rc != 0 || !record) {
        fclose(fp);
        return rc == TTS_ERR_MEMORY ? TTS_ERR_MEMORY : TTS_ERR_RESOURCE;
    }
    // Record and stream are stored as a pair, and domain_detach releases both. The file stays open
    // as long as the data is attached.
    tts->m_pTTSResource->m_p_domain_msg = record;
    tts->m_pTTSResource->m_fp_domain = fp;
    return 0;
}

int zq_etts_domain_data_uninit(t_handle h) {
    // Refused while another call runs (also from inside the output callback): the running
    // synthesis may be reading the domain data.
    BusyGuard guard;
    TTS* tts = nullptr;
    if (const int rc = checked_engine(guard, true, h, &tts)) return rc;
    // Returns 0 even when no domain data was attached, so calling it twice does no harm to the
    // result.
    domain_detach(tts);
    return 0;
}

int zq_etts_domain_dict_data_init(const char* path, t_handle h) {
    // Guarded: a running synthesis reads the dictionaries.
    BusyGuard guard;
    TTS* tts = nullptr;
    if (const int rc = checked_engine(guard, path != nullptr, h, &tts)) return rc;
    // Dictionaries are added to the Chinese text library, so without a loaded Chinese text model
    // the call fails before the file is opened.
    void* lib = tts->m_pTTSResource ? tts->m_pTTSResource->m_hTextLibArr[0] : nullptr;
    if (!lib || !g_stages.ta_engine_add_dict) return TTS_ERR_RESOURCE;
    FILE* fp = fopen(path, "rb");
    if (!fp) return TTS_ERR_PARMAM;
    // The file is the shared data file while the analyser reads its members by name.
    FILE* const saved = etts::tts_handle;
    const long saved_offset = etts::tts_handle_offset, saved_len = etts::tts_handle_len;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = 0;
    const int added = g_stages.ta_engine_add_dict(lib, path);
    // Put back before the file is closed, so the shared globals do not refer to it afterwards.
    etts::tts_handle = saved;
    etts::tts_handle_offset = saved_offset;
    etts::tts_handle_len = saved_len;
    fclose(fp);
    // This stage reports success as 1, unlike the loaders, where 0 is success.
    return added == 1 ? 0 : TTS_ERR_PARMAM;
}

// Guarded, unlike the other detach functions' first form: the running synthesis (the output
// callback calls in during it) reads the dictionary, which this would free under it.
int zq_etts_domain_dict_data_uninit(const char* name, t_handle h) {
    if (!name || !h) return TTS_ERR_PARMAM;
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    TTS* tts = engine_of(h);
    // With an unknown handle, no started engine or no Chinese library there is nothing to remove,
    // and the call still returns 0. The stage's own result is not passed on.
    if (tts && tts->m_pTTSResource->m_hTextLibArr[0] && g_stages.ta_engine_del_dict)
        g_stages.ta_engine_del_dict(tts->m_pTTSResource->m_hTextLibArr[0], name);
    return 0;
}

// No log file can be chosen; any name gets a parameter error.
int zq_etts_set_log_file_name(const char*) { return TTS_ERR_PARMAM; }

int zq_tts_session_get_version() { return kEngineVersion; }

int zq_tts_engine_get_version(t_handle h) { return h ? 0 : TTS_ERR_HANDLE; }

namespace {

// Upper bound for one key and value pair, not for the whole JSON text, which is limited by the
// caller's buffer.
constexpr size_t kJsonScratch = 1024;

// Appends text to a JSON string body, escaped; false when out would reach its limit.
bool append_escaped(std::string& out, const char* text, size_t limit) {
    // Bytes are read as unsigned, so those from 0x80 up are not taken for control characters, and
    // UTF-8 text passes through unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char esc[8];
        if (*p == '"' || *p == '\\') {
            esc[0] = '\\';
            esc[1] = static_cast<char>(*p);
            esc[2] = '\0';
        } else if (*p < 0x20) {
            snprintf(esc, sizeof esc, "\\u%04x", *p);
        } else {
            esc[0] = static_cast<char>(*p);
            esc[1] = '\0';
        }
        out += esc;
        // Tested after each byte, so out may hold part of the text when this returns false. The
        // callers give up on the pair then.
        if (out.size() >= limit) return false;
    }
    return true;
}

// One "key":value, pair with its trailing comma. A single value is a string unless a list is
// asked for. False when the key or the pair does not fit the scratch size.
bool build_json_str(const char* key, const std::vector<const char*>& values, bool list, std::string& pair) {
    pair = "\"";
    if (strlen(key) >= kJsonScratch - 3 || !append_escaped(pair, key, kJsonScratch)) return false;
    pair += "\":";
    // Several values always make a list. The list argument matters only for a single value, which
    // would otherwise be written as a plain string.
    const bool as_list = list || values.size() > 1;
    if (as_list) pair += "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) pair += ",";
        pair += "\"";
        if (!append_escaped(pair, values[i], kJsonScratch)) return false;
        pair += "\"";
    }
    if (as_list) pair += "]";
    // Each pair ends in a comma, which the JSON builders later overwrite with the closing brace
    // after the last pair.
    pair += ",";
    return pair.size() < kJsonScratch;
}

// The output buffer and its fill; the text always keeps its terminator.
struct JsonOut {
    char* buf;
    size_t size;
    size_t len = 0;
    // Appends when the text plus `extra` more bytes stays below the buffer size.
    bool append(const std::string& text, size_t extra = 0) {
        // Strictly below the size, which leaves room for the terminator. With size 10 and 4 bytes
        // used, 5 more fit and 6 do not. A refused text leaves the buffer as it was.
        if (len + text.size() + extra >= size) return false;
        memcpy(buf + len, text.data(), text.size());
        len += text.size();
        buf[len] = '\0';
        return true;
    }
};

int engine_version_json(JsonOut& out) {
    // Integer division drops the last two digits: 20308 / 100 is 203, giving "20300". The string
    // has to stay alive while the table below points into it.
    const std::string version = std::to_string(kEngineVersion / 100 * 100);
    struct Pair {
        const char* key;
        std::vector<const char*> values;
        bool list;
    } pairs[] = {
        {"version", {version.c_str()}, false},
        {"domain", {"common", "user_custom"}, true},
        {"language", {"chn", "eng"}, true},
        {"quality", {"high", "middle"}, true},
    };
    if (!out.append("{")) return TTS_ERR_MEMORY;
    const size_t n = sizeof pairs / sizeof pairs[0];
    for (size_t i = 0; i < n; ++i) {
        std::string pair;
        if (!build_json_str(pairs[i].key, pairs[i].values, pairs[i].list, pair)) return TTS_ERR_PARMAM;
        const bool last = i + 1 == n;
        if (!out.append(pair, last ? 1 : 0)) return TTS_ERR_MEMORY;
        // Overwrites the trailing comma of the last pair, so the object closes without growing.
        if (last) out.buf[out.len - 1] = '}';
    }
    return 0;
}

// A file the prerecorded-sentence stage accepts as a domain file.
bool is_domain_file(const char* path) {
    // Finds out by really loading the file and freeing the record at once. The domain data
    // attached to the engine is not involved.
    if (!g_stages.domain_init) return false;
    FILE* fp = fopen(path, "rb");
    if (!fp) return false;
    void* record = nullptr;
    const bool ok = g_stages.domain_init(fp, &record) == 0 && record;
    if (record && g_stages.domain_uninit) g_stages.domain_uninit(record);
    fclose(fp);
    return ok;
}

// Builds the object pair by pair, with a set of keys that depends on the kind of file. The first
// missing parameter or full buffer ends it with TTS_ERR_RESOURCE, so after an error the buffer may
// hold an unfinished object.
int data_version_json(const char* path, JsonOut& out) {
    if (!out.append("{")) return TTS_ERR_RESOURCE;
    if (!path) return TTS_ERR_RESOURCE;
    auto put = [&](const char* key, const char* value) {
        std::string pair;
        return build_json_str(key, {value}, false, pair) && out.append(pair);
    };
    auto put_param = [&](const char* key) {
        char value[64];
        return DataVersion_GetParam(path, key, value) == 0 && put(key, value);
    };
    TTS_LITE_RES_TYPE type = TTS_LITE_RES_TEXT_ANALYSIS;
    if (zq_tts_engine_just_mode_type(path, &type) != 0) {
        // Domain files have no head that the type check recognises, so they are tried only after
        // it fails, and data_type is the one pair written for them.
        if (!is_domain_file(path) || !put("data_type", "custom")) return TTS_ERR_RESOURCE;
    } else if (type == TTS_LITE_RES_TEXT_ANALYSIS || type == TTS_LITE_RES_TEXT_ANALYSIS_ENG) {
        if (!put("data_type", "text")) return TTS_ERR_RESOURCE;
        for (const char* key : {"version", "domain", "date", "language"})
            if (!put_param(key)) return TTS_ERR_RESOURCE;
        char speaker[64];
        // Text models carry a speaker value beginning with "txt". With "txt_all" the speaker and
        // gender pairs are left out, while "txt_female" yields the speaker "female" and requires a
        // gender.
        if (DataVersion_GetParam(path, "speaker", speaker) != 0 || strncmp(speaker, "txt", 3) != 0)
            return TTS_ERR_RESOURCE;
        if (strcmp(speaker, "txt_all") != 0) {
            // The name after the "txt_" prefix; a bare "txt" names nobody.
            const char* name = speaker + (strlen(speaker) > 4 ? 4 : strlen(speaker));
            if (!put("speaker", name) || !put_param("gender")) return TTS_ERR_RESOURCE;
        }
        if (!put_param("quality")) return TTS_ERR_RESOURCE;
    } else if (type == TTS_LITE_RES_SPEECH_MODEL || type == TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL ||
               type == TTS_LITE_RES_SPEECH_MODEL_ENG) {
        if (!put("data_type", "speech")) return TTS_ERR_RESOURCE;
        for (const char* key : {"version", "domain", "date", "language", "speaker", "gender", "quality"})
            if (!put_param(key)) return TTS_ERR_RESOURCE;
    } else {
        return TTS_ERR_RESOURCE;
    }
    // Every branch that gets here has written at least one pair, so the last character is a comma
    // that the brace can replace.
    out.buf[out.len - 1] = '}';
    return 0;
}

}  // namespace

int EngineVersion_GetJsonParam(char* outputStr, const int out_buf_size) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!outputStr || out_buf_size <= 0) return TTS_ERR_PARMAM;
    // Zeroing the whole buffer means the caller finds a terminated string even if building the
    // JSON fails at its first step.
    memset(outputStr, 0, static_cast<size_t>(out_buf_size));
    JsonOut out{outputStr, static_cast<size_t>(out_buf_size)};
    return engine_version_json(out);
}

// Needs no started engine, since it works from the file alone. It still takes the busy flag, so it
// is refused during a synthesis.
int DataVersion_GetJsonParam(const char* dataFile, char* outputStr, const int out_buf_size) {
    BusyGuard guard;
    if (!guard.held()) return TTS_ERR_INIT_STATUS;
    if (!outputStr || out_buf_size <= 0) return TTS_ERR_PARMAM;
    memset(outputStr, 0, static_cast<size_t>(out_buf_size));
    JsonOut out{outputStr, static_cast<size_t>(out_buf_size)};
    return data_version_json(dataFile, out);
}

// The session loop needs the guard and the engine check of this file.
namespace etts_internal {
// The same flag as BusyGuard but without automatic release. A true result must be matched by
// exactly one leave(), and after false leave() must not be called, because the flag belongs to
// another call.
bool try_enter() { return !s_g_etts_engine_runtime.test_and_set(std::memory_order_acquire); }
void leave() { s_g_etts_engine_runtime.clear(std::memory_order_release); }
bool engine_created() { return s_g_etts_engine_init.load(); }
// engine_of has internal linkage, so this gives the session code the same handle check, with null
// for anything but the current engine.
TTS* engine_of_handle(t_handle h) { return engine_of(h); }
}  // namespace etts_internal
