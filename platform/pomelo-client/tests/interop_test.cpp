// Our client against the pomelo framework's own server (npm pomelo 2.2.7 on the machine's
// node), started here on 127.0.0.1 and stopped by its PIDs.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <thread>

#include "client_recorder.h"
#include "reference_server.h"

namespace {

using pomelotest::Client;
using pomelotest::PomeloServer;
using pomelotest::on_path;

Json::Value parse(const std::string& text) {
    // The result of the parse is not looked at: text that is not JSON raises no error here and
    // shows up as a mismatch in the field checks of the caller.
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(PomeloInterop, HandshakeRequestsPushKickAndHeartbeats) {
    if (!on_path("node")) GTEST_SKIP() << "node is not installed: the pomelo interoperability test is skipped";
    PomeloServer server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    Client c;
    ASSERT_EQ(c.connect(server.port), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_CONNECTED)) << zltest::read_file(server.run.file("server.log"));

    ASSERT_EQ(c.request("connector.entryHandler.entry", "{\"hello\":\"x\"}"), PC_RC_OK);
    ASSERT_TRUE(c.wait_done(1));
    ASSERT_EQ(c.done()[0].rc, PC_RC_OK);
    Json::Value entry = parse(c.done()[0].resp);
    EXPECT_EQ(entry["code"].asInt(), 200);
    EXPECT_EQ(entry["body"]["hello"].asString(), "x");

    ASSERT_EQ(c.request("connector.entryHandler.push", "{\"count\":2,\"delayMs\":50,\"data\":\"d\",\"route\":\"onMsg\"}"),
              PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_USER_DEFINED_PUSH, 2));
    // There is no wait for this answer: it must already be recorded once both pushes are in, so
    // the check pins their order as well as the count. It asserts because the next line reads
    // index 1.
    ASSERT_EQ(c.done().size(), 2u);
    EXPECT_EQ(parse(c.done()[1].resp)["code"].asInt(), 200);
    std::vector<pomelotest::Event> pushes;
    for (const auto& e : c.events())
        if (e.type == PC_EV_USER_DEFINED_PUSH) pushes.push_back(e);
    for (size_t i = 0; i < pushes.size(); ++i) {
        EXPECT_EQ(pushes[i].arg1, "onMsg");
        EXPECT_EQ(parse(pushes[i].arg2)["seq"].asUInt(), i + 1) << "seq counts from 1";
        EXPECT_EQ(parse(pushes[i].arg2)["data"].asString(), "d");
    }

    // The server drops a client that stops heartbeats after two intervals (3 s each): still
    // connected after more than that, and still answering.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    // The 7 s of sleep exceed the limit of 2 × 3 = 6 s, so a client whose heartbeats had stopped
    // would show its disconnect here.
    EXPECT_EQ(c.count(PC_EV_UNEXPECTED_DISCONNECT), 0u);
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_CONNECTED);
    ASSERT_EQ(c.request("connector.entryHandler.entry", "{\"n\":2}"), PC_RC_OK);
    // The number is a total over the client's life, not per request: entry, push and this second
    // entry make 3, and the newest result is at index 2.
    ASSERT_TRUE(c.wait_done(3));
    EXPECT_EQ(parse(c.done()[2].resp)["body"]["n"].asInt(), 2);

    ASSERT_EQ(c.request("connector.entryHandler.kick", "{\"reason\":\"bye\",\"delayMs\":50}"), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_KICKED_BY_SERVER));
    // Reading the last event relies on nothing being recorded after the kick.
    EXPECT_EQ(parse(c.events().back().arg2)["reason"].asString(), "bye");
    EXPECT_EQ(c.done()[3].rc, PC_RC_OK) << "the response comes before the kick";
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
    EXPECT_EQ(c.count(PC_EV_PROTO_ERROR), 0u);
}

}  // namespace
