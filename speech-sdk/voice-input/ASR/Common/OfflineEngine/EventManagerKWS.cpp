/*
 * Drives the keyword engine from command messages and turns its output into events for the owner.
 * send picks the handler by name; a load must succeed before a start, and a start before audio is
 * accepted. Loading resets the settings, reads new ones from the message, claims the process-wide
 * engine and only then configures it. Audio is decoded into a text buffer, reshaped into a JSON
 * document kept in m_result and posted from there. Errors meant for the owner go through
 * post_error_message, which also ends the session and gives up an engine that is not fully loaded.
 */
#include "ASR/Common/OfflineEngine/EventManagerKWS.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/utility/log.h"
#include "core/utility/utilities.h"
#include "core/utility/zqs_cJSON.h"

namespace zqs {

using Memory::zqs_shared_ptr;

const char KWS_CMD_START[] = "engine.start";
const char KWS_CMD_DATA[] = "engine.data";
const char KWS_CMD_STOP[] = "engine.stop";
const char KWS_CMD_LOAD_ENGINE[] = "engine.load";
const char KWS_CMD_UNLOAD_ENGINE[] = "engine.unload";
const char KWS_CALLBACK_LOADED[] = "kws.callback.loaded";
const char KWS_CALLBACK_UNLOADED[] = "kws.callback.unloaded";
const char KWS_CALLBACK_BEGIN[] = "kws.callback.begin";
const char KWS_CALLBACK_DATA[] = "kws.callback.data";
const char KWS_CALLBACK_FINISH[] = "kws.callback.finish";
const char KWS_CALLBACK_END[] = "kws.callback.end";

// Apart from grammar_rules, each key ends in a type name. That suffix is part of the key, so a
// lookup without it finds nothing.
const char KWS_PARAM_KEY_TYPE[] = "kws_param_key_type.int";
const char KWS_PARAM_KEY_DAT_FILE_PATH[] = "kws_param_key_dat_filepath.string";
const char KWS_PARAM_KEY_GRAMMAR_RULES[] = "grammar_rules";
const char KWS_PARAM_KEY_PUNCTUATION_EXT_MODE[] = "asr_param_key_punctuation_ext_mode.int";
const char KWS_PARAM_KEY_DISABLE_PUNCTUATION[] = "asr_param_key_disable_punctuation.bool";
const char KWS_PARAM_KEY_PROTOCOL[] = "asr_param_key_protocol.int";
const char KWS_PARAM_KEY_LAST[] = "last.bool";
const char KWS_PARAM_KEY_AUDIO_PACKAGE_SIZE[] = "audio_package_size.int";
const char KWS_PARAM_KEY_ENCODER_FRAME_SIZE[] = "encoder_frame_size.int";
const char KWS_PARAM_KEY_CONTENT[] = "content.string";
const char KWS_PARAM_KEY_RESULT_TYPE[] = "type.int";
const char KWS_PARAM_KEY_ERROR[] = "error.int32_t";
const char KWS_PARAM_KEY_DESC[] = "desc.string";

const char KWS_ERROR_DESC_SET_PARAMS_FAILED[] = "[KWS] set params failed.";
const char KWS_ERROR_DESC_NOT_INITIALIZED[] = "[KWS] has not initialized.";
const char KWS_ERROR_DESC_DAT_FILE_INVALID[] = "[KWS] dat file invalid.";
const char KWS_ERROR_DESC_GRAMMER_FILE_INVALID[] = "[KWS] grammer file invalid.";
const char KWS_ERROR_DESC_ENGINE_RESET_FAILED[] = "[KWS] engine reset failed.";
const char KWS_ERROR_DESC_ENGINE_INITIALIZE_FAILED[] = "[KWS] engine initialize failed.";
const char KWS_ERROR_DESC_ENGINE_FREE_FAILED[] = "[KWS] engine free failed.";
const char KWS_ERROR_DESC_RECOG_FAILED[] = "[KWS] failed to recognition.";

namespace {

const char kSceneMarker[] = "_SCENE_ID_";
constexpr int kTypeDictationPunctuation = 0;
constexpr int kParamDictationMode = 6;
constexpr int kParamDictationPunctuation = 10;
constexpr int kAudioPackageSize = 5120;
constexpr int kEncoderFrameSize = 640;
constexpr int kResultIntermediate = 1;
constexpr int kResultFinal = 4;
// A refused claim reports what a failed engine initialisation reports.
constexpr int kEngineFailed = -1;

MessagePtr newMessage(const char* name) {
    zqs_shared_ptr<ParamMap> params(new ParamMap());
    return Message::make(name, params);
}

// Shows only that the file can be opened now; its content is first judged by KWSInitial, which
// gets the same path.
bool readable(const std::string& path) {
    if (path.empty()) return false;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    fclose(file);
    return true;
}

// Gives an empty string when printing fails, so callers never handle a null text.
std::string compact(const cJSON* json) {
    // Freed however the copy ends: memory may be short for it too.
    std::unique_ptr<char, void (*)(void*)> text(cJSON_PrintUnformatted(json), cJSON_free);
    return std::string(text ? text.get() : "");
}

}  // namespace

EventManagerKWSPtr EventManagerKWS::newEventManager(ContextWeak context, EventManagerWeak owner) {
    EventManagerKWSPtr manager(new EventManagerKWS(context, owner));
    // Needs the finished shared pointer, so it cannot move into the constructor. That constructor
    // is private, which keeps managers without this step from being made elsewhere.
    manager->setSelf(manager);
    manager->m_engine_type = KWS_TYPE_GRAMMAR;
    manager->m_grammar.clear();
    return manager;
}

EventManagerKWS::EventManagerKWS(ContextWeak& context, EventManagerWeak& owner) : EMOfflineEngineBase(context, owner) {}

// Posts no event. After a successful unload the engine is no longer owned and nothing happens
// here.
EventManagerKWS::~EventManagerKWS() { free_owned_engine(); }

void EventManagerKWS::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    ZQS_LOG_TRACE("----[kws] %s", name.c_str());
    if (name == KWS_CMD_DATA) {
        data(message);
    } else if (name == KWS_CMD_START) {
        start(message);
    } else if (name == KWS_CMD_STOP) {
        stop(message);
    } else if (name == KWS_CMD_LOAD_ENGINE) {
        load_engine(message);
    } else if (name == KWS_CMD_UNLOAD_ENGINE) {
        unload_engine(message);
    }
}

