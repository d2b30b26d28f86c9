/*
 * Wake-word detection driven by named messages: send() passes each one to dispatch(), which picks
 * the handler by name. A load reads the stored parameters, claims the process-wide engine and
 * initialises it; only then does a start have effect. Pushed audio is renamed and posted to the
 * microphone manager, comes back as a "mic" data event and ends in data(), which runs the decoder.
 * Results, state changes and errors leave through wakeup_handler(), and an error delivered there
 * also closes the manager. The usual order is config, load, start, audio, stop, unload.
 */
#include "ASR/Common/OfflineEngine/Wakeup/EventManagerWakeup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/CommonKeys.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;

const char _CoreWeakUpVersion[] = "CoreWeakUp_1.1.0";

const char WAK_CMD_CONFIG[] = "wak.config";
const char WAK_CMD_START[] = "wak.start";
const char WAK_CMD_DATA[] = "wak.data";
const char WAK_CMD_PUSH_AUDIO[] = "wak.push_audio";
const char WAK_CMD_STOP[] = "wak.stop";
const char WAK_CMD_LOAD_ENGINE[] = "wak.load";
const char WAK_CMD_UNLOAD_ENGINE[] = "wak.unload";

const char WP_PARAM_KEY_ENABLE_DNN_WAKEUP[] = "wakeup_param_key_enable_dnn.bool";
const char WP_PARAM_KEY_WAKEUP_DAT_FILE_PATH[] = "wakeup_param_key_dat_filepath.string";
const char WP_PARAM_KEY_WAKEUP_WORDS_FILE_PATH[] = "wakeup_param_key_words_filepath.string";

const char WAK_ERROR_DESC_WAKEUP_WORDS_INVALID[] = "Wakeup: wakeup words invalid.";
const char WAK_ERROR_DESC_DAT_FILE_INVALID[] = "Wakeup: dat file invalid.";
const char WAK_ERROR_DESC_ENGINE_INITIALIZE_FAILED[] = "Wakeup: engine initialize failed.";
const char WAK_ERROR_DESC_ALLOC_MEM_FAILED[] = "Wakeup: alloc memory failed.";
const char WAK_ERROR_DESC_ENGINE_RESET_FAILED[] = "Wakeup: engine reset failed.";
const char WAK_ERROR_DESC_ENGINE_FREE_FAILED[] = "Wakeup: engine free failed.";
const char WAK_ERROR_DESC_INTERNAL[] = "Wakeup: internal error: ";
const char WAK_ERROR_DESC_NO_MORE_DATA[] = "Wakeup: no more data.";
const char WAK_ERROR_DESC_ENGINE_BUSY[] = "Wakeup: engine busy.";
const char WAK_ERROR_DESC_ENGINE_NO_INITIALIZE[] = "Wakeup: engine not initialized.";

namespace {

// Used by data() when a package has length zero; like the other error codes it goes through
// post_error_message(), so it ends the listening.
constexpr int16_t kNoMoreDataCode = 11;
constexpr int kDnnMode = 4;
constexpr int kClassicMode = 0;
// Microphone errors up to this value are not relayed.
constexpr int kLargestSilentMicError = 2;

// Without a map to share, the message gets a fresh one, so params is never null and callers
// dereference it unchecked.
MessagePtr newMessage(const char* name, const zqs_shared_ptr<ParamMap>& shared = zqs_shared_ptr<ParamMap>()) {
    zqs_shared_ptr<ParamMap> params = shared ? shared : zqs_shared_ptr<ParamMap>(new ParamMap());
    return Message::make(name, params);
}

bool readable(const std::string& path) {
    if (path.empty()) return false;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    fclose(file);
    return true;
}

// The model file and why it cannot be used, for the error's text: ": <path>: No such file or
// directory", or ": <path>: not a wake-up model" when the file is there but the engine refused it.
std::string model_cause(const std::string& path) {
    if (path.empty()) return ": no model file named";
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        // errno is copied first, because building the strings below may allocate and change it.
        const int error = errno;
        return ": " + path + ": " + strerror(error);
    }
    fclose(file);
    return ": " + path + ": not a wake-up model";
}

}  // namespace

