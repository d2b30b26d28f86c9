/*
 * Runs the pomelo C client against servers on the loopback and checks what an application sees of
 * it: return codes, states, events and request completions. A typical test starts a server,
 * connects a recorder client, waits for both ends to finish the handshake, then provokes something
 * and waits for the outcome. Tests that go through retries shorten the library's global delay unit
 * and set it back at their end. The tests about log lines share one buffer, filled by record_line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client_recorder.h"
#include "closing_server.h"
#include "eventually.h"
#include "fake_pomelo_server.h"
#include "pomelo.h"
#include "quiet_output.h"
#include "thread_names.h"

namespace {

using zltest::FakePomeloServer;

using pomelotest::Client;
using pomelotest::Done;
using pomelotest::Event;

// Puts the body into the reply unparsed, so {"n":1} comes back as {"echo":{"n":1}}. The reply is
// JSON only if the body is.
FakePomeloServer::Handler echo() {
    return [](const std::string& body) { return std::optional<std::string>("{\"echo\":" + body + "}"); };
}

TEST(PomeloClient, HandshakeRequestsPushAndKick) {
    FakePomeloServer server;
    server.on("connector.entryHandler.entry", echo());
    Client c;
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_CONNECTED);
    // Connecting again while connected reports success but opens nothing: the server still counts
    // one handshake below.
    EXPECT_EQ(c.connect(server.port()), PC_RC_OK) << "already connected";
    // The client's connected event and the arrival of its ack at the server are seen on different
    // threads, so each side is awaited on its own before the server's records are read.
    ASSERT_TRUE(server.wait_for_acks(1));
    ASSERT_EQ(server.handshakes().size(), 1u);
    EXPECT_NE(server.handshakes()[0].find("\"sys\""), std::string::npos);

    ASSERT_EQ(c.request("connector.entryHandler.entry", "{\"n\":1}"), PC_RC_OK);
    ASSERT_EQ(c.request("connector.entryHandler.entry", "{\"n\":2}"), PC_RC_OK);
    // Both requests are sent before either is awaited, so each response has to find its own
    // request by id.
    ASSERT_TRUE(c.wait_done(2));
    std::vector<Done> d = c.done();
    EXPECT_EQ(d[0].rc, PC_RC_OK);
    EXPECT_EQ(d[0].route, "connector.entryHandler.entry");
    EXPECT_EQ(d[0].resp, "{\"echo\":{\"n\":1}}");
    EXPECT_EQ(d[1].resp, "{\"echo\":{\"n\":2}}");
    std::vector<zltest::PomeloRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, 1u) << "ids count from 1";
    EXPECT_EQ(seen[1].id, 2u);

    ASSERT_TRUE(server.push("onMsg", "{\"data\":[]}"));
    ASSERT_TRUE(c.wait_event(PC_EV_USER_DEFINED_PUSH));
    // The push is the latest event here because nothing else on this connection records one after
    // it.
    Event push = c.events().back();
    EXPECT_EQ(push.arg1, "onMsg");
    EXPECT_EQ(push.arg2, "{\"data\":[]}");

    ASSERT_TRUE(server.kick("{\"reason\":\"unbind\"}"));
    ASSERT_TRUE(c.wait_event(PC_EV_KICKED_BY_SERVER));
    EXPECT_EQ(c.events().back().arg2, "{\"reason\":\"unbind\"}");
    // A kick ends the connection on the client's side too, which leaves a later disconnect nothing
    // to act on.
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
    EXPECT_EQ(pc_client_disconnect(c.get()), PC_RC_INVALID_STATE);
}

// The push socket's loop thread (and whatever libuv starts from it to resolve the host) is named
// for top -H and gdb, one per client.
TEST(PomeloClient, LoopThreadsCarryThePushSocketsName) {
    FakePomeloServer server;
    Client first, second;
    ASSERT_EQ(first.connect(server.port()), PC_RC_OK);
    ASSERT_EQ(second.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(first.wait_event(PC_EV_CONNECTED));
    ASSERT_TRUE(second.wait_event(PC_EV_CONNECTED));
    size_t loops = 0;
    // Polled, because a thread may take its name a little after the client reports connected. The
    // count lives outside the lambda so that a failure prints the last one seen.
    EXPECT_TRUE(zltest::eventually([&] {
        const std::vector<std::string> names = zltest::threadNames();
        loops = static_cast<size_t>(std::count(names.begin(), names.end(), std::string("zlumo-push")));
        return loops >= 2;
    })) << loops;
    EXPECT_EQ(zltest::foreignThreadNames({"zlumo-"}), std::vector<std::string>{});
}

TEST(PomeloClient, KickWithoutBodyGivesNoText) {
    FakePomeloServer server;
    Client c;
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(server.wait_for_acks(1));
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
    server.kick("");
    ASSERT_TRUE(c.wait_event(PC_EV_KICKED_BY_SERVER));
    // An empty kick body reaches the handler as a null pointer, not as an empty string, and only
    // the recorder's flag shows that.
    EXPECT_FALSE(c.events().back().has_arg2);
}

// No server is needed: each call is refused for the state or for its arguments alone, and the
// client must still be in its initial state afterwards.
TEST(PomeloClient, CallsOutsideTheConnectedStateAreRefused) {
    Client c;
    EXPECT_EQ(c.request("a.b.c", "{}"), PC_RC_INVALID_STATE);
    EXPECT_EQ(pc_client_disconnect(c.get()), PC_RC_INVALID_STATE);
    // 0 and 65536 lie just outside the TCP ports 1 to 65535.
    EXPECT_EQ(pc_client_connect(c.get(), "127.0.0.1", 0, nullptr), PC_RC_INVALID_ARG);
    EXPECT_EQ(pc_client_connect(c.get(), "127.0.0.1", 65536, nullptr), PC_RC_INVALID_ARG);
    EXPECT_EQ(pc_client_connect(c.get(), "", 80, nullptr), PC_RC_INVALID_ARG);
    EXPECT_EQ(pc_client_connect(c.get(), nullptr, 80, nullptr), PC_RC_INVALID_ARG);
    EXPECT_EQ(pc_client_connect(c.get(), "127.0.0.1", 80, "{not json"), PC_RC_INVALID_JSON);
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
    EXPECT_STREQ(pc_client_rc_str(PC_RC_INVALID_STATE), "PC_RC_INVALID_STATE");
    EXPECT_STREQ(pc_client_rc_str(PC_RC_TIMEOUT), "PC_RC_TIMEOUT");
    EXPECT_STREQ(pc_client_rc_str(PC_RC_RESET), "PC_RC_RESET");
    // A number that is no result code still yields a printable string, whether it is positive or
    // negative.
    EXPECT_STREQ(pc_client_rc_str(5), "PC_RC_UNKNOWN");
    EXPECT_STREQ(pc_client_rc_str(-12), "PC_RC_UNKNOWN");
}

TEST(PomeloClient, UnansweredRequestTimesOutAndCutOneIsReset) {
    FakePomeloServer server;
    // An empty optional means that no answer is sent, so a request on this route can end only by
    // its timeout or with the connection.
    server.on("silent.handler.x", [](const std::string&) { return std::optional<std::string>(); });
    Client c;
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
    ASSERT_EQ(c.request("silent.handler.x", "{}", 1), PC_RC_OK);
    ASSERT_TRUE(c.wait_done(1));
    EXPECT_EQ(c.done()[0].rc, PC_RC_TIMEOUT);
    EXPECT_FALSE(c.done()[0].has_resp);

    ASSERT_EQ(c.request("silent.handler.x", "{}"), PC_RC_OK);
    // The cut has to hit a request that is already at the server. The count is 2 because the one
    // that timed out was received as well.
    ASSERT_TRUE(server.wait_for_requests(2));
    server.cut();
    ASSERT_TRUE(c.wait_done(2));
    // Cutting the connection completes the waiting request at once with its own code, long before
    // its 15 second timeout.
    EXPECT_EQ(c.done()[1].rc, PC_RC_RESET);
    ASSERT_TRUE(c.wait_event(PC_EV_UNEXPECTED_DISCONNECT));
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
}

TEST(PomeloClient, SilentServerIsLostWithinTwoHeartbeats) {
    FakePomeloServer::Options o;
    o.heartbeat = 1;
    FakePomeloServer server(o);
    Client c;
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
    ASSERT_TRUE(server.wait_for_heartbeats(2)) << "the client keeps sending heartbeats";
    EXPECT_EQ(c.count(PC_EV_UNEXPECTED_DISCONNECT), 0u) << "answered heartbeats keep it alive";
    // The connection stays open and merely goes quiet, so the client has to notice the loss by its
    // own timer.
    server.answer_heartbeats(false);
    ASSERT_TRUE(c.wait_event(PC_EV_UNEXPECTED_DISCONNECT));
    EXPECT_EQ(c.events().back().arg1, "heartbeat timeout");
}

TEST(PomeloClient, BadBytesCloseTheConnectionAsAProtocolError) {
    // Builds a data package whose message begins with the flag byte. Bit 0 marks a compressed
    // route and the bits above it hold the message type: 0x04 is a response (2 << 1), 0x06 a push
    // (3 << 1) and 0x07 a push with a route code.
    auto flag_route = [](int flag, const std::string& rest) {
        return FakePomeloServer::package(4, std::string(1, char(flag)) + rest);
    };
    // Types 0 and 6 are the neighbours of the valid range 1 to 5. The length ff ff ff announces
    // 16777215 bytes, over the limit of 1048576, so that head is refused without any body. Strings
    // that contain zero bytes are given an explicit length, since "\x00\x01" alone would end at
    // its first byte. The last three are known package types that are wrong at this point or with
    // this body.
    const std::string cases[] = {
        FakePomeloServer::package(0, ""),
        FakePomeloServer::package(6, "x"),
        std::string("\x04\xff\xff\xff", 4),
        flag_route(0x04, "\x80\x80\x80\x80\x80\x01"),    // varint of six bytes
        flag_route(0x06, std::string("\x09onMsg", 6)),    // route past the end
        flag_route(0x07, std::string("\x00\x01", 2)),     // route code without a dictionary
        flag_route(0x00, std::string("\x01\x01r", 3)),    // a request from the server
        FakePomeloServer::package(1, "{\"code\":200}"),  // second handshake
        FakePomeloServer::package(3, "beat"),
        FakePomeloServer::package(2, ""),
    };
    // A protocol error ends the connection, so each case needs a fresh server and client.
    for (const std::string& bytes : cases) {
        FakePomeloServer server;
        Client c;
        ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
        ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
        // The bytes must meet a client that has finished its handshake; earlier, the handshake
        // package among the cases would not be the second one.
        ASSERT_TRUE(server.wait_for_acks(1));
        ASSERT_TRUE(server.send_raw(bytes));
        ASSERT_TRUE(c.wait_event(PC_EV_PROTO_ERROR)) << testing::PrintToString(bytes);
        EXPECT_TRUE(server.wait_for_live(0)) << "the client closed the connection";
        EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
    }
}

TEST(PomeloClient, ResponseIdThatNothingWaitsForIsIgnored) {
    FakePomeloServer server;
    Client c;
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
    ASSERT_TRUE(server.wait_for_acks(1));
    // 0x04 marks a response and 0x05 is its id, but no request was ever sent. Packages are handled
    // in stream order, so the push that arrives behind it shows that the connection survived.
    server.send_raw(FakePomeloServer::package(4, std::string("\x04\x05{}", 4)));
    server.push("onMsg", "{}");
    ASSERT_TRUE(c.wait_event(PC_EV_USER_DEFINED_PUSH));
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_CONNECTED);
}

TEST(PomeloClient, RefusedServerIsRetriedThenGivenUp) {
    // Makes the reconnect delays a hundred times shorter than with the unit of 1000 restored
    // below. The setting belongs to the library, not to one client, so leaving it changed would
    // affect later tests.
    pc_lib_set_delay_unit_ms(10);
    // Without a listener the attempt already fails at the TCP connect; with one it fails at a
    // handshake code other than 200. Both have to be retried in the same way.
    struct Case {
        bool listening;
        int code;
    } cases[] = {{false, 200}, {true, 500}, {true, 501}};
    for (const Case& k : cases) {
        FakePomeloServer::Options o;
        o.handshake_code = k.code;
        FakePomeloServer server(o);
        if (!k.listening) server.stop_listening();
        pc_client_config_t config = PC_CLIENT_CONFIG_DEFAULT;
        config.reconn_max_retry = 3;
        Client c(config);
        ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
        // This event closes the series of attempts, so the counts below are final once it has
        // come.
        ASSERT_TRUE(c.wait_event(PC_EV_CONNECT_FAILED));
        EXPECT_EQ(c.count(PC_EV_CONNECT_ERROR), 4u) << "the first attempt and three retries";
        EXPECT_EQ(c.count(PC_EV_CONNECTED), 0u);
        EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
        // Without a listener the server accepts nothing, so there are no connections to count.
        if (k.listening) {
            EXPECT_EQ(server.connections(), 4u);
        }
    }
    pc_lib_set_delay_unit_ms(1000);
}

// Guards g_lines, which the network threads of the clients write while tests read. The lines are
// not cleared between tests, so a search also sees those of earlier ones.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

// Has the printf-like shape of the library's log callback. A line longer than 599 characters is
// cut by vsnprintf but still terminated, and formatting is done before the lock is taken.
void record_line(int, const char* format, ...) {
    char text[600];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines.push_back(text);
}

// The client's lines go to the application's log function, or nowhere: never to the host's
// standard output or error, even at the most talkative level.
TEST(PomeloClient, LinesReachOnlyTheApplicationsLog) {
    pc_lib_set_delay_unit_ms(10);
    pc_lib_set_default_log_level(PC_LOG_DEBUG);
    // The first pass has no log function, so a fallback to printing would show in the captured
    // output. The second pass fills g_lines for the check after the loop.
    for (bool with_log : {false, true}) {
        pc_lib_init(with_log ? &record_line : nullptr, nullptr, nullptr, nullptr);
        FakePomeloServer server;
        server.stop_listening();
        pc_client_config_t config = PC_CLIENT_CONFIG_DEFAULT;
        config.reconn_max_retry = 1;
        // The client is created and destroyed inside the capture, so output from its start and its
        // teardown counts too. A failed ASSERT leaves only this lambda, and the checks on the
        // output still run.
        const zltest::CapturedOutput o = zltest::capture_output([&] {
            Client c(config);
            ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
            ASSERT_TRUE(c.wait_event(PC_EV_CONNECT_FAILED));  // the failure is still told
        });
        EXPECT_EQ(o.out, "") << with_log;
        EXPECT_EQ(o.err, "") << with_log;
    }
    pc_lib_cleanup();
    pc_lib_set_default_log_level(PC_LOG_WARN);
    pc_lib_set_delay_unit_ms(1000);
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    bool connecting = false;
    // Searching backwards from position 0 can match only at the beginning, which makes this a
    // prefix test. The port differs from run to run and is left out.
    for (const std::string& l : g_lines) connecting = connecting || l.rfind("connecting to 127.0.0.1:", 0) == 0;
    EXPECT_TRUE(connecting) << g_lines.size();
}

TEST(PomeloClient, LostConnectionReconnectsByItself) {
    pc_lib_set_delay_unit_ms(10);
    FakePomeloServer server;
    // The plain default has reconnection on, unlike the recorder's own default.
    pc_client_config_t config = PC_CLIENT_CONFIG_DEFAULT;
    Client c(config);
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
    // The cut must hit an established connection; during the handshake it would count as a failed
    // attempt instead of a lost connection.
    ASSERT_TRUE(server.wait_for_acks(1));
    server.cut();
    ASSERT_TRUE(c.wait_event(PC_EV_UNEXPECTED_DISCONNECT));
    // The first connection is among the recorded events, so the reconnect is the second one.
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED, 2));
    EXPECT_EQ(server.connections(), 2u);
    pc_lib_set_delay_unit_ms(1000);
}

// A server that closes every connection right after the handshake: such a connection was of
// no use, so it counts as a failed attempt and the retries end as for a refused server.
TEST(PomeloClient, ServerThatClosesAfterTheHandshakeIsGivenUp) {
    pc_lib_set_delay_unit_ms(10);
    pomelotest::ClosingServer server;
    pc_client_config_t config = PC_CLIENT_CONFIG_DEFAULT;
    config.reconn_max_retry = 3;
    Client c(config);
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    // Every attempt passes the handshake and is then lost, so the lost connections count the
    // attempts: one plus reconn_max_retry gives 4.
    ASSERT_TRUE(c.wait_event(PC_EV_UNEXPECTED_DISCONNECT, 4));
    // Nothing more starts within a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Counted on the server, so a fifth attempt would show even if the client reported nothing
    // about it.
    EXPECT_EQ(server.handshakes(), 4u) << "the first attempt and three retries";
    EXPECT_EQ(c.count(PC_EV_CONNECTED), 4u);
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
    pc_lib_set_delay_unit_ms(1000);
}

// The push socket disconnects and connects again from inside its event handler.
TEST(PomeloClient, HandlersMayCallTheClient) {
    FakePomeloServer server;
    Client c;
    int port = server.port();
    int reconnects = 0;
    // Set before connect, because from then on the network thread reads it. The counter reconnects
    // is changed only on that thread, so it needs no lock.
    c.on_each = [&](const Event& e) {
        if (e.type == PC_EV_USER_DEFINED_PUSH) {
            // On the network thread the disconnect completes before it returns. That is why the
            // state is already reset, a second disconnect is refused and a connect can follow
            // directly.
            EXPECT_EQ(pc_client_disconnect(c.get()), PC_RC_OK);
            EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED) << "torn down at once";
            EXPECT_EQ(pc_client_disconnect(c.get()), PC_RC_INVALID_STATE);
            EXPECT_EQ(c.connect(port), PC_RC_OK);
            ++reconnects;
        }
        // The first connected event comes while reconnects is 0 and is passed over, so the request
        // goes out on the second connection.
        if (e.type == PC_EV_CONNECTED && reconnects == 1) {
            EXPECT_EQ(c.request("connector.x.y", "{}"), PC_RC_OK);
        }
    };
    ASSERT_EQ(c.connect(port), PC_RC_OK);
    ASSERT_TRUE(server.wait_for_acks(1));
    ASSERT_TRUE(server.push("onMsg", "{}"));
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED, 2));
    ASSERT_TRUE(c.wait_done(1));
    EXPECT_EQ(c.done()[0].rc, PC_RC_OK);
    // No handler is registered for this route, and the fake server answers such a request with
    // code 500.
    EXPECT_EQ(c.done()[0].resp, "{\"code\":500}");
    EXPECT_EQ(c.count(PC_EV_DISCONNECT), 1u);
    EXPECT_EQ(server.connections(), 2u);
}

// While a disconnect asked off the network thread waits for its teardown, a connect is
// refused; once it returned, the next connect is taken.
TEST(PomeloClient, ConnectDuringAnOffThreadDisconnectIsRefused) {
    FakePomeloServer server;
    Client c;
    std::mutex m;
    std::condition_variable cv;
    bool in_push = false, release = false;
    // Holds the network thread inside the push handler until release is set. The teardown cannot
    // run meanwhile, so the disconnecting state lasts for as long as the test needs it.
    c.on_each = [&](const Event& e) {
        if (e.type != PC_EV_USER_DEFINED_PUSH) return;
        std::unique_lock<std::mutex> g(m);
        in_push = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    };
    ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(server.wait_for_acks(1));
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED));
    server.push("onMsg", "{}");
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return in_push; }));
    }
    // Starts as something other than PC_RC_OK, so the check after the join proves that the call
    // returned a result.
    int disconnect_rc = 99;
    // Off the network thread, disconnect blocks until the teardown is done, so it gets its own
    // thread while this one probes the client.
    std::thread closer([&] { disconnect_rc = pc_client_disconnect(c.get()); });
    while (pc_client_state(c.get()) != PC_ST_DISCONNECTING) std::this_thread::yield();
    EXPECT_EQ(c.connect(server.port()), PC_RC_INVALID_STATE);
    EXPECT_EQ(pc_client_disconnect(c.get()), PC_RC_OK) << "already under way";
    {
        std::lock_guard<std::mutex> g(m);
        // Lets the handler return, then the teardown run and the disconnect finish. Joining closer
        // before this would wait forever.
        release = true;
        cv.notify_all();
    }
    closer.join();
    EXPECT_EQ(disconnect_rc, PC_RC_OK);
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
    EXPECT_EQ(c.connect(server.port()), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED, 2));
}

TEST(PomeloClient, HandlerRemovalRunsItsDestructor) {
    // Static, because dtor has to become a plain function pointer and so cannot capture a local.
    // The assignment resets it when the test is repeated in one process.
    static int destroyed;
    destroyed = 0;
    pc_client_t* client = static_cast<pc_client_t*>(malloc(pc_client_size()));
    ASSERT_EQ(pc_client_init(client, reinterpret_cast<void*>(0x11), nullptr), PC_RC_OK);
    EXPECT_EQ(pc_client_ex_data(client), reinterpret_cast<void*>(0x11));
    auto cb = [](pc_client_t*, int, void*, const char*, const char*) {};
    auto dtor = [](void*) { ++destroyed; };
    int a = pc_client_add_ev_handler(client, cb, nullptr, dtor);
    int b = pc_client_add_ev_handler(client, cb, nullptr, dtor);
    EXPECT_NE(a, b);
    EXPECT_EQ(pc_client_rm_ev_handler(client, a), PC_RC_OK);
    // An id is gone after its removal, and the second try does not run the destructor again.
    EXPECT_EQ(pc_client_rm_ev_handler(client, a), PC_RC_NOT_FOUND);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(pc_client_cleanup(client), PC_RC_OK);
    // Cleanup runs the destructor of the handler that is still registered, b.
    EXPECT_EQ(destroyed, 2);
    free(client);
}

// Searches again and again, since the network thread may write the line after the event or
// completion that the test waited for. The lock is taken anew for each try, which lets record_line
// in between.
bool logged(const std::string& text) {
    return zltest::eventually([&] {
        std::lock_guard<std::mutex> lock(g_lines_mutex);
        for (const std::string& l : g_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    });
}

// The ex data picks what is thrown: non-null gives a std::exception with a text, null gives an
// int, which carries none.
void throwing_done(const pc_request_t* req, int, const char*) {
    if (pc_request_ex_data(req)) throw std::runtime_error("callback broke");
    throw 7;
}

TEST(PomeloClient, HandlersAndCallbacksThatThrowLeaveTheLoopServing) {
    pc_lib_init(&record_line, nullptr, nullptr, nullptr);
    for (bool std_type : {true, false}) {
        SCOPED_TRACE(std_type);
        FakePomeloServer server;
        server.on("connector.a.b", [](const std::string&) { return std::string("{\"code\":200}"); });
        Client c;
        std::atomic<int> thrown{0};
        // Every connected event throws before it is recorded; the connection is served on.
        c.on_each = [&](const Event& e) {
            if (e.type != PC_EV_CONNECTED) return;
            ++thrown;
            if (std_type) throw std::runtime_error("handler broke");
            throw 7;
        };
        ASSERT_EQ(c.connect(server.port()), PC_RC_OK);
        ASSERT_TRUE(server.wait_for_acks(1));
        // The connected event is the one that threw: it came once the client was connected.
        ASSERT_TRUE(zltest::eventually([&] { return thrown.load() == 1; }));
        // Only its address matters: it is a non-null ex data that makes throwing_done choose the
        // runtime_error.
        static int std_marker;
        ASSERT_EQ(pc_request_with_timeout(c.get(), "connector.a.b", "{}", std_type ? &std_marker : nullptr, 15,
                                          &throwing_done),
                  PC_RC_OK);
        // Sent behind the throwing request to show that the loop still completes requests.
        // throwing_done records nothing, so this is the only completion the recorder sees.
        ASSERT_EQ(c.request("connector.a.b", "{}"), PC_RC_OK);
        ASSERT_TRUE(c.wait_done(1));
        EXPECT_EQ(c.done()[0].resp, "{\"code\":200}");
        ASSERT_TRUE(server.push("onMsg", "{}"));
        ASSERT_TRUE(c.wait_event(PC_EV_USER_DEFINED_PUSH));
        // A second connected event would have raised the count, so the exceptions did not cost the
        // connection.
        EXPECT_EQ(thrown.load(), 1);
        EXPECT_EQ(c.count(PC_EV_CONNECTED), 0u);
        EXPECT_EQ(pc_client_state(c.get()), PC_ST_CONNECTED);
        // An exception derived from std::exception is logged with its text, any other only as
        // being of unknown type.
        if (std_type) {
            EXPECT_TRUE(logged("an event handler threw an exception: handler broke"));
            EXPECT_TRUE(logged("a request callback threw an exception: callback broke"));
        } else {
            EXPECT_TRUE(logged("an event handler threw an exception of unknown type"));
            EXPECT_TRUE(logged("a request callback threw an exception of unknown type"));
        }
    }
    pc_lib_cleanup();
}

}  // namespace
