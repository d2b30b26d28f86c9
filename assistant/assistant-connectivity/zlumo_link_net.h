#pragma once
// What the local-network threads share: interface queries, a stop signal their waits watch,
// and the poll wait itself.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zlumo {

enum class InterfaceAddress { kFound, kNoAddress, kNoSocket };
// The IPv4 address the kernel gives the interface (name cut to 15 characters).
InterfaceAddress query_interface_ipv4(const std::string& name, std::string& address);
// The interface's hardware address; false when it cannot be read.
bool query_interface_mac(int fd, const char* name, unsigned char mac[6]);
// The address that means "not joined to a network": the setting, or the default.
std::string not_connected_address();

// Raised to stop a thread pair: wakes its sleeps and, through fd(), its polls.
class LinkStopSignal {
public:
    LinkStopSignal();
    ~LinkStopSignal();
    LinkStopSignal(const LinkStopSignal&) = delete;
    LinkStopSignal& operator=(const LinkStopSignal&) = delete;

    void raise();
    void reset();
    bool raised() const { return m_raised.load(); }
    // Waits up to `ms` milliseconds on the monotonic clock; true when raised.
    bool sleep_for(int ms);
    // Readable while raised.
    int fd() const { return m_fd; }

private:
    std::atomic<bool> m_raised{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_fd = -1;
};

// Sets O_NONBLOCK; false on failure.
bool set_nonblocking(int fd);

// True when the interface has an address other than the not-joined one; `verbose` also logs
// why it has none and that it has one.
bool interface_connected(const std::string& name, bool verbose);
// Reads wlan0's hardware address into `mac` (all 0xFF when it cannot) and logs it.
bool read_local_mac(int fd, unsigned char mac[6]);
// The interface's IPv4 text, logged; empty when it has none.
std::string local_device_ip(const std::string& name);

// A UDP socket bound to `port` on every interface and joined to `group`, with loop-back,
// packet information and address reuse on; `before_bind` sees it once the options are set.
// -1 (logged, nothing left open) on failure.
int open_multicast_listener(uint16_t port, const ip_mreq& group, const std::function<void(int)>& before_bind);
// Leaves the group and closes the socket; nothing when fd is negative.
void close_multicast_listener(int fd, const ip_mreq& group);
// A non-blocking TCP server socket on the hand-over port with address reuse; -1 (logged,
// nothing left open) on failure.
int open_link_tcp_server(int backlog);

}  // namespace zlumo