// The self reference must be set before the object is used: start_mic() hands it to the microphone
// manager as owner, and the audio comes back through it. The microphone defaults are written here
// so that a later config() can override them; at 16000 the microphone manager passes audio on
// without halving it.
EventManagerWakeupPtr EventManagerWakeup::newEventManager(ContextWeak context, EventManagerWeak owner) {
    EventManagerWakeupPtr manager(new EventManagerWakeup(context, owner));
    manager->setSelf(manager);
    manager->m_params = zqs_shared_ptr<ParamMap>(new ParamMap());
    ParamMap& p = *manager->m_params;
    p[MIC_PARAM_KEY_NEED_CACHE] = false;
    p[MIC_PARAM_KEY_SAMPLE_RATE] = 16000;
    p[MIC_PARAM_KEY_AUDIO_FILE_PATH] = std::string();
    return manager;
}

EventManagerWakeup::EventManagerWakeup(ContextWeak& context, EventManagerWeak& owner)
    : EMOfflineEngineBase(context, owner) {}

// Both calls do nothing after a close(): the engine is freed only while this manager owns it, and
// the buffer pointer is null once released.
EventManagerWakeup::~EventManagerWakeup() {
    free_owned_engine();
    release_detect_array();
}

// No exception from a handler reaches the caller; each becomes an error notice or a log line. The
// name is read again in the catch because dispatch() may have renamed the message by then.
void EventManagerWakeup::send(MessagePtr& message) {
    if (!message) return;
    try {
        dispatch(message);
    } catch (const std::exception& e) {
        closeAfterException(message->name, e.what());
    } catch (...) {
        closeAfterException(message->name, "unknown exception");
    }
}

void EventManagerWakeup::closeAfterException(const std::string& name, const std::string& cause) {
    ZQS_LOG_ERROR("[Wakeup] handling %s threw: %s", name.c_str(), cause.c_str());
    // An idle manager only logs the failure of, say, a config message; the same failure while
    // loaded or started closes it.
    if (!m_is_started && !m_is_loaded && name != WAK_CMD_LOAD_ENGINE && name != WAK_CMD_START) return;
    try {
        // Posting the error normally closes the manager as well. If the owner throws while taking
        // the notice, that close is never reached, so the catch below runs it directly.
        post_error_message(WAK_ERROR_CODE_INTERNAL, std::string(WAK_ERROR_DESC_INTERNAL) + cause);
    } catch (...) {
        Threads::logCaughtException("[Wakeup] the error notice");
        try {
            close();
        } catch (...) {
            Threads::logCaughtException("[Wakeup] the close after an error");
        }
    }
}

// The names tested here and those in handlesName() must stay in step, otherwise a command is
// claimed but ignored, or handled but never claimed. An unknown name falls through without an
// answer.
void EventManagerWakeup::dispatch(MessagePtr& message) {
    const std::string& name = message->name;
    if (name == WAK_CMD_DATA) {
        data(message);
    } else if (name == WAK_CMD_PUSH_AUDIO) {
        // The same message object travels on under the microphone's command name, so the audio
        // buffer is not copied here. It returns later as a data event, behind what was posted
        // before it.
        message->name = MIC_CMD_PUSH_USER_AUDIO;
        post(m_mic_ref, message, 0);
    } else if (name == WAK_CMD_START) {
        start(message);
    } else if (name == WAK_CMD_STOP) {
        stop(message);
    } else if (name == WAK_CMD_LOAD_ENGINE) {
        load_engine(message);
    } else if (name == WAK_CMD_UNLOAD_ENGINE) {
        unload_engine(message);
    } else if (name == WAK_CMD_CONFIG) {
        config(message);
    } else if (name.compare(0, 3, "mic") == 0) {
        process_mic_event(message);
    } else if (name == ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH) {
        if (!message->params) return;
        auto path = message->params->find(ZQS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH);
        if (path != message->params->end()) PlatformPaths::setWriteableLibraryDataPath(path->second.valueString());
    } else if (name == ZQS_COMMAND_GET_EVENT_MANAGER_VERSION) {
        process_get_version(message);
    }
}