void EventManagerKWS::postEvent(MessagePtr& message) { post(m_owner, message, 0); }

// Restores the defaults, so a key missing from the next load message does not keep the value of an
// earlier load. m_is_loaded is not touched: load_engine calls this only while it is false.
void EventManagerKWS::reset() {
    m_engine_type = KWS_TYPE_GRAMMAR;
    m_punctuation = true;
    m_is_started = false;
    m_dat_file_path.clear();
    m_grammar.clear();
}

void EventManagerKWS::config_params(MessagePtr& message) {
    if (!message->params) return;
    const ParamMap& p = *message->params;
    // Read first because the type decides which later keys count: the grammar for type 2,
    // punctuation for type 0. With type 1, for example, both are ignored and punctuation stays on.
    auto type = p.find(KWS_PARAM_KEY_TYPE);
    if (type != p.end()) m_engine_type = type->second.valueInt();
    auto path = p.find(KWS_PARAM_KEY_DAT_FILE_PATH);
    if (path != p.end()) m_dat_file_path = path->second.valueString();
    if (m_engine_type == KWS_TYPE_GRAMMAR) {
        auto rules = p.find(KWS_PARAM_KEY_GRAMMAR_RULES);
        if (rules != p.end()) m_grammar = rules->second.valueString();
    }
    if (m_engine_type == kTypeDictationPunctuation) {
        auto mode = p.find(KWS_PARAM_KEY_PUNCTUATION_EXT_MODE);
        // Mode 0 keeps punctuation and any other value turns it off. The disable flag below can
        // only turn it off: mode 0 with the flag true gives false, and mode 1 with the flag false
        // stays false.
        if (mode != p.end()) m_punctuation = mode->second.valueInt() == 0;
        auto disable = p.find(KWS_PARAM_KEY_DISABLE_PUNCTUATION);
        if (m_punctuation && disable != p.end() && disable->second.valueBool()) m_punctuation = false;
    }
}

