#pragma once
// The synthesis core ("TTSCore"): queues a synthesis instance's sentences, chooses for each an
// ordered list of engines ("OnlineTTS", "OfflineTTS") by strategy and connectivity, drives the
// current engine, relays its audio to the listener and the player ("AudioPlayer"), falls back
// to the next engine from the last package received, and reports "tts.event." events.
//
// Every entry but alloc runs inside send, on the instance's serial queue, one message at a
// time; the core's state needs no lock. The only synchronous calls out are direct sends to
// the offline engine, made on that same thread.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TTS/Common/zqs_TTSDefines.h"
#include "core/EventManager.h"
#include "core/utility/Threads/Timer.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

namespace zqs {

struct sentenceContext {
    std::string sentenceId;
    bool play = false;
    int symbols = 0;  // characters of the sentence's text, counted once when it is queued
};

// One node of a sentence's list of text boundaries against play time.
struct playbackSymbolBoundary {
    float playTime = 0.0f;
    int32_t symbolCount = 0;
    bool reported = false;
    playbackSymbolBoundary* next = nullptr;
    playbackSymbolBoundary* tail = nullptr;  // valid in the head only
};

class EventManagerTTS : public EventManager {
public:
    typedef std::pair<Memory::zqs_shared_ptr<uint8_t>, sentenceContext> QueueElement;
    typedef Memory::zqs_shared_ptr<ParamMap> ParamMapPtr;

    static Memory::zqs_shared_ptr<EventManager> alloc(ContextWeak context, EventManagerWeak owner);
    EventManagerTTS(ContextWeak& context, EventManagerWeak owner);
    ~EventManagerTTS() override;

    void send(MessagePtr& message) override;
    bool handlesName(const std::string& name) const override;

    // Base URL (scheme, host, optional port) of the online synthesis service; the path
    // "/text2audio" is fixed. The host is empty until the application sets one.
    static void setServiceBaseUrl(const std::string& baseUrl);
    static std::string defaultServerUrl();

    // (play time, symbol count) of each boundary of a sentence, head first; for tests, read
    // only while the core handles no message.
    std::vector<std::pair<float, int32_t>> boundariesOf(const std::string& sentenceId) const;

    // Run by the begin-speak timer on a pool thread: only posts a low-data warning for the
    // sentence id (a NUL-terminated text held by the resource) back to the core.
    void beginPlaybackTimeout(Memory::zqs_shared_ptr_base* resource);

private:
    struct UsableEngine {
        EventManagerPtr engine;
        const char* name;
        int32_t kind;  // 1 online, 2 offline
        UsableEngine* next;
    };

    void dispatch(MessagePtr& message);
    // A message whose handling threw: the running synthesis stops with one error notice.
    void stopAfterException(const char* cause);
    // Tells the stop of the sentence whose failure could not be told when it happened.
    void tellUntoldFailure();
    void processSynthesizerCommand(MessagePtr& message);
    void processTTSEngineEvent(MessagePtr& message);
    void processAudioPlayerEvent(MessagePtr& message);
    // Player events: each checks its keys first and stops the run when one is missing.
    bool checkPlayerEvent(MessagePtr& message, const char* extraKey, bool extraIsFloat);
    void StopSynthesisDueToIncompatiblePlayer(const std::string& notification, const std::string& missingParam);
    void processAudioPlayerEvent_DidStart(MessagePtr& message);
    void processAudioPlayerEvent_Progress(MessagePtr& message);
    void notifyPlaybackProgress(std::string& speakId, float playTime);
    void processAudioPlayerEvent_LowData(MessagePtr& message);
    void processAudioPlayerEvent_DidFinish(MessagePtr& message);
    void processAudioPlayerEvent_QueueSize(MessagePtr& message);
    void processAudioPlayerEvent_Error(MessagePtr& message);
    // Pause, resume or stop to the current engine, without an answer.
    void postEngineCommand(const char* command);
    void launchBeginSpeakTimerIfNeeded();
    void cancelBeginSpeakTimer();
    void clearPlaybackSymbolBoundaries();
    void processCustomPlatformCommand(MessagePtr& message);
    void processSynthesizerCmd_VersionQuery(MessagePtr& message);
    void processSetWritableLibraryDataPath(MessagePtr& message);
    void processSynthesizerCmd_LoadOfflineEngine(MessagePtr& command);
    void processSynthesizerCmd_UnloadOfflineEngine(MessagePtr& command);
    void processOfflineAdministrationCommand(MessagePtr& message);
    // English data and reload: passed to the loaded engine, refused while running.
    void passToLoadedOfflineEngine(MessagePtr& command, const std::string& answerName);
    // Runs the command on the offline engine (loaded for the call when none is); an empty
    // answer name posts nothing.
    void makeSynchronousCallToOfflineEngine(MessagePtr& command, const std::string& answerName);

