/*
 * Puts an embedded speech synthesis engine behind a message interface. send() picks a handler by
 * the command's name; load, settings and query commands are answered in the command's own
 * parameter map, while a sentence is launched on a queue and its audio or failure is posted to the
 * event receiver. The calling threads and the run meet through three flags, running, paused and
 * stop requested, kept as the value of one condition mutex. A new sentence first ends the one
 * before it. An engine must be loaded before English data, a data reload or settings are accepted.
 */
#include "TTS/Common/Engine/Offline/zqs_EventManagerTTSEngineOffline_Impl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "TTS/Common/Engine/Offline/zqs_OfflineTTSSynthesizerErrors.h"
#include "TTS/Common/zqs_TTSDefines.h"
#include "TTS/Common/zqs_TTSStateLock.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/CharacterEncoding.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"
#include "data_version.h"

namespace zqs {

using Memory::zqs_shared_ptr;
typedef EventManagerTTSEngineOffline_Impl Offline;

namespace {

// Room for the engine's JSON answers.
constexpr int kJsonBufferSize = 2048;
// Short enough to be stored without an allocation, as it is when there is no memory.
constexpr char kOutOfMemory[] = "out of memory";

// The command's own map, made when it has none: synchronous answers go there.
ParamMap& answerMap(MessagePtr& message) {
    // The new map is hung on the message itself, so the sender finds the answer there once send()
    // returns. A map that came with the command is kept, and the answer is added beside the
    // command's own entries.
    if (!message->params) message->params = zqs_shared_ptr<ParamMap>(new ParamMap());
    return *message->params;
}

// Domain and code travel as one number, with the domain in the high 16 bits: domain 1 with code 2
// is stored as 65538, and success, 0 with 0, as 0.
void answer(MessagePtr& message, short domain, short code, const std::string& description) {
    ParamMap& map = answerMap(message);
    map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
    map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(domain, code);
}

// Fills the three results only; the caller still has to pass them to answer() for the sender to
// see them.
void missing(const std::string& what, std::string& description, short& domain, short& code) {
    domain = OFFLINE_TTS_ERROR_DOMAIN_REQUEST;
    code = OFFLINE_TTS_ERROR_MISSING_PARAM;
    description = std::string(OFFLINE_TTS_ERROR_MISSING_PARAM_GENERIC) + what;
}

// A voice file and the kinds of model it may hold (bit 1 << kind).
struct VoiceFile {
    std::string path;
    unsigned kinds;
};
constexpr unsigned kChineseText = 1u << TTS_LITE_RES_TEXT_ANALYSIS;
// A speech file may hold either of two kinds of model, so this mask has two bits set where the
// others have one.
constexpr unsigned kChineseSpeech = (1u << TTS_LITE_RES_SPEECH_MODEL) | (1u << TTS_LITE_RES_OLD_QORVALTIK_SPEECH_MODEL);
constexpr unsigned kEnglishText = 1u << TTS_LITE_RES_TEXT_ANALYSIS_ENG;
constexpr unsigned kEnglishSpeech = 1u << TTS_LITE_RES_SPEECH_MODEL_ENG;
// The reload command does not say what its file holds, so it passes an empty mask instead of a
// kind.
constexpr unsigned kAnyModel = 0;

// The engine names no file in its results: a load that failed says which file and why
// ("<path>: No such file or directory", "<path>: cut short", "<path>: not an offline voice"),
// the first of the files that shows a fault; files that look whole are named together.
void addFileCause(const std::vector<VoiceFile>& files, std::string& description) {
    for (const VoiceFile& file : files) {
        const std::string fault = data_file_fault(file.path.c_str(), file.kinds);
        if (!fault.empty()) {
            description += ": " + file.path + ": " + fault;
            return;
        }
    }
    // Reached when no file shows a fault by itself. For the paths a and b the text grows by ": a,
    // b: refused by the offline engine".
    std::string names;
    for (const VoiceFile& file : files) names += (names.empty() ? "" : ", ") + file.path;
    description += ": " + names + ": refused by the offline engine";
}

// The engine's answer to a call made while another one runs.
constexpr int kEngineBusy = 11;

// For callers that report under a domain and code of their own: the engine's domain and code are
// dropped and only its text is kept.
std::string engineText(int result) {
    short domain = 0, code = 0;
    std::string text;
    convertEttsEngineError(result, domain, code, text);
    return text;
}

EventManagerPtr loadOfflineModule(ContextWeak context, EventManagerWeak owner) {
    return Offline::alloc(context, owner);
}

}  // namespace

// The object needs references to itself, which can be made only once a shared pointer owns it,
// hence not in the constructor. process_SYNTHESIZE() locks _typedSelf to keep the object alive
// during a run, and starts nothing when that fails, so objects have to be made here.
EventManagerPtr Offline::alloc(ContextWeak context, EventManagerWeak eventReceiver) {
    zqs_shared_ptr<Offline> typed(new Offline(context, eventReceiver));
    EventManagerPtr manager(typed);
    manager->setSelf(manager);
    typed->_typedSelf = typed;
    return manager;
}

Offline::EventManagerTTSEngineOffline_Impl(ContextWeak& context, EventManagerWeak eventReceiver)
    : EventManager(context), _eventReceiver(eventReceiver) {
    // The value 0 means idle: not running, not paused, no stop requested.
    _stateCondition = new Threads::Synchronization::AppConditionMutex(0);
    _synthesisQueue = Threads::DispatchQueue::alloc(1);
}

// The order matters. The run uses both the engine and the condition, so it is ended first; the
// condition is deleted after the last wait on it, and the engine is released last.
Offline::~EventManagerTTSEngineOffline_Impl() {
    stopAndWait();
    if (_synthesisQueue) _synthesisQueue->cancel();
    delete _stateCondition;
    if (_engineHandle) zq_etts_engine_uninit(_engineHandle);
    _engineHandle = 0;
}

// The lock covers the read alone and is free again before the caller uses the copy. Whether a run
// is using the engine is a separate question, which the load and settings commands put to
// refusedWhileRunning().
t_handle Offline::engineHandle() {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    t_handle handle = _engineHandle;
    state.unlock();
    return handle;
}

void Offline::setEngineHandle(t_handle handle) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    _engineHandle = handle;
    state.unlock();
}