// Stores the message's settings and then checks them, posting the first failure itself. It runs
// before the claim, so a bad path or an absent grammar never waits for another owner.
bool EventManagerKWS::check_params(MessagePtr& message) {
    config_params(message);
    if (!readable(m_dat_file_path)) {
        post_error_message(KWS_ERROR_CODE_DAT_FILE_INVALID, KWS_ERROR_DESC_DAT_FILE_INVALID);
        return false;
    }
    if (m_engine_type == KWS_TYPE_GRAMMAR && m_grammar.empty()) {
        post_error_message(KWS_ERROR_CODE_GRAMMER_FILE_INVALID, KWS_ERROR_DESC_GRAMMER_FILE_INVALID);
        return false;
    }
    return true;
}

int EventManagerKWS::calculate_scences() const {
    int count = 0;
    // Stepping by one character also counts markers that share an underscore:
    // "_SCENE_ID_SCENE_ID_" matches at 0 and at 9 and gives 2.
    for (size_t at = m_grammar.find(kSceneMarker); at != std::string::npos; at = m_grammar.find(kSceneMarker, at + 1)) {
        ++count;
    }
    return count;
}

// Passes the scene numbers from 0 up: three markers give {0, 1, 2} with count 3. Without markers
// the engine is not called and the result is true. On failure the error is already posted, so
// callers just return.
bool EventManagerKWS::reset_kws_engine() {
    const int scenes = calculate_scences();
    if (scenes == 0) return true;
    std::vector<int> ids(static_cast<size_t>(scenes));
    for (int i = 0; i < scenes; ++i) ids[static_cast<size_t>(i)] = i;
    if (InterfaceSync::KWSReset(ids.data(), scenes) != 0) {
        post_error_message(KWS_ERROR_CODE_ENGINE_RESET_FAILED, KWS_ERROR_DESC_ENGINE_RESET_FAILED);
        return false;
    }
    return true;
}

void EventManagerKWS::load_engine(MessagePtr& message) {
    // A load while loaded changes nothing and posts nothing; new settings need an unload first.
    if (m_is_loaded) return;
    reset();
    if (!check_params(message)) return;
    // The engine's state is process-wide: another manager's engine is never reconfigured.
    if (!InterfaceSync::claimEngine(OfflineEngine::Kws, this, InterfaceSync::kEngineHandOverMs)) {
        ZQS_LOG_ERROR("[KWS] the keyword engine is in use by another instance");
        post_error_message(KWS_ERROR_CODE_ENGINE_INITIALIZE_FAILED,
                           std::string(KWS_ERROR_DESC_ENGINE_INITIALIZE_FAILED) + ", detail:" +
                               std::to_string(kEngineFailed));
        return;
    }
    // From here on the engine is owned while m_is_loaded is still false, so each failure report
    // below also frees it and gives up the claim.
    int result;
    if (m_engine_type == KWS_TYPE_GRAMMAR) {
        result = InterfaceSync::KWSSetParam(kParamDictationMode, 0.0f);
    } else {
        result = InterfaceSync::KWSSetParam(kParamDictationPunctuation, m_punctuation ? 1.0f : 0.0f);
        if (result != 0) {
            ZQS_LOG_ERROR("[EventManagerKWS::load_engine]can't set punc to INPUT mode: %d, reverse.", result);
            // This result replaces the first one, so the load fails only when both calls do.
            result = InterfaceSync::KWSSetParam(kParamDictationMode, 1.0f);
        }
    }
    if (result != 0) {
        post_error_message(KWS_ERROR_CODE_SET_PARAMS_FAILED, KWS_ERROR_DESC_SET_PARAMS_FAILED);
        return;
    }
    result = InterfaceSync::KWSInitial(m_grammar.c_str(), m_dat_file_path.c_str(), nullptr, 0);
    if (result != 0) {
        post_error_message(KWS_ERROR_CODE_ENGINE_INITIALIZE_FAILED,
                           std::string(KWS_ERROR_DESC_ENGINE_INITIALIZE_FAILED) + ", detail:" + std::to_string(result));
        return;
    }
    if (!reset_kws_engine()) return;
    // Set only after the reset. Were it already true, an error posted by reset_kws_engine would
    // leave the engine claimed after a failed load.
    m_is_loaded = true;
    MessagePtr loaded = newMessage(KWS_CALLBACK_LOADED);
    postEvent(loaded);
}

