#pragma once
// What the online decoders' tests share: a probe that stands for the recognition manager, a
// fake CA that the transfers trust, messages posted from the probe to the decoder under test,
// and waits on what the decoder posts back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "online_support.h"
#include "voice_test_support.h"

namespace dectest {

using voicetest::Got;

class DecoderHarness : public ::testing::Test {
protected:
    DecoderHarness() : trust_(ca_) {}

    // Makes the context and the probe; the fixture then makes its decoder and sets target_.
    void makeProbe() {
        context_ = zqs::Context::newContext();
        ASSERT_TRUE(context_);
        zqs::ContextWeak weak = context_;
        probeRaw_ = new voicetest::Probe(weak);
        probe_ = zqs::EventManagerPtr(probeRaw_);
        probe_->setSelf(probe_);
    }
    // Lets go of the probe and the context once the decoder reference is gone.
    void releaseProbe() {
        probeRaw_->settle();
        target_ = zqs::EventManagerWeak();
        probe_.releaseManagedPointer();
        context_.releaseManagedPointer();
    }

    void post(const std::string& name, const zqs::ParamMap& entries = {}, const std::string& data = std::string(),
              bool withData = false) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        *message->params = entries;
        if (withData) {
            message->data_chunk = voicetest::bytes(data);
            message->data_chunk_len = static_cast<int>(data.size());
        }
        probe_->post(target_, message, 0);
    }
    void start(const zqs::ParamMap& entries) { post("engine.start", entries); }
    void data(const std::string& pcm, bool last = false) {
        zqs::ParamMap entries;
        if (last) entries["last.bool"] = true;
        post("engine.data", entries, pcm, true);
    }
    // Everything the decoder posted until pred holds (or 40 s pass).
    std::vector<Got> until(const std::function<bool(const std::vector<Got>&)>& pred) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!pred(got_) && std::chrono::steady_clock::now() < deadline) {
            for (Got& g : probeRaw_->settle()) got_.push_back(std::move(g));
            if (!pred(got_)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return got_;
    }
    std::vector<Got> untilNamed(const std::string& name, size_t n = 1) {
        return until([&](const std::vector<Got>& got) {
            size_t count = 0;
            for (const Got& g : got) count += g.name == name;
            return count >= n;
        });
    }
    std::vector<Got> named(const std::string& name) {
        drain();
        std::vector<Got> out;
        for (const Got& g : got_) {
            if (g.name == name) out.push_back(g);
        }
        return out;
    }
    // Keeps what reached the probe so far.
    void drain() {
        for (Got& g : probeRaw_->settle()) got_.push_back(std::move(g));
    }
    static std::string pcm(size_t bytes, int seed = 1) { return voicetest::ramp(bytes, seed); }

    zltest::FakeCa ca_;
    zqsonline::TrustedCa trust_;
    zqs::ContextPtr context_;
    voicetest::Probe* probeRaw_ = nullptr;
    zqs::EventManagerPtr probe_;
    zqs::EventManagerWeak target_;
    std::vector<Got> got_;
};

}  // namespace dectest