// Handlers run on the caller's thread. When this returns, a load, settings or query command has
// its answer in message->params, while a sentence may have only just been launched and tells its
// outcome through events. An unsupported command is logged and its parameters are left as they
// were.
void Offline::send(MessagePtr& message) {
    if (!message) return;
    const std::string& name = message->name;
    ZQS_LOG_DEBUG("Embedded engine received message: %s", name.c_str());
    if (name == ZQS_TTS_ENGINE_START) {
        process_START(message);
    } else if (name == ZQS_TTS_ENGINE_SYNTHESIZE) {
        process_SYNTHESIZE(message);
    } else if (name == ZQS_CORE_PLATFORM_CUSTOM_COMMAND) {
        processCustomPlatformCommand(message);
    } else if (name == ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE) {
        process_LOAD_OFFLINE_ENGINE(message);
    } else if (name == ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA) {
        process_LOAD_OFFLINE_ENGINE_ENGLISH_DATA(message);
    } else if (name == ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA) {
        process_RELOAD_OFFLINE_ENGINE_DATA(message);
    } else if (name == ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE) {
        process_VERIFY_DATA_FILE(message);
    } else if (name == ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION) {
        process_GET_ENGINE_VERSION(message);
    } else if (name == ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS) {
        process_GET_DATA_FILE_PARAMS(message);
    } else if (name == ZQS_TTS_CMD_LOAD_CONFIG) {
        std::string description;
        short domain = 0, code = 0;
        loadEngineConfig(message->params, description, domain, code);
        // The settings have been read by now, so their map can go; replacing it before
        // loadEngineConfig() would lose them. The answer holds just the code and the description.
        message->params = zqs_shared_ptr<ParamMap>(new ParamMap());
        (*message->params)[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(domain, code);
        (*message->params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
    } else if (name == ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY) {
        // The code here is a plain 0 or 1, not a packed domain and code. It tells only whether an
        // engine is loaded: a sentence being spoken does not change it.
        message->params = zqs_shared_ptr<ParamMap>(new ParamMap());
        (*message->params)[ZQS_PARAM_KEY_ERROR_CODE] = engineHandle() ? 0 : 1;
    } else if (name == ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE) {
        process_UNLOAD_ENGINE(message);
    } else {
        ZQS_LOG_WARN("Embedded engine received unsupported command: %s", name.c_str());
    }
}

// ---------------------------------------------------------------------------------------
// Synthesis state

void Offline::stopAndWait() {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    if (_stateCondition->value() & kRunning) {
        // The pause is lifted together with the stop request. A paused run sleeps until kPaused is
        // cleared, so it would never get to see the request and the wait below would not end.
        state.unlockWithFlags(kStopRequested, kPaused);
        state.lockWhenNotFlags(kRunning);
    }
    // Drops the stop request, which would otherwise end the next run before its first word. A
    // pause set while nothing was running is dropped too.
    state.unlockWithCondition(0);
}

// Speaks nothing: it ends the run in progress and leaves all flags clear for the sentences to
// come.
void Offline::process_START(MessagePtr&) { stopAndWait(); }
void Offline::process_STOP(MessagePtr&) { stopAndWait(); }

// Sets the flag and returns without waiting. A run takes notice at its next wait, in
// recv_audio_cb_non_static() or at either end of synthesis_main(), so a package already on its way
// still goes out.
void Offline::process_PAUSE(MessagePtr&) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    state.unlockSettingFlags(kPaused);
}

// Clearing the flag lets a run go on from the wait where the pause held it; no audio is dropped in
// between.
void Offline::process_RESUME(MessagePtr&) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    state.unlockClearingFlags(kPaused);
}

