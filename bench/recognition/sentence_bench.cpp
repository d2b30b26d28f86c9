// The recognition manager's sentence queue: one 60 s sentence of 16 kHz speech arriving in
// 640-byte blocks, queued and cut into 5120-byte packages for a decoder that does nothing;
// once fed as it arrives, once all held until the decoder announces its sizes (the queue's
// longest state). Beside it, std::string appends of the same blocks, read back in packages.
// Time is wall time per 60 s sentence: the work runs on the recognition context's pool thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "ASR/Common/ASR/EventManagerAsr.h"

namespace zqs {

// The benchmark's own key to the manager: decoders that do nothing in place of the real ones.
class EventManagerAsrTestPeer {
public:
    static void setEngines(EventManagerAsr& m, const EventManagerPtr& dec) {
        m.m_dec = dec;
        m.m_dec_chunk = dec;
        m.m_kws = dec;
    }
};

}  // namespace zqs

namespace {

constexpr int kBlock = 640;
constexpr int kSeconds = 60;
constexpr int kBlocks = 16000 * 2 * kSeconds / kBlock;
constexpr int kPackage = 5120;

zqs::MessagePtr newMessage(const std::string& name) {
    zqs::Memory::zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
    return zqs::Message::make(name, params);
}

// Owner and null decoder at once: it tells when the sentence's last package has arrived.
class Sink : public zqs::EventManager {
public:
    explicit Sink(zqs::ContextWeak& context) : EventManager(context) {}
    void send(zqs::MessagePtr& message) override {
        if (message->name != "engine.data" || !message->params) return;
        if (message->params->find("last.bool") == message->params->end()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++lasts_;
        cv_.notify_all();
    }
    void waitForLast(int wanted) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return lasts_ >= wanted; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int lasts_ = 0;
};

void runSentence(benchmark::State& state, bool sizesFirst) {
    zqs::ContextPtr context = zqs::Context::newContext();
    zqs::ContextWeak weak = context;
    Sink* sinkRaw = new Sink(weak);
    zqs::EventManagerPtr sink(sinkRaw);
    sink->setSelf(sink);
    zqs::Memory::zqs_shared_ptr<zqs::EventManagerAsr> asr = zqs::EventManagerAsr::newEventManager(context, sink);
    zqs::EventManagerAsrTestPeer::setEngines(*asr, sink);
    zqs::EventManagerWeak target = zqs::EventManagerPtr(asr);
    zqs::MessagePtr config = newMessage("asr.config");
    (*config->params)["asr_param_key_enable_local_vad.bool"] = false;
    (*config->params)["asr_param_key_product_id.string"] = std::string("1536");
    sink->post(target, config, 0);
    std::string block(kBlock, '\x11');
    auto begin = [&] {
        zqs::MessagePtr message = newMessage("dec.callback.begin");
        (*message->params)["audio_package_size.int"] = kPackage;
        (*message->params)["encoder_frame_size.int"] = 160;
        sink->post(target, message, 0);
    };
    int done = 0;
    for (auto _ : state) {
        zqs::MessagePtr start = newMessage("asr.start");
        (*start->params)["asr_param_key_network_status.int"] = 4;
        sink->post(target, start, 0);
        if (sizesFirst) begin();
        for (int i = 0; i < kBlocks; ++i) {
            zqs::MessagePtr data = newMessage("vad.callback.data");
            if (i + 1 == kBlocks) (*data->params)["last.bool"] = true;
            zqs::Memory::zqs_shared_ptr<char> bytes(new char[kBlock], &zqs::Memory::zqs_shared_ptr<char>::arrayDestructor);
            std::memcpy(bytes.getPTR(), block.data(), kBlock);
            data->data_chunk = bytes;
            data->data_chunk_len = kBlock;
            sink->post(target, data, 0);
        }
        if (!sizesFirst) begin();
        sinkRaw->waitForLast(++done);
        zqs::MessagePtr cancel = newMessage("asr.cancel");
        sink->post(target, cancel, 0);
    }
    asr.releaseManagedPointer();
    sink.releaseManagedPointer();
    context.releaseManagedPointer();
}

void BM_SentenceFedAsItArrives(benchmark::State& state) { runSentence(state, true); }
void BM_SentenceHeldUntilTheSizesAreKnown(benchmark::State& state) { runSentence(state, false); }

void BM_StringAppendsOfTheSameBlocks(benchmark::State& state) {
    std::string block(kBlock, '\x11');
    char package[kPackage];
    for (auto _ : state) {
        std::string queue;
        for (int i = 0; i < kBlocks; ++i) queue.append(block);
        for (size_t at = 0; at < queue.size(); at += kPackage) {
            const size_t n = std::min(queue.size() - at, static_cast<size_t>(kPackage));
            std::memcpy(package, queue.data() + at, n);
            benchmark::DoNotOptimize(package);
        }
    }
}

BENCHMARK(BM_SentenceFedAsItArrives)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SentenceHeldUntilTheSizesAreKnown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StringAppendsOfTheSameBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
