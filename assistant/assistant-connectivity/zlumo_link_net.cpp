/*
 * Opens the UDP multicast and TCP server sockets, asks the kernel for interface addresses, and
 * implements the rate limits, refusal log and stop signal that the network threads share. The
 * limiters, the log and the signal guard their state with a mutex of their own. The limiters are
 * token buckets refilled from elapsed time when they are called, with no timer behind them. The
 * stop signal pairs a flag for sleepers with an eventfd for pollers, and reset clears both.
 */
#include "zlumo_link_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "lumo_global.h"
#include "lumo_log.h"
#include "zlumo_link_util.h"

#ifndef ZL_KEY
// The text of each key is its own name. The extern declarations in the header give these constants
// external linkage, which a const pointer at namespace scope otherwise lacks.
#define ZL_KEY(name) const char* const name = #name;
#endif

namespace zlumo {

ZL_KEY(ZLUMO_LINK_MATCH_WINDOW_SECONDS)
ZL_KEY(ZLUMO_LINK_PEER_REST_SECONDS)
ZL_KEY(ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS)

LinkClock::duration link_setting(const char* key, double fallback_seconds) {
    float value = 0;
    // An unset or negative value falls back, while 0 passes through because it switches some
    // limits off. A setting of 0.5 becomes 500 ms.
    double seconds = Global::get_instance()->get_parameter(key, value) && value >= 0 ? value : fallback_seconds;
    return std::chrono::duration_cast<LinkClock::duration>(std::chrono::duration<double>(seconds));
}

void RefusalLog::refused(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_lock);
    const LinkClock::time_point now = LinkClock::now();
    // m_any is needed because m_logged starts at the clock's epoch, which may lie less than one
    // interval back. With a 10 s interval, refusals at 0, 3 and 12 s give a line, a count of one,
    // and a line naming that one.
    if (m_any && now - m_logged < m_interval) {
        ++m_unlogged;
        return;
    }
    if (m_unlogged)
        LumoLog::log_warn("%s (and %lu more refused since the last such line)", what.c_str(), m_unlogged);
    else
        LumoLog::log_warn("%s", what.c_str());
    m_any = true;
    m_logged = now;
    m_unlogged = 0;
}

void RefusalLog::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_any = false;
    m_unlogged = 0;
}

bool SourceRateLimit::allow(uint32_t source, LinkClock::duration interval, LinkClock::time_point now) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_buckets.find(source);
    if (it == m_buckets.end()) {
        // Only a new source can evict, and the search for the oldest bucket is linear. An evicted
        // source that returns starts with a full burst again.
        if (m_buckets.size() >= kMaxSources) {
            auto stalest = m_buckets.begin();
            for (auto b = m_buckets.begin(); b != m_buckets.end(); ++b)
                if (b->second.last < stalest->second.last) stalest = b;
            m_buckets.erase(stalest);
        }
        it = m_buckets.emplace(source, Bucket{m_burst, now}).first;
    } else {
        const double per = std::chrono::duration<double>(interval).count();
        // A zero interval refills the whole burst at every call, which turns the limit off as long
        // as the burst is at least 1. With burst 2 and interval 1 s, an empty bucket holds 0.5
        // after 500 ms and refuses; another 500 ms brings it to 1 and it allows.
        const double gained = per > 0 ? std::chrono::duration<double>(now - it->second.last).count() / per : m_burst;
        it->second.tokens = std::min(m_burst, it->second.tokens + gained);
        it->second.last = now;
    }
    if (it->second.tokens < 1) return false;
    it->second.tokens -= 1;
    return true;
}

// Repeats the sum of allow without storing it and does not add an unknown source, so asking never
// evicts anyone. The lock ends with the call, so a later allow can still refuse.
bool SourceRateLimit::available(uint32_t source, LinkClock::duration interval, LinkClock::time_point now) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_buckets.find(source);
    if (it == m_buckets.end()) return m_burst >= 1;
    const double per = std::chrono::duration<double>(interval).count();
    const double gained = per > 0 ? std::chrono::duration<double>(now - it->second.last).count() / per : m_burst;
    return std::min(m_burst, it->second.tokens + gained) >= 1;
}

// The caller must hold m_lock, which is not recursive. A zero m_last marks a bucket not used yet,
// and a time older than m_last, as when two threads get the lock out of order, counts as no time
// passed instead of taking tokens away.
void GlobalBudget::refill(LinkClock::time_point now) {
    if (m_last == LinkClock::time_point{} || now < m_last) m_last = now;
    m_tokens = std::min(m_burst, m_tokens + std::chrono::duration<double>(now - m_last).count() * m_rate);
    m_last = now;
}

bool GlobalBudget::take(LinkClock::time_point now) {
    std::lock_guard<std::mutex> lock(m_lock);
    refill(now);
    if (m_tokens < 1) return false;
    m_tokens -= 1;
    return true;
}

bool GlobalBudget::available(LinkClock::time_point now) {
    std::lock_guard<std::mutex> lock(m_lock);
    refill(now);
    return m_tokens >= 1;
}

void GlobalBudget::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_tokens = m_burst;
    m_last = LinkClock::time_point{};
}

void SourceRateLimit::clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_buckets.clear();
}

InterfaceAddress query_interface_ipv4(const std::string& name, std::string& address) {
    address.clear();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InterfaceAddress::kNoSocket;
    ifreq request;
    memset(&request, 0, sizeof(request));
    // The zeroed request and the limit of IFNAMSIZ - 1 keep the name terminated however long it
    // is.
    strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;
    InterfaceAddress result = InterfaceAddress::kNoAddress;
    if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) {
            address = text;
            result = InterfaceAddress::kFound;
        }
    }
    close(fd);
    return result;
}