void EventManagerKWS::start(MessagePtr&) {
    if (!m_is_loaded) {
        ZQS_LOG_ERROR("%s", KWS_ERROR_DESC_NOT_INITIALIZED);
        post_error_message(KWS_ERROR_CODE_NOT_INITIALIZED, KWS_ERROR_DESC_NOT_INITIALIZED);
        return;
    }
    // The running session goes on, and the owner gets no event for the refused start.
    if (m_is_started) {
        ZQS_LOG_ERROR("[KWS] engine is busy.");
        return;
    }
    // Dictation has no scenes and resets with a null list. A failure in either branch keeps the
    // engine loaded, so start can be sent again without a new load.
    if (m_engine_type == KWS_TYPE_GRAMMAR) {
        if (!reset_kws_engine()) return;
    } else if (InterfaceSync::KWSReset(nullptr, 0) != 0) {
        post_error_message(KWS_ERROR_CODE_ENGINE_RESET_FAILED, KWS_ERROR_DESC_ENGINE_RESET_FAILED);
        return;
    }
    // Keeps data from posting the text of an earlier session.
    m_result.clear();
    m_is_started = true;
    MessagePtr begin = newMessage(KWS_CALLBACK_BEGIN);
    (*begin->params)[KWS_PARAM_KEY_AUDIO_PACKAGE_SIZE] = kAudioPackageSize;
    (*begin->params)[KWS_PARAM_KEY_ENCODER_FRAME_SIZE] = kEncoderFrameSize;
    postEvent(begin);
}

// Only shuts out further audio: the engine is not called and stays loaded. It learns of the end of
// the audio from a data message with the last flag.
void EventManagerKWS::stop(MessagePtr&) { m_is_started = false; }

void EventManagerKWS::data(MessagePtr& message) {
    if (!m_is_started) return;
    bool last = false;
    if (message->params) {
        auto flag = message->params->find(KWS_PARAM_KEY_LAST);
        if (flag != message->params->end()) last = flag->second.valueBool();
    }
    const int length = message->data_chunk_len;
    char* samples = message->data_chunk.getPTR();
    // A positive length needs a buffer, but length 0 with a null pointer is valid and may carry
    // the last flag.
    if (length < 0 || (length > 0 && !samples)) {
        ZQS_LOG_WARN("[KWS] audio of invalid length %d dropped", length);
        return;
    }
    std::vector<char> output(kKwsOutputBytes, '\0');
    bool final = false;
    if (length > 0) {
        // The length is in bytes and the engine counts 16-bit samples: 5120 bytes become 2560
        // samples, and an odd last byte is left out.
        int result = InterfaceSync::KWSDecode(reinterpret_cast<short*>(samples), length / 2, output.data(),
                                              kKwsOutputBytes, last);
        // A return above 0 makes the result final even when last is false.
        final = last || result > 0;
        parse_result(output.data());
    } else if (last) {
        // No samples remain, but the engine still gets a call with last set, and its text is read.
        // The return value is not needed, as the result is final anyway.
        InterfaceSync::KWSDecode(nullptr, 0, output.data(), kKwsOutputBytes, true);
        parse_result(output.data());
        final = true;
    } else {
        parse_result(output.data());
    }
    int type = kResultIntermediate;
    if (final) {
        // start cleared m_result and a failed parse leaves it alone, so empty means that no chunk
        // of this session gave a document. The report also ends the session.
        if (m_result.empty()) {
            post_error_message(KWS_ERROR_CODE_RECOG_FAILED, KWS_ERROR_DESC_RECOG_FAILED);
            return;
        }
        type = kResultFinal;
    }
    // Even an empty JSON object prints as two characters, so this holds back only an absent
    // document.
    if (m_result.size() > 1) {
        MessagePtr event = newMessage(KWS_CALLBACK_DATA);
        (*event->params)[KWS_PARAM_KEY_CONTENT] = m_result;
        (*event->params)[KWS_PARAM_KEY_RESULT_TYPE] = type;
        postEvent(event);
        ZQS_LOG_TRACE("[KWS]result: %s", m_result.c_str());
    }
}

