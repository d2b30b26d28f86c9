#pragma once
// One faulty service on 127.0.0.1 per fault class a network shows, for tests that check that
// every exchange still ends once, in bounded time, with the right notice.
//
//   zltest::FaultServer server(zltest::Fault::Drip, good_body, [](const std::string& target) {
//       return target.find("/down?") != std::string::npos;   // which requests get the fault
//   });
//   ... point the client at server.base_url() + "/v2" ...
//
// Requests the predicate passes over get 200 with an empty body once their own body has
// arrived (the upload of a recognition stream, say). Faults that concern the whole address
// (refused, no answer, reset) apply to every request. TLS faults take the certificate
// authorities from the test: the server presents `server_ca`'s certificate.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zltest {

class FakeCa;
class FakeStreamServer;

enum class Fault {
    None,            // the good body, complete
    Refused,         // nothing listens on the port, which stays reserved while the server lives
    NoAnswer,        // the connection is accepted by the kernel and nothing is ever read or sent
    StalledHeaders,  // the request is read; no status line ever comes
    Reset,           // the request is read; the connection is reset
    MidBodyClose,    // half the good body, then the connection closes without the reply's end
    Drip,            // the good body one byte a second
    Status500,
    Status503,
    Status401,
    Status204,       // no body
    NotJson,         // 200 with an HTML page
    Truncated,       // 200 with the first half of the good body, the reply itself complete
    Oversized,       // 200 with 4 MB (beyond every recognition, token and statistics bound), then the good body
    TlsWrongHost,    // TLS with a certificate (from a trusted CA) for another host name
    TlsUntrusted,    // TLS with a certificate from a CA the client does not trust
    // 200 with the good body, an object, given a first member "deep" nested 1001 or 100,000 levels
    // (jsoncpp throws past 1000), or one "junk" whose text is not UTF-8 (a stray continuation
    // byte, an overlong form, a surrogate, a cut sequence).
    Nested1001,
    Nested100000,
    InvalidUtf8,
};

const char* faultName(Fault fault);

constexpr size_t kOversizeBytes = 4 * 1024 * 1024;

class FaultServer {
public:
    // `faulty` picks the requests (by their path and query) that get the fault. For the TLS
    // faults `server_ca` names the server's certificate; for the others it makes the server
    // HTTPS when given, with its good certificate.
    // `content_type` goes with every 200 reply (a service that tells its reply's form by it);
    // `oversize` is the length of the oversized fault's bulk (for a client with a larger bound).
    FaultServer(Fault fault, std::string good_body, std::function<bool(const std::string& target)> faulty,
                const FakeCa* server_ca = nullptr, std::string content_type = "application/octet-stream",
                size_t oversize = kOversizeBytes);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    // "http(s)://127.0.0.1:PORT".
    std::string base_url() const;
    // Requests whose head has arrived.
    size_t requests() const;
    void stop();

private:
    void resetLoop();

    Fault fault_;
    std::string good_;
    std::string content_type_;
    size_t oversize_;
    std::function<bool(const std::string&)> faulty_;
    bool tls_ = false;
    int port_ = 0;
    int raw_fd_ = -1;  // the socket of the refused (bound only), silent and reset faults
    std::unique_ptr<FakeStreamServer> server_;
    std::thread raw_thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> raw_requests_{0};
};

}  // namespace zltest
