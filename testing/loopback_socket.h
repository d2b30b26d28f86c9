#pragma once
// A TCP socket bound to an ephemeral port of 127.0.0.1, for the fake services of the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zltest {

// Bound, not yet listening; port receives the port the system chose. -1 when no socket.
inline int bind_loopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace zltest