void Offline::processCustomPlatformCommand(MessagePtr& message) {
    const ParamMap* params = message->params.getPTR();
    const paramBase* nameParam = findParam(params, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING);
    std::string name = nameParam ? nameParam->valueString() : std::string();
    const paramBase* noReply = findParam(params, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL);
    // A missing flag means that a reply is wanted; only an explicit true suppresses it.
    bool reply = !noReply || !noReply->valueBool();
    // The reply gets a map of its own. The command's entries are copied first and the target and
    // result keys written over them, so an old error code in the command cannot show up as the
    // result.
    zqs_shared_ptr<ParamMap> answerParams(new ParamMap());
    if (params) {
        for (const auto& entry : *params) (*answerParams)[entry.first] = entry.second;
    }
    (*answerParams)[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING] = std::string(ZQS_TTS_OFFLINE_ENGINE_NAME);
    (*answerParams)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(ERROR_OK_DESC);
    (*answerParams)[ZQS_PARAM_KEY_ERROR_CODE] = 0;
    if (name == ZQS_PLATFORM_EVENT_PAUSE) {
        process_PAUSE(message);
    } else if (name == ZQS_PLATFORM_EVENT_RESUME) {
        process_RESUME(message);
    } else if (name == ZQS_PLATFORM_EVENT_STOP) {
        // process_STOP() returns after the run has ended, so the status below is not set while a
        // run is still winding down.
        process_STOP(message);
        (*answerParams)[ZQS_PARAM_KEY_STATUS] = 1;
    } else if (name == ZQS_PLATFORM_INFO_PACKAGE) {
        // The platform information is not used here.
    } else {
        (*answerParams)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND_DESC + name;
        (*answerParams)[ZQS_PARAM_KEY_ERROR_CODE] = ZQS_CORE_PLATFORM_CUSTOM_COMMAND_ERROR_UNKNOWN_COMMAND;
    }
    // Checked after the command has been carried out: the flag silences the reply, the
    // unknown-command error included, but not the effect.
    if (!reply) return;
    MessagePtr result = Message::make(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, answerParams);
    post(_eventReceiver, result, 0);
}

// ---------------------------------------------------------------------------------------
// Synthesis run

namespace {
// The run's task. A run that never starts (its launch refused, or dropped when the pool is
// reset) clears the running mark as it goes: whoever waits for the run's end, the engine's own
// release among them, would otherwise wait for ever.
class RunTask : public Threads::ASRDispatchTaskWithResPointer<Offline> {
public:
    using ASRDispatchTaskWithResPointer<Offline>::ASRDispatchTaskWithResPointer;
    // Tells a task that was dropped from one that ran. The owner is reached through the task's own
    // strong reference, so it still exists here.
    ~RunTask() override {
        if (!ran && owner) owner->runNeverStarted();
    }
    void execute() override {
        // From here on synthesis_main() clears the running mark itself. A finished task may be
        // destroyed after the next run has been marked, and clearing the mark a second time would
        // make that run look ended.
        ran = true;
        ASRDispatchTaskWithResPointer<Offline>::execute();
    }

private:
    bool ran = false;
};
}  // namespace

// Clears the running mark alone, which is what a waiting stopAndWait() needs; the other flags are
// reset by that waiter.
void Offline::runNeverStarted() {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    state.unlockClearingFlags(kRunning);
}

void Offline::process_SYNTHESIZE(MessagePtr& message) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    // Ends the sentence before this one and brings the flags back to 0, so at most one run is
    // marked at a time. The lock object above is still open here, because stopAndWait() takes the
    // same lock.
    stopAndWait();
    const paramBase* paused = findParam(message->params.getPTR(), ZQS_START_IN_PAUSED_STATE_BOOL);
    const bool startPaused = paused && paused->valueBool();
    zqs_shared_ptr<Offline> strong = _typedSelf.lock();
    if (!strong || !_synthesisQueue) return;
    // The task holds a strong reference, which keeps this object alive until the run is over even
    // if the last outside owner lets go.
    std::unique_ptr<RunTask> task(new RunTask(strong, &Offline::synthesis_main, message.getRefPtr()));
    task->releaseAfterRun = true;
    // Marked running before the launch and not under the lock: a launch dropped at once frees
    // its task on this thread, which clears the mark again.
    state.lock();
    if (startPaused) {
        // Both flags are set in one step. Setting kPaused after the launch would leave a gap in
        // which the run could already speak.
        state.unlockWithFlags(kRunning | kPaused, 0);
    } else {
        state.unlockWithFlags(kRunning, kPaused);
    }
    bool taken = false;
    try {
        taken = _synthesisQueue->runTaskAsync(task.get());
    } catch (...) {
        // The flag taken stays false, so the task is destroyed when this method returns, and its
        // destructor clears the running mark just as for a refused launch.
        Threads::logCaughtException("the offline run's launch");
    }
    if (taken) task.release();  // the queue's now; a refused one goes here, clearing the mark
}

