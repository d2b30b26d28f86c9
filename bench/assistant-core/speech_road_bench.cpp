// The application's PCM on the voice road: a 640-byte block from the state machine's
// push_pcm through the provider and its adaptor to the speech instance's post, beside the
// facade's own post of the same block (the speech runtime's facade benchmark), in one binary.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "state_machine.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
long g_delivered = 0;

// Counts the audio blocks delivered; stands in for the wake-up and recognition modules.
class CountingModule : public zqs::EventManager {
public:
    explicit CountingModule(zqs::ContextWeak& context) : EventManager(context) {}
    void send(zqs::MessagePtr& message) override {
        if (message->name != "wak.push_audio" && message->name != "asr.push_audio") return;
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_delivered;
        g_cv.notify_all();
    }
};

zqs::EventManagerPtr loadCounting(zqs::ContextWeak context, zqs::EventManagerWeak) {
    zqs::EventManagerPtr manager(new CountingModule(context));
    manager->setSelf(manager);
    return manager;
}

void use_counting_modules() {
    std::string err;
    // The first lookup registers the built-in modules; these replace them.
    zqs::ZQSpeechSDK::get_instance("ZLNoSuchModule", err);
    for (const char* name : {"BenchModule", "WakeupCore", "ASRCore"}) {
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&loadCounting, name);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_delivered = 0;
}

void wait_delivered(long posted) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait(lock, [&] { return g_delivered >= posted; });
}

}  // namespace

static void BM_FacadePostPcmBlock(benchmark::State& state) {
    use_counting_modules();
    std::string err;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("BenchModule", err);
    if (!sdk) {
        state.SkipWithError(err.c_str());
        return;
    }
    char pcm[640] = {0};
    long posted = 0;
    for (auto _ : state) {
        zqs::ZQSSDKMessage message("wak.push_audio");
        message.set_parameter(zqs::DATA_CHUNK, pcm, sizeof pcm);
        sdk->post(message, err);
        ++posted;
    }
    wait_delivered(posted);
    state.SetItemsProcessed(state.iterations());
    zqs::ZQSpeechSDK::release_instance(sdk);
}
BENCHMARK(BM_FacadePostPcmBlock)->UseRealTime();

// Support 1: wake-up listening; support 0 after a start: recognition.
static void BM_PushPcmBlock(benchmark::State& state) {
    use_counting_modules();
    const int support = static_cast<int>(state.range(0));
    long posted = 0;
    {
        zlumo::StateMachine machine;
        machine.init(static_cast<zlumo::SpeechEngineSupport>(support), zlumo::AFTER_WAKEUP_WAIT, "/r/", 3);
        machine.set_callback(nullptr);
        if (support == zlumo::SPEECH_ENGINE_SUPPORT_ASR) machine.start_speech_engine();
        char pcm[640] = {0};
        for (auto _ : state) {
            machine.push_pcm(pcm, sizeof pcm);
            ++posted;
        }
        wait_delivered(posted);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushPcmBlock)->Arg(zlumo::SPEECH_ENGINE_SUPPORT_WAKEUP)->Arg(zlumo::SPEECH_ENGINE_SUPPORT_ASR)->UseRealTime();
