#pragma once
// The recognition manager, main event manager of the "ASRCore" module. It receives the
// recognition commands of the speech instance ("asr.*"), the events of the managers it drives
// ("mic.", "vad.", "dec.", "kws.") and the runtime's writable-path command, and answers its
// owner, the recognition observer, with "ASR.callback" messages. Runs on the instance's
// context, one message at a time; it holds no lock of its own.
//
// Sources: EventManagerAsr.cpp (creation, dispatch, configuration), EventManagerAsrSession.cpp
// (start, stop, cancel, engines, audio queue and feeding), EventManagerAsrCallback.cpp (the
// "ASR.callback" messages and the managers' events), the offline grammar files.
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/Audio/Recorders/EventManagerMic.h"
#include "ASR/Common/Decoder/ASRResult.h"
#include "core/EventManager.h"
#include "core/utility/PCMQueue.h"
#include "core/utility/zqs_cJSON.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

namespace zqs {

class EventManagerAsr;
typedef Memory::zqs_shared_ptr<EventManagerAsr> EventManagerAsrPtr;
typedef std::map<std::string, std::string> UserParamMap;

class EventManagerAsr : public EventManager {
public:
    // The new manager with its default parameters; events go to owner through context.
    static EventManagerAsrPtr newEventManager(ContextWeak context, EventManagerWeak owner);
    ~EventManagerAsr() override;

    void send(MessagePtr& message) override;
    bool handlesName(const std::string& name) const override;

private:
    friend class EventManagerAsrTestPeer;

    EventManagerAsr(ContextWeak& context, EventManagerWeak& owner);
    void resetCreationState();
    void fillDefaultParams();

    void dispatch(MessagePtr& message);
    // A message whose handling threw: the running recognition ends with one error notice.
    // After a throw while handling a message: the running recognition (or the one a start was
    // to begin) ends with status 8, (40, 5) "ASR: internal error".
    void endAfterException(const std::string& cause, bool starting = false);
    void handleCommand(MessagePtr& message);

    void config(MessagePtr& message);
    // The API and secret keys go to the access token only: never into the shared map.
    // The HTTPS layer's settings among the configuration keys; false for any other key.
    static bool applyNetworkSetting(const std::string& key, const paramBase& value);
    static bool isNetworkSetting(const std::string& key);
    void setAccessKeys(const paramBase& value);

    // Recognition session.
    void start(MessagePtr& message);
    void stop(MessagePtr& message);
    void cancel(MessagePtr& message);
    int resolve_sample_rate(int network);
    bool resolve_property_list();
    void resolve_product_id();
    void resolve_server_url();
    void resolve_protocol();
    void start_mic();
    void start_vad();
    void start_engine_helper();
    void create_dec_engine(bool start);
    void create_kws_engine(bool start);
    void start_dec(MessagePtr& message);
    void start_kws(MessagePtr& message);
    // The single way a recognition ends.
    void cancel_internal(MessagePtr& message);
    void finish_callback_handler(MessagePtr& message);
    // A finished engine hands over to the other one, or ends the recognition; error_result
    // marks a decoder result of kind -1 (reported from result when it ends the recognition).
    void engine_finished(MessagePtr& message, const ASRResult* error_result);
    // Long speech: the next pass with fresh engines.
    void loop(MessagePtr& message);

    // Sentence audio queue and engine feeding.
    void pushAudio(MessagePtr& message);
    void process_audio_data(MessagePtr& message);
    void fill_engine(bool last);
    void engine_begin(MessagePtr& message);
    void process_cached_audio();
    void create_audio_file();

    // Result callback: one "ASR.callback" to the owner, then the follow-up asked for.
    void vr_handler(int work_status, const paramBase& data, unsigned int length, int encoded_err,
                    const std::string& err_desc, bool need_finish, bool need_stop, bool need_loop);
    void process_mic_event(MessagePtr& message);
    void process_vad_event(MessagePtr& message);
    void process_dec_event(MessagePtr& message);
    void process_kws_event(MessagePtr& message);
    // Whether a microphone or voice-activity event was stamped with an earlier recognition's
    // session: what those managers sent before they took the new start is not this one's.
    bool from_earlier_input(const MessagePtr& message) const;

    // The offline grammar and the understanding added to final results
    // (EventManagerAsrGrammar.cpp).
    friend class EventManagerAsrGrammarTestPeer;
    // "asr.kws.load": the grammar text built from the files goes to the keyword manager.
    void kws_load(MessagePtr& message);
    // "asr.kws.unload": forgets the grammar and unloads the keyword manager's engine.
    void kws_unload(MessagePtr& message);
    // Reads the grammar file, the wake words and the slot values named in the parameters.
    void resolve_grammar_file();
    // Fills the slot definitions of the grammar text and the patterns of the file's rules.
    void config_slots(const cJSON* slots);
    // The final result with the rules' understanding added; empty when there is nothing to
    // add (no grammar file, a protocol without understanding, a result without text).
    std::string normalize_final_result(const std::string& result);

    bool m_vr_is_running = false;
    bool m_user_stopped = false;
    bool m_has_cancelled = false;
    bool m_need_cancelled_callback = false;
    bool m_final_result_seen = false;
    cJSON* m_grammar_json = nullptr;
    std::string m_grammar;
    std::vector<std::string> m_wakeup_words;
    int m_offline_engine_type = 0;
    int m_strategy = 0;
    int m_encoder_frame_size = 0;
    int m_audio_package_size = 0;
    MessagePtr m_start_message;
    std::list<MessagePtr> m_cached_engine_messages;
    std::list<EventManagerWeak> m_engines;
    bool m_long_speech = false;
    bool m_feed_enabled = false;
    bool m_speech_begin_reported = false;
    std::list<Memory::zqs_shared_ptr<PCMQueue>> m_sentences;
    int m_sample_rate = 0;
    int m_network_status = 0;
    bool m_chunk_enabled = false;
    bool m_use_open_api = false;
    std::string m_sn;
    // The recognition's own name for its microphone and voice-activity detection: m_sn at
    // the start, kept through the passes of long speech, which change m_sn.
    std::string m_input_session;
    int m_property_class = 1;
    EventManagerWeak m_owner;
    Memory::zqs_shared_ptr<ParamMap> m_params;
    Memory::zqs_shared_ptr<UserParamMap> m_user_params;
    std::string m_product_id;
    std::string m_server_url;
    int m_protocol = 0;
    bool m_save_audio = false;
    FILE* m_audio_file = nullptr;
    Memory::zqs_shared_ptr<zqs_AccessToken> m_access_token;
    Memory::zqs_shared_ptr<EventManagerMic> m_mic;
    // The voice-activity, keyword and decoder managers, held by their common base.
    EventManagerPtr m_vad;
    EventManagerPtr m_kws;
    EventManagerPtr m_dec;
    EventManagerPtr m_dec_chunk;
    EventManagerWeak m_mic_target;
    EventManagerWeak m_vad_target;
    EventManagerWeak m_dec_target;
    EventManagerWeak m_kws_target;
    bool m_dec_data_seen = false;
    // The raw audio file's path, for the log and the tests.
    std::string m_audio_file_path;
    // A sentence ended before the first engine announced its package size.
    bool m_pending_last = false;
};

// The module's loader: the new recognition manager as the instance's main event manager.
EventManagerPtr libTarvenASR_CORE_LOADER(ContextWeak context, EventManagerWeak owner);

}  // namespace zqs