void Offline::synthesis_main(Memory::zqs_shared_ptr_base* resource) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    MessagePtr message;
    // The resource arrives without its type. The cast holds because process_SYNTHESIZE() builds
    // the task from a MessagePtr, and the copy keeps the message alive for the whole run.
    if (resource) message = *static_cast<zqs_shared_ptr<Message>*>(resource);
    // A run started in the paused state is held here, before any text is touched. The wait returns
    // with the lock held, so the stop request is read under it.
    state.lockWhenNotFlags(kPaused);
    if (_stateCondition->value() & kStopRequested) {
        // Stopped before it began: the run ends without any event, and clearing the mark releases
        // the thread waiting in stopAndWait().
        state.unlockClearingFlags(kRunning);
        return;
    }
    state.unlock();
    // Cleared so that a failure found before the ID is read does not go out under the previous
    // sentence's ID.
    _sentenceId.clear();
    std::string description;
    short domain = 0, code = 0;
    bool ok = false;
    try {
        ok = message && doSynthesis(message, description, domain, code);
    } catch (const std::exception&) {
        // Memory ran out on the way: the sentence ends with its failure, and the run flag is
        // cleared below, or every later start would wait for this run for good.
        domain = OFFLINE_TTS_ERROR_DOMAIN_ENGINE;
        code = OFFLINE_TTS_ERROR_SYNTHESIS_FAILED;
        description = kOutOfMemory;
    }
    // A failure is not reported while output is held.
    state.lockWhenNotFlags(kPaused);
    // The failure is posted while the running mark is still set, so a stopAndWait() on another
    // thread returns only after this event has been handed over.
    if (!ok) {
        try {
            notifyError(encode_error(domain, code), description, _sentenceId);
        } catch (const std::exception&) {
            ZQS_LOG_ERROR("the failure of a sentence could not be told: no memory");
        }
    }
    // Has to be the last step: once the mark is gone, a waiting thread may release the engine or
    // start the next run on the same members.
    state.unlockClearingFlags(kRunning);
}

// Returns true when the sentence ended normally, its packages having been posted on the way; on
// false the three results describe the failure. Exceptions are left to synthesis_main().
bool Offline::doSynthesis(MessagePtr& message, std::string& description, short& domain, short& code) {
    const ParamMap* params = message->params.getPTR();
    auto missingTaskParam = [&](const std::string& what) {
        domain = OFFLINE_TTS_ERROR_DOMAIN_ENGINE;
        code = OFFLINE_TTS_ERROR_MISSING_TASK_PARAMS;
        description = std::string(OFFLINE_TTS_ERROR_MISSING_TASK_PARAMS_DESC) + what;
        return false;
    };
    if (!params) return missingTaskParam("(m->params = NULL!)");
    const paramBase* textParam = findParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8);
    const zqs_shared_ptr<uint8_t>* text = textParam ? textParam->valuePtr<zqs_shared_ptr<uint8_t>>() : nullptr;
    if (!text) return missingTaskParam(ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8);
    // The member shares ownership of the text, so the raw pointers taken from it below stay good
    // during the run. The bytes must end with a zero, as their length is found with strlen().
    _sentenceText = *text;
    const paramBase* idParam = findParam(params, ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING);
    if (!idParam) return missingTaskParam(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING);
    _sentenceId = idParam->valueString();
    const paramBase* indexParam = findParam(params, ZQS_TTS_AUDIO_PKG_IDX_INT);
    // The numbering goes on from the index given, and each package adds one before it is sent:
    // with 4 given the first package is 5, with none given it is 1.
    _packageIndex = indexParam ? indexParam->valueInt() : 0;
    _textOffset = 0;
    const char* bytes = reinterpret_cast<const char*>(_sentenceText.getPTR());
    const size_t length = bytes ? strlen(bytes) : 0;
    const char* start = length ? bytes : nullptr;
    if (const paramBase* offsetParam = findParam(params, ZQS_TTS_TEXT_OFFSET_INT)) {
        // A negative offset names no symbol before the first: the text starts at its beginning.
        _textOffset = offsetParam->valueInt() > 0 ? offsetParam->valueInt() : 0;
        // The offset counts symbols, not bytes. In a text of a Latin letter, a three-byte Chinese
        // character and another letter, offset 2 skips four bytes and leaves the last letter;
        // offset 3 is past the end and gives null.
        start = length ? ptrToUTF8SymbolOffset(_textOffset, bytes, length) : nullptr;
    }
    if (!start) {
        // Nothing is left to speak (a fall-back after the whole text was covered): the
        // sentence ends normally at its offset.
        static const char kSilence[4] = {0, 0, 0, 0};
        postPackage(kSilence, sizeof(kSilence), _textOffset, true);
        return true;
    }
    char* raw = nullptr;
    int n = convertCharacterEncoding(start, strlen(start), ZQS_CHARSET_UTF8, &raw, ZQS_CHARSET_GB18030);
    // Freed however the synthesis ends: memory may run out inside it, or in the texts after.
    std::unique_ptr<char, void (*)(void*)> converted(raw, free);
    if (!converted) {
        domain = OFFLINE_TTS_ERROR_DOMAIN_ENGINE;
        code = OFFLINE_TTS_ERROR_CHARSET;
        description = OFFLINE_TTS_ERROR_CHARSET_DESC;
        return false;
    }
    bool partial = false;
    // The size of a negative count is still the number of bytes converted: -12 means 12 usable
    // bytes. They are spoken, and the sentence then ends as failed even if the engine reports
    // success.
    if (n < 0) {
        ZQS_LOG_WARN("Partial charset conversion for offline engine for sentence ID: %s", _sentenceId.c_str());
        n = -n;
        partial = true;
    }
    const t_handle handle = engineHandle();
    // The callback's address is passed as an unsigned long, so that type must be wide enough for a
    // function pointer, as it is on the usual Unix systems.
    int r = zq_etts_set_param(handle, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(&Offline::recv_audio_cb));
    if (r != 0) {
        converted.reset();
        domain = OFFLINE_TTS_ERROR_DOMAIN_ENGINE;
        code = OFFLINE_TTS_ERROR_SET_CALLBACK_FAIL;
        description = std::string(OFFLINE_TTS_ERROR_SET_CALLBACK_FAIL_DESC) + engineText(r);
        return false;
    }
    ZQS_LOG_DEBUG("+zq_etts_synthesis dataLen=%d", n);
    // The last argument comes back as the user pointer of recv_audio_cb(). The text is freed and
    // the running mark cleared soon after this call, so it counts on the engine being done with
    // both the text and the callbacks by then.
    r = zq_etts_synthesis(handle, converted.get(), n, this);
    ZQS_LOG_DEBUG("-zq_etts_synthesis synthResult=%d", r);
    converted.reset();
    if (r == 0) {
        if (!partial) return true;
        description = OFFLINE_TTS_ERROR_SYNTHESIS_FAILED_DUE_TO_ENCODING;
    } else {
        ZQS_LOG_DEBUG("synthesisReturn: %d", r);
        description = engineText(r);
    }
    // Failures of the synthesis itself share this one code, whatever the engine returned; what
    // sets them apart is the description.
    domain = OFFLINE_TTS_ERROR_DOMAIN_REQUEST;
    code = OFFLINE_TTS_ERROR_SYNTHESIS_FAILED;
    return false;
}

