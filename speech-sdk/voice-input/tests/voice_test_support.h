#pragma once
// Support for tests of managers that run on a speech context: a probe manager that records
// what reaches it, runs closures on the context's thread and tells when everything posted so
// far has been delivered; speech-log capture; PCM helpers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/EventManager.h"
#include "core/utility/log.h"
#include "temp_dir.h"

namespace voicetest {

// A message as the probe received it.
struct Got {
    std::string name;
    zqs::ParamMap params;
    std::string data;  // the payload's bytes
    int length = 0;
    bool hasData = false;

    bool has(const std::string& key) const { return params.find(key) != params.end(); }
    const zqs::paramBase& at(const std::string& key) const { return params.at(key); }
};

inline std::vector<std::string> namesOf(const std::vector<Got>& got) {
    std::vector<std::string> names;
    for (const Got& g : got) names.push_back(g.name);
    return names;
}

inline zqs::MessagePtr newMessage(const std::string& name) {
    zqs::Memory::zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
    return zqs::Message::make(name, params);
}

inline zqs::Memory::zqs_shared_ptr<char> bytes(const std::string& content) {
    zqs::Memory::zqs_shared_ptr<char> buffer(new char[content.size() + 1],
                                             &zqs::Memory::zqs_shared_ptr<char>::arrayDestructor);
    std::memcpy(buffer.getPTR(), content.data(), content.size());
    return buffer;
}

// 16-bit little-endian PCM of the samples.
inline std::string pcm(const std::vector<int16_t>& samples) {
    std::string out(samples.size() * 2, '\0');
    std::memcpy(&out[0], samples.data(), out.size());
    return out;
}

// A ramp of n bytes that never repeats a frame, so that a misplaced byte shows.
inline std::string ramp(size_t n, int seed = 1) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + seed * 13 + i / 3) & 0xFF);
    return out;
}

class Probe : public zqs::EventManager {
public:
    explicit Probe(zqs::ContextWeak& context) : EventManager(context) {}

    void send(zqs::MessagePtr& message) override {
        if (message->name == "test.flush") {
            zqs::MessagePtr sentinel = newMessage("test.sentinel");
            zqs::EventManagerWeak self = getSelf();
            post(self, sentinel, 0);
            return;
        }
        if (message->name == "test.call") {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
            return;
        }
        Got got;
        got.name = message->name;
        if (message->params) got.params = *message->params;
        got.length = message->data_chunk_len;
        got.hasData = message->data_chunk.getPTR() != nullptr;
        if (got.hasData && got.length > 0) got.data.assign(message->data_chunk.getPTR(), got.length);
        std::lock_guard<std::mutex> lock(mutex_);
        if (got.name == "test.sentinel") {
            ++sentinels_;
        } else {
            got_.push_back(std::move(got));
        }
        cv_.notify_all();
    }

    // Runs the closure on the context's thread, in turn with the messages posted before it.
    void runOnContext(std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        zqs::MessagePtr message = newMessage("test.call");
        zqs::EventManagerWeak self = getSelf();
        post(self, message, 0);
    }

    // Everything received since the last call, once the messages posted so far and what
    // they posted in turn (up to kRounds managers deep) have been delivered.
    std::vector<Got> settle() {
        constexpr int kRounds = 4;
        for (int round = 0; round < kRounds; ++round) {
            if (!flushOnce()) return {Got{"test.timeout", {}, {}, 0, false}};
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Got> out;
        out.swap(got_);
        return out;
    }

private:
    // Waits until everything queued before now has been delivered.
    bool flushOnce() {
        zqs::MessagePtr flush = newMessage("test.flush");
        zqs::EventManagerWeak self = getSelf();
        int wanted;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wanted = ++flushes_;
        }
        post(self, flush, 0);
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sentinels_ >= wanted; });
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Got> got_;
    std::deque<std::function<void()>> calls_;
    int flushes_ = 0;
    int sentinels_ = 0;
};

// Sends the speech log to a private file while the object lives.
class LogCapture {
public:
    explicit LogCapture(int level = zqs::ZQS_LOG_LEVEL_TRACE) : path_(dir_.file("speechsdk.log")) {
        zqs::LogFile::close_log_file();
        zqs::LogFile::open_log_file(path_.c_str(), 0);
        zqs::set_log_level(level);
    }
    ~LogCapture() {
        zqs::set_log_level(0);
        zqs::LogFile::close_log_file();
    }
    std::string text() const { return zltest::read_file(path_); }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    size_t count(const std::string& needle) const {
        std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }

private:
    zltest::TempDir dir_;
    std::string path_;
};

}  // namespace voicetest
