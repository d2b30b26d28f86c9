// The push socket and its middle layer against a fake pomelo server.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "eventually.h"
#include "fake_pomelo_server.h"
#include "push_support.h"

namespace {

using pushtest::Call;
using pushtest::SocketRecorder;
using pushtest::parse;
using zltest::FakePomeloServer;

// The saved-id syncs and the device status both travel on this route, so the route alone does not
// tell one request from another.
const char* const kRoute = "connector.connector_handler.request";

// `data` is spliced in as raw JSON, without quotes or escaping. Passing "[]" gives
// {"status":0,"msg":{"name":"sync"},"data":[]}, a reply with nothing to deliver, which ends the
// cycle of delivery and sync.
std::string sync_reply(const std::string& data) {
    return "{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":" + data + "}";
}

// Drives the middle layer with a recorder as its listener. The layer comes from get_instance and
// is not freed here, so a test that depends on the saved id writes it first through saved_id()
// instead of relying on what an earlier test left.
class MiddleLayer : public testing::Test {
protected:
    void SetUp() override {
        middle = ZLumoMiddleImSocket::get_instance(5);
        middle->set_imSocket_listener(&recorder);
        // Brings the socket to idle before the test body runs. An idle disconnect reports nothing,
        // so the recorder normally still starts empty.
        middle->disConnect();
    }
    // gtest calls TearDown before it destroys the fixture, so the recorder is still alive for
    // whatever the disconnect reports.
    void TearDown() override { middle->disConnect(); }

    // Takes text and not a number, so that a test can also store an empty or malformed file.
    // Writing the file is not enough: read_msg_id() is what loads it into the layer, and it
    // returns 0 when the file could be read. A failed ASSERT here leaves this helper but not the
    // calling test.
    void saved_id(const std::string& text) {
        ASSERT_TRUE(zltest::write_file(pushtest::folder().file("msgId.log"), text));
        ASSERT_EQ(middle->read_msg_id(), 0);
    }
    // Connects to the server and waits for the connection.
    void connect(FakePomeloServer& server) {
        middle->connect("127.0.0.1", std::to_string(server.port()));
        ASSERT_TRUE(recorder.wait("connect"));
        ASSERT_EQ(recorder.named("connect")[0].result, 0);
        ASSERT_EQ(recorder.named("connect")[0].a, "connect success");
        // The client's own report covers one side only. The server must have counted the ack as
        // well before a test starts to push.
        ASSERT_TRUE(server.wait_for_acks(1));
        // Drops the success just checked, so that a "connect" call found later at index 0 is a new
        // event, such as a lost connection.
        recorder.clear();
    }
    // Picks the sync requests out of all that the server received, in order of arrival. The body's
    // name is checked too, because a "sync_status" body uses the same route.
    std::vector<zltest::PomeloRequest> syncs(const FakePomeloServer& server) {
        std::vector<zltest::PomeloRequest> out;
        for (const auto& r : server.requests())
            if (r.route == kRoute && parse(r.body)["name"].asString() == "sync") out.push_back(r);
        return out;
    }

    ZLumoMiddleImSocket* middle = nullptr;
    SocketRecorder recorder;
};

