/*
 * Turns PCM into wake-word detections on process-wide state. Samples reach the decoder in blocks
 * of kBlock, either through the VAD, whose output gathers in a growing buffer, or straight through
 * a fixed assembly buffer; what does not fill a block is carried to the next call. Both ways meet
 * in decode_blocks, where each stretch becomes feature rows, the decoder yields a word index and
 * the index picks a text from the slot table. WakeUpInitial chooses the decoder class and the way
 * by mode, and decoding before it returns -1.
 */
#include "dnn_wakeup.h"

#include <cstring>
#include <string>

#include "conf_paser.h"
#include "feat_extract.h"
#include "general_wakeup.h"
#include "ravo_log.h"
#include "res_container.h"
#include "window_wakeup.h"

namespace ravo_engine {

namespace {

constexpr int kBlock = 1280;          // 80 ms
constexpr int kFeatureDim = 120;
constexpr int kFeatureValues = 6000;  // 50 frames of 120
// Without the VAD one pass assembles whole blocks up to this many samples; longer calls are
// decoded in several passes, so the assembly buffer is never overrun.
constexpr int kAssemblyBlocks = 12;
// 15360 samples, 0.96 s at 16 kHz. Being a whole number of blocks lets a full buffer be decoded
// without a rest.
constexpr int kAssemblySamples = kAssemblyBlocks * kBlock;

FeatExtract s_feat_extract;
Vad s_vad;
WakeupWork* s_wakeup = nullptr;
BatchedWakeup* s_decoder = nullptr;  // the same object, for its model dimensions
bool s_use_vad = true;
short* s_p_voice_data = nullptr;
int s_voice_data_buffer_size = 0;
int s_voice_data_buffer_offset = 0;
short s_as_rest_data[kBlock];
int s_i_rest_len = 0;
short s_assembly[kAssemblySamples];
float s_af_features[kFeatureValues];
char s_aac_wakeup_wd[kWakeupWordSlots][kWakeupWordBytes];

// Copies the full 30 bytes even for a short word, so out needs that much room. An index outside
// the table gives an empty text.
void copy_word(int index, char* out) {
    if (!out) return;
    if (index < 0 || index >= kWakeupWordSlots) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, s_aac_wakeup_wd[index], kWakeupWordBytes);
    out[kWakeupWordBytes - 1] = '\0';
}

// Extracts one stretch of samples and decodes its frames: 1 detection, 0 none, -1 failure.
int decode_stretch(const short* pcm, int n, bool final, char* out) {
    unsigned frames = 0;
    if (s_feat_extract.extract_feature(pcm, static_cast<unsigned>(n), frames, s_af_features, kFeatureValues, final) != 0) {
        LOG("ERROR:extract feature");
        return -1;
    }
    int word = -1;
    const int rc = s_wakeup->decode(word, s_af_features, static_cast<int>(frames), final);
    if (rc < 0) return -1;
    if (rc == 1) copy_word(word, out);
    return rc == 1 ? 1 : 0;
}

// Decodes blocks whole blocks of samples and, when last, the rest as the stream's end.
int decode_blocks(const short* samples, int blocks, int rest, bool last, char* out) {
    int result = 0;
    for (int k = 0; k < blocks; ++k) {
        // Exactly one stretch carries the end flag: with last, 2560 samples set it on the second
        // block, while 3000 leave it to the 440-sample rest below.
        const bool final = last && k == blocks - 1 && rest == 0;
        const int rc = decode_stretch(samples + static_cast<size_t>(k) * kBlock, kBlock, final, out);
        if (rc < 0) return -1;
        // Decoding goes on after a hit because the later blocks belong to the stream too; a second
        // hit overwrites the text in out.
        if (rc == 1) result = 1;
    }
    // With no samples at all an empty stretch is still sent, as it carries the end of the stream.
    if (last && (rest > 0 || blocks == 0)) {
        const int rc = decode_stretch(samples + static_cast<size_t>(blocks) * kBlock, rest, true, out);
        if (rc < 0) return -1;
        if (rc == 1) result = 1;
    }
    return result;
}

// Without last, returns -1 while fewer than kBlock voice samples have gathered, which covers a
// call in which the VAD released nothing.
int decode_with_vad(const short* pcm, int n, char* out, bool last) {
    for (int at = 0; at < n; at += kBlock) {
        const int piece = n - at < kBlock ? n - at : kBlock;
        int ready = 0;
        if (s_vad.vad_detect(pcm + at, piece, ready) != 0 || ready <= 0) continue;
        if (s_voice_data_buffer_offset + ready > s_voice_data_buffer_size) {
            // Adding ready before doubling makes one growth step enough: a size of 1280 and 2000
            // ready samples give 6560. Only the filled part is copied.
            const int size = 2 * (s_voice_data_buffer_size + ready);
            short* grown = new short[static_cast<size_t>(size)];
            if (s_voice_data_buffer_offset > 0)
                std::memcpy(grown, s_p_voice_data, static_cast<size_t>(s_voice_data_buffer_offset) * sizeof(short));
            delete[] s_p_voice_data;
            s_p_voice_data = grown;
            s_voice_data_buffer_size = size;
        }
        s_voice_data_buffer_offset += s_vad.vad_get_data(s_p_voice_data + s_voice_data_buffer_offset, ready);
    }
    const int fill = s_voice_data_buffer_offset;
    if (fill < kBlock && !last) return -1;
    const int blocks = fill / kBlock, rest = fill % kBlock;
    const int result = decode_blocks(s_p_voice_data, blocks, rest, last, out);
    if (last || rest == 0) {
        s_voice_data_buffer_offset = 0;
    } else {
        // At least one block was decoded here: a fill of 3000 moves its last 440 samples to the
        // front. This happens after a failed decode as well, so the same blocks are not tried
        // again.
        std::memmove(s_p_voice_data, s_p_voice_data + static_cast<size_t>(blocks) * kBlock, static_cast<size_t>(rest) * sizeof(short));
        s_voice_data_buffer_offset = rest;
    }
    return result;
}

// Example without last: 200 kept samples and 3000 new ones complete two blocks after 2360 of the
// new, and the other 640 are kept for the next call. Input too short for a block only joins the
// rest and returns -1.
int decode_without_vad(const short* pcm, int n, char* out, bool last) {
    if (s_i_rest_len + n < kBlock && !last) {
        if (n > 0) std::memcpy(s_as_rest_data + s_i_rest_len, pcm, static_cast<size_t>(n) * sizeof(short));
        s_i_rest_len += n;
        return -1;
    }
    int count = s_i_rest_len;
    std::memcpy(s_assembly, s_as_rest_data, static_cast<size_t>(count) * sizeof(short));
    s_i_rest_len = 0;
    int result = 0;
    for (int i = 0; i < n; ++i) {
        // Tested before the full-buffer case: at a block boundary with less than a block to come,
        // the tail is kept and the assembled blocks go to the decode after the loop. So count ends
        // on a block boundary unless last is set.
        if (count % kBlock == 0 && !last && n - i < kBlock) {
            std::memcpy(s_as_rest_data, pcm + i, static_cast<size_t>(n - i) * sizeof(short));
            s_i_rest_len = n - i;
            break;
        }
        if (count == kAssemblySamples) {
            // A full assembly buffer with input still to come: decode it and go on.
            const int rc = decode_blocks(s_assembly, kAssemblyBlocks, 0, false, out);
            if (rc < 0) return -1;
            if (rc == 1) result = 1;
            count = 0;
        }
        s_assembly[count++] = pcm[i];
    }
    const int rc = decode_blocks(s_assembly, count / kBlock, count % kBlock, last, out);
    if (rc < 0) return -1;
    // A hit from an earlier pass must survive a last pass without one.
    return rc == 1 ? 1 : result;
}

// Any text except exactly "false" counts as true, "False" and "0" included. A missing key returns
// false and leaves *value alone.
bool option(const ConfPaser& conf, const char* key, bool* value) {
    const char* v = conf.get_text(key);
    if (!v) return false;
    *value = std::strcmp(v, "false") != 0;
    return true;
}

// Reads the front-end settings of [OTHER_CONF] in section f_1 of path.
int read_other_conf(const char* path, bool* kaldi, bool* drc, bool* use_vad) {
    FILE* f = nullptr;
    long offset = -1, length = -1;
    const std::string conf_path = std::string(path) + ":f_1";
    if (parse_file_name(conf_path.c_str(), &f, offset, length) != 1) return -1;
    ConfPaser conf;
    conf.read(f, offset, length, "OTHER_CONF");
    std::fclose(f);
    if (conf.count() == 0 || !option(conf, "IS_KALDI", kaldi) || !option(conf, "IS_DRCV1", drc) ||
        !option(conf, "USE_VAD", use_vad)) {
        LOG("Error:f_1 error");
        return -1;
    }
    return 0;
}

// Slot order is the contract with the decoder, whose word index reads this table. Runs of
// separators count as one, so "abcdef, ghijkl" fills slots 0 and 1.
int set_words(const char* words) {
    if (!words) {
        LOG("Error!not set wakeup words!");
        return -1;
    }
    const size_t len = std::strlen(words);
    if (len >= 1024) return -1;
    char copy[1024];
    std::memcpy(copy, words, len + 1);
    int slot = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(copy, " ,\t", &save); piece; piece = strtok_r(nullptr, " ,\t", &save)) {
        if (slot >= kWakeupWordSlots) {
            LOG("too many wakeup words.\n");
            return -1;
        }
        const size_t n = std::strlen(piece);
        if (n < 6 || n > 29) {
            LOG("Wakeup Word Error! Check your wakeup words.\n");
            return -1;
        }
        std::memcpy(s_aac_wakeup_wd[slot++], piece, n + 1);
    }
    return 0;
}

}  // namespace