bool EventManagerWakeup::handlesName(const std::string& name) const {
    for (const char* command : {WAK_CMD_DATA, WAK_CMD_PUSH_AUDIO, WAK_CMD_START, WAK_CMD_STOP, WAK_CMD_LOAD_ENGINE,
                                WAK_CMD_UNLOAD_ENGINE, WAK_CMD_CONFIG, ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH,
                                ZQS_COMMAND_GET_EVENT_MANAGER_VERSION}) {
        if (name == command) return true;
    }
    // The prefix also claims events that process_mic_event() ignores, such as the level and
    // start-called notices.
    return name.compare(0, 3, "mic") == 0;
}

// Merges into the stored map: a repeated key replaces the old value and other keys stay. The log
// level applies at once, while model, words and engine choice wait for the next load, where
// config_params() reads them. Changing m_use_dnn here instead would make later calls address an
// engine other than the loaded one.
void EventManagerWakeup::config(MessagePtr& message) {
    if (!message->params) return;
    for (const auto& entry : *message->params) {
        if (entry.first == COMMON_PARAM_KEY_DEBUG_LOG_LEVEL) set_log_level(entry.second.valueInt());
        (*m_params)[entry.first] = entry.second;
    }
}

OfflineEngine EventManagerWakeup::selected_engine() const {
    return m_use_dnn ? OfflineEngine::DnnWakeUp : OfflineEngine::ClassicWakeUp;
}

// Called by load_engine() after the unload, since m_use_dnn decides which engine is decoded, reset
// and freed and so must not change while one is owned. A missing DNN key selects the classic
// engine, whereas a missing model path keeps the one from the earlier load.
void EventManagerWakeup::config_params() {
    const ParamMap& p = *m_params;
    auto dnn = p.find(WP_PARAM_KEY_ENABLE_DNN_WAKEUP);
    m_use_dnn = dnn != p.end() && dnn->second.valueBool();
    auto path = p.find(WP_PARAM_KEY_WAKEUP_DAT_FILE_PATH);
    if (path != p.end()) m_dat_file_path = path->second.valueString();
    auto file = p.find(WP_PARAM_KEY_WAKEUP_WORDS_FILE_PATH);
    if (file != p.end()) decode_wakeup_words(file->second.valueString(), m_wakeup_words);
    auto words = p.find(WP_PARAM_KEY_WAKEUP_WORDS);
    // The words file takes precedence; the list parameter counts only if the file gave no words.
    // This relies on unload_engine() having cleared the list, or words of the previous load would
    // block the new ones.
    if (m_wakeup_words.empty() && words != p.end()) {
        m_wakeup_words = words->second.valueAs<std::vector<std::string>>();
    }
}

// Reports at most one error, words before model. One non-empty word is enough, so {"", "a"} passes
// while {} and {"", ""} fail. Each failure has already been posted, so the caller just returns.
bool EventManagerWakeup::check_params() {
    bool anyWord = false;
    for (const std::string& word : m_wakeup_words) anyWord = anyWord || !word.empty();
    if (!anyWord) {
        post_error_message(WAK_ERROR_CODE_WAKEUP_WORDS_INVALID, WAK_ERROR_DESC_WAKEUP_WORDS_INVALID);
        return false;
    }
    if (!readable(m_dat_file_path)) {
        post_error_message(WAK_ERROR_CODE_DAT_FILE_INVALID,
                           std::string(WAK_ERROR_DESC_DAT_FILE_INVALID) + model_cause(m_dat_file_path));
        return false;
    }
    return true;
}

// The decoders take an array of text pointers, here with one element. An existing buffer is kept,
// and the zero fill makes the text read as empty until the engine writes to it.
bool EventManagerWakeup::alloc_detect_array() {
    if (m_detect_buffer) return true;
    m_detect_buffer = new (std::nothrow) char*[1];
    if (!m_detect_buffer) return false;
    m_detect_buffer[0] = static_cast<char*>(calloc(kWakeupDetectBufferBytes, 1));
    if (!m_detect_buffer[0]) {
        release_detect_array();
        post_error_message(WAK_ERROR_CODE_ALLOC_MEM_FAILED, WAK_ERROR_DESC_ALLOC_MEM_FAILED);
        return false;
    }
    return true;
}

void EventManagerWakeup::release_detect_array() {
    if (!m_detect_buffer) return;
    free(m_detect_buffer[0]);
    delete[] m_detect_buffer;
    m_detect_buffer = nullptr;
}