// With 5 saved, a push of 7 and 5 must deliver 7 alone, save 7 and then send a sync that carries
// "7".
TEST_F(MiddleLayer, DeliversOnlyNewMessagesSavesTheNewestAndAsksAgain) {
    FakePomeloServer server;
    // Declared after the server, so its destructor runs first, while the server still exists. The
    // other tests keep the same order.
    pushtest::DisconnectAtEnd end1;
    server.on(kRoute, [](const std::string&) { return std::optional<std::string>(sync_reply("[]")); });
    saved_id("5");
    connect(server);

    ASSERT_TRUE(server.push("onMsg", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"7\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"5\"}]}"));
    ASSERT_TRUE(recorder.wait("messages"));
    EXPECT_EQ(parse(recorder.named("messages")[0].a), parse("{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"7\"}]}"));
    // The sync is the last step of the cycle. Once it has reached the server the save must already
    // have happened, which is why the next line can read the id without waiting.
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(middle->saved_msg_id(), 7) << "saved before the sync";
    ASSERT_EQ(syncs(server).size(), 1u);
    // The saved id is a 64-bit integer in the layer but goes out as a JSON string.
    EXPECT_EQ(parse(syncs(server)[0].body), parse("{\"name\":\"sync\",\"data\":{\"msgid\":\"7\"}}"));
    EXPECT_EQ(syncs(server)[0].body, parse(syncs(server)[0].body).toStyledString()) << "styled text";
    ASSERT_TRUE(recorder.wait("send"));
    EXPECT_EQ(recorder.named("send")[0].result, 0) << "a sync reply without messages is a plain result";
    EXPECT_EQ(recorder.named("send")[0].a, kRoute);

    // The same push again changes nothing; a newer one after it still arrives alone.
    server.push("onMsg", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"7\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"5\"}]}");
    // Here the id is a JSON number. Both forms are accepted, and the delivery keeps the form the
    // server used.
    server.push("onMsg", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":8}]}");
    ASSERT_TRUE(recorder.wait("messages", 2));
    // Both pushes use one connection and the repeated one came first, so a delivery for it would
    // have been counted by now.
    EXPECT_EQ(recorder.named("messages").size(), 2u);
    EXPECT_EQ(parse(recorder.named("messages")[1].a), parse("{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":8}]}"));
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(syncs(server).size(), 2u);
    EXPECT_EQ(middle->saved_msg_id(), 8);
    // The id is not necessarily written to the file at each delivery; ending the connection writes
    // what is still held in memory.
    middle->disConnect();
    EXPECT_EQ(zltest::read_file(pushtest::folder().file("msgId.log")), "8") << "written by the end of the connection";
}

// A sync reply that carries messages runs the cycle: deliver, save, ask again, until a reply
// brings nothing newer.
TEST_F(MiddleLayer, SyncRepliesWithMessagesAreFollowedUntilNothingIsNew) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end2;
    // Answers by the id asked for: "4" brings 9, 3 and 12, and any other id brings 12 again. The
    // client therefore goes from 4 to 12 and then meets a reply with nothing newer.
    server.on(kRoute, [](const std::string& body) {
        std::string id = parse(body)["data"]["msgid"].asString();
        if (id == "4") return std::optional<std::string>(sync_reply("[{\"name\":\"n\",\"data\":{},\"msgid\":\"9\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"3\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"12\"}]"));
        return std::optional<std::string>(sync_reply("[{\"name\":\"n\",\"data\":{},\"msgid\":\"12\"}]"));
    });
    saved_id("4");
    connect(server);
    middle->sync(kRoute);
    ASSERT_TRUE(recorder.wait("messages"));
    // 3 is below the saved 4 and falls out; 9 and 12 stay in the order the server sent them.
    EXPECT_EQ(parse(recorder.named("messages")[0].a), parse("{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"9\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"12\"}]}"));
    ASSERT_TRUE(server.wait_for_requests(2));
    // The saved id is the highest one delivered. The second sync has arrived, so the save before
    // it is done.
    EXPECT_EQ(middle->saved_msg_id(), 12);
    std::vector<zltest::PomeloRequest> asked = syncs(server);
    EXPECT_EQ(parse(asked[1].body)["data"]["msgid"].asString(), "12");
    // The second reply holds only known ids: dropped, no third sync and no result.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrong
    // third sync time to show up.
    EXPECT_EQ(syncs(server).size(), 2u);
    EXPECT_EQ(recorder.named("messages").size(), 1u);
    EXPECT_TRUE(recorder.named("send").empty());
}

