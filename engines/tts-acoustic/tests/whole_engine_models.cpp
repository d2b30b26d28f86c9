/*
 * Writes the four model files of a whole-engine run into one folder and hands back their paths.
 * Both public writers end in write_models, one passing on the LSTM choice and the other an English
 * voice of its own. The Chinese speech model is written first; its spec is then refilled for the
 * English one, so the order of those steps matters.
 */
#include "whole_engine_models.h"

#include <iterator>

#include "eng_text_writer.h"
#include "lexicon_writer.h"
#include "lstm_voice_writer.h"
#include "pinyin_tables.h"
#include "tn_data_writer.h"
#include "whole_engine_text.h"

namespace acoustic_test {

namespace {
WholeEngineFiles write_models(const std::string& folder, const htstool::HtsVoiceSpec& voice, bool lstm,
                              const std::string* english_voice);
}  // namespace

// Each character or mark is two bytes here, so 今 is BD F1 and 。 is A1 A3; the literals break
// between characters.
const char* const kMandarinSentences[3] = {
    // 今天下午三点我们在公司门口见面吧。
    "\xBD\xF1\xCC\xEC\xCF\xC2\xCE\xE7\xC8\xFD\xB5\xE3\xCE\xD2\xC3\xC7\xD4\xDA\xB9\xAB\xCB\xBE\xC3\xC5\xBF\xDA\xBC\xFB"
    "\xC3\xE6\xB0\xC9\xA1\xA3",
    // 请提醒我明天早上七点给妈妈打电话。
    "\xC7\xEB\xCC\xE1\xD0\xD1\xCE\xD2\xC3\xF7\xCC\xEC\xD4\xE7\xC9\xCF\xC6\xDF\xB5\xE3\xB8\xF8\xC2\xE8\xC2\xE8\xB4\xF2"
    "\xB5\xE7\xBB\xB0\xA1\xA3",
    // 明天的天气多云，西风轻微，气温适宜。
    "\xC3\xF7\xCC\xEC\xB5\xC4\xCC\xEC\xC6\xF8\xB6\xE0\xD4\xC6\xA3\xAC\xCE\xF7\xB7\xE7\xC7\xE1\xCE\xA2\xA3\xAC\xC6\xF8"
    "\xCE\xC2\xCA\xCA\xD2\xCB\xA1\xA3",
};

const char* const kGreeting = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\xA1\xA3";

// The ettstool:: qualifier is needed: unqualified, the call would find this function itself and
// recurse.
std::vector<ettstool::ArchiveMember> whole_engine_chs_text_members() { return ettstool::whole_engine_chs_text_members(); }

WholeEngineFiles write_whole_engine_models(const std::string& folder, const htstool::HtsVoiceSpec& voice, bool lstm) {
    // Null makes the English model carry the same voice as the Chinese one.
    return write_models(folder, voice, lstm, nullptr);
}

WholeEngineFiles write_whole_engine_models_with_english(const std::string& folder, const htstool::HtsVoiceSpec& voice,
                                                        const std::string& english_voice) {
    return write_models(folder, voice, false, &english_voice);
}

namespace {
WholeEngineFiles write_models(const std::string& folder, const htstool::HtsVoiceSpec& voice, bool lstm,
                              const std::string* english_voice) {
    WholeEngineFiles f;
    f.chs_text = folder + "/chs_text.dat";
    ettstool::write_bytes(f.chs_text, tntool::text_model(whole_engine_chs_text_members()));
    f.eng_text = folder + "/eng_text.dat";
    std::vector<ettstool::ArchiveMember> eng = g2ptool::sample_eng_text_members();
    // Only the lexicon member is swapped; the sample's other members stay as they are.
    for (ettstool::ArchiveMember& m : eng)
        if (m.name == "EngLexicon.dat") m.data = g2ptool::lexicon_member(ettstool::whole_engine_eng_lexicon());
    ettstool::write_bytes(f.eng_text, g2ptool::eng_text_model(eng));

    const std::string hts = htstool::build_hts_voice(voice);
    ettstool::DataFileSpec speech;
    speech.speaker = "female";
    speech.res_type = 2;
    speech.sections = {"", "", hts};
    if (lstm) {
        const std::vector<std::string> phones(std::begin(MandarinPhonemes), std::end(MandarinPhonemes));
        // Growing to eight keeps the decision-tree voice at index 2 and leaves 3 to 6 empty, with
        // the LSTM voice at 7.
        speech.sections.resize(8);
        speech.sections[7] = htstool::build_lstm_voice(htstool::speech_like_lstm_voice(phones, 0, 0, 25, 256, 2));
    }
    f.chs_speech = folder + "/chs_speech.dat";
    ettstool::write_bytes(f.chs_speech, ettstool::build_data_file(speech));
    speech.res_type = 6;
    // The new list also drops an LSTM section left from the Chinese model, and the voice moves
    // from index 2 to 3; the speaker stays.
    speech.sections = {"", "", "", english_voice ? *english_voice : hts};
    f.eng_speech = folder + "/eng_speech.dat";
    ettstool::write_bytes(f.eng_speech, ettstool::build_data_file(speech));
    return f;
}
}  // namespace

}  // namespace acoustic_test