// A load while loaded returns without a notice, so new parameters need an unload first. Each
// failure after the claim goes through post_error_message(), whose close() frees the engine and
// gives the claim back. The loaded flag is set only once the engine has accepted words and model.
void EventManagerWakeup::load_engine(MessagePtr& message) {
    if (m_is_loaded) return;
    unload_engine(message);
    config_params();
    if (!check_params()) return;
    if (!alloc_detect_array()) return;
    // The engine gets all words as one tab-separated string, skipping empty later entries: {"a",
    // "", "b"} becomes "a", a tab, "b".
    std::string words = m_wakeup_words.front();
    for (size_t i = 1; i < m_wakeup_words.size(); ++i) {
        if (!m_wakeup_words[i].empty()) words += "\t" + m_wakeup_words[i];
    }
    // The engine's state is process-wide: another manager's engine is never re-initialised.
    if (!InterfaceSync::claimEngine(selected_engine(), this, InterfaceSync::kEngineHandOverMs)) {
        ZQS_LOG_ERROR("[Wakeup] the wake-up engine is in use by another instance");
        // The close() that follows this error leaves the other instance's engine alone, because
        // free_owned_engine() checks the owner first.
        post_error_message(WAK_ERROR_CODE_ENGINE_INITIALIZE_FAILED, WAK_ERROR_DESC_ENGINE_INITIALIZE_FAILED);
        return;
    }
    int result;
    if (m_use_dnn) {
        ZQS_LOG_DEBUG("load end2end wakeup engine");
        result = InterfaceSync::DNNWakeUpInitial(words.c_str(), m_dat_file_path.c_str(), kDnnMode);
    } else {
        ZQS_LOG_DEBUG("load hmm wakeup engine");
        result = InterfaceSync::WakeUpInitial(words.c_str(), m_dat_file_path.c_str(), kClassicMode);
    }
    if (result != 0) {
        post_error_message(WAK_ERROR_CODE_ENGINE_INITIALIZE_FAILED,
                           std::string(WAK_ERROR_DESC_ENGINE_INITIALIZE_FAILED) + model_cause(m_dat_file_path));
        return;
    }
    m_is_loaded = true;
    wakeup_handler(WAKEUP_STATUS_LOADED, "", 0, "");
}

// Needs a loaded engine; without one it only logs and the owner gets no notice. The listening
// status is not sent from here but when the microphone's begin event arrives.
void EventManagerWakeup::start(MessagePtr&) {
    if (!m_is_loaded) {
        ZQS_LOG_ERROR("[Wakeup: %s]", WAK_ERROR_DESC_ENGINE_NO_INITIALIZE);
        return;
    }
    if (m_is_started) {
        // A start while listening says that the audio stopped coming for a while and now
        // comes back: the detector drops what it held of the audio before (a word cut off
        // then would otherwise be completed by what follows) and listens again. Audio pushed
        // before this start may still be on its way through the microphone manager, which
        // hands it back behind this message: the reset waits for the microphone's begin,
        // which comes back behind that audio and before any pushed after the start.
        ZQS_LOG_DEBUG("[Wakeup] started again: the detector starts a new stream");
        m_reset_due = true;
        start_mic();
        return;
    }
    m_is_started = true;
    // Allows one stopped notice for this listening period; the microphone's cancel event uses it
    // up.
    m_stop_notice_due = true;
    int result = m_use_dnn ? InterfaceSync::DNNWakeUpReset() : InterfaceSync::WakeUpReset();
    if (result != 0) post_error_message(WAK_ERROR_CODE_ENGINE_RESET_FAILED, WAK_ERROR_DESC_ENGINE_RESET_FAILED);
    start_mic();
}

// The microphone manager is created at the first start and kept for later ones.
void EventManagerWakeup::start_mic() {
    if (!m_mic) {
        m_mic = EventManagerMic::newEventManager(getContext(), getSelf());
        m_mic_ref = EventManagerPtr(m_mic);
    }
    // The stored map itself is attached, so everything config() gathered reaches the microphone
    // manager with the start.
    MessagePtr message = newMessage(MIC_CMD_START, m_params);
    post(m_mic_ref, message, 0);
}

void EventManagerWakeup::stop_mic() {
    if (!m_mic) return;
    MessagePtr message = newMessage(MIC_CMD_CANCEL);
    post(m_mic_ref, message, 0);
}

