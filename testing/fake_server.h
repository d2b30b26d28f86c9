#pragma once
// In-process fake services on 127.0.0.1 for online tests: plain HTTP or HTTPS with a CA
// and server certificate made at run time. Each path answers from a script; every request
// received is recorded.
//
//   zltest::FakeCa ca;                              // CA + server certificate (127.0.0.1, localhost)
//   zltest::TempDir dir;  ca.write_ca_file(dir.file("ca.pem"));   // trust it through the CA setting
//   zltest::FakeServer server(ca);                  // or FakeServer() for plain HTTP
//   server.reply("/kessa/ws", {200, "{\"ok\":1}"});
//   server.script("/t", {{500, ""}, {200, "done"}});   // in turn; the last one repeats
//   server.on("/x", [](const zltest::FakeRequest& r) { return zltest::FakeReply{200, r.body}; });
//   ... point the client at server.base_url() + "/kessa/ws" ...
//   server.wait_for_requests(1);  server.requests()[0].header("Cookie");
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zltest {

struct FakeRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw text after "?", empty when none
    // Sorted by name without case: the server library does not keep the arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first value of a header (names compared without case); empty when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

struct FakeReply {
    FakeReply() = default;
    FakeReply(int status_code, std::string body_text) : status(status_code), body(std::move(body_text)) {}

    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;      // wait before anything is sent
    long cut_after = -1;   // >= 0: send the head and this many body bytes, then drop the connection
    int stall_ms = 0;      // with cut_after: wait this long before dropping
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

// A certificate authority made at run time with one server certificate signed by it.
// Names that parse as IPv4 addresses become IP entries, the others DNS entries.
class FakeCa {
public:
    explicit FakeCa(const std::vector<std::string>& server_names = {"127.0.0.1", "localhost"});
    ~FakeCa();
    FakeCa(const FakeCa&) = delete;
    FakeCa& operator=(const FakeCa&) = delete;

    // The CA certificate in PEM form, for the client's CA bundle setting.
    const std::string& ca_pem() const { return ca_pem_; }
    bool write_ca_file(const std::string& path) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    std::string ca_pem_;
};

class FakeServer {
public:
    FakeServer();                           // plain HTTP
    explicit FakeServer(const FakeCa& ca);  // HTTPS with the CA's server certificate
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string base_url() const;

    // Any method on exactly this path; unknown paths answer 404.
    void on(const std::string& path, FakeHandler handler);
    void reply(const std::string& path, FakeReply reply);
    void script(const std::string& path, std::vector<FakeReply> replies);

    std::vector<FakeRequest> requests() const;
    size_t count(const std::string& path) const;
    // True once at least n requests have arrived (bounded wait).
    bool wait_for_requests(size_t n, int timeout_ms = 10000) const;
    void clear_requests();
    // Stops serving; delayed replies end at once. The destructor calls it.
    void stop();

    struct Impl;

private:
    void start();
    FakeReply answer(const FakeRequest& request);
    void pause(int ms) const;

    std::unique_ptr<Impl> impl_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool serving_ = false;  // the server's workers have started
    std::map<std::string, FakeHandler> handlers_;
    std::vector<FakeRequest> requests_;
};

}  // namespace zltest