int Offline::recv_audio_cb(char* pcm, unsigned int samples, int wordsSpoken, void* user) {
    if (!user) return -1;
    // The engine counts 16-bit samples and the packages count bytes: 160 samples become 320 bytes.
    return static_cast<Offline*>(user)->recv_audio_cb_non_static(pcm, samples * 2, wordsSpoken);
}

int Offline::recv_audio_cb_non_static(char* data, unsigned int bytes, int wordsSpoken) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    ZQS_LOG_DEBUG("DataLen: %u, wordNum: %d", bytes, wordsSpoken);
    // This is how a pause works: the engine's call back into this code is held here until the
    // pause is lifted, and so the synthesis stands still with it.
    state.lockWhenNotFlags(kPaused);
    if (_stateCondition->value() & kStopRequested) {
        state.unlock();
        // The negative result asks the engine to give up the sentence. The audio of this call is
        // dropped.
        return -1;
    }
    // The lock is released before posting, so other threads can pause or stop while the package is
    // being built.
    state.unlock();
    if (bytes > 0 && data) {
        // The engine counts from the start of the text it was given, so the skipped part is added:
        // offset 10 with 3 spoken gives 13 in the whole text.
        postPackage(data, bytes, _textOffset + wordsSpoken, false);
    } else {
        static const char kSilence[4] = {0, 0, 0, 0};
        // A call without audio is taken as the end of the sentence. Four zero bytes stand in for
        // the audio, so that the last package of a normal ending carries data too.
        postPackage(kSilence, sizeof(kSilence), _textOffset + wordsSpoken, true);
    }
    return 0;
}

