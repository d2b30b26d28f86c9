/*
 * Builds the table of stage functions an engine runs on in tests, along with the model files it
 * loads. stand_in_stages resets the shared knobs, saves the real Chinese and English entries in
 * g_chs and g_eng, and returns a table whose wrappers forward to them while counting calls or
 * failing on demand. English analysis and synthesis are replaced by simple versions: one syllable
 * per word, then a fixed number of samples of a known signal per syllable. State is file-wide, so
 * the table has to be made before a test sets its knobs, and engines alive together share the
 * counters.
 */
#include "etts_stand_ins.h"

#include <cctype>
#include <cstring>

#include "down_sampling.h"
#include "eng_text_writer.h"
#include "eng_analysis.h"
#include "eng_textlib.h"
#include "hts_backend.h"
#include "hts_voice_writer.h"
#include "sp_sub.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "analyser_stand_ins.h"
#include "pinyin_ops.h"
#include "text_chs.h"
#include "tn_data_writer.h"

namespace etts_test {

namespace {

StandInKnobs g_knobs;
TTS* g_tts_of_eng = nullptr;  // the engine whose English text record was made last

// Two bytes long, which is why the English scan steps 2 past it.
const char kJu[] = "\xA1\xA3";     // 。
// Memory comes from the engine's own common stack and is zeroed, so links and syllable counts
// start at null and 0. With content 0 the content pointer stays null.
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

// The normaliser's own Chinese text entries, counted, and made to fail by a knob.
etts_stage_ops g_chs{};

int lib_init(FILE* fp, TTS_RES_SEC* sec, int count, tag_mem_stack_array* stack, void** lib) {
    // Fails before the real loader runs, so nothing has been allocated. Only successes are
    // counted, here and in lib_uninit, so a test can compare libraries built with libraries freed.
    if (g_knobs.fail_text_lib) return -1;
    int rc = g_chs.text_lib_initial_chs(fp, sec, count, stack, lib);
    if (rc == 0) ++g_knobs.text_libs_built;
    return rc;
}

int lib_uninit(void* lib, tag_mem_stack_array* stack) {
    int rc = g_chs.text_lib_uninitial_chs(lib, stack);
    if (rc == 0) ++g_knobs.text_libs_freed;
    return rc;
}

int text_analysis(TTS* tts, char* text, TUTTERANCE* utt, char** next) {
    size_t before = analyser_knobs().sentences.size();
    int rc = g_chs.text_analysis(tts, text, utt, next);
    if (analyser_knobs().sentences.size() > before) g_knobs.analysed.push_back(analyser_knobs().sentences.back());
    return rc;
}

// The English library's own session entries and pipeline.
etts_stage_ops g_eng{};

int text_init_eng(void* lib, void** text, TTSRESOURCE* res, TTS* tts) {
    // text_analysis_eng is not handed the engine, yet needs its memory stack, so the engine is
    // remembered here. This must run before that analysis.
    g_tts_of_eng = tts;
    return g_eng.text_initial_eng(lib, text, res, tts);
}

void text_free_eng(void* text, tag_mem_stack_array* stack) { g_eng.text_handle_eng_free(text, stack); }

// The English run up to its closing tag (or the first 。): a syllable per ASCII word, one
// major phrase.
int text_analysis_eng(void* text_eng, char* text, TUTTERANCE* utt, char** next, bool* next_is_english) {
    if (g_knobs.real_english) {
        int rc = g_eng.text_analysis_eng(text_eng, text, utt, next, next_is_english);
        // A failed analysis starts the loop at null, so labels are gathered only from a successful
        // one.
        for (Element* ph = rc == 0 ? utt->m_pPhone : nullptr; ph; ph = ph->m_pNext) g_knobs.english_labels.push_back(ph->m_szDesc);
        return rc;
    }
    if (!text_eng || !text || !utt || !next || !g_position_output) return 21;
    if (next_is_english) *next_is_english = false;
    TTS* tts = g_tts_of_eng;
    const char kEnd[] = "<punc=tnend>";
    char* end = strstr(text, kEnd);
    char* ju = strstr(text, kJu);
    // The earlier of the closing tag and 。 ends the run, or the end of the text if neither is
    // there. For "Hi。<punc=tnend>" the run is "Hi" and the next position is byte 4, leaving the
    // tag for the following call.
    char* stop = end && (!ju || end < ju) ? end : ju ? ju : text + strlen(text);
    *next = stop == end ? end + strlen(kEnd) : stop == ju ? ju + 2 : stop;
    // At the end of the text this tests the terminating zero and gives false. The cast is needed
    // because isalpha is undefined for negative values, which Chinese bytes can be where char is
    // signed.
    if (next_is_english) *next_is_english = isalpha(static_cast<unsigned char>(**next)) != 0;
    std::string run(text, static_cast<size_t>(stop - text));
    // Left in, the letters of "pause" would be taken for a spoken word and the tag's bytes would
    // add to the sentence length reported below.
    for (const char* tag : {"<pause=|>", "<pause= >"})
        for (size_t at; (at = run.find(tag)) != std::string::npos;) run.erase(at, strlen(tag));
    g_knobs.analysed.push_back(run);
    zq_tts_callback_set_sent_text_byte_num(static_cast<int>(run.size()), static_cast<int>(run.size()));
    Element* sentence = nullptr;
    Element* major = nullptr;
    // Whatever is not an ASCII letter separates words, so "it's ok" gives three: "it", "s" and
    // "ok".
    for (size_t i = 0; i < run.size();) {
        if (!isalpha(static_cast<unsigned char>(run[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < run.size() && isalpha(static_cast<unsigned char>(run[j]))) ++j;
        // Sentence and phrases are made only at the first word, so a run without letters succeeds
        // and adds no elements.
        if (!sentence) {
            sentence = new_elem(tts, ELEM_SENTENCE, "", 0, sizeof(TSENCONTENT));
            sentence->m_Content.m_pSenContent->m_cLanguageType = 2;
            AddElementToUtterance(utt, sentence);
            major = new_elem(tts, ELEM_MAJOR_PHRASE, "", 0, 0);
            major->m_pParent = sentence;
            AddElementToUtterance(utt, major);
            Element* minor = new_elem(tts, ELEM_MINOR_PHRASE, "", 0, 0);
            minor->m_pParent = major;
            major->m_pChild = minor;
            AddElementToUtterance(utt, minor);
        }
        Element* word = new_elem(tts, ELEM_WORD, "", 0, sizeof(TWORDCONTENT));
        word->m_pParent = utt->m_pMinorPhrase;
        AddElementToUtterance(utt, word);
        // The stored text is cut to 8 bytes, so "international" becomes "internat", but it still
        // counts as one syllable.
        Element* syl = new_elem(tts, ELEM_SYLLABLE, run.data() + i, j - i < 8 ? j - i : 8, sizeof(TSYLCONTENT));
        syl->m_pParent = word;
        syl->m_uSyllableAmount = 1;
        AddElementToUtterance(utt, syl);
        // synth_block multiplies this count by samples_per_syllable to get the length of the
        // audio.
        major->m_uSyllableAmount++;
        sentence->m_uSyllableAmount++;
        i = j;
    }
    return 0;
}

// The real voice loader, except that a test can make it fail.
int speech_load(TTS* tts, FILE* fp, TTS_RES_SEC* sections, int count, int language, const char* path) {
    if (g_knobs.fail_speech_load) return 3;
    const int rc = acoustic_speech_load(tts, fp, sections, count, language, path);
    if (rc == 0) ++g_knobs.speech_loaded[language];
    return rc;
}

// One major phrase of the known signal, delivered as the back end does.
int synth_block(TTS* tts, TUTTERANCE* utt, int language, unsigned char*, unsigned int* len) {
    // Counted and logged before the failure checks, so failing blocks are included. With
    // fail_from_block at 2 the first block succeeds and later ones return 8; 0 turns this off.
    ++g_knobs.blocks;
    g_knobs.block_languages.push_back(language);
    if (g_knobs.block_result_override) return g_knobs.block_result_override;
    if (g_knobs.fail_from_block && g_knobs.blocks >= g_knobs.fail_from_block) return 8;
    engine_control& ec = tts->my_engine_control;
    int words = calc_cur_major_phrase_word_num(utt, &ec);
    // Set for a newly analysed utterance: start at its first major phrase, then clear the flag so
    // that later calls go on from the phrase stored at the end of this function.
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
    // 3120 samples are 39 frames of 80. A phrase of 8000 samples goes out as 3120, 3120 and 1760,
    // reported as 39, 39 and 22 frames, which matches the 100 announced above.
    for (int done = 0; done < samples;) {
        int chunk = samples - done < 3120 ? samples - done : 3120;
        int rc = zq_tts_callback_output_data(reinterpret_cast<char*>(pcm.data() + done), chunk, 0);
        // -1 is passed on unchanged so the caller can tell it from other failures, which all
        // become 8.
        if (rc != 0) return rc == -1 ? -1 : 8;
        zq_tts_callback_output_voice_done(chunk / kFrame);
        done += chunk;
    }
    int rc = zq_tts_callback_output_data_flush();
    if (rc != 0) return rc == -1 ? -1 : 8;
    zq_tts_callback_major_finish();
    // Reached only on success, so a failed block leaves the start phrase where it was. After the
    // last phrase the pointer is null and the sentence is marked as finishing.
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
    // Capacity is compared with the whole stream, header included: 324 bytes need a capacity of
    // 324 although 320 are written.
    if (capacity < length) return -2;
    // An odd last byte is dropped: a length of 9 leaves 5 bytes after the header, of which 4 are
    // copied.
    memcpy(output, data + 4, static_cast<size_t>(length - 4) & ~size_t{1});
    *output_bytes = (length - 4) & ~1;
    return 0;
}

}  // namespace

StandInKnobs& knobs() { return g_knobs; }

std::vector<ettstool::ArchiveMember> chs_text_members() {
    auto members = tntool::normaliser_members();
    auto rules = tntool::sample_rules();
    // Matches ASCII words joined by single spaces and puts the English tag in front of them.
    rules.push_back({"([A-Za-z]+(?: [A-Za-z]+)*)", "<punc=english>&Func_print_origin($1)&", 0});
    tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(rules));
    return members;
}

// A sawtooth with a period of 200 samples, rising from -5000 to 4950 in steps of 50. synth_block
// counts from 0 for each phrase, so the wave restarts there.
short known_sample(int n) { return static_cast<short>((n % 200) * 50 - 5000); }

std::string pcm_bytes(int samples) {
    std::string out;
    for (int i = 0; i < samples; ++i) {
        // Made unsigned so the shift yields the plain high byte: -5000 is 0xEC78 and is written as
        // 78, EC.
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

etts_stage_ops stand_in_stages() {
    g_knobs = StandInKnobs{};
    etts_analyser_ops analyser = analyser_stand_ins();
    etts_set_analyser_ops(&analyser);
    etts_pinyin_ops pinyin{};
    ta_fill_pinyin_ops(&pinyin);
    etts_set_pinyin_ops(&pinyin);
    // The core's own stages (prerecorded voice, domain file, markup) stay as they are.
    g_chs = etts_stages();
    // Laid over the core's table before the copy into ops, so the wrappers below have real entries
    // to forward to.
    tts_tn_fill_stages(g_chs);
    g_eng = etts_stage_ops{};
    tts_eng_fill_stages(g_eng);
    etts_stage_ops ops = g_chs;
    ops.text_lib_initial_chs = lib_init;
    ops.text_lib_uninitial_chs = lib_uninit;
    ops.text_analysis = text_analysis;
    ops.text_analysis_eng = text_analysis_eng;
    ops.text_lib_initial_eng = etts::text_lib_initial_eng;
    ops.text_lib_uninitial_eng = etts::text_lib_uninitial_eng;
    ops.text_initial_eng = text_init_eng;
    ops.text_handle_eng_free = text_free_eng;
    ops.reset_acoustic_globals = acoustic_reset_globals;
    ops.speech_load = speech_load;
    ops.speech_free = acoustic_speech_free;
    ops.speech_set_voice_data_mode = acoustic_speech_set_voice_data_mode;
    ops.synth_block = synth_block;
    ops.down_sampler = &kDownSampler;
    ops.speech_set_ratios = set_ratios;
    // A decoder already in the table is kept; the simple one only fills an empty slot.
    if (!ops.speech_dec) ops.speech_dec = speech_dec;
    return ops;
}

ModelFiles write_model_files(const std::string& folder) {
    ModelFiles f;
    f.chs_text = folder + "/chs_text.dat";
    ettstool::write_bytes(f.chs_text, tntool::text_model(chs_text_members()));

    ettstool::DataFileSpec speech;
    speech.speaker = "female";
    speech.res_type = 2;
    htstool::HtsVoiceSpec voice;
    voice.states = 3;
    voice.tree_depth = 1;
    voice.lsp_vsize = 6;
    // Sections are found by position: the Chinese voice sits at index 2 and the prerecorded
    // entries at 11, so the empty strings must stay. The English file below has its voice at index
    // 3.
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

    ettstool::DataFileSpec dict;
    dict.speaker = "txt_all";
    dict.sections = {ettstool::build_tts_conf({}), ettstool::build_archive(chs_text_members())};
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
