#pragma once
// What the local-network threads share: interface queries, a stop signal their waits watch,
// and the poll wait itself.
#include <atomic>
#include <condition_variable>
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

}  // namespace zlumo
