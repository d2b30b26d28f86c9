#pragma once
// A TCP socket bound to an ephemeral port of 127.0.0.1, for the fake services of the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zltest {

// Bound, not yet listening; port receives the port the system chose (or wanted, when given).
// -1 when no socket.
inline int bind_loopback(int& port, int wanted = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(wanted));
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A port of 127.0.0.1 bound without listening: connections to it are refused, and while this
// lives no server started meanwhile, in this program or another, is given it, as the port of
// a fake server that was stopped may be. A listener that reuses addresses can still take it on
// purpose (a server started on a port chosen beforehand).
class ReservedPort {
public:
    ReservedPort() : fd_(bind_loopback(port_)) {}
    // Takes the given port back, once the listener that had it has closed.
    explicit ReservedPort(int port) : fd_(bind_loopback(port_, port)) {}
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    ~ReservedPort() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // "https://127.0.0.1:PORT", or with the scheme given.
    std::string base_url(const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

private:
    int port_ = 0;
    int fd_;
};

}  // namespace zltest
