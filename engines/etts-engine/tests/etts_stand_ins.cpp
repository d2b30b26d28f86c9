#include "etts_stand_ins.h"

#include <cstring>

#include "down_sampling.h"
#include "eng_text_writer.h"
#include "eng_textlib.h"
#include "hts_backend.h"
#include "hts_voice_writer.h"
#include "sp_sub.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"

namespace etts_test {

namespace {

StandInKnobs g_knobs;

const char kJu[] = "\xA1\xA3";     // 。
const char kDou[] = "\xA3\xAC";    // ，

bool is_punct(const unsigned char* p) {
    return (p[0] == 0xA1 && (p[1] == 0xA3 || p[1] == 0xA2)) || (p[0] == 0xA3 && (p[1] == 0xAC || p[1] == 0xA1 || p[1] == 0xBF));
}

Element* new_elem(TTS* tts, char type, const char* text, size_t len, size_t content) {
    unsigned long bytes = element_bytes(len);
    auto* e = static_cast<Element*>(mem_stack_request_buf(bytes, MEM_COMMON, tts->p_mem_stack_array));
    memset(e, 0, bytes);
    e->m_cType = type;
    memcpy(e->m_szDesc, text, len);
    if (content) {
        e->m_Content.m_pContent = mem_stack_request_buf(content, MEM_COMMON, tts->p_mem_stack_array);
        memset(e->m_Content.m_pContent, 0, content);
    }
    return e;
}

int lib_init(FILE* fp, TTS_RES_SEC* sec, int count, tag_mem_stack_array* stack, void** lib) {
    if (g_knobs.fail_text_lib || count < 2) return -1;
    etts::tts_handle = fp;
    etts::tts_handle_offset = sec[1].offset;
    etts::tts_handle_len = sec[1].len;
    long off = 0, len = 0;
    char* marker = etts::get_res_by_file_name("null:stand_in.txt", fp, off, len);
    if (!marker) return -1;
    free(marker);
    *lib = mem_stack_request_buf(16, MEM_TEXT_INIT, stack);
    ++g_knobs.text_libs_built;
    return *lib ? 0 : -1;
}

int lib_uninit(void* lib, tag_mem_stack_array*) {
    if (!lib) return -1;
    ++g_knobs.text_libs_freed;
    return 0;
}

struct ChsText {
    Sp_Mode sp;
};

int text_init_chs(void*, int, int, TTSCONF*, void** text, TTSRESOURCE* res) {
    *text = mem_stack_request_buf(sizeof(ChsText), MEM_TEXT_INIT, res->p_mem_stack_arr);
    return *text ? 0 : 2;
}

int text_free_chs(void* text, tag_mem_stack_array* stack) {
    return mem_stack_release_buf(text, 0, MEM_TEXT_INIT, stack) == 0 ? 0 : 2;
}

void text_sp(void* text, Sp_Mode mode) { static_cast<ChsText*>(text)->sp = mode; }

int text_init_eng(void*, void** text, TTSRESOURCE* res, TTS*) {
    *text = mem_stack_request_buf(8, MEM_TEXT_ENG_INIT, res->p_mem_stack_arr);
    return *text ? 0 : 1;
}

void text_free_eng(void* text, tag_mem_stack_array* stack) { mem_stack_release_buf(text, 0, MEM_TEXT_ENG_INIT, stack); }

// One sentence up to and including the first 。: every hanzi a syllable, two per word, a
// major phrase per comma-separated part.
int text_analysis(TTS* tts, char* text, TUTTERANCE* utt, char** next) {
    if (!tts || !text || !utt || !next) return 2;
    callback_position_output& pos = tts->m_position_output;
    pos.m_cur_tn_flag = 0;
    int lang = 0;
    const char kEng[] = "<punc=english>";
    if (strncmp(text, kEng, strlen(kEng)) == 0) {
        text += strlen(kEng);
        if (pos.m_language_type == 3) lang = 2;
    }
    pos.m_cur_sent_language_type = lang;
    char* end = strstr(text, kJu);
    end = end ? end + 2 : text + strlen(text);
    *next = end;
    g_knobs.analysed.emplace_back(text, static_cast<size_t>(end - text));
    zq_tts_callback_set_sent_text_byte_num(static_cast<int>(end - text),
                                           zq_tts_callback_calc_text_word_num(text, static_cast<int>(end - text)));
    Element* sentence = nullptr;
    Element* major = nullptr;
    Element* word = nullptr;
    int in_word = 0;
    for (auto* p = reinterpret_cast<unsigned char*>(text); p < reinterpret_cast<unsigned char*>(end);) {
        int clen = (p[0] >= 0x80 && p[1]) ? 2 : 1;
        bool comma = clen == 2 && memcmp(p, kDou, 2) == 0;
        if (comma) major = nullptr;
        if (clen == 2 && !is_punct(p)) {
            if (!sentence) {
                sentence = new_elem(tts, ELEM_SENTENCE, "", 0, sizeof(TSENCONTENT));
                sentence->m_Content.m_pSenContent->m_cLanguageType = lang;
                AddElementToUtterance(utt, sentence);
            }
            if (!major) {
                major = new_elem(tts, ELEM_MAJOR_PHRASE, "", 0, 0);
                major->m_pParent = sentence;
                AddElementToUtterance(utt, major);
                Element* minor = new_elem(tts, ELEM_MINOR_PHRASE, "", 0, 0);
                minor->m_pParent = major;
                major->m_pChild = minor;
                AddElementToUtterance(utt, minor);
                in_word = 0;
            }
            if (in_word == 0) {
                word = new_elem(tts, ELEM_WORD, "", 0, sizeof(TWORDCONTENT));
                word->m_pParent = utt->m_pMinorPhrase;
                AddElementToUtterance(utt, word);
            }
            in_word = (in_word + 1) % 2;
            Element* syl = new_elem(tts, ELEM_SYLLABLE, reinterpret_cast<char*>(p), 2, sizeof(TSYLCONTENT));
            syl->m_pParent = word;
            syl->m_uSyllableAmount = 1;
            AddElementToUtterance(utt, syl);
            major->m_uSyllableAmount++;
            sentence->m_uSyllableAmount++;
        }
        p += clen;
    }
    return 0;
}


// The real voice loader, except that a test can make it fail.
int speech_load(TTS* tts, FILE* fp, TTS_RES_SEC* sections, int count, int language) {
    if (g_knobs.fail_speech_load) return 3;
    const int rc = acoustic_speech_load(tts, fp, sections, count, language);
    if (rc == 0) ++g_knobs.speech_loaded[language];
    return rc;
}

// One major phrase of the known signal, delivered as the back end does.
int synth_block(TTS* tts, TUTTERANCE* utt, int language, unsigned char*, unsigned int* len) {
    ++g_knobs.blocks;
    g_knobs.block_languages.push_back(language);
    if (g_knobs.block_result_override) return g_knobs.block_result_override;
    engine_control& ec = tts->my_engine_control;
    int words = calc_cur_major_phrase_word_num(utt, &ec);
    if (ec.bIsNeedTextAnalysisAndHtsState) {
        ec.pStartPhrase = utt->m_pMajorPhrase;
        ec.bIsNeedTextAnalysisAndHtsState = 0;
    }
    Element* phrase = ec.pStartPhrase;
    if (!phrase) return 8;
    zq_tts_callback_set_major_text_word_num(words);
    int samples = phrase->m_uSyllableAmount * g_knobs.samples_per_syllable;
    constexpr int kFrame = 80;
    zq_tts_callback_set_cur_sentence_frame_num(0, 0, samples / kFrame);
    std::vector<short> pcm(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) pcm[static_cast<size_t>(i)] = known_sample(i);
    for (int done = 0; done < samples;) {
        int chunk = samples - done < 3120 ? samples - done : 3120;
        int rc = zq_tts_callback_output_data(reinterpret_cast<char*>(pcm.data() + done), chunk, 0);
        if (rc != 0) return rc == -1 ? -1 : 8;
        zq_tts_callback_output_voice_done(chunk / kFrame);
        done += chunk;
    }
    int rc = zq_tts_callback_output_data_flush();
    if (rc != 0) return rc == -1 ? -1 : 8;
    zq_tts_callback_major_finish();
    ec.pStartPhrase = phrase->m_pNext;
    if (!ec.pStartPhrase) ec.bCurSentenceWillFinish = 1;
    *len = 0;
    return 0;
}

// The real down-sampler, except that a test can make its creation fail.
int ds_init(void** h) {
    if (!h) return 3;
    if (g_knobs.fail_down_sampler_init) return 4;
    return down_sampling_init(h);
}

const etts_down_sampler_ops kDownSampler = {ds_init, down_sampling_uninit, down_sampling_start,
                                           down_sampling_callback, down_sampling_last_output};

void set_ratios(TTS* tts, float speed, float pitch, float volume) {
    g_knobs.last_volume_ratio = volume;
    acoustic_speech_set_ratios(tts, speed, pitch, volume);
}
// Streams of a 4-byte header (format code 1 or 5) and little-endian samples, decoded as the
// received-audio decoder does for PCM.
int speech_dec(char* data, int length, short* output, int* output_bytes, int capacity, int) {
    ++g_knobs.decoded_streams;
    if (!data || length < 5 || !output || !output_bytes) return -1;
    if ((data[0] != 1 && data[0] != 5) || data[1] != 0 || data[3] != 0) return -3;
    if (capacity < length) return -2;
    memcpy(output, data + 4, static_cast<size_t>(length - 4) & ~size_t{1});
    *output_bytes = (length - 4) & ~1;
    return 0;
}

}  // namespace

StandInKnobs& knobs() { return g_knobs; }

std::string pcm_bytes(int samples) {
    std::string out;
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<uint16_t>(known_sample(i));
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    return out;
}

std::string prerecorded_voice() {
    ettstool::DomainSpec raw;
    raw.entries = {{kPrerecordedText, "label", pcm_bytes(kPrerecordedSamples)}};
    return ettstool::build_domain(raw);
}

short known_sample(int n) { return static_cast<short>((n % 200) * 50 - 5000); }

etts_stage_ops stand_in_stages() {
    g_knobs = StandInKnobs{};
    // The core's own stages (prerecorded voice, domain file, markup) stay as they are.
    etts_stage_ops ops = etts_stages();
    ops.text_lib_initial_chs = lib_init;
    ops.text_lib_uninitial_chs = lib_uninit;
    ops.text_initial_chs = text_init_chs;
    ops.text_handle_chs_free = text_free_chs;
    ops.text_set_sp_mode = text_sp;
    ops.text_lib_initial_eng = etts::text_lib_initial_eng;
    ops.text_lib_uninitial_eng = etts::text_lib_uninitial_eng;
    ops.text_initial_eng = text_init_eng;
    ops.text_handle_eng_free = text_free_eng;
    ops.text_analysis = text_analysis;
    ops.reset_acoustic_globals = acoustic_reset_globals;
    ops.speech_load = speech_load;
    ops.speech_free = acoustic_speech_free;
    ops.speech_set_voice_data_mode = acoustic_speech_set_voice_data_mode;
    ops.synth_block = synth_block;
    ops.down_sampler = &kDownSampler;
    ops.speech_set_ratios = set_ratios;
    if (!ops.speech_dec) ops.speech_dec = speech_dec;
    return ops;
}

ModelFiles write_model_files(const std::string& folder) {
    ModelFiles f;
    std::string archive = ettstool::build_archive({{"stand_in.txt", "text library", true}});
    ettstool::DataFileSpec text;
    text.speaker = "txt_all";
    text.res_type = 1;
    text.sections = {ettstool::build_tts_conf({}), archive};
    f.chs_text = folder + "/chs_text.dat";
    ettstool::write_bytes(f.chs_text, ettstool::build_data_file(text));

    ettstool::DataFileSpec speech;
    speech.speaker = "female";
    speech.res_type = 2;
    htstool::HtsVoiceSpec voice;
    voice.states = 3;
    voice.tree_depth = 1;
    voice.lsp_vsize = 6;
    speech.sections = {"", "", htstool::build_hts_voice(voice), "", "", "", "", "", "", "", "", prerecorded_voice()};
    f.chs_speech = folder + "/chs_speech.dat";
    ettstool::write_bytes(f.chs_speech, ettstool::build_data_file(speech));

    f.eng_text = folder + "/eng_text.dat";
    ettstool::write_bytes(f.eng_text, g2ptool::eng_text_model(g2ptool::sample_eng_text_members()));

    ettstool::DataFileSpec eng_speech = speech;
    eng_speech.res_type = 6;
    eng_speech.sections = {"", "", "", htstool::build_hts_voice(voice)};
    f.eng_speech = folder + "/eng_speech.dat";
    ettstool::write_bytes(f.eng_speech, ettstool::build_data_file(eng_speech));

    ettstool::DataFileSpec dict = text;
    dict.res_type = 4;
    dict.version[0] = 1;
    dict.version[1] = 0;
    f.domain_dict = folder + "/dict.dat";
    ettstool::write_bytes(f.domain_dict, ettstool::build_data_file(dict));

    ettstool::DomainSpec domain;
    domain.entries = {{kDomainText, "", pcm_bytes(kDomainSamples)}};
    f.domain = folder + "/domain.dat";
    ettstool::write_bytes(f.domain, ettstool::build_domain(domain));
    return f;
}

}  // namespace etts_test
