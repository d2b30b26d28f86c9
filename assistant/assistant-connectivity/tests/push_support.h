#pragma once
// Recorders of the push channel's listener calls, and the log and folder every test shares.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "fake_server.h"
#include "lumo_im_message_manager.h"
#include "temp_dir.h"
#include "zlumo_middle_im_socket.h"

namespace pushtest {

// The JSON value of text (null when it does not parse).
inline Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// The folder of "msgId.log" and of the main log, set before the middle layer exists.
const zltest::TempDir& folder();
std::string log_text();
// Points the token request at the fake service (its CA trusted) for device "dev" of app
// "app"; forget_token_service undoes it.
void use_token_service(const zltest::FakeCa& ca, const zltest::FakeServer& tokens);
void forget_token_service();

// Declared after a test's fake servers: the socket disconnects before they go, so no lost
// connection reaches a listener that the test is about to destroy.
struct DisconnectAtEnd {
    ~DisconnectAtEnd() { ZLumoMiddleImSocket::get_instance(5)->disConnect(); }
};

struct Call {
    std::string name;
    int result = 0;
    std::string a, b;
};

class Recorder {
public:
    void add(Call c) {
        std::function<void(const Call&)> hook;
        {
            std::lock_guard<std::mutex> g(lock_);
            hook = hook_;
        }
        if (hook) hook(c);
        // Recorded and announced under the lock: a waiter may destroy the recorder as soon
        // as it sees the call.
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(c);
        changed_.notify_all();
    }
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
    std::vector<Call> named(const std::string& name) const {
        std::vector<Call> out;
        for (const Call& c : calls())
            if (c.name == name) out.push_back(c);
        return out;
    }
    bool wait(const std::string& name, size_t n = 1) const {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(20), [&] {
            size_t k = 0;
            for (const Call& c : calls_) k += c.name == name;
            return k >= n;
        });
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        calls_.clear();
    }
    // Runs on the calling thread before each call is recorded.
    void set_hook(std::function<void(const Call&)> hook) {
        std::lock_guard<std::mutex> g(lock_);
        hook_ = std::move(hook);
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> hook_;
};

class SocketRecorder : public ZLumoIMSocketListener, public Recorder {
public:
    void onConnect_Success(int r, const std::string& t) override { add({"connect", r, t, ""}); }
    void onDisconnect(int r, const std::string& t) override { add({"disconnect", r, t, ""}); }
    void send_Success(int r, const std::string& route, const std::string& reply) override {
        add({"send", r, route, reply});
    }
    void onReceive_newMessage(const std::string& t) override { add({"messages", 0, t, ""}); }
    void kickDisconnect(std::string m) override { add({"kick", 0, m, ""}); }
};

class ManagerRecorder : public ZLumoImMessageManagerListener, public Recorder {
public:
    void login_callback(bool ok, const std::string& reply) override { add({"login", ok, reply, ""}); }
    void login_err_callback(int status, const std::string& m) override { add({"login_err", status, m, ""}); }
    void logout_callback(bool ok, const std::string& reply) override { add({"logout", ok, reply, ""}); }
    void onConnect_successs() override { add({"connected", 0, "", ""}); }
    void onConnect_failed() override { add({"failed", 0, "", ""}); }
    void onSend_time_out() override { add({"time_out", 0, "", ""}); }
    void onDisconnect() override { add({"disconnected", 0, "", ""}); }
    void onSend_requestMessage_callback(bool ok, const std::string& reply) override {
        add({"request", ok, reply, ""});
    }
    void onReceive_new_messages(const std::string& m) override { add({"messages", 0, m, ""}); }
    void onUnbind() override { add({"unbind", 0, "", ""}); }
};

}  // namespace pushtest
