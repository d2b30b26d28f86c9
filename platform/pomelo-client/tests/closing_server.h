/*
 * Serves one client at a time on its own thread: accept, read one package, answer it, count it,
 * close. The constructor listens before the thread starts, so a test may connect as soon as the
 * object exists. The destructor joins the thread before it closes the socket the thread polls.
 */
#pragma once
// A pomelo server on 127.0.0.1 that answers each client's handshake and closes the
// connection at once, for tests of reconnection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "fake_pomelo_server.h"
#include "loopback_socket.h"

namespace pomelotest {

class ClosingServer {
public:
    ClosingServer() {
        fd_ = zltest::bind_loopback(port_);
        listen(fd_, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~ClosingServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    size_t handshakes() const { return handshakes_.load(); }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout lets the loop look at stop_ when no client comes; a blocking
            // accept would hang the destructor.
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            // Length bytes 00 01 2c mean a body of 300, so reading goes on until 304 bytes are in.
            std::string in;
            char buffer[512];
            // The client's handshake: a 4-byte header and its body.
            while (in.size() < 4 || in.size() < 4 + ((size_t(uint8_t(in[1])) << 16) | (size_t(uint8_t(in[2])) << 8) |
                                                      size_t(uint8_t(in[3])))) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 2000) <= 0) break;
                ssize_t n = recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                in.append(buffer, size_t(n));
            }
            std::string reply = zltest::FakePomeloServer::package(1, "{\"code\":200,\"sys\":{\"heartbeat\":0}}");
            // Without MSG_NOSIGNAL, a client that has already gone could end the test process with
            // SIGPIPE.
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ++handshakes_;
            close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> handshakes_{0};
    std::thread thread_;
};

}  // namespace pomelotest