// The stopped status is not sent here: the posted cancel makes the microphone answer with its own
// cancel event, and that triggers the notice. Clearing m_is_started at once makes data() drop
// audio still on its way.
void EventManagerWakeup::stop(MessagePtr&) {
    m_is_started = false;
    m_reset_due = false;  // the next start resets
    stop_mic();
}

void EventManagerWakeup::data(MessagePtr& message) {
    if (!m_is_started) return;
    const int length = message->data_chunk_len;
    char* samples = message->data_chunk.getPTR();
    // An empty pushed package arrives here too: the recorder takes it as the end of the recording
    // and the microphone manager forwards it with length 0. The error closes the manager, so
    // listening again needs a new load.
    if (length == 0) {
        post_error_message(kNoMoreDataCode, WAK_ERROR_DESC_NO_MORE_DATA);
        return;
    }
    if (length < 0 || !samples) {
        ZQS_LOG_WARN("[Wakeup] audio of invalid length %d dropped", length);
        return;
    }
    // The buffer exists from load to unload or close.
    if (!m_detect_buffer) return;
    char* text = m_detect_buffer[0];
    short* pcm = reinterpret_cast<short*>(samples);
    // Lengths are in bytes and the decoders count 16-bit samples, so 320 bytes are passed as 160.
    int result = m_use_dnn ? InterfaceSync::DNNWakeUpDecode(pcm, length / 2, m_detect_buffer, 1, false)
                           : InterfaceSync::WakeUpDecode(pcm, length / 2, m_detect_buffer, 1, false);
    // Only a result of 1 is treated as a detection; other values are dropped without a notice.
    if (result != 1) return;
    // Guarantees an end to the text even if the engine filled the whole buffer, so the string
    // below cannot read past it.
    text[kWakeupDetectBufferBytes - 1] = '\0';
    std::string detection(text);
    if (detection.empty()) return;
    // Only the part after the last blank is reported: "x y" gives "y", a text without blanks is
    // taken whole, and one ending in a blank gives nothing.
    size_t blank = detection.rfind(' ');
    std::string word = blank == std::string::npos ? detection : detection.substr(blank + 1);
    if (word.empty()) return;
    wakeup_handler(WAKEUP_STATUS_TRIGGERED, word, 0, "");
}

void EventManagerWakeup::process_mic_event(MessagePtr& message) {
    const std::string& name = message->name;
    if (name == MIC_CALLBACK_DATA) {
        message->name = WAK_CMD_DATA;
        data(message);
    } else if (name == MIC_CALLBACK_BEGIN) {
        // Set only by a start while already listening. A first start has reset the engine itself,
        // so its begin event just reports listening.
        if (m_reset_due) {
            m_reset_due = false;
            int result = m_use_dnn ? InterfaceSync::DNNWakeUpReset() : InterfaceSync::WakeUpReset();
            if (result != 0) {
                post_error_message(WAK_ERROR_CODE_ENGINE_RESET_FAILED, WAK_ERROR_DESC_ENGINE_RESET_FAILED);
                return;
            }
        }
        wakeup_handler(WAKEUP_STATUS_LISTENING, "", 0, "");
    } else if (name == MIC_CALLBACK_END) {
        ZQS_LOG_DEBUG("[ASR]: mic callback end.");
    } else if (name == MIC_CALLBACK_CANCEL) {
        // Without the flag the cancel event stays silent. close() clears it, so an error is not
        // followed by a stopped notice.
        if (!m_stop_notice_due) return;
        m_stop_notice_due = false;
        wakeup_handler(WAKEUP_STATUS_STOPPED, "", 0, "");
    } else if (name == MIC_CALLBACK_FINISH) {
        finish_callback_handler(message);
    }
}

// Passes a microphone error on with its packed value unchanged, which closes this manager as well.
// A finish event without an error key, or with a value of 2 or less, is ignored.
void EventManagerWakeup::finish_callback_handler(MessagePtr& message) {
    if (!m_owner.lock() || !message->params) return;
    const ParamMap& p = *message->params;
    auto error = p.find(MIC_CALLBACK_KEY_ERROR);
    if (error == p.end()) return;
    int value = error->second.valueInt32();
    if (value <= kLargestSilentMicError) return;
    auto desc = p.find(MIC_CALLBACK_KEY_DESC);
    wakeup_handler(WAKEUP_STATUS_ERROR, "", value, desc != p.end() ? desc->second.valueString() : std::string());
}

