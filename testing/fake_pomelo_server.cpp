/*
 * Serves the pomelo package protocol to test clients from one background thread. run polls the
 * listening socket and the connections, cuts the received bytes into packages and passes each to
 * handle, which records it and writes the scripted answer. The test's thread sends pushes, kicks
 * and raw bytes directly on the same sockets, so lock_ guards the peers, the counters and the
 * writes. run signals changed_ after each round, and the wait methods recheck their counts then.
 * Packages reach handle with lock_ held, as do the handlers it calls.
 */
#include "fake_pomelo_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zltest {

namespace {
constexpr int kWaitMs = 10000;
}

// Puts a four-byte header before the body: the type, then the body length in three bytes, high
// byte first. A 300-byte body gives the length bytes 0, 1, 44.
std::string FakePomeloServer::package(int type, const std::string& body) {
    std::string out;
    out.push_back(char(type));
    out.push_back(char((body.size() >> 16) & 0xff));
    out.push_back(char((body.size() >> 8) & 0xff));
    out.push_back(char(body.size() & 0xff));
    return out + body;
}

FakePomeloServer::FakePomeloServer() : FakePomeloServer(Options()) {}

FakePomeloServer::FakePomeloServer(Options options) : options_(std::move(options)) {
    listen_fd_ = bind_loopback(port_);
    listen(listen_fd_, 16);
    // Without a pipe both ends stay -1, which poll ignores; the thread then notices stopping_ when
    // its 50 ms poll times out.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

FakePomeloServer::~FakePomeloServer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    // The flag is set before the wake-up, so the thread finds it when poll returns. The
    // descriptors are closed only after the join, when run can no longer be using them.
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    thread_.join();
    for (Peer& p : peers_) close_peer(p);
    if (listen_fd_ >= 0) close(listen_fd_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

void FakePomeloServer::on(const std::string& route, Handler handler) {
    std::lock_guard<std::mutex> g(lock_);
    handlers_[route] = std::move(handler);
}

void FakePomeloServer::answer_heartbeats(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    answer_heartbeats_ = on;
}

// Callers hold lock_, which keeps packages from two threads from mixing on one socket. The sockets
// are non-blocking, so a send may take only part of the bytes: the loop goes on from there and
// waits for room in steps of 100 ms. On any other error the rest is dropped, and MSG_NOSIGNAL
// turns a broken connection into an error instead of a SIGPIPE.
void FakePomeloServer::write_to(Peer& peer, const std::string& bytes) {
    size_t at = 0;
    while (peer.fd >= 0 && at < bytes.size()) {
        ssize_t n = send(peer.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd w{peer.fd, POLLOUT, 0};
            poll(&w, 1, 100);
            continue;
        }
        if (n <= 0) return;
        at += size_t(n);
    }
}

void FakePomeloServer::close_peer(Peer& peer) {
    if (peer.fd >= 0) close(peer.fd);
    peer.fd = -1;
}

bool FakePomeloServer::push(const std::string& route, const std::string& body) {
    std::string msg;
    // The message type sits above the lowest bit, so a push starts with 6. The route follows its
    // one-byte length, which limits it to 255 bytes: "onMsg" is sent as 6, 5, then the five
    // letters.
    msg.push_back(char(3 << 1));
    msg.push_back(char(route.size()));
    msg += route + body;
    std::lock_guard<std::mutex> g(lock_);
    bool any = false;
    for (Peer& p : peers_)
        if (p.fd >= 0 && p.acked) {
            write_to(p, package(4, msg));
            any = true;
        }
    return any;
}

bool FakePomeloServer::kick(const std::string& body) {
    std::lock_guard<std::mutex> g(lock_);
    bool any = false;
    for (Peer& p : peers_)
        if (p.fd >= 0) {
            write_to(p, package(5, body));
            // Only the sending side is shut: the client reads the kick and then the end of the
            // stream. The peer still counts as live until run sees the client's end close.
            shutdown(p.fd, SHUT_WR);
            any = true;
        }
    return any;
}

bool FakePomeloServer::send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    bool any = false;
    for (Peer& p : peers_)
        if (p.fd >= 0) {
            write_to(p, bytes);
            any = true;
        }
    return any;
}

// Goes out through send_raw, so every open connection gets it, not just the one that asked. lock_
// is taken there and must not be held here already.
bool FakePomeloServer::respond(uint32_t id, const std::string& body) {
    std::string msg;
    msg.push_back(char(2 << 1));
    uint32_t v = id;
    // The id is written seven bits at a time, lowest first, with the top bit set while more
    // follow: 300 becomes 0xAC, 0x02. The do loop still writes one byte for id 0.
    do {
        unsigned char b = v & 0x7f;
        v >>= 7;
        if (v) b |= 0x80;
        msg.push_back(char(b));
    } while (v);
    return send_raw(package(4, msg + body));
}

void FakePomeloServer::cut() {
    std::lock_guard<std::mutex> g(lock_);
    // The closed entries stay in peers_ with fd -1, because run may be between its poll and its
    // pass over the same indexes; run removes them itself.
    for (Peer& p : peers_) close_peer(p);
    changed_.notify_all();
}

void FakePomeloServer::stop_listening() {
    std::lock_guard<std::mutex> g(lock_);
    if (listen_fd_ < 0) return;
    close(listen_fd_);
    listen_fd_ = -1;
    // The port is bound again at once, never listening: connections are refused, and no
    // server started meanwhile (in this program or another) is given it and answers instead.
    reserved_.reset(new ReservedPort(port_));
}

void FakePomeloServer::handle(Peer& peer, int type, const std::string& body) {
    switch (type) {
        case 1: {
            handshakes_.push_back(body);
            std::string reply = options_.handshake_body;
            // With the default options and heartbeat 1 the reply is
            // {"code":200,"sys":{"heartbeat":1}}. Other codes carry no sys part.
            if (reply.empty()) {
                reply = "{\"code\":" + std::to_string(options_.handshake_code);
                if (options_.handshake_code == 200) reply += ",\"sys\":{\"heartbeat\":" + std::to_string(options_.heartbeat) + "}";
                reply += "}";
            }
            write_to(peer, package(1, reply));
            break;
        }
        case 2:
            // Only the first ack of a connection counts. The heartbeat sent in reply starts the
            // exchange, and from here on push reaches this peer.
            if (!peer.acked) {
                peer.acked = true;
                ++acks_;
                if (options_.heartbeat > 0 && answer_heartbeats_) write_to(peer, package(3, ""));
            }
            break;
        case 3:
            // Counted even when it goes unanswered, so a test can wait for heartbeats from a
            // client that is being ignored.
            ++heartbeats_;
            if (answer_heartbeats_ && !peer.silent) write_to(peer, package(3, ""));
            break;
        case 4: {
            if (!peer.acked || body.empty()) break;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
            size_t n = body.size(), at = 1;
            int mtype = (p[0] >> 1) & 7;
            PomeloRequest req;
            // Only type 0 carries an id; for other types it stays 0 and the route follows the
            // first byte directly. Five groups of seven bits cover 32 bits, hence the limit of 35.
            // The bytes 0xAC, 0x02 give 44 + 2 * 128 = 300.
            if (mtype == 0) {
                int shift = 0;
                while (at < n && shift < 35) {
                    req.id |= uint32_t(p[at] & 0x7f) << shift;
                    shift += 7;
                    if (!(p[at++] & 0x80)) break;
                }
            }
            if (at >= n) break;
            size_t len = p[at++];
            // Compared with what is left rather than as at + len, so a route length running past
            // the end drops the message.
            if (len > n - at) break;
            req.route.assign(body, at, len);
            req.body.assign(body, at + len, std::string::npos);
            // Recorded before the handler is asked, so a request left unanswered still shows up in
            // requests and its id can be passed to respond.
            requests_.push_back(req);
            if (mtype != 0) break;
            std::optional<std::string> answer = std::string("{\"code\":500}");
            auto it = handlers_.find(req.route);
            if (it != handlers_.end()) answer = it->second(req.body);
            if (!answer) break;
            std::string msg;
            msg.push_back(char(2 << 1));
            uint32_t v = req.id;
            do {
                unsigned char b = v & 0x7f;
                v >>= 7;
                if (v) b |= 0x80;
                msg.push_back(char(b));
            } while (v);
            write_to(peer, package(4, msg + *answer));
            // Reached only when an answer was written: a handler that returned nothing has already
            // left the case. The breaking bytes therefore follow the answer on the wire.
            if (!options_.break_after_route.empty() && req.route == options_.break_after_route) {
                if (!options_.break_bytes.empty()) write_to(peer, options_.break_bytes);
                if (options_.break_close && peer.fd >= 0) shutdown(peer.fd, SHUT_WR);
                if (options_.break_silence) peer.silent = true;
            }
            break;
        }
        default:
            close_peer(peer);
            break;
    }
}

void FakePomeloServer::run() {
    for (;;) {
        std::vector<pollfd> fds;
        {
            // The descriptors are copied under the lock and polled without it, so the test's calls
            // are not held up while the thread waits.
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_) return;
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({listen_fd_, POLLIN, 0});
            for (Peer& p : peers_) fds.push_back({p.fd, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 50);
        std::lock_guard<std::mutex> g(lock_);
        if (stopping_) return;
        // stop_listening may have closed the socket during the poll, so the polled descriptor must
        // still be the current one.
        if (fds[1].fd >= 0 && fds[1].fd == listen_fd_ && (fds[1].revents & POLLIN)) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                Peer p;
                p.fd = fd;
                peers_.push_back(p);
                ++connections_;
            }
        }
        // fds[i] belongs to peers_[i - 2]. This holds because only this thread adds or removes
        // entries, and a peer just accepted goes to the end, beyond fds, to be polled in the next
        // round.
        for (size_t i = 2; i < fds.size() && i - 2 < peers_.size(); ++i) {
            Peer& peer = peers_[i - 2];
            if (peer.fd < 0 || peer.fd != fds[i].fd || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = recv(peer.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                close_peer(peer);
                continue;
            }
            peer.in.append(buf, size_t(n));
            // One recv may bring part of a package or several. Complete ones are handled in turn,
            // and a partial one stays in peer.in for the next read. The loop also ends when handle
            // closes the peer.
            while (peer.fd >= 0 && peer.in.size() >= 4) {
                const unsigned char* h = reinterpret_cast<const unsigned char*>(peer.in.data());
                size_t len = (size_t(h[1]) << 16) | (size_t(h[2]) << 8) | h[3];
                if (peer.in.size() < 4 + len) break;
                int type = h[0];
                std::string body = peer.in.substr(4, len);
                peer.in.erase(0, 4 + len);
                handle(peer, type, body);
            }
        }
        std::vector<Peer> open;
        for (Peer& p : peers_)
            if (p.fd >= 0) open.push_back(p);
        peers_.swap(open);
        // Signalled every round, even an idle one, so a waiter looks again about every 50 ms at
        // the latest while the loop is not held up.
        changed_.notify_all();
    }
}

size_t FakePomeloServer::connections() const {
    std::lock_guard<std::mutex> g(lock_);
    return connections_;
}
size_t FakePomeloServer::live() const {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Peer& p : peers_) n += p.fd >= 0;
    return n;
}
size_t FakePomeloServer::acks() const {
    std::lock_guard<std::mutex> g(lock_);
    return acks_;
}
size_t FakePomeloServer::heartbeats() const {
    std::lock_guard<std::mutex> g(lock_);
    return heartbeats_;
}
std::vector<PomeloRequest> FakePomeloServer::requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}
std::vector<std::string> FakePomeloServer::handshakes() const {
    std::lock_guard<std::mutex> g(lock_);
    return handshakes_;
}
void FakePomeloServer::clear_requests() {
    std::lock_guard<std::mutex> g(lock_);
    requests_.clear();
}

template <typename F>
bool FakePomeloServer::wait(F done) const {
    std::unique_lock<std::mutex> g(lock_);
    // done runs with lock_ held, so it must read the members directly: count methods such as live
    // would lock the same mutex again.
    return changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return done(); });
}

bool FakePomeloServer::wait_for_connections(size_t n) const { return wait([&] { return connections_ >= n; }); }
bool FakePomeloServer::wait_for_acks(size_t n) const { return wait([&] { return acks_ >= n; }); }
bool FakePomeloServer::wait_for_requests(size_t n) const { return wait([&] { return requests_.size() >= n; }); }
bool FakePomeloServer::wait_for_heartbeats(size_t n) const { return wait([&] { return heartbeats_ >= n; }); }
// Waits for exactly n open connections, unlike the other waits, so 0 can be used to wait until the
// clients are gone.
bool FakePomeloServer::wait_for_live(size_t n) const {
    return wait([&] {
        size_t k = 0;
        for (const Peer& p : peers_) k += p.fd >= 0;
        return k == n;
    });
}

}  // namespace zltest