bool query_interface_mac(int fd, const char* name, unsigned char mac[6]) {
    ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) return false;
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return true;
}

std::string not_connected_address() {
    std::string address;
    Global::get_instance()->get_parameter(ZLUMO_LINK_NOT_CONNECTED_IP, address);
    return address.empty() ? std::string(kDefaultNotConnectedAddress) : address;
}

// EFD_NONBLOCK lets reset read an unraised counter without blocking while it holds m_lock. If
// eventfd fails, m_fd is -1 and raise wakes sleepers only.
LinkStopSignal::LinkStopSignal() { m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

LinkStopSignal::~LinkStopSignal() {
    if (m_fd >= 0) close(m_fd);
}

void LinkStopSignal::raise() {
    {
        // Set under the lock so that a sleeper between testing the flag and blocking cannot miss
        // the notification.
        std::lock_guard<std::mutex> lock(m_lock);
        m_raised = true;
    }
    m_wake.notify_all();
    // The counter stays above zero until reset reads it, so every poller sees the descriptor
    // readable, not just the first.
    if (m_fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(m_fd, &one, sizeof(one));
        (void)ignored;
    }
}

void LinkStopSignal::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_raised = false;
    if (m_fd >= 0) {
        uint64_t count;
        // One read returns the whole count and sets it to zero, however many times raise was
        // called.
        ssize_t ignored = read(m_fd, &count, sizeof(count));
        (void)ignored;
    }
}

bool LinkStopSignal::sleep_for(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    // steady_clock: a wall-clock step never lengthens or shortens the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_wake.wait_until(lock, until, [this] { return m_raised.load(); });
    return m_raised.load();
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool interface_connected(const std::string& name, bool verbose) {
    std::string address;
    InterfaceAddress found = query_interface_ipv4(name, address);
    if (found != InterfaceAddress::kFound) {
        if (!verbose) return false;
        if (found == InterfaceAddress::kNoSocket)
            LumoLog::log_error("ip socket failed.");
        else
            LumoLog::log_debug("No Such Device %s\n", name.c_str());
        return false;
    }
    std::string idle = not_connected_address();
    // Holding this address counts as not connected even though the interface has one. It is logged
    // whether or not verbose is set.
    if (address == idle) {
        if (verbose)
            LumoLog::log_info("%s IP is [%d-%s %s]\n", name.c_str(), static_cast<int>(address.size()),
                              address.c_str(), idle.c_str());
        else
            LumoLog::log_info("%s IP is [%s %s]\n", name.c_str(), address.c_str(), idle.c_str());
        return false;
    }
    if (verbose) LumoLog::log_debug("Get %s %d ip address success.\n", name.c_str(), static_cast<int>(address.size()));
    return true;
}

bool read_local_mac(int fd, unsigned char mac[6]) {
    if (!query_interface_mac(fd, "wlan0", mac)) {
        LumoLog::log_error("Mac ioctl failed");
        memset(mac, 0xFF, 6);
        return false;
    }
    std::string hex;
    convertUnCharToStr(hex, mac, 6);
    LumoLog::log_info("Local mac:[%d %s]", 6, hex.c_str());
    return true;
}

std::string local_device_ip(const std::string& name) {
    std::string ip = get_local_ip(name);
    if (ip.empty())
        LumoLog::log_warn("Find %s, but get ip failed.", name.c_str());
    else
        LumoLog::log_info("Find %s's address %s:%s", name.c_str(), name.c_str(), ip.c_str());
    return ip;
}

int open_multicast_listener(uint16_t port, const ip_mreq& group, const std::function<void(int)>& before_bind) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LumoLog::log_error("socket() failed.");
        return -1;
    }
    int on = 1;
    unsigned char loop = 1;
    const char* failure = nullptr;
    // The first option that fails ends the chain, and the single exit below closes the socket.
    // SO_REUSEADDR has to be set before bind to have an effect on it.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0)
        failure = "setsockopt IP_MULTICAST_LOOP failed.";
    else if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0)
        failure = "setsockopt IP_PKTINFO failed.";
    else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        failure = "setsockopt SO_REUSEADDR failed.";
    if (!failure) {
        if (before_bind) before_bind(fd);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(port);
        // The group value holds both the multicast address and the local interface, so
        // close_multicast_listener needs the same value to leave the group.
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            failure = "bind() failed";
        else if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0)
            failure = "setsockopt() IP_ADD_MEMBERSHIP failed";
    }
    if (failure) {
        LumoLog::log_error("%s", failure);
        close(fd);
        return -1;
    }
    return fd;
}

void close_multicast_listener(int fd, const ip_mreq& group) {
    if (fd < 0) return;
    // A failed leave is only a warning, since the kernel drops the membership when the socket
    // closes.
    if (setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &group, sizeof(group)) != 0)
        LumoLog::log_warn("setsockopt() IP_DROP_MEMBERSHIP failed.");
    close(fd);
    LumoLog::log_info("Close multicast socket.");
}

int open_link_tcp_server(int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LumoLog::log_error("create Tcp server socket failed.");
        return -1;
    }
    int on = 1;
    const char* failure = nullptr;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(kLinkTcpPort);
    // SO_REUSEADDR lets a restarted server bind while old connections are still in TIME_WAIT.
    // FIONBIO makes accept return at once when no connection is waiting.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        failure = "Tcp set SO_REUSEADDR failed.";
    else if (ioctl(fd, FIONBIO, &on) != 0)
        failure = "Tcp set FIONBIO failed.";
    else if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || listen(fd, backlog) != 0)
        failure = "Tcp server bind failed.";
    if (failure) {
        LumoLog::log_error("%s", failure);
        close(fd);
        return -1;
    }
    LumoLog::log_info("create Tcp server socket success.");
    return fd;
}

}  // namespace zlumo