// Runs without a server: each batch is handed straight to the layer, first to the filter alone and
// then through the whole delivery.
TEST_F(MiddleLayer, FilterKeepsIdsAboveTheSavedOne) {
    struct Case {
        // Text of the id file. The empty text counts as 0, so id 1 is new in that row.
        const char* saved;
        const char* batch;
        bool kept;
        // Compared as parsed JSON, so spacing and key order do not matter. This field and `newest`
        // are read only when `kept` is true; in the other rows they are fillers.
        const char* filtered;
        // Highest id among the kept messages, not among all that were sent: a batch with 9 and 8
        // incomplete and 6 complete gives 6.
        int64_t newest;
    } cases[] = {
        {"4", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"9\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"3\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"12\"}]}", true,
         "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"9\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"12\"}]}", 12},
        {"-3", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"-2\",\"x\":1},{\"name\":\"n\",\"data\":{},\"msgid\":\"-4\"}]}", true, "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"-2\",\"x\":1}]}", -2},
        {"", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":1}]}", true, "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":1}]}", 1},
        {"5", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"5\"}]}", false, "", 0},
        {"0", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"abc\"},{\"other\":1}]}", false, "", 0},
        {"0", "{\"data\":{\"msgid\":\"3\"}}", false, "", 0},
        {"0", "[1,2]", false, "", 0},
        // A message the assistant cannot pass on (no name or no data) is neither delivered
        // nor acknowledged.
        {"4", "{\"data\":[{\"msgid\":\"9\",\"data\":{}},{\"name\":\"n\",\"msgid\":\"8\"},{\"name\":\"n\",\"data\":1,\"msgid\":\"6\"}]}",
         true, "{\"data\":[{\"name\":\"n\",\"data\":1,\"msgid\":\"6\"}]}", 6},
        {"4", "{\"data\":[{\"msgid\":\"9\"},{\"msgid\":\"8\",\"content\":\"hi\"}]}", false, "", 0},
        {"0", "not json", false, "", 0},
        {"0", "{\"data\":[5,\"7\",null]}", false, "", 0},
        // Ids that are no whole 64-bit decimal are refused, whatever the saved id.
        {"5", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"99999999999999999999\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"6\"}]}", true, "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"6\"}]}", 6},
        {"5", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":99999999999999999999}]}", false, "", 0},
        {"5", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":18446744073709551615}]}", false, "", 0},
        {"5", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"-99999999999999999999\"}]}", false, "", 0},
        {"-3", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"abc\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"-\"}]}", false, "", 0},
        {"5", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"7abc\"},{\"name\":\"n\",\"data\":{},\"msgid\":\" 7\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"+7\"},{\"name\":\"n\",\"data\":{},\"msgid\":\"7 \"}]}", false, "", 0},
        {"5", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"1e3\"},{\"name\":\"n\",\"data\":{},\"msgid\":1.5},{\"name\":\"n\",\"data\":{},\"msgid\":true}]}", false, "", 0},
    };
    for (const Case& c : cases) {
        // Sets the starting id anew for each row, since a kept row before it has moved the id.
        saved_id(c.saved);
        // The filter decides without moving the saved id. If it did move it, the same batch handed
        // over below would hold nothing new and no delivery would follow.
        EXPECT_EQ(middle->filter_msg(c.batch), c.kept) << c.batch;
        if (!c.kept) continue;
        recorder.clear();
        // Called on the test's own thread, so the delivery and the refused sync are recorded by
        // the time it returns, and no wait is needed.
        middle->onReceive_newMessage(c.batch);
        ASSERT_EQ(recorder.named("messages").size(), 1u) << c.batch;
        EXPECT_EQ(parse(recorder.named("messages")[0].a), parse(c.filtered)) << c.batch;
        EXPECT_EQ(middle->saved_msg_id(), c.newest) << c.batch;
        middle->disConnect();  // writes the id that a quick second delivery left unwritten
        EXPECT_EQ(zltest::read_file(pushtest::folder().file("msgId.log")), std::to_string(c.newest));
        // Not connected: the sync that follows is refused at once and reported as -1.
        ASSERT_EQ(recorder.named("send").size(), 1u);
        EXPECT_EQ(recorder.named("send")[0].result, -1);
        EXPECT_EQ(recorder.named("send")[0].b, "PC_RC_INVALID_STATE");
    }
}

// An id beyond 64 bits once blocked every later push, also after a restart: it is refused and
// the saved id stays where it was.
TEST_F(MiddleLayer, IdBeyondRangeNeverRaisesTheSavedId) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end10;
    server.on(kRoute, [](const std::string&) { return std::optional<std::string>(sync_reply("[]")); });
    saved_id("5");
    connect(server);
    ASSERT_TRUE(server.push("onMsg", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"99999999999999999999\",\"x\":1}]}"));
    ASSERT_TRUE(server.push("onMsg", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"6\"}]}"));
    ASSERT_TRUE(recorder.wait("messages"));
    // The push with the oversized id was sent first on the same connection. One delivery in total
    // shows that it produced none.
    ASSERT_EQ(recorder.named("messages").size(), 1u);
    EXPECT_EQ(parse(recorder.named("messages")[0].a), parse("{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"6\"}]}"));
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(middle->saved_msg_id(), 6);
    middle->disConnect();
    EXPECT_EQ(zltest::read_file(pushtest::folder().file("msgId.log")), "6");
    // The refused id is logged as the server sent it, not as a clamped or converted number.
    EXPECT_NE(pushtest::log_text().find("push message with an unreadable id refused: 99999999999999999999"),
              std::string::npos);

    // Read back at a start: only a whole id within range counts; anything else starts from 0.
    struct Case {
        const char* file;
        // INT64_MAX is the highest id that still counts. The twenty-digit number lies beyond it
        // and gives 0, as do trailing letters and an empty file, while a trailing newline is
        // accepted.
        int64_t id;
    } cases[] = {{"12", 12}, {"12\n", 12}, {"-4", -4}, {"99999999999999999999", 0}, {"9223372036854775807", INT64_MAX},
                 {"12abc", 0}, {"", 0}};
    for (const Case& c : cases) {
        // Loads 77 first, so that an expected 0 must come from reading the row's file and cannot
        // be left over from the row before.
        saved_id("77");
        saved_id(c.file);
        EXPECT_EQ(middle->saved_msg_id(), c.id) << c.file;
    }
}

