// Our client against the pomelo framework's own server (npm pomelo 2.2.7 on the machine's
// node), started here on 127.0.0.1 and stopped by its PIDs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <thread>

#include "client_recorder.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using pomelotest::Client;

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

bool on_path(const std::string& program) {
    std::string path = env("PATH");
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

pid_t read_pid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// The reference server for the length of one test.
class PomeloServer {
public:
    bool start(std::string* why) {
        std::string modules = env("ZL_POMELO_MODULES");
        std::string dir = env("ZL_POMELO_SERVER_DIR");
        if (access((modules + "/pomelo/package.json").c_str(), R_OK) != 0) {
            *why = "pomelo 2.2.7 is not installed in '" + modules + "' (scripts/install-deps.sh installs it)";
            return false;
        }
        port = free_port();
        std::vector<std::string> vars = {"NODE_MODULES=" + modules, "POMELO_PORT=" + std::to_string(port),
                                         "POMELO_MASTER_PORT=" + std::to_string(free_port()),
                                         "RUN_DIR=" + run.path(), "PATH=" + env("PATH"), "HOME=" + run.path()};
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(&v[0]);
        envp.push_back(nullptr);
        std::string script = dir + "/start.sh";
        std::string sh = "/bin/sh";
        char* argv[] = {&sh[0], &script[0], nullptr};
        pid_t starter;
        if (posix_spawn(&starter, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) {
            *why = "cannot run " + script;
            return false;
        }
        int status = 0;
        waitpid(starter, &status, 0);
        master = read_pid(run.file("master.pid"));
        connector = read_pid(run.file("connector-server-1.pid"));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || master <= 0) {
            *why = "the server did not start: " + zltest::read_file(run.file("server.log"));
            return false;
        }
        return true;
    }
    ~PomeloServer() {
        if (master > 0) kill(master, SIGTERM);
        for (int i = 0; i < 100 && connector > 0 && kill(connector, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (connector > 0 && kill(connector, 0) == 0) kill(connector, SIGKILL);
        if (master > 0 && kill(master, 0) == 0) kill(master, SIGKILL);
    }

    zltest::TempDir run;
    int port = 0;
    pid_t master = 0, connector = 0;
};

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
    EXPECT_EQ(c.count(PC_EV_UNEXPECTED_DISCONNECT), 0u);
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_CONNECTED);
    ASSERT_EQ(c.request("connector.entryHandler.entry", "{\"n\":2}"), PC_RC_OK);
    ASSERT_TRUE(c.wait_done(3));
    EXPECT_EQ(parse(c.done()[2].resp)["body"]["n"].asInt(), 2);

    ASSERT_EQ(c.request("connector.entryHandler.kick", "{\"reason\":\"bye\",\"delayMs\":50}"), PC_RC_OK);
    ASSERT_TRUE(c.wait_event(PC_EV_KICKED_BY_SERVER));
    EXPECT_EQ(parse(c.events().back().arg2)["reason"].asString(), "bye");
    EXPECT_EQ(c.done()[3].rc, PC_RC_OK) << "the response comes before the kick";
    EXPECT_EQ(pc_client_state(c.get()), PC_ST_INITED);
    EXPECT_EQ(c.count(PC_EV_PROTO_ERROR), 0u);
}

}  // namespace
