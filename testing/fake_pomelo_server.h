#pragma once
// A pomelo push server on 127.0.0.1 for tests: handshake, heartbeat answers, requests answered
// from a script, and pushes, kicks, cut connections and raw bytes on the test's command.
//
//   zltest::FakePomeloServer server({/*heartbeat*/ 1});
//   server.on("connector.connector_handler.login", [](const std::string&) { return std::string("{\"status\":0}"); });
//   ... connect a client to 127.0.0.1:server.port() ...
//   server.wait_for_acks(1);  server.push("onMsg", "{...}");  server.kick("");
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

namespace zltest {

struct PomeloRequest {
    uint32_t id = 0;  // 0 for a notify
    std::string route;
    std::string body;
};

class FakePomeloServer {
public:
    struct Options {
        int heartbeat = 0;                // seconds announced in the handshake, 0: none
        int handshake_code = 200;
        std::string handshake_body;       // replaces the whole handshake response when set
        // A server that takes a request of this route and then breaks the protocol: right
        // after each answer to it, break_bytes are written (a bad package, a kick), then the
        // connection is closed when break_close is set and its heartbeats go unanswered from
        // then on when break_silence is set.
        std::string break_after_route;
        std::string break_bytes;
        bool break_close = false;
        bool break_silence = false;
    };
    // Returns the response body, or nothing to leave the request unanswered. Runs on the
    // server's thread with its lock held: it must not call the server.
    using Handler = std::function<std::optional<std::string>(const std::string& body)>;

    FakePomeloServer();
    explicit FakePomeloServer(Options options);
    ~FakePomeloServer();
    FakePomeloServer(const FakePomeloServer&) = delete;
    FakePomeloServer& operator=(const FakePomeloServer&) = delete;

    int port() const { return port_; }

    // Routes without a handler are answered {"code":500}.
    void on(const std::string& route, Handler handler);
    void answer_heartbeats(bool on);

    // To every connection that has sent its handshake ack; false when there is none.
    bool push(const std::string& route, const std::string& body);
    // A kick package (empty body when body is empty), then the connection is closed.
    bool kick(const std::string& body);
    bool send_raw(const std::string& bytes);
    // A response to a request left unanswered by its handler.
    bool respond(uint32_t id, const std::string& body);
    void cut();
    // Closes the listening socket: later connects are refused (the port stays this server's).
    void stop_listening();

    size_t connections() const;  // accepted so far
    size_t live() const;         // open now
    size_t acks() const;
    size_t heartbeats() const;   // received from clients
    std::vector<PomeloRequest> requests() const;
    std::vector<std::string> handshakes() const;
    void clear_requests();

    // Bounded waits (10 s): true once the count is reached.
    bool wait_for_connections(size_t n) const;
    bool wait_for_acks(size_t n) const;
    bool wait_for_requests(size_t n) const;
    bool wait_for_heartbeats(size_t n) const;
    bool wait_for_live(size_t n) const;

    static std::string package(int type, const std::string& body);

private:
    struct Peer {
        int fd = -1;
        std::string in;
        bool acked = false;
        bool silent = false;
    };
    void run();
    void handle(Peer& peer, int type, const std::string& body);
    void write_to(Peer& peer, const std::string& bytes);
    void close_peer(Peer& peer);
    template <typename F>
    bool wait(F done) const;

    Options options_;
    int listen_fd_ = -1;
    std::unique_ptr<ReservedPort> reserved_;  // the port, once stop_listening ran
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool answer_heartbeats_ = true;
    std::map<std::string, Handler> handlers_;
    std::vector<Peer> peers_;
    size_t connections_ = 0, acks_ = 0, heartbeats_ = 0;
    std::vector<PomeloRequest> requests_;
    std::vector<std::string> handshakes_;
};

}  // namespace zltest
