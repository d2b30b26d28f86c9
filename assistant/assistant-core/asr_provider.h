#pragma once
// The recognition provider: owns the recognition adaptor, reports recognition progress to
// the engine object and assembles the assistant's answer from the documents that the
// recognition stream carries.
#include <string>
#include <vector>

#include <json/json.h>

#include "asr_engine.h"
#include "speech_provider.h"

namespace zlumo {

class ASRProvider : public virtual SpeechEngineProvider, private ASREngineCallback {
public:
    // An empty folder gives the adaptor's default folder.
    explicit ASRProvider(const std::string& folder = std::string());
    ~ASRProvider() override;

    void push_pcm_stream(const char* data, int length) override;
    void cancel_speech_engine() override;
    void start_speech_engine() override;
    ASREngine* asr_engine() const { return m_asr_engine; }

    // Extracts the recognised text, the corpus number and the voice serial of a final result.
    void parse_asr_result(const std::string& result, std::string& text, std::string& corpus_no);
    // The styled text of the first kept document whose "idx" is idx; false for none.
    bool findTargetIndexJsonChunkData(int idx, std::string& out);

    // Largest document the piece buffer collects; a longer one is dropped whole.
    static constexpr size_t kMaxDocumentBytes = 1 << 20;

protected:
    // ASREngineCallback; all but start_asr_engine come in under the adaptor's mutex.
    void start_asr_engine(const std::string& request_id) override;
    void asr_start() override;
    void asr_flush_data(const std::string& text) override;
    void asr_vad_end(const std::string& last_speech_time) override;
    void asr_finish(const std::string& result, const std::string& request_id) override;
    void asr_failed(int code, const std::string& description) override;
    void asr_cancel() override;
    void asr_meter_level(int level) override;
    void asr_chunk_third_data(const char* data, int length) override;
    void asr_one_chunk_third_data_end() override;
    void asr_chunk_end(const std::string& request_id) override;

    // The final text was only the wake word, seen at the final result or at the chunk end.
    // Alone the provider just records recognition as its engine state. False when the
    // wake-up is not to be told (the request was cancelled inside its final result's notice).
    virtual bool bare_wake_word(bool at_final_result);
    // Stops listener calls into this provider (waits for one in progress).
    void detach_asr_engine();
    void attach_engines() override;
    void retire_engines() override;

    void private_asr_chunk_end(const std::string& request_id);
    // Forgets the answer state of the request (text, corpus number, voice serial, documents).
    void reset_answer();
    void statLumoServiceRequestSuccess(const std::string& answer);
    void lumo_result_failed_log();
    bool is_wake_word(const std::string& text) const;
    // Tells the cancel of a request the speech SDK has finished (it tells none itself); the
    // request's chunk end that follows is not taken for a result.
    void cancel_finished_request();

    ASREngine* m_asr_engine = nullptr;

private:
    std::vector<std::string> m_wake_words;
    std::string m_answer;
    std::vector<Json::Value> m_documents;
    std::string m_pieces;
    bool m_pieces_dropped = false;  // the current document outgrew the buffer
    std::string m_final_text;
    std::string m_corpus_no;
    std::string m_voice_sn;
    bool m_prefetched = false;
    bool m_handed_on = false;
};

}  // namespace zlumo