void EventManagerWakeup::process_get_version(MessagePtr&) {
    EventManagerPtr owner = m_owner.lock();
    if (!owner) return;
    MessagePtr reply = newMessage(ZQS_CALLBACK_EVENT_MANAGER_VERSION);
    (*reply->params)[ZQS_PARAM_KEY_EVENT_MANAGER_VERSION_STRING] = std::string(_CoreWeakUpVersion);
    owner->send(reply);
}

// Uses the m_use_dnn of the last load, so that must still match the owned engine.
int EventManagerWakeup::free_owned_engine() {
    const OfflineEngine engine = selected_engine();
    if (!InterfaceSync::ownsEngine(engine, this)) return 0;
    int result = m_use_dnn ? InterfaceSync::DNNWakeUpFree() : InterfaceSync::WakeUpFree();
    // Released after the free, and whatever its result: giving up the claim earlier would let
    // another manager initialise the engine while it is being freed.
    InterfaceSync::releaseEngine(engine, this);
    return result;
}

// Returns to the unloaded state without any notice of its own; callers report the error
// themselves. Clearing m_stop_notice_due keeps the answer to the cancel posted at the end silent
// too.
void EventManagerWakeup::close() {
    m_is_started = false;
    m_reset_due = false;
    m_is_loaded = false;
    m_stop_notice_due = false;
    release_detect_array();
    free_owned_engine();
    stop_mic();
}

// Also run at the beginning of each load, where it clears leftovers of a failed attempt. With
// nothing loaded it ends before the notice, so the owner hears of an unload only if there was one.
void EventManagerWakeup::unload_engine(MessagePtr& message) {
    stop(message);
    m_wakeup_words.clear();
    release_detect_array();
    if (!m_is_loaded) return;
    m_is_loaded = false;
    // The claim is gone even if the free failed, so the close() that follows the error does not
    // free the engine a second time.
    if (free_owned_engine() != 0) {
        post_error_message(WAK_ERROR_CODE_ENGINE_FREE_FAILED, WAK_ERROR_DESC_ENGINE_FREE_FAILED);
        return;
    }
    wakeup_handler(WAKEUP_STATUS_UNLOADED, "", 0, "");
}

// The one exit for status notices. Errors carry domain, packed code and description; other
// statuses carry a result text, which is empty except for a detection.
void EventManagerWakeup::wakeup_handler(int status, const std::string& result, int error,
                                        const std::string& description) {
    EventManagerPtr owner = m_owner.lock();
    if (!owner) return;
    MessagePtr message = newMessage(wakeup_callback_name);
    ParamMap& p = *message->params;
    p[CALLBACK_WAK_STATUS] = status;
    if (status == WAKEUP_STATUS_ERROR) {
        short domain = 0, code = 0;
        decode_error(error, domain, code);
        // The domain alone, and under the code key the whole packed value, as the recognition
        // manager puts it: read as a 16-bit value it is the code.
        p[CALLBACK_ERROR_DOMAIN] = domain;
        p[CALLBACK_ERROR_CODE] = error;
        p[CALLBACK_ERROR_DESC] = description;
        // The owner is told before the state is torn down, and close() runs after its send()
        // returns.
        owner->send(message);
        close();
        return;
    }
    p[CALLBACK_WAK_RESULT] = result;
    owner->send(message);
}

// Packs the module's error class 38 with the code, for example 5 for a bad model file;
// wakeup_handler() unpacks the domain again. Callers must return or expect a closed manager:
// engine, buffer and flags are gone afterwards.
void EventManagerWakeup::post_error_message(int16_t code, const std::string& description) {
    wakeup_handler(WAKEUP_STATUS_ERROR, "", encode_error(WAK_ERROR_CODE_CLASS, code), description);
}

// The factory that the module registers with the loader under "WakeupCore".
EventManagerPtr libTarvenWakeup_CORE_LOADER(ContextWeak context, EventManagerWeak owner) {
    return EventManagerWakeup::newEventManager(context, owner);
}

}  // namespace zqs
