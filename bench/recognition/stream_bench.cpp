// The streaming online decoder against a local plain-HTTP fake: the time from the last audio
// package handed over to the final result posted, for one second of 16 kHz PCM in 160 ms
// packages; beside the same frames through a bare libcurl upload and download.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>

#include "ASR/Common/Decoder/EventManagerDecChunk.h"
#include "ASR/Common/Decoder/ASRServerIP.h"
#include "fake_stream_server.h"
#include "online_support.h"

namespace {

using zqsonline::chunkFrame;

// Measures how long a recognition takes to yield its final answer from a local fake server, first
// through the streaming decoder and then through bare libcurl. Service pairs each download with an
// upload by counting both, and replies with these two frames. Sink counts the decoder's result
// messages, so the benchmark thread can sleep until they arrive. Both counts run on across passes
// and are never reset, so each wait is for a running total.
const std::string kResults = chunkFrame(0xF1, "{\"err_no\":0,\"result\":{\"word\":[\"hello\"]}}") + chunkFrame(0xF3, "");

// The fake answers a download once the upload of the same recognition has ended.
class Service {
public:
    // The handler tells uploads from other requests by the "/up?" in the target. An upload is
    // counted and answered at once with an empty body; any other request is treated as a download
    // and may block.
    Service() {
        server_.on([this](const zltest::StreamRequest& request) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (request.target.find("/up?") != std::string::npos) {
                ++uploads_;
                cv_.notify_all();
                return zltest::StreamReply(200, {}, false);
            }
            // The nth download waits for the nth upload, so the second pass needs two uploads in
            // total. Waiting releases the mutex, which lets an upload's handler take it and raise
            // the count. After ten seconds the answer is sent regardless.
            const int wanted = ++downloads_;
            cv_.wait_for(lock, std::chrono::seconds(10), [&] { return uploads_ >= wanted; });
            return zltest::StreamReply(200, {{0, kResults}}, false);
        });
    }
    std::string url() const { return server_.base_url(); }

private:
    zltest::FakeStreamServer server_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int uploads_ = 0;
    int downloads_ = 0;
};

// Stands in as the decoder's owner and turns its messages into a count that another thread can
// wait on.
class Sink : public zqs::EventManager {
public:
    explicit Sink(zqs::ContextWeak& context) : EventManager(context) {}
    void send(zqs::MessagePtr& message) override {
        // Messages with other names are dropped before the lock, so they neither count nor wake
        // the waiter.
        if (message->name != "dec.callback.data" && message->name != "dec.callback.finish") return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++events_;
        cv_.notify_all();
    }
    // Takes a total since construction, not a number of new events, so events that arrive before
    // the call still count. Returns false if the total is not reached within ten seconds.
    bool waitFor(int events) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_ >= events; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int events_ = 0;
};

zqs::MessagePtr message(const char* name) {
    zqs::Memory::zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
    return zqs::Message::make(name, params);
}

