// The push channel against the pomelo framework's own server (npm pomelo 2.2.7 on the
// machine's node), with the token service faked on 127.0.0.1. The framework's test app knows
// none of the channel's routes and answers them {"code":500}, which the channel reads as a
// refused login: enough to see which request each connection starts with.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_server.h"
#include "lumo_global.h"
#include "push_support.h"
#include "reference_server.h"

namespace {

using pushtest::Call;
using pushtest::ManagerRecorder;

bool log_has_after(size_t offset, const std::string& text, int bound_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (std::chrono::steady_clock::now() < until) {
        std::string log = pushtest::log_text();
        if (log.size() > offset && log.find(text, offset) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The framework's server (with the device service's routes, or only the test app's), the
// token service that names it, and the manager with the test's listener.
class PushChannelInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pomelotest::on_path("node")) GTEST_SKIP() << "node is not installed: the pomelo interoperability test is skipped";
    }
    void TearDown() override {
        if (!manager) return;
        manager->register_managerListener(nullptr);
        pushtest::forget_token_service();
    }
    void start_session(bool push_routes) {
        server.push_routes = push_routes;
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
        pushtest::use_token_service(ca, tokens);
        tokens.reply("/token", {200, "{\"status\":0,\"data\":{\"server\":[{\"token\":\"tok\",\"host\":\"127.0.0.1\",\"port\":" +
                                         std::to_string(server.port) + "}]}}"});
        manager = LumoImMessageManager::get_instance();
        manager->register_managerListener(&recorder);
    }

    pomelotest::PomeloServer server;
    zltest::FakeCa ca;
    zltest::FakeServer tokens{ca};
    ManagerRecorder recorder;
    LumoImMessageManager* manager = nullptr;
};

// A stall of the server first leaves a request unanswered (a send time-out, the listener's
// cue for its short retry), then outlasts the heartbeat (the connection is lost); once the
// server runs again the channel reconnects and logs in again instead of only syncing.
TEST_F(PushChannelInterop, StalledServerTimesOutThenTheReconnectionLogsInAgain) {
    ASSERT_NO_FATAL_FAILURE(start_session(false));
    pushtest::DisconnectAtEnd end;

    manager->login("dev", "dev");
    ASSERT_TRUE(recorder.wait("login")) << zltest::read_file(server.run.file("server.log"));
    EXPECT_EQ(recorder.named("login")[0].result, 0);
    EXPECT_EQ(recorder.named("login")[0].a, "{\"code\":500}") << "the framework's answer to the login route";
    ASSERT_EQ(recorder.named("connected").size(), 1u);
    size_t offset = pushtest::log_text().size();

    ASSERT_EQ(kill(server.connector, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server.connector};
    // One second of a request time-out lasts 20 ms here.
    pc_lib_set_timeout_unit_ms(20);
    manager->send_requestMessage("{\"name\":\"ping\"}");
    bool timed_out = recorder.wait("time_out");
    pc_lib_set_timeout_unit_ms(1000);
    ASSERT_TRUE(timed_out);
    std::vector<Call> requests = recorder.named("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].a, "PC_RC_TIMEOUT");

    // The heartbeat (3 s, lost after two) ends the connection; the same server is asked again
    // and the attempt waits for the stopped server.
    ASSERT_TRUE(log_has_after(offset, "im socket connect failed.", 20000));
    ASSERT_TRUE(log_has_after(offset, "im connect info === host: 127.0.0.1", 5000));
    EXPECT_FALSE(manager->isLogin());
    ASSERT_EQ(kill(server.connector, SIGCONT), 0);

    ASSERT_TRUE(recorder.wait("connected", 2));
    ASSERT_TRUE(recorder.wait("login", 2)) << "the reconnection logs in";
    EXPECT_EQ(recorder.named("login")[1].a, "{\"code\":500}");
    EXPECT_EQ(recorder.named("request").size(), 1u) << "no sync takes the login's place";
    EXPECT_TRUE(recorder.named("failed").empty());
}

// A normal login on the framework's server, with the device service's routes: told once, the
// missed messages synced, and nothing more while the connection stays up.
TEST_F(PushChannelInterop, NormalLoginIsToldOnce) {
    ASSERT_NO_FATAL_FAILURE(start_session(true));
    pushtest::DisconnectAtEnd end;

    manager->login("dev", "dev");
    ASSERT_TRUE(recorder.wait("request")) << zltest::read_file(server.run.file("server.log"));
    // A while later (beyond one heartbeat of 3 s) still one login and one connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    std::vector<Call> logins = recorder.named("login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].result, 1) << logins[0].a;
    EXPECT_EQ(recorder.named("connected").size(), 1u);
    EXPECT_EQ(recorder.named("request").size(), 1u);
    EXPECT_EQ(recorder.named("request")[0].result, 1) << recorder.named("request")[0].a;
    EXPECT_TRUE(recorder.named("failed").empty());
    EXPECT_TRUE(manager->isLogin());
}

// The manager's clock, moved on by the test: the losses come hours apart.
std::atomic<int64_t> g_offset_s{0};
std::chrono::steady_clock::time_point moved_clock() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(g_offset_s.load());
}

// A healthy session on the framework's server lost three times, hours apart (the server stalls
// past two heartbeats each time): each loss reconnects to the same server and logs in again,
// and no failed login is told.
TEST_F(PushChannelInterop, EveryLossOfAHealthySessionLogsInAgain) {
    ASSERT_NO_FATAL_FAILURE(start_session(true));
    LumoImMessageManager::set_clock(&moved_clock);
    struct Restore {
        ~Restore() {
            LumoImMessageManager::set_clock(nullptr);
            g_offset_s = 0;
        }
    } restore;
    pushtest::DisconnectAtEnd end;

    manager->login("dev", "dev");
    ASSERT_TRUE(recorder.wait("request")) << zltest::read_file(server.run.file("server.log"));
    for (size_t loss = 1; loss <= 3; ++loss) {
        SCOPED_TRACE(loss);
        g_offset_s += 3 * 3600;
        const size_t offset = pushtest::log_text().size();
        ASSERT_EQ(kill(server.connector, SIGSTOP), 0);
        const bool lost = log_has_after(offset, "im socket connect failed.", 20000);
        ASSERT_EQ(kill(server.connector, SIGCONT), 0);
        ASSERT_TRUE(lost);
        ASSERT_TRUE(recorder.wait("login", loss + 1)) << "logged in again after loss " << loss;
    }
    for (const Call& l : recorder.named("login")) EXPECT_EQ(l.result, 1) << l.a;
    EXPECT_TRUE(recorder.named("failed").empty());
    EXPECT_TRUE(manager->isLogin());
}
}  // namespace
