// Answer documents and final results come from the recognition server; the recognition
// provider assembles the answer from them. Each input is one voice request's callbacks,
// delivered through the recognition adaptor's listener as the speech instance calls it.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "answer_stream.h"
#include "asr_provider.h"
#include "lumo_http.h"
#include "lumo_thread_pool.h"
#include "zqs/ZQSSDKMessage.h"

namespace {

class Quiet : public zlumo::SpeechProviderCallback {
public:
    void voice_wake_up_start() override {}
    void voice_wake_up_success(const std::string&) override {}
    void voice_wake_up_failed() override {}
    void voice_recognize_result_finish(const std::string&, const std::string&, const std::string&, bool) override {}
    void voice_recognize_result_finish(const std::string&) override {}
    void voice_lumo_service_result_finish(const std::string&, const std::string&, bool) override {}
    void voice_recongize_result_start() override {}
    void voice_recognize_result_vad_end() override {}
    void voice_engine_start(std::string) override {}
    void voice_recongize_result_flush_data(const std::string&) override {}
    void voice_recongize_result_meter_level(int) override {}
    void voice_recongize_result_cancel() override {}
    void voice_recongize_result_error(int, const std::string&) override {}
};

zlumo::ASRProvider& provider() {
    static Quiet quiet;
    static zlumo::ASRProvider* p = [] {
        auto* made = new zlumo::ASRProvider("/nonexistent/");
        made->set_callback(&quiet);
        return made;
    }();
    return *p;
}

void deliver(zqs::ZQSSDKMessage& message) { zlumo::ASREngine::asr_listener(message, provider().asr_engine()); }

}  // namespace

// Every chunk end queues a statistics upload on the assistant's pools. As the client's facade
// does, libcurl is set up first, and the pools end before the process's statics go (an
// application releases the client before it exits).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zlumo::http_global_init();
    std::atexit([] { zlumo::ThreadPoolDispatcher::destory(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) length = size - at;
        const std::string payload(reinterpret_cast<const char*>(data + at), length);
        at += length;
        zqs::ZQSSDKMessage message("ASR.callback");
        switch (kind) {
            case answer_stream::kPiece:
                message.set_parameter("cb.asr.status.int", 11);
                message.set_parameter(zqs::DATA_CHUNK, payload.data(), static_cast<int>(payload.size()));
                break;
            case answer_stream::kFinal:
                message.set_parameter("cb.asr.status.int", 5);
                message.set_parameter("cb.asr.result.string", payload);
                break;
            case answer_stream::kChunkEnd:
                message.set_parameter("cb.asr.status.int", 13);
                break;
            case answer_stream::kStart:
                message.set_parameter("cb.asr.status.int", 1);
                break;
            default:
                message.set_parameter("cb.asr.status.int", 8);
                message.set_parameter("cb.error.desc.string", payload);
                break;
        }
        deliver(message);
    }
    // Every request ends, so the next input starts from a clean answer state.
    zqs::ZQSSDKMessage start("ASR.callback");
    start.set_parameter("cb.asr.status.int", 1);
    deliver(start);
    zqs::ZQSSDKMessage end("ASR.callback");
    end.set_parameter("cb.asr.status.int", 13);
    deliver(end);
    return 0;
}