int WakeUpInitial(const char* words, const char* path, int mode) {
    if (!path) return -1;
    if (mode == 4) {
        bool kaldi = true, drc = true, use_vad = true;
        if (read_other_conf(path, &kaldi, &drc, &use_vad) != 0) return -1;
        s_use_vad = use_vad;
        s_feat_extract.initial(kFeatureDim, kaldi, drc);
        // An existing decoder object is kept, so going between mode 4 and the other modes needs
        // WakeUpFree first.
        if (!s_wakeup) s_wakeup = s_decoder = new GeneralWakeup();
    } else {
        s_feat_extract.initial(kFeatureDim, true, false);
        s_use_vad = mode != 3;
        if (!s_wakeup) s_wakeup = s_decoder = new WindowWakeup();
    }
    s_wakeup->set_mode(mode);
    // The feature rows handed over are 120 values wide: a network of another width would
    // read past them.
    if (s_wakeup->init(path) != 0 || s_decoder->input_dim() != kFeatureDim) {
        LOG("Error:Wakeup init failed!");
        return -1;
    }
    if (s_use_vad) {
        if (s_vad.init(kBlock) != 0) {
            LOG("Error:VAD init failed!");
            return -1;
        }
        delete[] s_p_voice_data;
        s_p_voice_data = new short[kBlock];
        s_voice_data_buffer_size = kBlock;
        s_voice_data_buffer_offset = 0;
    }
    if (set_words(words) != 0) return -1;
    s_wakeup->reset();
    return 0;
}