void EventManagerKWS::parse_result(const char* text) {
    cJSON* tree = read_json(text);
    if (!tree) {
        ZQS_LOG_ERROR("[KWS::parse_result] parse json failed");
        return;
    }
    cJSON* list = nullptr;
    if (m_engine_type == KWS_TYPE_GRAMMAR) {
        cJSON* item = get_json_item(get_json_item(tree, "content"), "item");
        // cJSON keeps flags above the low byte of type, hence the mask. The array still belongs to
        // tree, which joins the same document, so a deep copy is needed: a node cannot have two
        // parents.
        if (item && (item->type & 0xFF) == cJSONType::Array) {
            list = cJSON_Duplicate(item, 1);
        } else {
            ZQS_LOG_INFO("[KWS::parse_result] content item not found: %s", compact(tree).c_str());
            list = cJSON_CreateArray();
        }
    } else {
        // For example, {"raw_text":"hi"} becomes
        // {"results_recognition":["hi"],"origin_result":{"raw_text":"hi"}}. Without a raw_text
        // string the list stays empty.
        list = cJSON_CreateArray();
        cJSON* raw = get_json_item(tree, "raw_text");
        if (raw && (raw->type & 0xFF) == cJSONType::String) {
            cJSON_AddItemToArray(list, cJSON_Duplicate(raw, 1));
        } else {
            ZQS_LOG_INFO("[KWS::parse_result] raw_text not found: %s", compact(tree).c_str());
        }
    }
    cJSON* document = cJSON_CreateObject();
    // The document takes over list and tree, so the single delete below frees everything; deleting
    // tree as well would free it twice.
    cJSON_AddItemToObject(document, "results_recognition", list);
    cJSON_AddItemToObject(document, "origin_result", tree);
    m_result = compact(document);
    cJSON_Delete(document);
}

int EventManagerKWS::free_owned_engine() {
    if (!InterfaceSync::ownsEngine(OfflineEngine::Kws, this)) return 0;
    // Freed before the claim is dropped: in the other order another manager could claim and
    // initialise the engine, then lose it to this call. The claim goes even when the free fails.
    int result = InterfaceSync::KWSFree();
    InterfaceSync::releaseEngine(OfflineEngine::Kws, this);
    return result;
}

void EventManagerKWS::post_error_message(int16_t code, const std::string& description) {
    MessagePtr finish = newMessage(KWS_CALLBACK_FINISH);
    (*finish->params)[KWS_PARAM_KEY_ERROR] = encode_error(KWS_ERROR_CODE_CLASS, code);
    (*finish->params)[KWS_PARAM_KEY_DESC] = description;
    postEvent(finish);
    // Ends the session even if the engine stays loaded: after a failed recognition, audio is
    // ignored until the next start.
    m_is_started = false;
    // What a failed load may have left is released; a loaded engine stays.
    if (!m_is_loaded) free_owned_engine();
}

void EventManagerKWS::unload_engine(MessagePtr&) {
    m_is_started = false;
    if (!m_is_loaded) return;
    // Cleared before the free, so that a failure report sees an unloaded engine and gives up the
    // claim.
    m_is_loaded = false;
    m_grammar.clear();
    m_result.clear();
    if (InterfaceSync::KWSFree() != 0) {
        // The report frees once more and gives the engine up.
        post_error_message(KWS_ERROR_CODE_ENGINE_FREE_FAILED, KWS_ERROR_DESC_ENGINE_FREE_FAILED);
        return;
    }
    InterfaceSync::releaseEngine(OfflineEngine::Kws, this);
    MessagePtr unloaded = newMessage(KWS_CALLBACK_UNLOADED);
    postEvent(unloaded);
}

}  // namespace zqs
