#pragma once
// A raw HTTP fake on 127.0.0.1 for streaming clients, beside FakeServer: it records a
// request body exactly as sent (chunked or not, whatever its Content-Encoding claims, since
// nothing is decoded; multipart bodies are not taken apart either) and answers with a chunked
// reply whose blocks leave one by one, with a pause before each, optionally holding the
// connection open afterwards without a byte more. Plain HTTP, or HTTPS with a FakeCa's server
// certificate; one reply for every request, or a handler that chooses per request (by its
// path, for instance).
//
//   zltest::FakeStreamServer server;
//   server.reply({200, {{0, "abc"}, {300, "def"}}, false});
//   ... client posts to server.base_url() + "/down" ...
//   server.wait_for_requests(1);  server.requests()[0].body;
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace zltest {

class FakeCa;

struct StreamReply {
    StreamReply() = default;
    StreamReply(int status_code, std::vector<std::pair<int, std::string>> reply_blocks, bool hold,
                std::string head = std::string())
        : status(status_code), blocks(std::move(reply_blocks)), hold_open(hold), extra_head(std::move(head)) {}

    int status = 200;
    std::vector<std::pair<int, std::string>> blocks;  // pause in ms before each block, bytes
    bool hold_open = false;  // after the blocks: stay silent until the client leaves or stop()
    std::string extra_head;  // header lines added to the reply, each ending in CR LF
    // At 0 or above: after that many blocks the connection is closed without the chunked
    // reply's end (a cut connection); hold_open is then ignored.
    int cut_after = -1;
    std::string content_type = "application/octet-stream";
};

struct StreamRequest {
    std::string method;
    std::string target;   // path and query as sent
    std::string head;     // the request line and headers as received
    bool chunked = false;
    std::string body;     // the body bytes, chunk framing removed
};

using StreamHandler = std::function<StreamReply(const StreamRequest&)>;

class FakeStreamServer {
public:
    FakeStreamServer();                           // plain HTTP
    explicit FakeStreamServer(const FakeCa& ca);  // HTTPS with the CA's server certificate
    // HTTPS that offers no TLS version above `max_tls_version` (TLS1_1_VERSION, say), with
    // every cipher of that version (security level 0): a server as old boards still meet.
    // `cipher_list`, when given, is all it offers (OpenSSL's words: "eNULL", "aNULL", ...).
    FakeStreamServer(const FakeCa& ca, int max_tls_version, const char* cipher_list = nullptr);
    ~FakeStreamServer();
    FakeStreamServer(const FakeStreamServer&) = delete;
    FakeStreamServer& operator=(const FakeStreamServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    void reply(StreamReply reply);  // for every following request
    // Chooses the reply for each following request once its body has arrived (called on the
    // connection's own thread, so replies to parallel requests may overlap).
    void on(StreamHandler handler);

    std::vector<StreamRequest> requests() const;
    bool wait_for_requests(size_t n, int timeout_ms = 10000) const;
    // Connections whose handling has ended (the client left or the reply was complete).
    size_t finished_connections() const;
    bool wait_for_finished(size_t n, int timeout_ms = 10000) const;
    void stop();

private:
    void listenOnLoopback();
    void acceptLoop();
    void serve(int fd);
    bool stopping() const;
    void pause(int ms) const;

    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    StreamReply reply_;
    StreamHandler handler_;
    SSL_CTX* tls_ = nullptr;
    std::vector<StreamRequest> requests_;
    size_t finished_ = 0;
};

}  // namespace zltest
