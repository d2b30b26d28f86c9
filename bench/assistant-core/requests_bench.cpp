// A thousand text queries in one process through the library as an application posts them, each
// to its final notice, against a service on 127.0.0.1: the last hundred must cost what the first
// hundred did. Held by counts, not by time: the allocations and bytes allocated in each hundred
// (every thread's), and the bytes still held after the first and after the last hundred. The run
// fails (SkipWithError) when the last hundred allocate more than a tenth above the first, or the
// bytes held grew by more than 64 KiB.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>

#include <zlumo/ZLumoSDK.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "example_support.h"
#include "fake_server.h"
#include "temp_dir.h"

namespace {

// Replaces the global operators new and delete with counting ones, posts the queries one after
// another and compares snapshots of the counters. The loop waits for Ends to see a query's closing
// notice before it posts the next, so a window covers whole queries. The counters are atomic
// because the allocations of all threads go into them, and the count in Ends is guarded by its
// mutex, as the callback raises it while the loop waits. The verdict comes only after the library
// has been cleaned up and released.
std::atomic<long long> g_allocations{0}, g_allocated{0}, g_held{0};

// Adds the usable size, not n, because uncounted() can learn only that size from the pointer: if
// malloc gives 24 usable bytes for a request of 20, both sides count 24 and g_held balances. A
// request for zero bytes asks for one, as malloc(0) may return null, which would be taken for a
// lack of memory.
void* counted(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const long long size = static_cast<long long>(malloc_usable_size(p));
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated.fetch_add(size, std::memory_order_relaxed);
    g_held.fetch_add(size, std::memory_order_relaxed);
    return p;
}
void uncounted(void* p) {
    if (!p) return;
    // The size must be read before the block is freed.
    g_held.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

// Memory that code takes from malloc directly does not pass through these operators and is not
// counted.
void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// The size passed in is ignored, since counted() added the usable size.
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

// Counts the queries' final notices.
class Ends : public zlumo::IZLumoSDKCallback {
public:
    void on_event(zlumo::ZLumoMessage& m) override {
        if (!m.get_name() || std::strcmp(m.get_name(), ZLUMO_CALLBACK_FINAL) != 0) return;
        int code = 0;
        m.get_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, code);
        // A final notice with another code does not end the query, so it is not counted.
        if (code != ZLUMO_FINAL_CODE_EXCHANGE_ENDED) return;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_ended;
        m_changed.notify_all();
    }
    void on_login_event(zlumo::ZLumoMessage&) override {}
    void on_push_event(zlumo::ZLumoMessage&) override {}
    // The count runs over the whole program: the caller passes the total expected so far. A notice
    // that arrived before the call satisfies the condition at once; after 20 seconds without it
    // the result is false.
    bool wait_for(long n) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ended >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    long m_ended = 0;
};

using zlumo_example::post;
using zlumo_example::set_text;

struct Window {
    long long allocations, allocated, held;
};
Window now() { return {g_allocations.load(), g_allocated.load(), g_held.load()}; }

}  // namespace

static void BM_ThousandTextQueries(benchmark::State& state) {
    zltest::TempDir dir;
    zltest::FakeCa ca;
    zltest::FakeServer service(ca);
    service.reply("/kessa/ws", {200, "{\"status\":0,\"logid\":\"log-1\",\"speech\":\"ok\"}"});
    service.reply("/stat", {200, "{}"});
    const std::string folder = dir.path() + "/";
    ca.write_ca_file(folder + "ca.pem");
    mkdir((folder + "res").c_str(), 0700);
    mkdir((folder + "w").c_str(), 0700);
    std::FILE* fp = std::fopen((folder + "config.json").c_str(), "w");
    if (!fp) {
        state.SkipWithError("cannot write config.json");
        return;
    }
    std::fprintf(fp, "{\"service_base_url\":\"%s\",\"ca_bundle\":\"%sca.pem\",\"clicklog_url\":\"%s/stat\"}",
                 service.base_url().c_str(), folder.c_str(), service.base_url().c_str());
    std::fclose(fp);

    Ends ends;
    zlumo::ZLumoSDK* sdk = zlumo::ZLumoSDK::get_instance();
    sdk->set_event_lisner(&ends);
    sdk->init("zlumo-bench", "zlumo-bench-key", "zlumo-bench-device", "");
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_WRITE_FILE_CONFIG);
        set_text(m, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, folder + "w/");
        post(m);
    }
    {
        // Recognition only: no wake-up model is needed for text queries.
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_START);
        m.set_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 1);
        set_text(m, ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, folder + "res/");
        set_text(m, ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, folder);
        post(m);
    }
    const std::string query = "今天天气怎么样";
    constexpr long kRequests = 1000, kWindow = 100;
    Window first_start{}, first_end{}, last_start{}, last_end{};
    bool ok = true;
    for (auto _ : state) {
        // Stops at the first query that does not end, as waiting for each of the rest would take
        // 20 seconds. The windows are then incomplete, and the check of ok below returns before
        // they are used.
        for (long i = 1; i <= kRequests && ok; ++i) {
            if (i == 1) first_start = now();
            // With 1000 queries and a window of 100, the last window opens before query 901.
            if (i == kRequests - kWindow + 1) last_start = now();
            zlumo::ZLumoMessage m;
            m.set_name(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY);
            set_text(m, ZLUMO_PARAM_KEY_QUERY_WORDS, query);
            post(m);
            ok = ends.wait_for(i);
            // The service's own record of the requests is not the library's.
            service.clear_requests();
            if (i == kWindow) first_end = now();
            if (i == kRequests) last_end = now();
        }
    }
    // The callback object is local to this function, so it is detached before it goes away.
    sdk->set_event_lisner(nullptr);
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_CLEANUP);
        post(m);
    }
    sdk->release();
    if (!ok) {
        state.SkipWithError("a query did not end with its notice");
        return;
    }
    const double first_allocs = static_cast<double>(first_end.allocations - first_start.allocations);
    const double last_allocs = static_cast<double>(last_end.allocations - last_start.allocations);
    const double first_bytes = static_cast<double>(first_end.allocated - first_start.allocated);
    const double last_bytes = static_cast<double>(last_end.allocated - last_start.allocated);
    // Measured from the end of the first hundred, so that what the library sets up once and keeps
    // does not count as growth. Over the 900 queries between, 64 KiB allow about 72 bytes each.
    const double held_growth = static_cast<double>(last_end.held - first_end.held);
    state.counters["first100_allocations"] = first_allocs;
    state.counters["last100_allocations"] = last_allocs;
    state.counters["first100_bytes"] = first_bytes;
    state.counters["last100_bytes"] = last_bytes;
    state.counters["held_growth_bytes"] = held_growth;
    if (last_allocs > first_allocs * 1.1 || last_bytes > first_bytes * 1.1)
        state.SkipWithError("the last hundred queries allocate more than the first hundred");
    else if (held_growth > 64 * 1024)
        state.SkipWithError("the bytes held grow with the queries");
}
// One iteration only: in a second one Ends would already stand at 1000, and each wait would return
// before its query had ended.
BENCHMARK(BM_ThousandTextQueries)->Iterations(1)->Unit(benchmark::kMillisecond);