// A null pcm is accepted with n = 0, so a caller can end the stream without new samples.
int WakeUpDecode(const short* pcm, int n, char* word, int, bool last) {
    if (!s_wakeup || n < 0 || (n > 0 && !pcm)) return -1;
    return s_use_vad ? decode_with_vad(pcm, n, word, last) : decode_without_vad(pcm, n, word, last);
}

// A new stream: what the decoder, the feature front end and the VAD held of the audio before
// (a wake word cut off when the audio stopped coming) is dropped, so that it is not completed
// by the audio that follows.
int WakeUpReset() {
    if (!s_wakeup) return 0;
    s_feat_extract.reset();
    s_wakeup->restart_stream();
    s_wakeup->reset();
    s_i_rest_len = 0;
    if (s_use_vad) {
        s_vad.free();
        s_voice_data_buffer_offset = 0;
    }
    return 0;
}

int WakeUpFree() {
    s_feat_extract.reset();
    s_feat_extract.free_buf();
    if (s_wakeup) {
        s_wakeup->free_wakeup();
        delete s_wakeup;
        // Both pointers name one object, so both are cleared; WakeUpDecode then returns -1 until
        // the next WakeUpInitial.
        s_wakeup = s_decoder = nullptr;
    }
    s_i_rest_len = 0;
    if (s_use_vad) s_vad.free();
    // Released whatever the flag: a later initialisation may have switched the VAD off.
    delete[] s_p_voice_data;
    s_p_voice_data = nullptr;
    s_voice_data_buffer_size = 0;
    s_voice_data_buffer_offset = 0;
    return 0;
}

}  // namespace ravo_engine