TEST_F(MiddleLayer, MissingFileStartsFromZero) {
    // Starts without a file, then stores 33 and removes the file again: the layer holds 33 in
    // memory with nothing on disk to read.
    std::remove(pushtest::folder().file("msgId.log").c_str());
    saved_id("33");
    std::remove(pushtest::folder().file("msgId.log").c_str());
    // -1 tells a missing file from an unusable one: a file with bad content returns 0 and resets
    // the id to 0, while a missing file changes nothing.
    EXPECT_EQ(middle->read_msg_id(), -1);
    EXPECT_EQ(middle->saved_msg_id(), 33) << "a missing file leaves the id as it was";
    // An empty file is needed to get back to 0 here, because the failed read left 33 in place.
    saved_id("");
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end3;
    connect(server);
    middle->sync(kRoute);
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(parse(server.requests()[0].body)["data"]["msgid"].asString(), "0");
}

// A reply succeeds when its status is zero, as a number or as a string. It counts as carrying
// messages when `msg` is an object named "sync" and `data` is an array. With `msg` as plain text
// the same array is just a result, and a nonzero status fails whatever else the reply holds.
TEST_F(MiddleLayer, ReplyStatusDecidesTheResult) {
    struct Case {
        const char* reply;
        // Expected result for the listener. The row with 4294967296, which is 2 to the power of
        // 32, guards against narrowing: cut to 32 bits it would become 0 and pass for success.
        int result;
    } cases[] = {
        {"{\"status\":\"3\"}", -1},
        {"{\"status\":\"0\"}", 0},
        {"{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[]}", 0},
        {"{\"status\":0,\"msg\":\"sync\",\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"1\"}]}", 0},
        // Messages come only as an array: an object here is a plain result, not dropped.
        {"{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":{\"msgid\":\"1\"}}", 0},
        {"{\"status\":1,\"msg\":{\"name\":\"sync\"},\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"1\"}]}", -1},
        {"{\"status\":4294967296}", -1},
        {"{\"msg\":\"no status\"}", -1},
        {"PC_RC_TIMEOUT", -1},
        {"", -1},
        {"[0]", -1},
    };
    // A hostile server's replies: past jsoncpp's depth limit, messages among deep junk, text that
    // is not UTF-8. Each is one failed or plain result, nothing thrown.
    const std::string deep = "{\"status\":0,\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}";
    // Opens 100000 objects and closes none, so a parser that recursed without a limit would run
    // out of stack.
    const std::string deepest = std::string(100000, '{');
    // Has the shape of a reply that carries message 1, but the nesting in its "t" field makes the
    // whole text unparsable. It must end as one failed send and not as a delivery.
    const std::string deep_messages = "{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"1\",\"t\":" +
                                      std::string(1001, '[') + std::string(1001, ']') + "}]}";
    // The rows hold bare pointers into the strings above, which must therefore outlive this array.
    const Case hostile[] = {
        {deep.c_str(), -1},
        {deepest.c_str(), -1},
        {deep_messages.c_str(), -1},
        {"{\"status\":\"0\",\"t\":\"\xff\xc0\xaf\"}", 0},
    };
    for (const Case& c : hostile) {
        recorder.clear();
        // Hands the reply straight to the layer, with no connection. The first argument is 0 in
        // all rows, so the reply text alone decides the result.
        middle->send_Success(0, kRoute, c.reply);
        ASSERT_EQ(recorder.calls().size(), 1u) << c.reply;
        EXPECT_EQ(recorder.calls()[0].name, "send");
        // The failure message is cut to 60 characters because one of these replies is 100000 long.
        EXPECT_EQ(recorder.calls()[0].result, c.result) << std::string(c.reply).substr(0, 60);
    }
    for (const Case& c : cases) {
        recorder.clear();
        middle->send_Success(0, kRoute, c.reply);
        ASSERT_EQ(recorder.calls().size(), 1u) << c.reply;
        EXPECT_EQ(recorder.calls()[0].name, "send");
        EXPECT_EQ(recorder.calls()[0].result, c.result) << c.reply;
        // The listener receives the reply text unchanged, for failures as well as for successes.
        EXPECT_EQ(recorder.calls()[0].b, c.reply);
    }
    // A reply that carries messages goes down the message path instead.
    saved_id("0");
    recorder.clear();
    middle->send_Success(0, kRoute, sync_reply("[{\"name\":\"n\",\"data\":{},\"msgid\":\"99\"}]"));
    ASSERT_EQ(recorder.named("messages").size(), 1u);
    EXPECT_EQ(parse(recorder.named("messages")[0].a), parse("{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"99\"}]}"));
}

// The push budget's clock, held still by the test: what the budget lets through is a count.
std::atomic<int64_t> g_still_at_s{0};
// set_clock takes a plain function, which cannot carry state, so the time lives in a global. It is
// atomic because the test moves it while the network thread may be reading it.
std::chrono::steady_clock::time_point still_clock() {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(g_still_at_s.load()));
}
// Installs the still clock for one scope. The flood and backlog tests declare it before the server
// and the disconnect guard, so it is destroyed last and stays in place until the connection has
// ended.
struct StillClock {
    StillClock() {
        // An hour past the real clock; the budget starts full.
        g_still_at_s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count() + 3600;
        ZLumoImSocket::set_clock(&still_clock);
    }
    ~StillClock() { ZLumoImSocket::set_clock(nullptr); }
    void pass(int64_t seconds) { g_still_at_s += seconds; }
};

