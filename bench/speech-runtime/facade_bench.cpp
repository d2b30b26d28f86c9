// The per-block road of pushed audio: a public message with a 640-byte PCM block posted to a
// speech instance, converted, queued on its context and delivered to its main event manager.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
long g_delivered = 0;

// Counts deliveries; stands in for the wake-up module.
class CountingModule : public zqs::EventManager {
public:
    explicit CountingModule(zqs::ContextWeak& context) : EventManager(context) {}
    void send(zqs::MessagePtr&) override {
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

}  // namespace

static void BM_PostPcmBlock(benchmark::State& state) {
    zqs::SpeechSDKModuleLoader::registerLoadFunction(&loadCounting, "BenchModule");
    std::string err;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("BenchModule", err);
    if (!sdk) {
        state.SkipWithError(err.c_str());
        return;
    }
    char pcm[640] = {0};
    long posted = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_delivered = 0;
    }
    for (auto _ : state) {
        zqs::ZQSSDKMessage message("wak.push_audio");
        message.set_parameter(zqs::DATA_CHUNK, pcm, sizeof pcm);
        sdk->post(message, err);
        ++posted;
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait(lock, [&] { return g_delivered >= posted; });
    lock.unlock();
    state.SetItemsProcessed(state.iterations());
    zqs::ZQSpeechSDK::release_instance(sdk);
}
BENCHMARK(BM_PostPcmBlock)->UseRealTime();
