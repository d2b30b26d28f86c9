// Loading and freeing of LSTM voices from the speech-model data file.
#include "dnn_lib.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "NeuralNetwork.h"
#include "dnn_duration.h"
#include "hts_reader.h"
#include "pinyin_tables.h"
#include "tts_error.h"

namespace {

// A phone dictionary is accepted only if it has at least this many entries and resolves this many
// names of the phone table.
constexpr int kMandarinPhones = 93;
constexpr int kTimeLoadModel = 30;
// Bounds far beyond any voice's, so that no damaged count sizes an allocation.
constexpr long kMaxCharNum = 1L << 20;
constexpr long kMaxVecDim = 4096;
// Rows the networks' working stores are made for at load: the frames of a block of about
// 1.3 s of speech, and the phones of a long sentence.
constexpr int kReservedBlockRows = 256;
constexpr int kReservedPhoneRows = 64;

// Copies the bytes as stored, so the file's byte order has to be the machine's. A short read gives
// false.
template <typename T>
bool get(FILE* f, T& v) {
    return fread(&v, sizeof v, 1, f) == 1;
}

// Puts the read position back, because the caller is in the middle of reading the file.
long file_size(FILE* f) {
    const long at = ftell(f);
    if (at < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = ftell(f);
    return fseek(f, at, SEEK_SET) == 0 ? size : -1;
}

// Both "models" and "models/" give "models/name"; a null or empty directory gives the bare name,
// which opens relative to the working directory.
std::string in_dir(const char* dir, const char* name) {
    if (!dir || !*dir) return name;
    std::string p(dir);
    if (p.back() != '/') p += '/';
    return p + name;
}

// Loads one network at an absolute position. One the runtime cannot read leaves both handles
// empty, and so does one whose rows are not as wide as the voice's head says (the back end
// sizes the network's output by that width, and a wider network would write past it): the
// voice still loads, and only the block that needs the network fails, as without one.
void load_net(FILE* file, long at, int32_t size, int batch, int output_dim, int reserve_rows, void** weights,
              void** net) {
    SPEECH::_hmmmmfhead head{};
    *weights = SPEECH::flat::loadGlobalW_2(file, at, size, 0, &head);
    // Tested before a network is built, so none is left holding deleted weights: the emptied
    // handle makes the next step store null.
    if (*weights && head.output_dim != output_dim) {
        ttsERROR(kDnnVoiceFailed, "load_dnn_data", "Error! Network output width %d, the voice's %d!\n",
                 head.output_dim, output_dim);
        SPEECH::flat::bpWDelete(weights);  // empties the handle
    }
    *net = *weights ? SPEECH::flat::bpNetInit(*weights, batch) : nullptr;
    // The working stores of a usual call are made now: on the first sentence their first
    // touch would cost as much again as the scoring.
    if (*net) SPEECH::flat::bpNetReserve(*net, reserve_rows);
}

// Widths are worked out in 64 bits and those outside int become -1, which load_dnn_data refuses.
// For duration type 3, an aux of 2000000000 would give 4000000014 and so ends as -1.
int fit(long long width) { return width >= INT32_MIN && width <= INT32_MAX ? static_cast<int>(width) : -1; }

}  // namespace

// Gives a network that looks at several neighbouring rows enough of them at both ends, so that
// count rows in still stand for count rows out. With a context of 5, ten rows become 14, two added
// on each side; with a context of 4, one goes before and two after.
int dnn_score_rows(void* net, const float* rows, int count, int dim, float* out) {
    const int context = SPEECH::flat::bpNetContext(net);
    // Empty or null input goes on unpadded, because the padding below copies the first and the
    // last row.
    if (context <= 1 || rows == nullptr || count <= 0 || dim <= 0)
        return SPEECH::flat::bpNetScore(net, rows, count, dim, out);
    const int before = (context - 1) / 2, after = context / 2;
    const size_t w = static_cast<size_t>(dim);
    std::vector<float> padded(static_cast<size_t>(count + context - 1) * w);
    float* p = padded.data();
    // The edges repeat the real end rows instead of zeros, so the network sees no sudden jump
    // there.
    for (int k = 0; k < before; ++k, p += w) std::memcpy(p, rows, w * sizeof(float));
    std::memcpy(p, rows, static_cast<size_t>(count) * w * sizeof(float));
    p += static_cast<size_t>(count) * w;
    for (int k = 0; k < after; ++k, p += w) std::memcpy(p, rows + static_cast<size_t>(count - 1) * w, w * sizeof(float));
    return SPEECH::flat::bpNetScore(net, padded.data(), count + context - 1, dim, out);
}

// The width grows with aux only for type 3: an aux of 3 gives 2 * (3 + 7) = 20.
int get_dur_output_dim(int type, int aux) {
    switch (type) {
        case 1: return 4;
        case 2: return 14;
        case 3: return fit(2 * (static_cast<long long>(aux) + 7));
        default: return 7;
    }
}

// Only type 8 counts bap. With order 40, aux 1 and bap 5, type 7 gives 44, type 8 gives 49 and
// type 9 gives 42 * 3 = 126. A type without a case of its own gets order + 2.
int get_spec_lf0_output_dim(int type, int aux, int order, int bap) {
    switch (type) {
        case 0: return fit(3LL * order + 4);
        case 1: return 4;
        case 3: return order + 1;
        case 4: return 2;
        case 5: return order;
        case 6: return order + 4;
        case 7: return fit(order + 2LL * aux + 2);
        case 8: return fit(static_cast<long long>(order) + bap + 2LL * aux + 2);
        case 9: return fit((order + 2LL) * (2LL * aux + 1));
        case 10: return order + 5;
        default: return order + 2;
    }
}

// Reads three 16-bit counts, then for each phone its fixed-length name and its floats. Returns 1
// only for a dictionary that also covers the phone table.
int load_pho_acous_data(FILE* file, uint32_t size, PHO_ACOUS_DICT* dict, tag_mem_stack_array* stack) {
    if (!file || !dict) return 0;
    uint16_t num = 0, dim = 0, len = 0;
    if (size < 6 || !get(file, num) || !get(file, dim) || !get(file, len)) return 0;
    // sizeof does not evaluate its operand, so the array pointer need not be set yet.
    if (num == 0 || dim == 0 || len == 0 || len > sizeof dict->pho_acous_data->pho) return 0;
    // The size is checked before any memory is taken: 93 phones with 4-byte names and 10 floats
    // need 6 + 93 * 44 = 4098 bytes. The sum is 64-bit because the largest counts would overflow
    // 32 bits.
    const uint64_t need = 6 + static_cast<uint64_t>(num) * (len + 4ull * dim);
    if (need > size) return 0;
    auto* entries = hts_take<PHO_ACOUS_DATA>(num, stack, MEM_SPEECH_INIT);
    if (!entries) return 0;
    for (uint16_t k = 0; k < num; ++k) {
        PHO_ACOUS_DATA& e = entries[k];
        if (fread(e.pho, 1, len, file) != len) return 0;
        // A name that fills the whole field gives up its last byte to the terminator.
        e.pho[sizeof e.pho - 1] = '\0';
        e.acous = hts_take<float>(dim, stack, MEM_SPEECH_INIT);
        if (!e.acous) return 0;
        for (uint16_t d = 0; d < dim; ++d)
            if (!get(file, e.acous[d])) return 0;
    }
    // Filled before the phone check, since the lookup searches this dictionary. On a failed check
    // it stays filled, and the caller has to go by the result.
    dict->pho_num = num;
    dict->acous_dim = dim;
    dict->pho_acous_data = entries;
    if (num < kMandarinPhones) return 0;
    for (int p = 0; p < kMandarinPhones; ++p)
        if (get_pho_acous_id(dict, MandarinPhonemes[p]) < 0) return 0;
    return 1;
}

// Pairs a text file of names with a binary file of vectors, read in step: the entry at place k
// gets the vector at place k, and the index in the text is not used.
int load_char_vec_data(const char* dict_path, const char* vec_path, CHAR_VEC_DICT* dict,
                       tag_mem_stack_array* stack) {
    if (!dict_path || !vec_path || !dict) return 0;
    FILE* text = fopen(dict_path, "r");
    FILE* vec = fopen(vec_path, "rb");
    int ok = 0;
    long n = 0;
    int32_t count = 0, dim = 0;
    // The vector file has to announce one row more than the text has names, for example 5001 for
    // 5000. Only the rows for the names are read, so the size check asks for 8 + n * dim * 4
    // bytes.
    if (text && vec && fscanf(text, "%ld", &n) == 1 && get(vec, count) && get(vec, dim) && n > 0 &&
        n <= kMaxCharNum && count == n + 1 && dim > 0 && dim <= kMaxVecDim &&
        file_size(vec) >= 0 &&
        static_cast<uint64_t>(file_size(vec)) >= 8 + static_cast<uint64_t>(n) * static_cast<uint64_t>(dim) * 4) {
        auto* entries = hts_take<CHAR_VEC_DATA>(static_cast<size_t>(n), stack, MEM_SPEECH_INIT);
        ok = entries != nullptr;
        for (long k = 0; ok && k < n; ++k) {
            CHAR_VEC_DATA& e = entries[k];
            long index = 0;
            char name[16] = {};
            // A name is 1 to 7 bytes; a longer one stops the scan at 15 and fails the check.
            ok = fscanf(text, "%ld %15s", &index, name) == 2 && strlen(name) < sizeof e.ch;
            if (!ok) break;
            // The buffer is zeroed and longer than the field, so the copy brings the terminator
            // and zero padding along.
            memcpy(e.ch, name, sizeof e.ch);
            e.char_vec = hts_take<float>(static_cast<size_t>(dim), stack, MEM_SPEECH_INIT);
            ok = e.char_vec && fread(e.char_vec, sizeof(float), static_cast<size_t>(dim), vec) ==
                                   static_cast<size_t>(dim);
        }
        // The dictionary is set only when every entry was read; a failure part way leaves it as it
        // was.
        if (ok) {
            dict->char_num = static_cast<int32_t>(n);
            dict->vec_dim = dim;
            dict->char_vec_data = entries;
        }
    }
    // Each file is closed on its own, because one can have opened without the other.
    if (text) fclose(text);
    if (vec) fclose(vec);
    return ok;
}

// A section holds version, head, acoustic network, duration network and phone dictionary in that
// order, and the head's sizes locate each part. A part of size 0 is absent and its settings are
// not checked.
int load_dnn_data(FILE* file, uint32_t offset, uint32_t len, DNNLIB* lib, tag_mem_stack_array* stack,
                  const char* dir) {
    if (!file || !lib) return 0;
    time_module_begin(nullptr, kTimeLoadModel);
    // The destructor stops the timer on every return below.
    struct End {
        ~End() { time_module_end(nullptr, kTimeLoadModel); }
    } end;
    if (offset > 0 && fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    memset(&lib->m_verModel, 0, sizeof lib->m_verModel);
    auto* engine = hts_take<NNET_Engine>(1, stack, MEM_SPEECH_INIT);
    if (!engine) return 0;
    // Attached before anything is read, so that after a failure the caller can reach and free the
    // networks already loaded.
    lib->m_pNNetEngine = engine;
    if (len < kDnnSectionHead || fread(&lib->m_verModel, sizeof lib->m_verModel, 1, file) != 1 ||
        fread(&lib->head, sizeof lib->head, 1, file) != 1)
        return 0;
    DNNLIBHEAD& h = lib->head;
    h.szAudLibDes[sizeof h.szAudLibDes - 1] = '\0';
    if (h.dnn_spec_lf0_data_size < 0 || h.dnn_dur_data_size < 0 || h.pho_acous_data_size < 0) return 0;
    // The sizes are known not to be negative here, so the casts keep their values and the 64-bit
    // sum cannot wrap.
    const uint64_t total = static_cast<uint64_t>(kDnnSectionHead) + static_cast<uint64_t>(h.dnn_spec_lf0_data_size) +
                           static_cast<uint64_t>(h.dnn_dur_data_size) + static_cast<uint64_t>(h.pho_acous_data_size);
    if (total > len || h.m_nState == 0 || h.m_nState > kDnnMaxState) return 0;
    const long base = static_cast<long>(offset) + kDnnSectionHead;

    if (h.dnn_spec_lf0_data_size > 0) {
        if (h.spec_lf0_feas_type < 0 || h.spec_lf0_feas_type >= kFeasTypes || h.spec_lf0_unit_type < 0 ||
            h.spec_lf0_unit_type > STATE_BASED)
            return 0;
        engine->spec_lf0_feas_type = static_cast<Feas_Type>(h.spec_lf0_feas_type);
        engine->spec_lf0_output_type = h.spec_lf0_output_type;
        engine->spec_lf0_unit_type = static_cast<Unit_Type>(h.spec_lf0_unit_type);
        engine->spec_lf0_batchSize = h.spec_lf0_batchSize;
        engine->spec_lf0_assit_paras = h.spec_lf0_assit_paras;
        engine->spec_lf0_input_dim = get_spec_lf0_input_dim(h.spec_lf0_feas_type, h.spec_lf0_unit_type);
        engine->spec_lf0_output_dim =
            get_spec_lf0_output_dim(h.spec_lf0_output_type, h.spec_lf0_assit_paras, h.spec_order, kDnnBapOrder);
        if (engine->spec_lf0_output_dim < 0) return 0;  // a layout no network can have
        load_net(file, base, h.dnn_spec_lf0_data_size, h.spec_lf0_batchSize, engine->spec_lf0_output_dim,
                 kReservedBlockRows, &engine->spec_lf0_lstm_scoreW, &engine->spec_lf0_lstm_scoreNN);
    }
    if (h.dnn_dur_data_size > 0) {
        if (h.dur_feas_type < 0 || h.dur_feas_type >= kFeasTypes) return 0;
        engine->dur_feas_type = static_cast<Feas_Type>(h.dur_feas_type);
        engine->dur_output_type = h.dur_output_type;
        engine->dur_batchSize = h.dur_batchSize;
        engine->dur_assit_paras = h.dur_assit_paras;
        engine->dur_input_dim = get_dur_input_dim(h.dur_feas_type);
        engine->dur_output_dim = get_dur_output_dim(h.dur_output_type, h.dur_assit_paras);
        if (engine->dur_output_dim < 0) return 0;
        // The duration network starts right behind the acoustic one. If it is refused, its handle
        // stays null, loading goes on and get_dur_nnet later returns 4.
        load_net(file, base + h.dnn_spec_lf0_data_size, h.dnn_dur_data_size, h.dur_batchSize, engine->dur_output_dim,
                 kReservedPhoneRows, &engine->dur_lstm_scoreW, &engine->dur_lstm_scoreNN);
    }
    if (h.pho_acous_data_size > 0) {
        // The position is computed and sought rather than taken from where the network loader
        // stopped: parts of 5000 and 2000 bytes put the dictionary at base + 7000.
        const long at = base + h.dnn_spec_lf0_data_size + h.dnn_dur_data_size;
        if (fseek(file, at, SEEK_SET) != 0 ||
            !load_pho_acous_data(file, static_cast<uint32_t>(h.pho_acous_data_size), &engine->pho_acous_dict, stack))
            return 0;
    }
    // The character vectors lie in separate files, opened only when a network that is present uses
    // this row type.
    if ((h.dnn_spec_lf0_data_size > 0 && h.spec_lf0_feas_type == FEAS_TYPE_POSIND_MOOD_CHARVEC) ||
        (h.dnn_dur_data_size > 0 && h.dur_feas_type == FEAS_TYPE_POSIND_MOOD_CHARVEC)) {
        if (!load_char_vec_data(in_dir(dir, kCharDictFile).c_str(), in_dir(dir, kCharVecFile).c_str(),
                                &engine->char_vec_dict, stack))
            return 0;
    }
    return 1;
}

void LogDnnLib(DNNLIB*) {}

// The slot is null on every failure, so a caller never receives a half-loaded voice.
int BasicDnnLibInitial_fp(FILE* file, uint32_t offset, uint32_t len, DNNLIB** slot, tag_mem_stack_array* stack,
                          const char* dir) {
    if (!slot) return 1;
    *slot = nullptr;
    auto* lib = hts_take<DNNLIB>(1, stack, MEM_SPEECH_INIT);
    if (!lib) return 1;
    if (!load_dnn_data(file, offset, len, lib, stack, dir)) {
        BasicDnnLibFree(lib);  // the networks read before the failure
        return 1;
    }
    LogDnnLib(lib);
    *slot = lib;
    return 0;
}

// Each voice is tried even if the other fails. One failure decides the result, though a voice that
// did load stays in its slot; 5 means that no section held a voice.
int DnnLibInitial_fromfile(FILE* file, TTS_RES_SEC* sections, int section_count, TTSRESOURCE* resource,
                           tag_mem_stack_array* stack, const char* dir) {
    if (!resource) return kDnnVoiceFailed;
    const struct {
        int section;
        void** slot;
    } voices[] = {{TTS_DATA_DNN_MAN, &resource->m_hDnnLibArr[0][0]}, {TTS_DATA_DNN_ENG, &resource->m_hDnnLibArr[2][0]}};
    bool any = false, failed = false;
    for (const auto& v : voices) {
        if (!sections || v.section >= section_count) continue;
        const TTS_RES_SEC& sec = sections[v.section];
        // An offset or a length of 0 marks a section as absent, which is not a failure.
        if (!sec.offset || !sec.len) continue;
        DNNLIB* lib = nullptr;
        if (BasicDnnLibInitial_fp(file, sec.offset, sec.len, &lib, stack, dir) != 0) {
            *v.slot = nullptr;
            failed = true;
        } else {
            *v.slot = lib;
            any = true;
        }
    }
    if (failed) return kDnnVoiceFailed;
    return any ? 0 : 5;
}

// The kept scores go first, since zeroing the structure would lose their pointer, and each network
// goes before the weights it was built on. Zeroing also empties the handles, so closing again
// finds nothing to delete.
void close_nnet_engine(NNET_Engine* e) {
    if (!e) return;
    dnn_duration_forget(e);
    if (e->spec_lf0_lstm_scoreNN) SPEECH::flat::bpNetDelete(&e->spec_lf0_lstm_scoreNN);
    if (e->spec_lf0_lstm_scoreW) SPEECH::flat::bpWDelete(&e->spec_lf0_lstm_scoreW);
    if (e->dur_lstm_scoreNN) SPEECH::flat::bpNetDelete(&e->dur_lstm_scoreNN);
    if (e->dur_lstm_scoreW) SPEECH::flat::bpWDelete(&e->dur_lstm_scoreW);
    memset(e, 0, sizeof *e);
}

void BasicDnnLibFree(DNNLIB* lib) {
    if (lib) close_nnet_engine(lib->m_pNNetEngine);
}

// Closes the networks of each loaded voice. The slots keep their pointers, and the voice
// structures are not given back here.
void DnnLibFree(TTSRESOURCE* resource) {
    if (!resource) {
        ttsERROR(2, "DnnLibFree", "Error! Handle is NULL!\n");
        return;
    }
    for (auto& language : resource->m_hDnnLibArr)
        for (void* voice : language)
            if (voice) BasicDnnLibFree(static_cast<DNNLIB*>(voice));
}

// The handle only points to the voice and to the resource's configuration, so both have to outlive
// it.
int BasicDnnInitial(TTSRESOURCE* resource, DNNLIB* lib, int lang, int voice, TDNN** out) {
    if (!out) return 2;
    *out = nullptr;
    if (!lib) return 2;
    auto* h = hts_take<TDNN>(1, resource ? resource->p_mem_stack_arr : nullptr, MEM_SPEECH_INIT);
    if (!h) {
        ttsERROR(1, "BasicDnnInitial", "Error! Malloc failed!\n");
        return 1;
    }
    h->m_hDnnLib = lib;
    h->m_pConf = resource ? &resource->m_hConf : nullptr;
    // Ratios of 1 leave speed, pitch, volume and silence length unchanged.
    h->m_fSpeedRatio = h->m_fPitchRatio = h->m_fVolumeRatio = h->m_fSilDurRatio = 1.0f;
    h->m_nSpecialEff = 0;
    h->m_cLangIndex = static_cast<char>(lang);
    h->m_cAudLibIndex = static_cast<char>(voice);
    *out = h;
    return 0;
}

// Gives back the handle alone, with the size and memory kind it was taken with; the voice stays
// loaded for other handles.
void basic_dnn_free(TDNN* handle, tag_mem_stack_array* stack) {
    if (handle) mem_stack_release_buf(handle, sizeof *handle, MEM_SPEECH_INIT, stack);
}

// Appends a whole file to out in pieces of 4096 bytes. A missing file gives 0, an empty one 1.
int merge_bin_fn(const char* path, FILE* out) {
    FILE* in = path ? fopen(path, "rb") : nullptr;
    if (!in) {
        ttsLOG("[warning:] No file: %s\n", path ? path : "");
        return 0;
    }
    char buf[4096];
    size_t n;
    int ok = 1;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) ok = 0;
    fclose(in);
    return ok;
}

// Writes the parts in the order load_dnn_data reads them. The head goes out as given, so its sizes
// have to equal the lengths of the files for the loader to find each part.
int save_dnn_data(const VER_DEF* ver, const DNNLIBHEAD* head, const char* spec_lf0_path, const char* dur_path,
                  const char* dict_path, const char* out_path) {
    if (!ver || !head || !out_path) return 0;
    FILE* out = fopen(out_path, "wb");
    if (!out) {
        ttsLOG("can not open file: %s\n", out_path);
        return 0;
    }
    int ok = fwrite(ver, sizeof *ver, 1, out) == 1 && fwrite(head, sizeof *head, 1, out) == 1;
    const char* parts[] = {spec_lf0_path, dur_path, head->pho_acous_data_size > 0 ? dict_path : nullptr};
    for (int k = 0; ok && k < 3; ++k) {
        // Only the phone dictionary may be left out; both network files are required whatever
        // sizes the head gives.
        if (k == 2 && head->pho_acous_data_size <= 0) break;
        if (!merge_bin_fn(parts[k], out)) {
            ttsLOG("fail to merge file: %s\n", parts[k] ? parts[k] : "");
            ok = 0;
        }
    }
    // Buffered bytes may reach the disk only at closing, so a late write error shows up here.
    if (fclose(out) != 0) ok = 0;
    return ok;
}