// Builds a push with one message. The backlog test cuts that message out by position, so the nine
// characters in front of it and the two behind it must stay as they are.
std::string push_of(int64_t id) {
    return "{\"data\":[{\"msgid\":\"" + std::to_string(id) + "\",\"name\":\"n\",\"data\":{\"k\":" + std::to_string(id) + "}}]}";
}

// Starts at `from`, so that log text from earlier tests is not counted. The search goes on one
// character after each hit, so overlapping matches count too.
size_t count_of(const std::string& text, const std::string& what, size_t from) {
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A server that floods the device with pushes: a burst is delivered and synced, the rest is
// dropped unread and counted in one line, "msgId.log" is not written per push; the flood's
// end leaves the channel as it was: a genuine push a while later is delivered.
TEST_F(MiddleLayer, PushFloodIsBoundedAndOnlyWhatWasDeliveredIsSynced) {
    StillClock clock;
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end;
    server.on(kRoute, [](const std::string&) { return std::optional<std::string>(sync_reply("[]")); });
    saved_id("0");
    connect(server);
    ZLumoImSocket* socket = ZLumoImSocket::get_instance(5, 0);
    // The counter may already hold drops from before this test, so only the difference is checked.
    const uint64_t dropped_before = socket->pushes_dropped();
    const size_t log_at = pushtest::log_text().size();
    const int flood = 1000;
    // The clock stands still, so the budget gains nothing during the flood however long the
    // sending takes. The first kPushBurst ids get through and the remaining 1000 minus kPushBurst
    // are dropped.
    for (int id = 1; id <= flood; ++id) ASSERT_TRUE(server.push("onMsg", push_of(id)));
    const size_t burst = ZLumoImSocket::kPushBurst;
    // Waits for at least the expected number. The exact comparison comes after a pause, which
    // would reveal drops beyond it.
    ASSERT_TRUE(zltest::eventually([&] { return socket->pushes_dropped() - dropped_before >= flood - burst; }));
    ASSERT_TRUE(server.wait_for_requests(burst));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(socket->pushes_dropped() - dropped_before, flood - burst);
    ASSERT_EQ(recorder.named("messages").size(), burst) << "deliveries";
    EXPECT_EQ(syncs(server).size(), burst) << "one sync per delivery, none for a dropped push";
    EXPECT_TRUE(zltest::eventually([&] { return middle->saved_msg_id() == static_cast<int64_t>(burst); }))
        << "only delivered ids are acknowledged: " << middle->saved_msg_id();
    // Ids rise by one from 1, so the last id delivered equals the size of the burst, and that is
    // what the last sync carries.
    EXPECT_EQ(parse(syncs(server).back().body)["data"]["msgid"].asString(), std::to_string(burst));
    // The first delivery wrote its id, 1. The later ids are held in memory until a later write or
    // the end of the connection.
    EXPECT_EQ(zltest::read_file(pushtest::folder().file("msgId.log")), "1") << "written once, not per push";
    EXPECT_EQ(count_of(pushtest::log_text(), "Event Type: PC_EV_USER_DEFINED_PUSH", log_at), burst)
        << "a dropped push is not logged";

    // A while later a genuine push arrives as ever, and the flood is told in one line.
    clock.pass(2);
    // Two seconds on the still clock are enough for the budget to admit a push again.
    ASSERT_TRUE(server.push("onMsg", push_of(5000)));
    ASSERT_TRUE(recorder.wait("messages", burst + 1));
    EXPECT_EQ(parse(recorder.named("messages").back().a)["data"][0]["msgid"].asString(), "5000");
    // The id is taken once the delivery returned (the listener may hear it first), and written
    // by that delivery or, at the latest, when the connection ends.
    EXPECT_TRUE(zltest::eventually([&] { return middle->saved_msg_id() == 5000; }));
    middle->disConnect();
    EXPECT_TRUE(zltest::eventually([&] { return zltest::read_file(pushtest::folder().file("msgId.log")) == "5000"; }))
        << zltest::read_file(pushtest::folder().file("msgId.log"));
    const std::string log = pushtest::log_text();
    EXPECT_EQ(count_of(log, "pushes dropped: the server sends more than", log_at), 1u);
    // The line carries the exact number dropped, counted from where the log stood before the
    // flood.
    EXPECT_NE(log.find(std::to_string(flood - burst) + " pushes dropped", log_at), std::string::npos);
}

// What a genuine server sends meets the bounds and still works: a burst of pushes at once is
// delivered whole, and a backlog larger than one delivery comes in deliveries of the lowest ids,
// each synced, until nothing is new.
TEST_F(MiddleLayer, GenuineBurstsAndBacklogsStillArriveWhole) {
    StillClock clock;
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end;
    // Seven messages more than one delivery holds, so the backlog has to arrive in two.
    const size_t backlog = ZLumoMiddleImSocket::kMaxMessagesPerDelivery + 7;
    // Acts as a server that sends its whole remaining backlog each time: all ids from 101 up that
    // are above the one asked for, without regard to the client's limit per delivery.
    server.on(kRoute, [&](const std::string& body) {
        int64_t after = std::stoll(parse(body)["data"]["msgid"].asString());
        std::string list;
        // Each message is cut out of push_of(): 9 characters of {"data":[ are skipped in front,
        // and the length is 11 less than the whole, which also leaves out the closing ]} of 2.
        for (int64_t id = 101; id <= static_cast<int64_t>(100 + backlog); ++id)
            if (id > after) list += (list.empty() ? "" : ",") + push_of(id).substr(9, push_of(id).size() - 11);
        return std::optional<std::string>(sync_reply("[" + list + "]"));
    });
    saved_id("100");
    connect(server);
    middle->sync(kRoute);
    ASSERT_TRUE(recorder.wait("messages", 2));
    // The first sync asks from 100 and yields a full delivery, the second yields the last 7, and
    // the third gets an empty list and ends the cycle. That makes three requests for two
    // deliveries.
    ASSERT_TRUE(server.wait_for_requests(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<Call> got = recorder.named("messages");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(parse(got[0].a)["data"].size(), ZLumoMiddleImSocket::kMaxMessagesPerDelivery);
    // The cut takes the lowest ids first. If it took higher ones, the saved id would pass the
    // messages left out and the next sync would not bring them.
    EXPECT_EQ(parse(got[0].a)["data"][0]["msgid"].asString(), "101");
    EXPECT_EQ(parse(got[1].a)["data"].size(), 7u);
    EXPECT_TRUE(zltest::eventually([&] { return middle->saved_msg_id() == static_cast<int64_t>(100 + backlog); }))
        << middle->saved_msg_id();

    recorder.clear();
    // Two below the limit, so the budget must not drop any of these pushes.
    const size_t burst = ZLumoImSocket::kPushBurst - 2;
    clock.pass(60);
    // Ids start at 1001 and rise, so each push is newer than the one before and needs a delivery
    // of its own.
    for (size_t i = 1; i <= burst; ++i) ASSERT_TRUE(server.push("onMsg", push_of(static_cast<int64_t>(1000 + i))));
    ASSERT_TRUE(recorder.wait("messages", burst));
    // The id is taken once a delivery returned: the listener may hear the last one first.
    EXPECT_TRUE(zltest::eventually([&] { return middle->saved_msg_id() == static_cast<int64_t>(1000 + burst); }))
        << middle->saved_msg_id();
}

TEST_F(MiddleLayer, StatusBodyHoldsTheFilledFields) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end4;
    connect(server);
    // Fields not filled below keep their defaults, and the checks rely on that to see which of
    // them are left out of the body.
    ZLumoDeviceInfo info;
    info.device_id = "dev";
    info.mac = "00:11";
    info.volume = 7;
    info.mute = true;
    info.charge_level = 80;
    info.curr_time = 1700000000123LL;
    // Sends the status and also returns the text it sent, which lets the test compare it with what
    // the server received.
    std::string body = middle->sync_status(&info);
    Json::Value v = parse(body);
    EXPECT_EQ(body, v.toStyledString());
    EXPECT_EQ(v["name"].asString(), "sync_status");
    EXPECT_EQ(v["data"]["device_id"].asString(), "dev");
    EXPECT_EQ(v["data"]["mac"].asString(), "00:11");
    EXPECT_TRUE(v["data"].isMember("name")) << "the name is sent even when empty";
    for (const char* absent : {"type", "device_version", "software_version", "sys_version", "sn", "cuid", "ssid",
                               "ip", "owner_userid", "userid", "capability"})
        EXPECT_FALSE(v["data"].isMember(absent)) << absent;
    const Json::Value& status = v["data"]["status"];
    EXPECT_EQ(status["volume"].asInt(), 7);
    EXPECT_TRUE(status["mute"].asBool());
    // Flags are sent even when false, unlike the empty text fields above and the empty
    // device_status below, which are left out.
    EXPECT_FALSE(status["charging"].asBool());
    EXPECT_EQ(status["charge_level"].asInt(), 80);
    EXPECT_FALSE(status["online_status"].asBool());
    EXPECT_FALSE(status.isMember("device_status"));
    // A time in milliseconds does not fit in 32 bits, so it is read back as a 64-bit number.
    EXPECT_EQ(status["curr_time"].asUInt64(), 1700000000123ULL);
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests()[0].route, kRoute);
    EXPECT_EQ(server.requests()[0].body, body);

    // Once the nested status holds something it is passed on with its structure intact.
    info.device_status["speaker"]["volume"] = 3;
    EXPECT_EQ(parse(middle->sync_status(&info))["data"]["status"]["device_status"]["speaker"]["volume"].asInt(), 3);
    EXPECT_EQ(middle->sync_status(nullptr), "");
}

TEST_F(MiddleLayer, KickWithoutBodyIsNoMessage) {
    struct Case {
        std::string body, message;
    } cases[] = {{"", "No message."}, {"{\"reason\":\"unbind\"}", "{\"reason\":\"unbind\"}"}};
    // Each round uses a server and connection of its own, since the kick ends the one before.
    for (const Case& c : cases) {
        FakePomeloServer server;
        pushtest::DisconnectAtEnd end5;
        connect(server);
        server.kick(c.body);
        ASSERT_TRUE(recorder.wait("kick"));
        EXPECT_EQ(recorder.named("kick")[0].a, c.message);
        // connect() has cleared its own success, so a "connect" call seen here would be a reported
        // loss.
        EXPECT_TRUE(recorder.named("connect").empty()) << "a kick is not a lost connection";
        recorder.clear();
    }
}

TEST_F(MiddleLayer, LostConnectionIsAFailedConnect) {
    FakePomeloServer::Options o;
    // A short heartbeat interval lets the client notice the silence soon enough for the test.
    o.heartbeat = 1;
    FakePomeloServer silent(o);
    pushtest::DisconnectAtEnd end6;
    connect(silent);
    // The connection itself stays open, so the missing heartbeat answers are the sole sign of the
    // loss.
    silent.answer_heartbeats(false);
    ASSERT_TRUE(recorder.wait("connect"));
    EXPECT_EQ(recorder.named("connect")[0].result, -1);
    EXPECT_EQ(recorder.named("connect")[0].a, "connect failed");

    FakePomeloServer cut;
    pushtest::DisconnectAtEnd end7;
    // connect() checks the first "connect" call recorded. Without this, that would still be the
    // failure from the part above.
    recorder.clear();
    connect(cut);
    cut.cut();
    ASSERT_TRUE(recorder.wait("connect"));
    EXPECT_EQ(recorder.named("connect")[0].result, -1);

    FakePomeloServer bad;
    pushtest::DisconnectAtEnd end8;
    recorder.clear();
    connect(bad);
    // The length is given because the bytes contain zeros; a string built from the bare literal
    // would end after the first byte.
    bad.send_raw(std::string("\x09\x00\x00\x00", 4));
    ASSERT_TRUE(recorder.wait("connect"));
    EXPECT_EQ(recorder.named("connect")[0].result, -1);
}

TEST_F(MiddleLayer, SendAndConnectFailuresAreReportedAtOnce) {
    middle->send("{}", kRoute);
    // Checked without a wait: with no connection, the failure must be reported before send()
    // returns.
    ASSERT_EQ(recorder.named("send").size(), 1u);
    EXPECT_EQ(recorder.named("send")[0].result, -1);
    EXPECT_EQ(recorder.named("send")[0].b, "PC_RC_INVALID_STATE");
    // 0 and 65536 lie just outside the valid port range, and the other two are no numbers. Each is
    // refused once, before any connection is tried.
    for (const char* port : {"0", "x80", "65536", ""}) {
        recorder.clear();
        middle->connect("127.0.0.1", port);
        ASSERT_EQ(recorder.named("connect").size(), 1u) << port;
        EXPECT_EQ(recorder.named("connect")[0].result, PC_RC_INVALID_ARG);
        EXPECT_EQ(recorder.named("connect")[0].a, "PC_RC_INVALID_ARG");
    }
    recorder.clear();
    middle->disConnect();
    EXPECT_TRUE(recorder.calls().empty()) << "disconnecting an idle socket reports nothing";
}

// A connect while the previous connection is still being torn down is refused with -9.
TEST_F(MiddleLayer, ConnectDuringTeardownIsRefused) {
    FakePomeloServer server;
    pushtest::DisconnectAtEnd end9;
    connect(server);
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by `m`: `held` tells the test that the delivery is stuck in the hook,
    // and `release` lets it go on.
    bool held = false, release = false;
    recorder.set_hook([&](const Call& c) {
        // Other calls pass straight through. The refused connect below is reported while the hook
        // still holds the delivery, and blocking that report too would lock up the test.
        if (c.name != "messages") return;
        std::unique_lock<std::mutex> g(m);
        held = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    });
    // Makes id 1 new; a higher saved id would have it filtered out, and the hook would not be
    // reached.
    saved_id("0");
    server.push("onMsg", "{\"data\":[{\"name\":\"n\",\"data\":{},\"msgid\":\"1\"}]}");
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return held; }));
    }
    // Runs on its own thread because disConnect() does not return while the network thread is
    // held, and the test thread still has to make the connect and release the hook.
    std::thread closer([&] { middle->disConnect(); });
    // The closer waits for the network thread, which the hook holds.
    ZLumoImSocket* socket = ZLumoImSocket::get_instance(5, 0);
    while (socket->client_state() != PC_ST_DISCONNECTING) std::this_thread::yield();
    // The teardown has begun and cannot finish before `release` is set, so this connect is certain
    // to fall in the middle of it.
    middle->connect("127.0.0.1", std::to_string(server.port()));
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
        cv.notify_all();
    }
    closer.join();
    // The hook refers to locals of this test, so it is removed before they go out of scope; the
    // recorder lives on in the fixture.
    recorder.set_hook(nullptr);
    ASSERT_FALSE(recorder.named("connect").empty());
    EXPECT_EQ(recorder.named("connect")[0].result, -9);
    EXPECT_EQ(recorder.named("connect")[0].a, "PC_RC_INVALID_STATE");
}

}  // namespace
