/*
 * Plays one chosen network fault on a loopback port. Faults below HTTP use a raw socket: refused
 * only binds it, no-answer also listens, and reset adds a thread that accepts connections and
 * resets them. The others run on a FakeStreamServer whose handler turns the fault and the good
 * body into a scripted reply. The atomic stop flag is shared by the reset thread and a stalled
 * handler, and must be set before either is waited for.
 */
#include "fault_server.h"

#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "fake_stream_server.h"

namespace zltest {

namespace {

int loopbackSocket(int& port) { return bind_loopback(port); }

// Builds the whole reply for faults that show in its status, body or pace. What has no case of its
// own gets the good body complete.
StreamReply faultReply(Fault fault, const std::string& good, size_t oversize) {
    const std::string half = good.substr(0, good.size() / 2);
    switch (fault) {
        case Fault::MidBodyClose: {
            StreamReply reply(200, {{0, half}, {0, good.substr(half.size())}}, false);
            // The second half is listed but never sent: the connection closes after one block,
            // without the final chunk. Truncated sends the same half with a proper end, so there
            // only the content shows the loss.
            reply.cut_after = 1;
            return reply;
        }
        case Fault::Drip: {
            std::vector<std::pair<int, std::string>> drops;
            // One block per byte with a second before each, so a 10-byte body takes about 10
            // seconds.
            for (char c : good) drops.push_back({1000, std::string(1, c)});
            return StreamReply(200, drops, false);
        }
        case Fault::Status500:
            return StreamReply(500, {{0, "<html><body>Internal Server Error</body></html>"}}, false);
        case Fault::Status503:
            return StreamReply(503, {{0, "<html><body>Service Unavailable</body></html>"}}, false);
        case Fault::Status401:
            return StreamReply(401, {{0, "{\"error\":\"unauthorized\"}"}}, false);
        case Fault::Status204:
            return StreamReply(204, {}, false);
        case Fault::NotJson:
            return StreamReply(200, {{0, "<html><body>Gateway says hello</body></html>"}}, false);
        case Fault::Truncated:
            return StreamReply(200, {{0, half}}, false);
        case Fault::Oversized: {
            // The bulk comes first, so that no client can take the good part and stop reading.
            std::vector<std::pair<int, std::string>> blocks;
            // Cut into blocks of at most 1 MB: 2.5 MB gives 1, 1 and 0.5.
            for (size_t left = oversize; left > 0;) {
                const size_t block = left < 1024 * 1024 ? left : 1024 * 1024;
                blocks.push_back({0, std::string(block, 'x')});
                left -= block;
            }
            blocks.push_back({0, good});
            return StreamReply(200, blocks, false);
        }
        case Fault::Nested1001:
        case Fault::Nested100000:
        case Fault::InvalidUtf8: {
            const size_t levels = fault == Fault::Nested1001 ? 1001 : 100000;
            const std::string member = fault == Fault::InvalidUtf8
                                           ? std::string("\"junk\":\"a\x80 \xC0\xAF \xED\xA0\x80 \xE4\xB8\"")
                                           : "\"deep\":" + std::string(levels, '[') + std::string(levels, ']');
            // Into the good object, as a first member; a body that is none stays as it is.
            const size_t open = good.find('{');
            if (open == std::string::npos) return StreamReply(200, {{0, good}}, false);
            // The object is empty when the first character after "{" that is not blank is its "}".
            // Then no comma may follow the new member: {"a":1} becomes {"deep":[...],"a":1}, but
            // {} becomes {"deep":[...]}.
            const bool empty = good.find_first_not_of(" \t\r\n", open + 1) == good.find('}', open + 1);
            return StreamReply(200, {{0, good.substr(0, open + 1) + member + (empty ? "" : ",") + good.substr(open + 1)}},
                               false);
        }
        default:
            return StreamReply(200, {{0, good}}, false);
    }
}

}  // namespace

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::None: return "none";
        case Fault::Refused: return "refused";
        case Fault::NoAnswer: return "no-answer";
        case Fault::StalledHeaders: return "stalled-headers";
        case Fault::Reset: return "reset";
        case Fault::MidBodyClose: return "mid-body-close";
        case Fault::Drip: return "drip";
        case Fault::Status500: return "500";
        case Fault::Status503: return "503";
        case Fault::Status401: return "401";
        case Fault::Status204: return "204";
        case Fault::NotJson: return "not-json";
        case Fault::Truncated: return "truncated";
        case Fault::Oversized: return "oversized";
        case Fault::TlsWrongHost: return "tls-wrong-host";
        case Fault::TlsUntrusted: return "tls-untrusted";
        case Fault::Nested1001: return "nested-1001";
        case Fault::Nested100000: return "nested-100000";
        case Fault::InvalidUtf8: return "invalid-utf8";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

FaultServer::FaultServer(Fault fault, std::string good_body, std::function<bool(const std::string&)> faulty,
                         const FakeCa* server_ca, std::string content_type, size_t oversize)
    : fault_(fault),
      good_(std::move(good_body)),
      content_type_(std::move(content_type)),
      oversize_(oversize),
      faulty_(std::move(faulty)),
      tls_(server_ca != nullptr) {
    if (fault_ == Fault::Refused) {
        // Bound but never listening: connections are refused, and the port stays ours, so
        // that no other fake started meanwhile (in this program or another) answers on it.
        raw_fd_ = loopbackSocket(port_);
        return;
    }
    // For NoAnswer the kernel completes connections from the listen queue by itself, so no thread
    // is needed and nothing is read.
    if (fault_ == Fault::NoAnswer || fault_ == Fault::Reset) {
        raw_fd_ = loopbackSocket(port_);
        listen(raw_fd_, 16);
        if (fault_ == Fault::Reset) raw_thread_ = std::thread(&FaultServer::resetLoop, this);
        return;
    }
    server_.reset(server_ca ? new FakeStreamServer(*server_ca) : new FakeStreamServer());
    port_ = server_->port();
    // The TLS faults lie in the certificate the caller supplied, so a client that accepts it
    // anyway gets the good body.
    const Fault applied = fault_ == Fault::TlsWrongHost || fault_ == Fault::TlsUntrusted ? Fault::None : fault_;
    // The handler runs on the connection threads of server_ and reads members of this object, so
    // stop() must have joined those threads before the members go.
    server_->on([this, applied](const StreamRequest& request) {
        // Without a predicate every request gets the fault.
        if (faulty_ && !faulty_(request.target)) return StreamReply(200, {}, false);
        // Holding the handler back keeps even the status line from being sent. Only stopping_ ends
        // this wait; stopping server_ alone would not.
        if (applied == Fault::StalledHeaders) {
            while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        StreamReply reply = faultReply(applied, good_, oversize_);
        if (reply.status == 200) reply.content_type = content_type_;
        return reply;
    });
}

FaultServer::~FaultServer() { stop(); }

std::string FaultServer::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// The raw counter moves only for Reset; Refused and NoAnswer stay at 0 because nothing reads their
// connections.
size_t FaultServer::requests() const { return server_ ? server_->requests().size() : raw_requests_.load(); }

void FaultServer::stop() {
    // The exchange makes a second call, such as the destructor's after an explicit stop(), return
    // at once. It also sets the flag before the joins below, which would otherwise wait forever on
    // the reset thread or a stalled handler.
    if (stopping_.exchange(true)) return;
    if (raw_thread_.joinable()) raw_thread_.join();
    if (server_) server_->stop();
    // Closed only after the reset thread has ended, since that thread polls and accepts on it.
    if (raw_fd_ >= 0) close(raw_fd_);
    raw_fd_ = -1;
}

// Takes connections one at a time; the short poll lets it see stopping_ between them.
void FaultServer::resetLoop() {
    while (!stopping_) {
        pollfd p{raw_fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept(raw_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        // Wait for the request's first bytes, then reset the connection instead of answering.
        pollfd q{fd, POLLIN, 0};
        // A client that sends nothing is reset after 2 seconds and not counted.
        if (poll(&q, 1, 2000) > 0) {
            char bytes[4096];
            if (recv(fd, bytes, sizeof bytes, 0) > 0) ++raw_requests_;
        }
        // Linger switched on with a time of 0 makes close() drop the connection with a reset
        // instead of the normal orderly end.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
    }
}

}  // namespace zltest