void BM_StreamingDecoderLastAudioToFinal(benchmark::State& state) {
    Service service;
    zqs::ContextPtr context = zqs::Context::newContext();
    zqs::ContextWeak weak = context;
    // The raw pointer is kept for waitFor, which the base class handle does not offer; sink owns
    // the object.
    Sink* sinkRaw = new Sink(weak);
    zqs::EventManagerPtr sink(sinkRaw);
    sink->setSelf(sink);
    zqs::EventManagerDecChunkPtr decoder = zqs::EventManagerDecChunk::newEventManager(context, sink);
    zqs::EventManagerPtr target(decoder);
    zqs::ASRServerIP::getInstance()->set_cache_server_ip(service.url(), zqs::ZQ_NETWORK_WIFI, service.url() + "/v2");
    const std::string package(5120, '\x11');
    int events = 0;
    int sn = 0;
    for (auto _ : state) {
        // The clock stops while the start message and the first five packages are handed over.
        state.PauseTiming();
        zqs::MessagePtr start = message("engine.start");
        {
            zqs::ParamMap& p = *start->params;
            p[zqs::ASR_ONLINE_PARAM_KEY_NET_INT] = 4;
            p[zqs::ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = std::string("linux");
            p[zqs::ASR_ONLINE_PARAM_KEY_VER_STRING] = std::string("1.0:Core_3.0.0");
            p[zqs::ASR_ONLINE_PARAM_KEY_PDT_STRING] = std::string("1536");
            p[zqs::ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("302");
            p[zqs::ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = std::string("ck");
            p[zqs::ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = 16000;
            p[zqs::ASR_ONLINE_PARAM_KEY_AUE_INT] = 1;
            // Every pass gets its own serial: SN-1, SN-2 and so on.
            p[zqs::ASR_ONLINE_PARAM_KEY_SN_STRING] = "SN-" + std::to_string(++sn);
            p[zqs::ASR_ONLINE_PARAM_KEY_SERVER_URL] = service.url() + "/v2";
        }
        decoder->send(start);
        for (int i = 0; i < 6; ++i) {
            zqs::MessagePtr data = message("engine.data");
            // Each message gets its own array, since the handle frees it; new[] needs the array
            // destructor here.
            data->data_chunk = zqs::Memory::zqs_shared_ptr<char>(new char[package.size()],
                                                                 &zqs::Memory::zqs_shared_ptr<char>::arrayDestructor);
            memcpy(data->data_chunk.getPTR(), package.data(), package.size());
            data->data_chunk_len = static_cast<int>(package.size());
            if (i == 5) (*data->params)["last.bool"] = true;
            // Timing resumes just before the sixth package, the one marked last, so its hand-over
            // is part of the measured time.
            if (i == 5) state.ResumeTiming();
            decoder->send(data);
        }
        // A pass is expected to add two events, so the third pass waits for a total of six.
        events += 2;
        if (!sinkRaw->waitFor(events)) state.SkipWithError("no final result");
    }
    (void)target;
    decoder.releaseManagedPointer();
    zqs::ASRServerIP::releaseInstance();
}
// Wall time is what counts, because the benchmark thread sleeps while the answer is on its way.
BENCHMARK(BM_StreamingDecoderLastAudioToFinal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same exchange through libcurl alone: a chunked upload of six audio frames and the
// finish frame, then the download of the answer.
size_t readFrames(char* buffer, size_t size, size_t count, void* user) {
    // Copies as much as fits and removes it from the front, so the next call goes on from there.
    // Once the string is empty it returns 0, which libcurl takes as the end of the body.
    std::string* rest = static_cast<std::string*>(user);
    size_t n = std::min(size * count, rest->size());
    memcpy(buffer, rest->data(), n);
    rest->erase(0, n);
    return n;
}
size_t keep(char* bytes, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(bytes, size * count);
    // Returning fewer bytes than were offered would make libcurl abort the transfer.
    return size * count;
}

void BM_BareCurlSameFrames(benchmark::State& state) {
    Service service;
    std::string frames;
    // The first audio frame carries 5124 bytes and the other five 5120.
    for (int i = 0; i < 6; ++i) frames += chunkFrame(1, std::string(i == 0 ? 5124 : 5120, '\x11'));
    frames += chunkFrame(3, "");
    for (auto _ : state) {
        // readFrames eats the string it reads from, so every pass needs a fresh copy.
        std::string body = frames;
        CURL* up = curl_easy_init();
        // No body size is given to libcurl, so the upload has to be chunked.
        curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
        // An empty Expect header stops libcurl from sending "Expect: 100-continue" and waiting for
        // the server's go-ahead.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(up, CURLOPT_URL, (service.url() + "/up?sn=1").c_str());
        curl_easy_setopt(up, CURLOPT_POST, 1L);
        curl_easy_setopt(up, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(up, CURLOPT_READFUNCTION, &readFrames);
        curl_easy_setopt(up, CURLOPT_READDATA, &body);
        std::string ignored;
        // Without a write callback libcurl would print the reply to standard output.
        curl_easy_setopt(up, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(up, CURLOPT_WRITEDATA, &ignored);
        // Blocks until the upload has been answered, so its count is already raised when the
        // download below asks for it.
        curl_easy_perform(up);
        // libcurl does not copy the header list, so it may be freed only after the transfer.
        curl_slist_free_all(headers);
        curl_easy_cleanup(up);
        CURL* down = curl_easy_init();
        std::string answer;
        curl_easy_setopt(down, CURLOPT_URL, (service.url() + "/down?sn=1").c_str());
        // Empty post fields make this a POST with a body of zero length.
        curl_easy_setopt(down, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(down, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(down, CURLOPT_WRITEDATA, &answer);
        curl_easy_perform(down);
        curl_easy_cleanup(down);
        if (answer != kResults) state.SkipWithError("wrong answer");
    }
}
BENCHMARK(BM_BareCurlSameFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
