// The failing service itself: a refused service turns connections away and keeps its port,
// so that no other fake started meanwhile, in this program or another running at once,
// answers in its place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fault_server.h"
#include "loopback_socket.h"

namespace {

int portOf(const zltest::FaultServer& server) {
    const std::string url = server.base_url();
    return std::stoi(url.substr(url.rfind(':') + 1));
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// 0 when the connection was made, else the errno of the attempt.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in address = loopback(port);
    const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return result;
}

// 0 when a socket of our own could take the port, else the errno of the bind.
int bindTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in address = loopback(port);
    const int result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return result;
}

TEST(FaultServer, ARefusedServiceRefusesAndKeepsItsPort) {
    int port = 0;
    {
        zltest::FaultServer refused(zltest::Fault::Refused, "good", [](const std::string&) { return true; });
        port = portOf(refused);
        ASSERT_GT(port, 0);
        EXPECT_EQ(connectTo(port), ECONNREFUSED);
        EXPECT_EQ(bindTo(port), EADDRINUSE);
        // A second refused service, started while the first lives, gets a port of its own.
        zltest::FaultServer other(zltest::Fault::Refused, "good", [](const std::string&) { return true; });
        EXPECT_NE(portOf(other), port);
        EXPECT_EQ(connectTo(port), ECONNREFUSED);
    }
    // Gone with the server.
    EXPECT_EQ(bindTo(port), 0);
}

// The bomb is a valid gzip member, small on the wire, that inflates to its full size with a
// correct check value (a decoder that stops at a bad trailer would not meet the bomb at all).
TEST(FaultServer, TheGzipBombInflatesToItsWholeSize) {
    const std::string& bomb = zltest::gzipBomb();
    EXPECT_LT(bomb.size(), 2u * 1024 * 1024);
    z_stream z{};
    ASSERT_EQ(Z_OK, inflateInit2(&z, 15 + 16));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bomb.data()));
    z.avail_in = static_cast<uInt>(bomb.size());
    std::vector<unsigned char> out(1024 * 1024);
    size_t inflated = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        inflated += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    EXPECT_EQ(Z_STREAM_END, result);
    EXPECT_EQ(0u, z.avail_in);
    EXPECT_EQ(zltest::kGzipBombBytes, inflated);
}

}  // namespace