void Offline::postPackage(const char* data, unsigned int bytes, int offset, bool last) {
    // Rate and format come from _sampleRate: 16000 gives format 1 and 256000 bits a second, 8000
    // gives format 0 and 128000. The event names its source through a weak reference, so a queued
    // event does not keep this engine object alive.
    zqs_shared_ptr<ParamMap> params(new ParamMap());
    (*params)[ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER] = param<EventManagerWeak>(selfPtr);
    (*params)[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = _sentenceId;
    (*params)[ZQS_TTS_AUDIO_PKG_IDX_INT] = ++_packageIndex;
    (*params)[ZQS_TTS_AUDIO_PKG_IS_LAST_INT] = last ? 1 : 0;
    (*params)[ZQS_TTS_TEXT_OFFSET_INT] = offset;
    (*params)[ZQS_TTS_AUDIO_PKG_FMT_INT] = _sampleRate == 16000 ? 1 : 0;
    (*params)[ZQS_TTS_AUDIO_PKG_BITRATE_UINT32] = param<uint32_t>(static_cast<uint32_t>(_sampleRate) * 16u);
    MessagePtr event = Message::make(ZQS_TTS_ENGINE_DATA, params);
    // The audio belongs to the caller and the event may outlive this call, so it gets a copy.
    // Memory from new[] needs the array destructor given below.
    char* copy = new char[bytes];
    memcpy(copy, data, bytes);
    event->data_chunk = zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
    event->data_chunk_len = static_cast<int>(bytes);
    post(_eventReceiver, event, 0);
}

// A failure uses the same event as audio, marked as the last package and carrying an error code
// but no data. It takes the next package number, so the receiver sees an unbroken sequence.
void Offline::notifyError(int code, const std::string& description, const std::string& sentenceId) {
    zqs_shared_ptr<ParamMap> params(new ParamMap());
    (*params)[ZQS_TTS_AUDIO_PKG_IDX_INT] = ++_packageIndex;
    (*params)[ZQS_TTS_AUDIO_PKG_IS_LAST_INT] = 1;
    (*params)[ZQS_TTS_AUDIO_PKG_FMT_INT] = _sampleRate == 16000 ? 1 : 0;
    (*params)[ZQS_TTS_AUDIO_PKG_BITRATE_UINT32] = param<uint32_t>(static_cast<uint32_t>(_sampleRate) * 16u);
    (*params)[ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER] = param<EventManagerWeak>(selfPtr);
    (*params)[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = sentenceId;
    (*params)[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
    (*params)[ZQS_PARAM_KEY_ERROR_CODE] = code;
    MessagePtr event = Message::make(ZQS_TTS_ENGINE_DATA, params);
    post(_eventReceiver, event, 0);
}

// ---------------------------------------------------------------------------------------
// Loading and settings

void Offline::process_LOAD_OFFLINE_ENGINE(MessagePtr& message) {
    std::string description = ERROR_OK_DESC;
    short domain = 0, code = 0;
    const ParamMap* params = message->params.getPTR();
    const paramBase* textPath = findParam(params, ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH);
    const paramBase* speechPath = findParam(params, ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH);
    // The checks form a chain in which the first that fails gives the answer, and the engine is
    // touched only when all have passed.
    if (!params) {
        missing("param map is NULL", description, domain, code);
    } else if (!textPath) {
        missing(ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH, description, domain, code);
    } else if (!speechPath) {
        missing(ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH, description, domain, code);
    } else if (!refusedWhileRunning(description, domain, code)) {
        bool canLoad = true;
        // The old engine goes before the new one is made. If the new one then fails to load, no
        // engine is left and the can-synthesize query answers 1.
        if (t_handle old = engineHandle()) {
            // An engine that refuses to go is kept, and its refusal is the answer.
            int r = zq_etts_engine_uninit(old);
            if (r != 0) {
                convertEttsEngineError(r, domain, code, description);
                canLoad = false;
            } else {
                setEngineHandle(0);
            }
        }
        if (canLoad) {
            t_handle handle = 0;
            std::string text = textPath->valueString(), speech = speechPath->valueString();
            int r = zq_etts_engine_init(text.c_str(), speech.c_str(), &handle);
            if (r != 0) {
                convertEttsEngineError(r, domain, code, description);
                addFileCause({{text, kChineseText}, {speech, kChineseSpeech}}, description);
            } else {
                // A new engine starts at 16000, so an audio format set on the one before is not
                // carried over and has to be set again.
                _sampleRate = 16000;
                setEngineHandle(handle);
            }
        }
    }
    answer(message, domain, code, description);
}

// Adds English data to the engine already loaded, so the Chinese load must come first. If the data
// is refused, the engine's handle stays as it was.
void Offline::process_LOAD_OFFLINE_ENGINE_ENGLISH_DATA(MessagePtr& message) {
    std::string description = ERROR_OK_DESC;
    short domain = 0, code = 0;
    const ParamMap* params = message->params.getPTR();
    const paramBase* textPath = findParam(params, ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_TEXT_DATA_PATH);
    const paramBase* speechPath = findParam(params, ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_SPEECH_DATA_PATH);
    const t_handle handle = engineHandle();
    if (!params) {
        missing("param map is NULL", description, domain, code);
    } else if (!handle) {
        domain = OFFLINE_TTS_ERROR_DOMAIN_REQUEST;
        code = OFFLINE_TTS_ERROR_NOT_INITIALIZED;
        description = OFFLINE_TTS_ERROR_NOT_INITIALIZED_DESC;
    } else if (!textPath) {
        missing(ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_TEXT_DATA_PATH, description, domain, code);
    } else if (!speechPath) {
        missing(ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_SPEECH_DATA_PATH, description, domain, code);
    } else if (!refusedWhileRunning(description, domain, code)) {
        std::string text = textPath->valueString(), speech = speechPath->valueString();
        int r = zq_etts_engine_eng_init(text.c_str(), speech.c_str(), handle);
        if (r != 0) {
            convertEttsEngineError(r, domain, code, description);
            addFileCause({{text, kEnglishText}, {speech, kEnglishSpeech}}, description);
        }
    }
    answer(message, domain, code, description);
}

// Hands one file to the loaded engine under the same handle. A refusal leaves that handle set, so
// the can-synthesize query goes on answering 0.
void Offline::process_RELOAD_OFFLINE_ENGINE_DATA(MessagePtr& message) {
    std::string description = ERROR_OK_DESC;
    short domain = 0, code = 0;
    const ParamMap* params = message->params.getPTR();
    const paramBase* path = findParam(params, ZQS_FILE_PATH);
    const t_handle handle = engineHandle();
    if (!params) {
        missing("param map is NULL", description, domain, code);
    } else if (!handle) {
        domain = OFFLINE_TTS_ERROR_DOMAIN_REQUEST;
        code = OFFLINE_TTS_ERROR_NOT_INITIALIZED;
        description = OFFLINE_TTS_ERROR_NOT_INITIALIZED_DESC;
    } else if (!path) {
        missing(ZQS_FILE_PATH, description, domain, code);
    } else if (!refusedWhileRunning(description, domain, code)) {
        std::string file = path->valueString();
        int r = zq_etts_engine_reinit_data(file.c_str(), handle);
        if (r != 0) {
            convertEttsEngineError(r, domain, code, description);
            addFileCause({{file, kAnyModel}}, description);
        }
    }
    answer(message, domain, code, description);
}

// Unlike the other administration commands this one ends a running sentence instead of being
// refused. From the end of that run the lock is held until the answer is written, so no other
// thread can fetch the handle while the engine is being released.
void Offline::process_UNLOAD_ENGINE(MessagePtr& message) {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    if (_stateCondition->value() & kRunning) {
        state.unlockWithFlags(kStopRequested, kPaused);
        state.lockWhenNotFlags(kRunning);
    }
    std::string description = ERROR_OK_DESC;
    short domain = 0, code = 0;
    answerMap(message);
    // With no engine loaded there is nothing to release and the answer is success. Otherwise the
    // domain data goes first, while the handle it belongs to is still good.
    if (_engineHandle) {
        zq_etts_domain_data_uninit(_engineHandle);
        int r = zq_etts_engine_uninit(_engineHandle);
        convertEttsEngineError(r, domain, code, description);
        // An engine that refuses to go is kept: dropping its handle would leak it for good.
        if (r == 0) _engineHandle = 0;
    }
    answer(message, domain, code, description);
    // An engine that was kept also keeps its rate, as its audio format has not changed.
    if (!_engineHandle) _sampleRate = 16000;
    state.unlockWithCondition(0);
}

bool Offline::runFlagSet() {
    TTSStateLock state(_stateCondition, TTSStateLock::kDeferred);
    state.lock();
    const bool running = (_stateCondition->value() & kRunning) != 0;
    state.unlock();
    return running;
}

// Administration never interrupts a sentence being spoken: while one runs the engine is busy,
// and the command gets the engine's busy answer at once (only unload waits for the run).
bool Offline::refusedWhileRunning(std::string& description, short& domain, short& code) {
    // On false the three results are left alone; on true they are filled and the caller only has
    // to pass them on.
    if (!runFlagSet()) return false;
    convertEttsEngineError(kEngineBusy, domain, code, description);
    return true;
}

// The path of a data-file query, as the engine reads it (GB18030, to be freed); null when the
// answer is already in the map (busy tells it was the running flag).
char* Offline::dataFilePath(MessagePtr& message, bool hadParams, bool& busy) {
    busy = false;
    // The map must exist already. Callers make it with answerMap() and tell through hadParams
    // whether the command came with one.
    ParamMap& map = *message->params;
    if (!hadParams) {
        map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(OFFLINE_TTS_ERROR_DOMAIN_REQUEST, OFFLINE_TTS_ERROR_MISSING_PARAM);
        map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = message->name + OFFLINE_TTS_ERROR_MISSING_PARAM_GENERIC + "NULL param map";
        return nullptr;
    }
    const paramBase* path = findParam(&map, ZQS_FILE_PATH);
    if (!path) {
        std::string description = message->name + OFFLINE_TTS_ERROR_MISSING_PARAM_GENERIC + ZQS_FILE_PATH;
        map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(OFFLINE_TTS_ERROR_DOMAIN_REQUEST, OFFLINE_TTS_ERROR_MISSING_PARAM);
        map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
        return nullptr;
    }
    std::string file = path->valueString();
    char* converted = nullptr;
    convertCharacterEncoding(file.c_str(), file.size(), ZQS_CHARSET_UTF8, &converted, ZQS_CHARSET_GB18030);
    if (!converted) {
        map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(OFFLINE_TTS_ERROR_DOMAIN_ENGINE, OFFLINE_TTS_ERROR_CHARSET);
        map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(OFFLINE_TTS_ERROR_CHARSET_DESC);
        return nullptr;
    }
    if (runFlagSet()) {
        // Waiting here could deadlock with a paused run, and the engine is busy anyway.
        free(converted);
        busy = true;
        map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(OFFLINE_TTS_ERROR_DOMAIN_ENGINE, kEngineBusy);
        map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = engineText(kEngineBusy);
        return nullptr;
    }
    return converted;
}

// Needs no loaded engine, as the version call takes no handle, but it is refused while a sentence
// is running.
void Offline::process_GET_ENGINE_VERSION(MessagePtr& message) {
    ParamMap& map = answerMap(message);
    if (runFlagSet()) {
        // As for the data-file queries: no wait on a paused run.
        map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(OFFLINE_TTS_ERROR_DOMAIN_ENGINE, kEngineBusy);
        map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = engineText(kEngineBusy);
        return;
    }
    // The buffer starts zeroed, so if the engine writes nothing the JSON entry becomes an empty
    // string and not stray bytes. That entry is set on failure too.
    std::vector<char> buffer(kJsonBufferSize, '\0');
    int r = EngineVersion_GetJsonParam(buffer.data(), kJsonBufferSize);
    std::string description = ERROR_OK_DESC;
    short domain = 0, code = 0;
    if (r != 0) convertEttsEngineError(r, domain, code, description);
    map[ZQS_TTS_OFFLINE_ENGINE_VERSION_JSON] = std::string(buffer.data());
    map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(domain, code);
    map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
}

void Offline::process_GET_DATA_FILE_PARAMS(MessagePtr& message) {
    // Noted before answerMap() makes a map, after which a command without parameters would look
    // like one that merely lacks the path.
    const bool hadParams = static_cast<bool>(message->params);
    ParamMap& map = answerMap(message);
    bool busy = false;
    char* converted = dataFilePath(message, hadParams, busy);
    if (!converted) return;
    std::vector<char> buffer(kJsonBufferSize, '\0');
    int r = DataVersion_GetJsonParam(converted, buffer.data(), kJsonBufferSize);
    free(converted);
    std::string description = ERROR_OK_DESC;
    short domain = 0, code = 0;
    if (r != 0) convertEttsEngineError(r, domain, code, description);
    map[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(domain, code);
    map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = description;
    map[ZQS_TTS_OFFLINE_DATA_FILE_INFO_JSON] = std::string(buffer.data());
}

void Offline::process_VERIFY_DATA_FILE(MessagePtr& message) {
    const bool hadParams = static_cast<bool>(message->params);
    ParamMap& map = answerMap(message);
    bool busy = false;
    char* converted = dataFilePath(message, hadParams, busy);
    if (!converted) {
        // Only the busy answer carries a false result; for a missing path or a failed conversion
        // the result entry is not added.
        if (busy) map[ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL] = false;
        return;
    }
    int r = DataVersion_CheckMD5(converted);
    free(converted);
    if (r != 0) ZQS_LOG_DEBUG("verify data file failed, error code is %ld", static_cast<long>(r));
    // A file that fails the check is not a failed command: the code is 0 either way and the
    // verdict is in the result entry alone.
    map[ZQS_PARAM_KEY_ERROR_CODE] = 0;
    map[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string(ERROR_OK_DESC);
    map[ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL] = r == 0;
}

bool Offline::loadEngineConfig(zqs_shared_ptr<ParamMap>& settings, std::string& description, short& domain,
                               short& code) {
    const t_handle handle = engineHandle();
    if (!handle) {
        description = OFFLINE_TTS_ERROR_NOT_INITIALIZED_DESC;
        domain = OFFLINE_TTS_ERROR_DOMAIN_REQUEST;
        code = OFFLINE_TTS_ERROR_NOT_INITIALIZED;
        return false;
    }
    if (refusedWhileRunning(description, domain, code)) return false;
    const ParamMap* given = settings.getPTR();
    struct Setting {
        const char* key;
        TTS_PARAM_TYPE type;
    } const table[] = {
        {ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_XML_INT, TTS_PARAM_OPEN_XML},
        {ZQS_TTS_PARAM_KEY_OFFLINE_ENABLE_DOMAIN_SYNTH_INT, TTS_PARAM_DOMAIN_SYNTH},
        {ZQS_TTS_PARAM_KEY_OFFLINE_AUDIO_FMT_INT, TTS_PARAM_PCM_TYPE},
        {ZQS_TTS_PARAM_KEY_OFFLINE_OPTIMIZATION_LEVEL_INT, TTS_PARAM_VOCODER_OPTIM_LEVEL},
        {ZQS_TTS_PARAM_KEY_OFFLINE_DOMAIN_DATA_FILE_PATH_STRING, TTS_PARAM_DOMAIN},
        {ZQS_TTS_PARAM_KEY_SPEED_INT, TTS_PARAM_SPEED},
        {ZQS_TTS_PARAM_KEY_PITCH_INT, TTS_PARAM_PITCH},
        {ZQS_TTS_PARAM_KEY_VOLUME_INT, TTS_PARAM_VOLUME},
    };
    // Settings are applied in table order, and absent keys leave the engine's value alone. The
    // first refusal ends the loop without undoing anything: if pitch is refused, the speed set
    // before it stays and the volume is not tried.
    for (const Setting& s : table) {
        const paramBase* value = findParam(given, s.key);
        if (!value) continue;
        int r = 0;
        if (s.type == TTS_PARAM_DOMAIN) {
            std::string path = value->valueString();
            // An empty path is a request to remove the domain data, not an error.
            r = path.empty() ? zq_etts_domain_data_uninit(handle) : zq_etts_domain_data_init(path.c_str(), handle);
        } else if (s.type == TTS_PARAM_PCM_TYPE) {
            // Only 1 selects 8000; any other value, 7 for instance, is passed as 0 and means
            // 16000. The rate is changed after the engine has accepted, since postPackage()
            // describes the audio by it. The format number in the packages runs the other way,
            // with 1 for 16000.
            r = zq_etts_set_param(handle, s.type, value->valueInt() == 1 ? 1 : 0);
            if (r == 0) _sampleRate = value->valueInt() == 1 ? 8000 : 16000;
        } else {
            // Out-of-range values (negative ones too) are the engine's to refuse.
            r = zq_etts_set_param(handle, s.type, static_cast<unsigned long>(static_cast<long>(value->valueInt())));
        }
        if (r != 0) {
            convertEttsEngineError(r, domain, code, description);
            return false;
        }
    }
    return true;
}

}  // namespace zqs

// C linkage gives this function a plain symbol name. It only registers the factory under the
// engine's name; no engine object is made until the module loader calls that factory.
extern "C" void TarvenSpeechOfflineTTS_INIT() {
    zqs::SpeechSDKModuleLoader::registerLoadFunction(zqs::loadOfflineModule, zqs::ZQS_TTS_OFFLINE_ENGINE_NAME);
}
