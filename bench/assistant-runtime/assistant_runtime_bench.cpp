// Hot paths of the assistant runtime beside their Debian peers: URL escaping against
// libcurl's, task hand-off through a pool, link parsing and the styled JSON writer.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <thread>

#include "http_utility.h"
#include "lumo_json.h"
#include "lumo_thread_pool.h"
#include "lumo_uri.h"

namespace {

// Plain letters, spaces, reserved characters and multi-byte UTF-8 are mixed, so both escapers meet
// bytes they copy and bytes they expand.
const std::string kText = "query=play some music by the river & then stop?/ 你好";

void BM_UrlEncode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(HttpUtility::URLEncode(kText));
}
BENCHMARK(BM_UrlEncode);

void BM_CurlEscape(benchmark::State& state) {
    // One handle serves the whole run, which keeps its setup out of the timing; each escaped
    // string is libcurl's allocation and must go back through curl_free.
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        char* out = curl_easy_escape(curl, kText.data(), static_cast<int>(kText.size()));
        benchmark::DoNotOptimize(out);
        curl_free(out);
    }
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_CurlEscape);

void BM_UriQuery(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop so that construction is timed together with the two lookups.
        zlumo::Uri uri("svc://song/a/b?id=42&quality=hq&x=%E4%BD%A0+y");
        benchmark::DoNotOptimize(uri.get_query_parameter("quality"));
        benchmark::DoNotOptimize(uri.get_host());
    }
}
BENCHMARK(BM_UriQuery);

void BM_StyledText(benchmark::State& state) {
    Json::Value record;
    // Twenty integers plus the nested "content" object make 21 top-level members, filled in before
    // timing starts.
    for (int i = 0; i < 20; ++i) record["member" + std::to_string(i)] = i;
    record["content"]["logid"] = "abc";
    for (auto _ : state) benchmark::DoNotOptimize(zlumo::styled_text(record));
}
BENCHMARK(BM_StyledText);

class CountTask : public zlumo::Task {
public:
    // The counter is borrowed, so it must outlive every task that points to it.
    explicit CountTask(std::atomic<int>* done) : done_(done) {}
    void run() override { ++*done_; }

private:
    std::atomic<int>* done_;
};

// Queue-to-run latency of a batch of tasks on a four-worker pool.
void BM_PoolHandOff(benchmark::State& state) {
    zlumo::ThreadPool pool;
    std::atomic<int> done{0};
    for (auto _ : state) {
        // The previous pass ended only after 64 increments, so no late task can add to the fresh
        // count.
        done = 0;
        for (int i = 0; i < 64; ++i) pool.add_task(new CountTask(&done));
        while (done.load() < 64) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PoolHandOff)->UseRealTime();

}  // namespace
