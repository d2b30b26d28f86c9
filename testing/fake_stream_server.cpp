/*
 * Serves scripted chunked HTTP replies over plain or TLS sockets and keeps what the clients sent.
 * An accept thread gives each connection its own thread, which reads one request, records it,
 * picks the reply, sends it block by block and closes. One lock guards the recorded requests, the
 * current reply and handler, the finished count and the stop flag; one condition variable
 * announces new requests, finished connections and the stop. The accept loop and the reader poll
 * in 50 ms slices so that stop(), which joins these threads, is noticed soon.
 */
#include "fake_stream_server.h"

#include "loopback_socket.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "fake_ca_impl.h"

namespace zltest {

namespace {

// Reads until the buffer holds `needle` or `count` bytes; false when the peer left first.
class Reader {
public:
    // The stop check comes in as a function pointer because stopping() is private: the lambda
    // written inside serve() may call it, this class may not.
    Reader(int fd, SSL* ssl, const FakeStreamServer* owner, bool (*stopped)(const FakeStreamServer*))
        : fd_(fd), ssl_(ssl), owner_(owner), stopped_(stopped) {}
    bool fill() {
        for (;;) {
            if (stopped_(owner_)) return false;
            // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling
            // while some are pending could wait for data that never comes.
            if (!ssl_ || SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                int r = poll(&p, 1, 50);
                if (r < 0) return false;
                if (r == 0) continue;
            }
            char chunk[4096];
            ssize_t n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            data_.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }
    // The needle is consumed but left out of `out`. Whatever followed it stays buffered, so body
    // bytes that arrived in the same read as the head are there for the next call.
    bool until(const std::string& needle, std::string& out) {
        size_t at;
        while ((at = data_.find(needle)) == std::string::npos) {
            if (!fill()) return false;
        }
        out = data_.substr(0, at);
        data_.erase(0, at + needle.size());
        return true;
    }
    // A count of 0 succeeds without reading, as a request without a body needs.
    bool take(size_t count, std::string& out) {
        while (data_.size() < count) {
            if (!fill()) return false;
        }
        out = data_.substr(0, count);
        data_.erase(0, count);
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
    const FakeStreamServer* owner_;
    bool (*stopped_)(const FakeStreamServer*);
    std::string data_;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Loops because one send may take only part of the bytes. False means that the connection can take
// no more, and serve() then stops sending.
bool sendAll(int fd, SSL* ssl, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                        : send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FakeStreamServer::FakeStreamServer() { listenOnLoopback(); }

FakeStreamServer::FakeStreamServer(const FakeCa& ca) : FakeStreamServer(ca, 0) {}

FakeStreamServer::FakeStreamServer(const FakeCa& ca, int max_tls_version, const char* cipher_list) {
    // SSL_write has no MSG_NOSIGNAL: a client that leaves mid-reply must not end the test.
    signal(SIGPIPE, SIG_IGN);
    tls_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(tls_, ca.impl().server_cert);
    SSL_CTX_use_PrivateKey(tls_, ca.impl().server_key);
    // 0, as the two-argument constructor passes, keeps the library's own versions and ciphers.
    if (max_tls_version) {
        SSL_CTX_set_security_level(tls_, 0);
        SSL_CTX_set_cipher_list(tls_, cipher_list ? cipher_list : "DEFAULT:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(tls_, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(tls_, max_tls_version);
    }
    listenOnLoopback();
}

// Called last by the constructors: the accept thread uses listen_fd_ and tls_ without the lock, so
// both must be set before it starts.
void FakeStreamServer::listenOnLoopback() {
    listen_fd_ = bind_loopback(port_);
    listen(listen_fd_, 16);
    acceptor_ = std::thread(&FakeStreamServer::acceptLoop, this);
}

FakeStreamServer::~FakeStreamServer() {
    stop();
    if (tls_) SSL_CTX_free(tls_);
}

std::string FakeStreamServer::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void FakeStreamServer::on(StreamHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = std::move(handler);
}

void FakeStreamServer::reply(StreamReply reply) {
    std::lock_guard<std::mutex> guard(lock_);
    reply_ = std::move(reply);
}

std::vector<StreamRequest> FakeStreamServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool FakeStreamServer::wait_for_requests(size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

size_t FakeStreamServer::finished_connections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return finished_;
}

bool FakeStreamServer::wait_for_finished(size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return finished_ >= n; });
}

bool FakeStreamServer::stopping() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stopping_;
}

// Sleeps on the condition variable so that stop() ends it early. Other notifications only make it
// check the flag and wait on for the rest of the time.
void FakeStreamServer::pause(int ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void FakeStreamServer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_ && listen_fd_ < 0) return;
        stopping_ = true;
        changed_.notify_all();
    }
    // The lock is free again here, since the threads take it to finish. The acceptor goes first:
    // once it has ended, workers_ can no longer grow while it is walked.
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
}

void FakeStreamServer::acceptLoop() {
    while (!stopping()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        workers_.emplace_back(&FakeStreamServer::serve, this, fd);
    }
}

// Handles one connection from handshake to close. After a failure `ok` skips the remaining reading
// and the reply, but the clean-up and the finished count at the end still happen.
void FakeStreamServer::serve(int fd) {
    SSL* ssl = nullptr;
    bool ok = true;
    if (tls_) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        ok = SSL_accept(ssl) == 1;
    }
    Reader reader(fd, ssl, this, [](const FakeStreamServer* s) { return s->stopping(); });
    StreamRequest request;
    ok = ok && reader.until("\r\n\r\n", request.head);
    if (ok) {
        size_t space = request.head.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4, "/a".
        size_t space2 = request.head.find(' ', space + 1);
        request.method = request.head.substr(0, space);
        request.target = request.head.substr(space + 1, space2 - space - 1);
        // A lowered copy for finding headers only; the recorded head keeps its case.
        std::string head = lower(request.head);
        request.chunked = head.find("transfer-encoding: chunked") != std::string::npos;
        if (request.chunked) {
            for (;;) {
                std::string sizeLine, chunk, crlf;
                if (!reader.until("\r\n", sizeLine)) {
                    ok = false;
                    break;
                }
                // The size is hexadecimal and parsing stops at the first other character, so
                // "1a;x" gives 26.
                size_t size = strtoul(sizeLine.c_str(), nullptr, 16);
                if (size == 0) {
                    ok = reader.until("\r\n", crlf);
                    break;
                }
                if (!reader.take(size, chunk) || !reader.take(2, crlf)) {
                    ok = false;
                    break;
                }
                request.body += chunk;
            }
        } else {
            size_t at = head.find("content-length:");
            // 15 is the length of "content-length:"; strtoul skips the blank after it. Without the
            // header the body is taken as empty.
            size_t length = at == std::string::npos ? 0 : strtoul(head.c_str() + at + 15, nullptr, 10);
            ok = reader.take(length, request.body);
        }
    }
    StreamReply reply;
    StreamHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A request whose body broke off is recorded too, with what was read; a connection that
        // never completed a head is not. This comes before the reply is sent, so
        // wait_for_requests() can return while the client is still waiting.
        if (!request.head.empty()) requests_.push_back(request);
        reply = reply_;
        handler = handler_;
        changed_.notify_all();
    }
    // Runs outside the lock, so a handler may block or call requests(). When set, it wins over the
    // reply given to reply().
    if (ok && handler) reply = handler(request);
    if (ok) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                           " Fake\r\nContent-Type: " + reply.content_type +
                           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" + reply.extra_head + "\r\n";
        bool sending = sendAll(fd, ssl, head);
        int sent = 0;
        // With cut_after 0 only the head goes out.
        bool cut = reply.cut_after == 0;
        for (const auto& block : reply.blocks) {
            if (!sending || stopping() || cut) break;
            if (block.first > 0) pause(block.first);
            char size[32];
            // "abc" leaves as "3", CR LF, "abc", CR LF. An empty block would read as the end of
            // the chunked body.
            snprintf(size, sizeof size, "%zx\r\n", block.second.size());
            sending = sendAll(fd, ssl, size + block.second + "\r\n");
            cut = reply.cut_after >= 0 && ++sent >= reply.cut_after;
        }
        if (cut) {
            // Closed below without the reply's end.
        } else if (sending && reply.hold_open) {
            // Silent until the client goes away: a readable socket here means it closed.
            while (!stopping()) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) break;
            }
        } else if (sending) {
            sendAll(fd, ssl, "0\r\n\r\n");
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    // SSL_free leaves the descriptor open, so it is closed here for both kinds. Counting comes
    // after it: once wait_for_finished() sees the connection, its socket is closed.
    close(fd);
    std::lock_guard<std::mutex> guard(lock_);
    ++finished_;
    changed_.notify_all();
}

}  // namespace zltest