    // Settings.
    void processSynthesizerCmd_Configure(MessagePtr& message);
    int loadEngineConfig(ParamMapPtr& settings, std::string& description);

    // Replies and errors.
    void notifyError(const std::string& eventName, ParamMapPtr params);
    void notifyError(short code, short domain, const std::string& description, const std::string& eventName,
                     const ParamMap* extra);
    void ReportCmdMissingParamsError(const std::string& replyName, MessagePtr& command, const std::string& paramName);
    ParamMapPtr paramMapFromMap(const ParamMap* source, const char* const* inKeys, const char* const* outKeys,
                                const std::string& textTemplate, short domain, short code);

    // Sentence queue and engine choice.
    void processSynthesizerCmd_AddSentence(MessagePtr& message);
    void beginSynthesisNextSentence();
    UsableEngine* resolveUsableEngines(std::string& description, short& domain, short& code);
    bool offlineEngineCanSynthesize();
    void startTTSEngineWithCurrentConfig();
    void beginSynthesizeCurrentSentenceFromSymbolOffset(int symbolOffset, int packageIndex);
    bool trySwitchEngineForCurrentSynthesisSentence(int symbolOffset, int packageIndex);
    void clearUsableEngineList();
    void loadOnlineEngine();
    void loadAudioPlayer();

    // Engine audio and errors.
    void processTTSEngineEvent_Data(MessagePtr& event);
    bool processTTSEngineEvent_Error(MessagePtr& event);
    void recordBoundaries(const std::string& speakId, int32_t symbols, int32_t length, uint32_t bitRate);
    void endOfRunCheck();
    static void releaseBoundaryList(playbackSymbolBoundary* head);
    void releaseAllBoundaryLists();

    // Stopping with an error.
    void stopCurrentSynthesisWithError(short domain, short code, const std::string& description,
                                       const std::string& synthId, const std::string& speakId);
    void stopCurrentSynthesisWithError(ParamMapPtr params);
    void postStopCommand(const EventManagerPtr& target);

    void postTo(const EventManagerPtr& target, MessagePtr& message);
    void postToListener(MessagePtr& message);
    // The settings without the secret keys, for anything that leaves the core.
    static ParamMapPtr withoutSecrets(const ParamMap* settings);

    UsableEngine* _usableEngines = nullptr;
    EventManagerPtr _offlineEngine;
    EventManagerPtr _onlineEngine;
    std::string _moduleLoadError;
    // A sentence that failed while even its failure could not be told (no memory): told with
    // the next message the core handles.
    std::string _untoldFailedSentence;
    int32_t _strategy = 0;
    EventManagerPtr _playerManager;
    EventManagerWeak _listener;
    ParamMapPtr _params;
    Memory::zqs_shared_ptr<zqs_AccessToken> _accessToken;
    bool _flowControlPaused = false;
    bool _platformPaused = false;
    int32_t _connectivityType = 2;
    Memory::zqs_shared_ptr<Threads::Timer> _beginSpeakTimer;
    std::vector<QueueElement> _synthesisQueue;
    std::vector<QueueElement> _playbackQueue;
    ParamMap _boundaryLists;
    std::string _lastPkgSentenceId;
    int32_t _lastPkgIndex = 0;
    int32_t _lastPkgTextOffset = 0;
};

// Loader registered under "TTSCore".
Memory::zqs_shared_ptr<EventManager> libTarvenTTS_CORE_LOADER(ContextWeak context, EventManagerWeak owner);

}  // namespace zqs

extern "C" __attribute__((visibility("default"))) void TarvenSpeechTTSCore_INIT();
