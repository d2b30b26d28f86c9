#pragma once
// What the local-network threads share: interface queries, a stop signal their waits watch,
// and the poll wait itself.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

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

using LinkClock = std::chrono::steady_clock;

// Timing settings of the local-network servers (float values in Global, in seconds; unset or
// negative: the default named beside each; 0 switches the rest and the discovery limit off).
// How long discovery is answered after ZLUMO_CMD_DEVICE_MATCH, and how long an accepted
// hand-over record is remembered so that the same record sent again is refused
// (kDefaultMatchWindowSeconds).
extern const char* const ZLUMO_LINK_MATCH_WINDOW_SECONDS;
constexpr double kDefaultMatchWindowSeconds = 300;
// How long an address whose hand-over connection ended without a record may not connect
// again (kDefaultPeerRestSeconds).
extern const char* const ZLUMO_LINK_PEER_REST_SECONDS;
constexpr double kDefaultPeerRestSeconds = 5;
// Discovery replies one source address gets: a burst, then one per this many seconds
// (kDefaultDiscoveryIntervalSeconds).
extern const char* const ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS;
constexpr double kDefaultDiscoveryIntervalSeconds = 1;
constexpr double kDiscoveryBurst = 2;
// The setting as a duration.
LinkClock::duration link_setting(const char* key, double fallback_seconds);

// Logs refusals once per burst: the first refusal after a spell without any is logged, later
// ones are counted and named by the next line, written once `interval` has passed. Thread-safe.
class RefusalLog {
public:
    explicit RefusalLog(LinkClock::duration interval = std::chrono::seconds(10)) : m_interval(interval) {}
    // `what` is the line: what was refused and why.
    void refused(const std::string& what);
    // Forgets the burst: the next refusal is logged.
    void reset();

private:
    std::mutex m_lock;
    LinkClock::duration m_interval;
    LinkClock::time_point m_logged{};
    bool m_any = false;
    unsigned long m_unlogged = 0;
};

// Token buckets per IPv4 source: `burst` at once, then one per `interval`. Remembers at most
// kMaxSources sources; when full, the one seen longest ago is forgotten. Thread-safe.
class SourceRateLimit {
public:
    static constexpr size_t kMaxSources = 1024;
    explicit SourceRateLimit(double burst) : m_burst(burst) {}
    // Takes one token of the source's bucket; false when it has none.
    bool allow(uint32_t source, LinkClock::duration interval, LinkClock::time_point now);
    // True when the source's bucket has a token now (none is taken).
    bool available(uint32_t source, LinkClock::duration interval, LinkClock::time_point now);
    void clear();

private:
    struct Bucket {
        double tokens;
        LinkClock::time_point last;
    };
    std::mutex m_lock;
    double m_burst;
    std::unordered_map<uint32_t, Bucket> m_buckets;
};

// One bucket for all sources together: `burst` at once, then `per_second`. Beside the
// per-source limit it bounds what sources beyond its memory (or forged in turn) get in all.
// Thread-safe.
class GlobalBudget {
public:
    GlobalBudget(double burst, double per_second) : m_burst(burst), m_rate(per_second), m_tokens(burst) {}
    // Takes one token; false when there is none.
    bool take(LinkClock::time_point now);
    // True when a token is there now (none is taken).
    bool available(LinkClock::time_point now);
    void reset();

private:
    void refill(LinkClock::time_point now);
    std::mutex m_lock;
    double m_burst, m_rate, m_tokens;
    LinkClock::time_point m_last{};
};

}  // namespace zlumo
