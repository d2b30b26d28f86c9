// Discovery, hand-over and link server over real sockets. main() moves the whole process into
// a network namespace of its own before any thread starts and gives it a veth pair: "wlan0"
// (the device's interface, with a multicast route) and its peer, whose address the tests'
// client side uses. No packet leaves the namespace.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "link_support.h"
#include "lumo_global.h"
#include "link_package.h"
#include "lumo_link_applayer.h"
#include "lumo_link_device_discover.h"
#include "smart_multcast_ctrl.h"
#include "thread_names.h"
#include "thread_start_failure.h"
#include "zlumo_link_util.h"

namespace {

const char* const kDeviceIp = "10.38.0.2";
const char* const kClientIp = "10.38.0.3";
const char* const kEthIp = "10.39.0.2";
const char* const kEthClientIp = "10.39.0.3";

// Set by main: why the tests cannot run, and whether that is a skip or a failure.
std::string g_unavailable;
bool g_skip = false;
// The client side's namespace, held open by this descriptor (its name is removed at once).
int g_peer_ns = -1;

bool run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

constexpr int kNeighbourAddresses = 40;
std::string neighbour_address(int i) { return "10.38.0." + std::to_string(20 + i); }
// Loopback addresses for floods from hundreds of sources (at most 250 * 256).
std::string loopback_address(int i) { return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1); }

// The device's namespace is the process's own (made by unshare); the client side lives in a
// second one joined to it by two veth pairs: wlan0 <-> lkpeer0 and eth0 <-> lkpeer1 (eth0
// has no address until a test gives it one).
bool make_namespace() {
    if (geteuid() != 0) {
        g_skip = true;
        g_unavailable = "needs root to make a network namespace";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        g_unavailable = std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno);
        return false;
    }
    const std::string peer = "zl38peer" + std::to_string(getpid());
    const std::string in_peer = "ip -n " + peer + " ";
    const std::string steps[] = {
        "ip link set lo up",
        "ip netns add " + peer,
        "ip link add wlan0 type veth peer name lkpeer0 netns " + peer,
        "ip link add eth0 type veth peer name lkpeer1 netns " + peer,
        "ip link set wlan0 up",
        "ip link set eth0 up",
        "ip addr add 10.38.0.2/24 dev wlan0",
        "ip route add 239.0.0.0/8 dev wlan0",
        in_peer + "link set lo up",
        in_peer + "link set lkpeer0 up",
        in_peer + "link set lkpeer1 up",
        in_peer + "addr add 10.38.0.3/24 dev lkpeer0",
        // Further client addresses, for the per-peer limit of the hand-over.
        in_peer + "addr add 10.38.0.10/24 dev lkpeer0",
        in_peer + "addr add 10.38.0.11/24 dev lkpeer0",
        in_peer + "addr add 10.38.0.12/24 dev lkpeer0",
        in_peer + "addr add 10.38.0.13/24 dev lkpeer0",
        in_peer + "addr add 10.38.0.14/24 dev lkpeer0",
        in_peer + "addr add 10.38.0.15/24 dev lkpeer0",
        in_peer + "addr add 10.38.0.16/24 dev lkpeer0",
        in_peer + "addr add 10.39.0.3/24 dev lkpeer1",
    };
    std::vector<std::string> all(std::begin(steps), std::end(steps));
    // The neighbours' addresses, for the tables of neighbours.
    for (int i = 0; i < kNeighbourAddresses; ++i) all.push_back(in_peer + "addr add " + neighbour_address(i) + "/24 dev lkpeer0");
    for (const std::string& step : all) {
        if (!run(step)) {
            g_unavailable = "network set-up failed: " + step;
            run("ip netns del " + peer);
            return false;
        }
    }
    g_peer_ns = open(("/run/netns/" + peer).c_str(), O_RDONLY | O_CLOEXEC);
    run("ip netns del " + peer);
    if (g_peer_ns < 0) {
        g_unavailable = "cannot open the client namespace";
        return false;
    }
    return true;
}

// A socket of the client side: made on a thread that joined the client namespace (a socket
// stays in the namespace it was made in, whichever thread uses it later).
int peer_socket(int type) {
    int fd = -1;
    std::thread maker([&] {
        if (setns(g_peer_ns, CLONE_NEWNET) == 0) fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    });
    maker.join();
    return fd;
}

// Undoes an address change of a test, also when the test stops early.
struct Restore {
    std::vector<std::string> commands;
    ~Restore() {
        for (const std::string& command : commands) run(command);
    }
};

#define REQUIRE_NAMESPACE()                                  \
    do {                                                     \
        if (g_skip) GTEST_SKIP() << g_unavailable;           \
        ASSERT_TRUE(g_unavailable.empty()) << g_unavailable; \
    } while (0)

using Clock = std::chrono::steady_clock;

// ---- client side ----

// Bound to the client's address on one link; its multicast leaves by that link.
int udp_client(const char* address) {
    int fd = peer_socket(SOCK_DGRAM);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return -1;
    in_addr out = local.sin_addr;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
    return fd;
}

void send_discovery(int fd, unsigned char kind) {
    unsigned char request[16] = {0x88, 0x99, 16, 0, 2, kind};
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(zlumo::kLinkDiscoveryPort);
    inet_pton(AF_INET, zlumo::kLinkMulticastGroup, &group.sin_addr);
    sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group));
}

std::vector<unsigned char> receive(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    unsigned char buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    return n > 0 ? std::vector<unsigned char>(buffer, buffer + n) : std::vector<unsigned char>();
}

// Asks until a responder answers (its thread may still be opening its sockets).
std::vector<unsigned char> discover(int fd) {
    auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        send_discovery(fd, 9);
        std::vector<unsigned char> reply = receive(fd, 200);
        if (!reply.empty()) return reply;
    }
    return {};
}

void drain(int fd) {
    while (!receive(fd, 300).empty()) {
    }
}

// From the client side's main address, or from `from`.
int tcp_connect(const char* address = kDeviceIp, const std::string& from = std::string()) {
    auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        int fd = peer_socket(SOCK_STREAM);
        if (!from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from.c_str(), &local.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
                close(fd);
                return -1;
            }
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(zlumo::kLinkTcpPort);
        inet_pton(AF_INET, address, &peer.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

void send_text(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

int loopback_connect_once(const std::string& from) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(zlumo::kLinkTcpPort);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// From a loopback address to the hand-over port on 127.0.0.1, in the device's namespace; tries
// again while the server is not yet listening.
int loopback_connect(const std::string& from) {
    auto until = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        int fd = loopback_connect_once(from);
        if (fd >= 0 || errno != ECONNREFUSED || Clock::now() >= until) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Everything until the peer closes (or the bound passes: `closed` tells).
std::string read_until_close(int fd, bool* closed = nullptr, int bound_ms = 15000) {
    std::string out;
    auto until = Clock::now() + std::chrono::milliseconds(bound_ms);
    if (closed) *closed = false;
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::string read_exactly(int fd, size_t count, int bound_ms = 15000) {
    std::string out;
    auto until = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (out.size() < count && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[2048];
        ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), count - out.size()), 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::vector<unsigned char> wlan0_mac() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    strncpy(request.ifr_name, "wlan0", IFNAMSIZ - 1);
    std::vector<unsigned char> mac(6, 0);
    if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) memcpy(mac.data(), request.ifr_hwaddr.sa_data, 6);
    close(fd);
    return mac;
}

bool wait_for_log(const std::string& text, int bound_ms = 15000) {
    auto until = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (Clock::now() < until) {
        if (linktest::log_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs `step` until the log holds the text more often than `before` times.
template <typename Step>
bool wait_for_log_while(const std::string& text, size_t before, Step step, int bound_ms = 20000) {
    auto until = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (Clock::now() < until) {
        if (count_of(linktest::log_text(), text) > before) return true;
        step();
    }
    return false;
}

// Waits until the log holds the line more often than `before` times.
bool wait_for_more(const std::string& text, size_t before, int bound_ms = 15000) {
    auto until = Clock::now() + std::chrono::milliseconds(bound_ms);
    while (Clock::now() < until) {
        if (count_of(linktest::log_text(), text) > before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// ---- hand-over ----

class RecordingListener : public ZLumoLinkListener {
public:
    void get_link_tarvenid(const std::string& id) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back("id:" + id);
        m_changed.notify_all();
    }
    void get_link_zquss(const std::string& zquss) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back("zquss:" + zquss);
        m_changed.notify_all();
    }
    void get_audition_param(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back("audition:" + text);
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    std::vector<std::string> wait_calls(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(15), [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

RecordingListener& listener() {
    static RecordingListener* instance = new RecordingListener();
    return *instance;
}

class HandOver : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NAMESPACE();
        ctrl = SmartMultcastCtrl::get_instance();
        // Each test is a fresh device: a record an earlier test (or an earlier repeat) took is new again.
        ctrl->forget_taken_records();
        ctrl->set_link_listener(&listener());
        ctrl->smart_set_aes_cbc_param(linktest::kIv, linktest::kKey);
        ctrl->smart_set_device_id("abc");
        ctrl->smart_set_appid("12");
        listener().clear();
        // Tests that send several records from one address keep it from resting; the tests of
        // neighbours set the rest they need.
        set_setting(zlumo::ZLUMO_LINK_PEER_REST_SECONDS, 0);
        ctrl->raspberry_multcast_ctrl();
    }
    void TearDown() override {
        if (ctrl) ctrl->stop_multcast_ctrl();
        for (const char* key : {zlumo::ZLUMO_LINK_PEER_REST_SECONDS, zlumo::ZLUMO_LINK_MATCH_WINDOW_SECONDS,
                                zlumo::ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS})
            set_setting(key, -1);
    }
    static void set_setting(const char* key, float seconds) { zlumo::Global::get_instance()->set_parameter(key, seconds); }
    SmartMultcastCtrl* ctrl = nullptr;
};

TEST_F(HandOver, DiscoveryAnswersKindNineOnly) {
    int fd = udp_client(kClientIp);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> reply = discover(fd);
    ASSERT_EQ(reply.size(), 38u);
    drain(fd);
    std::vector<unsigned char> expected = {0x88, 0x99, 38, 0, 2, 10, 0, 1, 3, 3, 'a', 'b', 'c', 7, 6};
    std::vector<unsigned char> mac = wlan0_mac();
    expected.insert(expected.end(), mac.begin(), mac.end());
    expected.insert(expected.end(), {8, 2, '1', '2', 9, 1, 2, 10, 4, 10, 38, 0, 2, 11, 2, 0x48, 0x9C});
    EXPECT_EQ(reply, expected);

    send_discovery(fd, 8);
    EXPECT_TRUE(receive(fd, 500).empty());
    send_discovery(fd, 9);
    EXPECT_EQ(receive(fd, 5000).size(), 38u);
    close(fd);
}

TEST_F(HandOver, ValidRecordIsAcknowledgedAndHandedToTheListener) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, linktest::seal(linktest::record("abc", "SECRETCOOKIE")));
    bool closed = false;
    std::string ack = read_until_close(fd, &closed);
    close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(ack, zlumo::encryt("10000", 5, linktest::kIv, 16, linktest::kKey, 16));
    EXPECT_EQ(listener().wait_calls(2), (std::vector<std::string>{"id:abc", "zquss:SECRETCOOKIE"}));
    EXPECT_EQ(ctrl->local_tarven_id(), "abc");
    // The cookie never reaches the log, and the raw message is not stored.
    EXPECT_TRUE(wait_for_log("AES decrty:[3][abc][12]"));
    EXPECT_EQ(linktest::log_text().find("SECRETCOOKIE"), std::string::npos);
    EXPECT_FALSE(zltest::file_exists("record.log"));
}

TEST_F(HandOver, RecordSentInPiecesIsGathered) {
    std::string message = linktest::seal(linktest::record("abcdefghijklmnop", "cookie"));
    ASSERT_EQ(message.size(), 44u);
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, message.substr(0, 22));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send_text(fd, message.substr(22));
    std::string ack = read_until_close(fd);
    close(fd);
    EXPECT_EQ(ack.size(), 24u);
    EXPECT_EQ(listener().wait_calls(2), (std::vector<std::string>{"id:abcdefghijklmnop", "zquss:cookie"}));
}

TEST_F(HandOver, InvalidRecordsAreClosedWithoutReply) {
    std::string claims = linktest::record("abc", "xy");
    claims[8] = static_cast<char>(200);
    const std::string cases[] = {
        "",                                                                     // nothing sent
        std::string(1023, 'A'),                                                 // longest read, far over the record
        linktest::seal(claims),                                                 // lengths past the end
        linktest::seal(linktest::record("", "xy")),                             // empty id
        linktest::seal(linktest::record("abc", "xy", std::string(300, 'p'))),  // over 256 bytes
        "not base64 at all!",
    };
    for (const std::string& message : cases) {
        int fd = tcp_connect();
        ASSERT_GE(fd, 0);
        send_text(fd, message);
        shutdown(fd, SHUT_WR);
        bool closed = false;
        EXPECT_EQ(read_until_close(fd, &closed), "") << message.size();
        EXPECT_TRUE(closed);
        close(fd);
    }
    // A valid one afterwards still works, and is the only one the listener saw.
    int fd = tcp_connect();
    send_text(fd, linktest::seal(linktest::record("abc", "xy-after-invalid")));
    EXPECT_EQ(read_until_close(fd).size(), 24u);
    close(fd);
    EXPECT_EQ(listener().wait_calls(2), (std::vector<std::string>{"id:abc", "zquss:xy-after-invalid"}));
}

TEST_F(HandOver, WithoutKeyEveryHandOverIsRefused) {
    ctrl->smart_set_aes_cbc_param("", linktest::kKey);
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, linktest::seal(linktest::record("abc", "xy")));
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
    EXPECT_TRUE(listener().calls().empty());
    EXPECT_TRUE(wait_for_log("Hand-over key or IV is not configured; hand-over refused."));
}

TEST_F(HandOver, WithoutKeyDiscoveryIsNotAnswered) {
    int fd = udp_client(kClientIp);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(discover(fd).empty());  // the responder is up
    drain(fd);
    const struct {
        std::string iv, key;
    } unset[] = {{"", linktest::kKey}, {linktest::kIv, ""}, {"", ""}, {std::string(linktest::kIv).substr(0, 15), linktest::kKey}};
    for (const auto& c : unset) {
        ctrl->smart_set_aes_cbc_param(c.iv, c.key);
        send_discovery(fd, 9);
        EXPECT_TRUE(receive(fd, 1000).empty()) << c.iv.size() << " " << c.key.size();
    }
    EXPECT_TRUE(wait_for_log("Hand-over key or IV is not configured; discovery not answered."));
    ctrl->smart_set_aes_cbc_param(linktest::kIv, linktest::kKey);
    EXPECT_FALSE(discover(fd).empty());
    close(fd);
}

TEST_F(HandOver, SilentConnectionIsClosedAfterQuietPeriod) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
    EXPECT_TRUE(listener().calls().empty());
}

// With every slot taken, a newcomer takes the slot of the oldest silent connection.
TEST_F(HandOver, TwentyFirstConnectionTakesTheOldestSilentSlot) {
    std::vector<int> fds;
    // Three from each of seven addresses, less one; the last has sent part of a record.
    for (int i = 0; i < 20; ++i) {
        fds.push_back(tcp_connect(kDeviceIp, "10.38.0." + std::to_string(10 + i / 3)));
        ASSERT_GE(fds.back(), 0);
        if (i == 0) send_text(fds[0], "QUJD");
    }
    int extra = tcp_connect(kDeviceIp, kClientIp);
    ASSERT_GE(extra, 0);
    send_text(extra, linktest::seal(linktest::record("abc", "xy-21st")));
    EXPECT_EQ(read_until_close(extra).size(), 24u);
    close(extra);
    EXPECT_TRUE(wait_for_log("Too many hand-over connections; the oldest from 10.38.0.10 closed for a newcomer."));
    bool closed = false;
    EXPECT_EQ(read_until_close(fds[1], &closed, 500), "");
    EXPECT_TRUE(closed) << "the oldest silent one made room";
    for (int fd : fds) close(fd);
    EXPECT_EQ(listener().wait_calls(2), (std::vector<std::string>{"id:abc", "zquss:xy-21st"}));
}

// One neighbour cannot hold the hand-over shut: it gets a few slots, and a slot lasts the
// quiet period however slowly the bytes come.
TEST_F(HandOver, OnePeerHoldsAFewSlotsForTheQuietPeriodOnly) {
    std::vector<int> fds;
    for (int i = 0; i < SmartMultcastCtrl::kMaxConnectionsPerPeer; ++i) {
        fds.push_back(tcp_connect());
        ASSERT_GE(fds.back(), 0);
    }
    int extra = tcp_connect();
    ASSERT_GE(extra, 0);
    bool closed = false;
    EXPECT_EQ(read_until_close(extra, &closed, 2000), "");
    EXPECT_TRUE(closed) << "a fourth connection from the same address is closed";
    close(extra);
    EXPECT_TRUE(wait_for_log("Too many hand-over connections from 10.38.0.3; one refused."));
    // Another address still gets in and is served.
    int other = tcp_connect(kDeviceIp, "10.38.0.10");
    send_text(other, linktest::seal(linktest::record("abc", "xy-other")));
    EXPECT_EQ(read_until_close(other).size(), 24u);
    close(other);

    // A byte every 100 ms of a valid record: the slot is closed before the record is whole.
    std::string message = linktest::seal(linktest::record("abcdefghijklmnop", "0123456789abcdefghij"));
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        for (size_t i = 0; i < message.size() && !stop; ++i) {
            send_text(fds[0], message.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::string answer = read_until_close(fds[0], &closed);
    stop = true;
    drip.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");
    for (int fd : fds) close(fd);
    EXPECT_EQ(listener().wait_calls(2), (std::vector<std::string>{"id:abc", "zquss:xy-other"}));
}

// A long record that reaches the device in two reads, the first ending on a 64-character
// (three-block) boundary, is gathered whole.
TEST_F(HandOver, LongRecordSplitOnABlockBoundaryIsAccepted) {
    const std::string cookie(100, 'c');
    std::string message = linktest::seal(linktest::record("account-0123456789", cookie));
    ASSERT_GT(message.size(), 64u);
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, message.substr(0, 64));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send_text(fd, message.substr(64));
    EXPECT_EQ(read_until_close(fd).size(), 24u);
    close(fd);
    EXPECT_EQ(listener().wait_calls(2), (std::vector<std::string>{"id:account-0123456789", "zquss:" + cookie}));
}

// A neighbour without the key: neither random messages nor records whose fields would put
// a line break, a separator or a control character into the Cookie header or the log are
// acknowledged.
TEST_F(HandOver, ForeignRecordsAreNeverAcknowledged) {
    std::vector<std::string> messages;
    for (const char* bad : {"a\rb", "a\nb", "a;b", "a,b", "a b", "a\"b", "a\\b", "a\x01", "a\x80", "a\x7f"})
        messages.push_back(linktest::seal(linktest::record("abc", bad)));
    for (const char* bad : {"a\nFORGED", "a\x1b", "a\x80"}) messages.push_back(linktest::seal(linktest::record(bad, "xy")));
    std::mt19937 random(81);
    for (int i = 0; i < 40; ++i) {
        unsigned char bytes[240];
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
        messages.push_back(zlumo::base64_encode(bytes, sizeof(bytes)));
    }
    for (const std::string& message : messages) {
        int fd = tcp_connect();
        ASSERT_GE(fd, 0);
        send_text(fd, message);
        shutdown(fd, SHUT_WR);
        bool closed = false;
        EXPECT_EQ(read_until_close(fd, &closed), "") << message;
        EXPECT_TRUE(closed);
        close(fd);
    }
    EXPECT_TRUE(listener().calls().empty());
    EXPECT_EQ(linktest::log_text().find("\nFORGED"), std::string::npos);
}

TEST_F(HandOver, NetworkLossClosesConnectionsAndSockets) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    // Let the multicast socket come up before the address goes.
    int udp = udp_client(kClientIp);
    ASSERT_FALSE(discover(udp).empty());
    close(udp);
    size_t closes_before = count_of(linktest::log_text(), "Close multicast socket.");
    Restore restore{{"ip addr add 10.38.0.2/24 dev wlan0", "ip route replace 239.0.0.0/8 dev wlan0"}};
    ASSERT_TRUE(run("ip addr flush dev wlan0"));
    EXPECT_TRUE(wait_for_log("RPI network interface is failed."));
    EXPECT_TRUE(wait_for_log("RPI network interfaces is failed."));
    EXPECT_TRUE(wait_for_more("Close multicast socket.", closes_before));
    // Without an address the close cannot reach the client; once the address is back, the
    // device answers the old connection with a reset, as its socket is gone.
    ASSERT_TRUE(run("ip addr add 10.38.0.2/24 dev wlan0"));
    send_text(fd, "x");
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
}

// ---- neighbours ----

// What a neighbour does on each connection it opens.
enum class Neighbour { kSilent, kSlow, kMalformed, kFlipped, kReplayed };

// Neighbours on many addresses, each holding `per_address` connections and opening a new one
// as soon as the device closes one. One thread drives them all, in the client namespace.
class Neighbours {
public:
    // `loopback`: from as many 127.1.x.y addresses to 127.0.0.1, in the device's own namespace.
    Neighbours(Neighbour kind, int addresses, int per_address, std::vector<std::string> payloads, bool loopback = false)
        : m_kind(kind), m_payloads(std::move(payloads)), m_loopback(loopback) {
        for (int a = 0; a < addresses; ++a)
            for (int k = 0; k < per_address; ++k)
                m_slots.push_back({loopback ? loopback_address(a) : neighbour_address(a), -1, 0, 0});
        m_thread = std::thread([this] { drive(); });
    }
    ~Neighbours() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (Slot& slot : m_slots)
            if (slot.fd >= 0) close(slot.fd);
        m_slots.clear();
    }
    // Connections the device closed, and bytes it answered them with.
    size_t closes() const { return m_closes; }
    size_t answered() const { return m_answered; }
    bool wait_for_closes(size_t count) const {
        auto until = Clock::now() + std::chrono::seconds(30);
        while (m_closes < count && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m_closes >= count;
    }

private:
    struct Slot {
        std::string from;
        int fd;
        size_t sent;  // bytes of the payload sent so far
        size_t payload;
    };
    void open_slot(Slot& slot) {
        slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        slot.sent = 0;
        slot.payload = m_next_payload++ % (m_payloads.empty() ? 1 : m_payloads.size());
        if (slot.fd < 0) return;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, slot.from.c_str(), &local.sin_addr);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(zlumo::kLinkTcpPort);
        inet_pton(AF_INET, m_loopback ? "127.0.0.1" : kDeviceIp, &peer.sin_addr);
        if (bind(slot.fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            (connect(slot.fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0 && errno != EINPROGRESS)) {
            close(slot.fd);
            slot.fd = -1;
        }
    }
    // Sends what this kind sends now: the whole payload at once, or one more character.
    void feed(Slot& slot) {
        if (m_payloads.empty()) return;
        const std::string& payload = m_payloads[slot.payload];
        if (slot.sent >= payload.size()) return;
        size_t count = m_kind == Neighbour::kSlow ? 1 : payload.size() - slot.sent;
        ssize_t n = send(slot.fd, payload.data() + slot.sent, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) slot.sent += static_cast<size_t>(n);
    }
    void drive() {
        if (!m_loopback && setns(g_peer_ns, CLONE_NEWNET) != 0) return;
        std::vector<pollfd> fds;
        while (!m_stop) {
            fds.clear();
            for (Slot& slot : m_slots) {
                if (slot.fd < 0) open_slot(slot);
                short events = POLLIN;
                if (slot.fd >= 0 && !m_payloads.empty() && m_kind != Neighbour::kSlow &&
                    slot.sent < m_payloads[slot.payload].size())
                    events |= POLLOUT;
                fds.push_back({slot.fd, events, 0});
            }
            // A slow neighbour sends a character per turn, about five a second.
            poll(fds.data(), fds.size(), m_kind == Neighbour::kSlow ? 200 : 50);
            for (size_t i = 0; i < m_slots.size(); ++i) {
                Slot& slot = m_slots[i];
                if (slot.fd < 0) continue;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[256];
                    ssize_t n = recv(slot.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                    if (n > 0) {
                        m_answered += static_cast<size_t>(n);
                        continue;
                    }
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                    close(slot.fd);
                    slot.fd = -1;
                    ++m_closes;
                    continue;
                }
                if ((fds[i].revents & POLLOUT) || m_kind == Neighbour::kSlow) feed(slot);
            }
        }
    }

    Neighbour m_kind;
    std::vector<std::string> m_payloads;
    bool m_loopback = false;
    std::vector<Slot> m_slots;
    size_t m_next_payload = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_closes{0}, m_answered{0};
    std::thread m_thread;
};

// One genuine hand-over from the phone's address (or from a loopback one): true when
// acknowledged.
bool genuine_hand_over(const std::string& message, const char* loopback_from = nullptr) {
    int fd = loopback_from ? loopback_connect(loopback_from) : tcp_connect(kDeviceIp, kClientIp);
    if (fd < 0) return false;
    send_text(fd, message);
    std::string ack = read_until_close(fd);
    close(fd);
    return ack == zlumo::encryt("10000", 5, linktest::kIv, 16, linktest::kKey, 16);
}

std::string one_bit_flipped(const std::string& message, size_t bit) {
    std::vector<unsigned char> bytes = zlumo::base64_decode(message);
    bytes[bit / 8 % bytes.size()] ^= static_cast<unsigned char>(1u << (bit % 8));
    return zlumo::base64_encode(bytes.data(), bytes.size());
}

// Neighbours on many addresses cannot keep a genuine phone out, nor get anything taken:
// the phone's hand-overs during their attack and after it are all acknowledged.
TEST_F(HandOver, GenuinePhoneHandsOverAmidNeighbours) {
    const std::string captured = linktest::seal(linktest::record("account-000000000001", std::string(83, 'Z')));
    std::string zero_id = linktest::record("abc", "xy");
    zero_id[8] = 0;
    std::string long_id = linktest::record("abc", "xy");
    long_id[8] = static_cast<char>(250);
    std::vector<std::string> flipped;
    for (size_t bit = 0; bit < 1024; bit += 7) flipped.push_back(one_bit_flipped(captured, bit));
    const std::vector<std::string> malformed = {
        "GET / HTTP/1.1\r\nHost: device\r\n\r\n",
        std::string("\x16\x03\x01\x00\xa5", 5),
        linktest::seal(zero_id),
        linktest::seal(long_id),
        linktest::seal(linktest::record("abc", "a\r\nSet: b")),
        linktest::seal(linktest::record("abc", "xy", "tail")),
        captured.substr(0, 20) + "!",
    };
    const std::string slow_record = linktest::seal(linktest::record("slow-account", std::string(60, 's')));
    const struct {
        const char* name;
        Neighbour kind;
        int addresses;
        std::vector<std::string> payloads;
    } rows[] = {
        {"silent, 7 addresses", Neighbour::kSilent, 7, {}},
        {"silent, 21 addresses", Neighbour::kSilent, 21, {}},
        {"silent, 40 addresses, not resting", Neighbour::kSilent, 40, {}},
        {"slow, 21 addresses", Neighbour::kSlow, 21, {slow_record}},
        {"malformed, 21 addresses", Neighbour::kMalformed, 21, malformed},
        {"flipped, 7 addresses", Neighbour::kFlipped, 7, flipped},
        {"replayed, 7 addresses", Neighbour::kReplayed, 7, {captured}},
    };
    // The captured record was the phone's own, taken once.
    ASSERT_TRUE(genuine_hand_over(captured));
    constexpr int kDuring = 6;
    int row_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ++row_number;
        // Lines about the hand-over ("Hand-over ...", "... hand-over ...").
        const size_t lines_before = count_of(linktest::log_text(), "and-over");
        // Without the rest, the slots alone must let the phone in.
        set_setting(zlumo::ZLUMO_LINK_PEER_REST_SECONDS, strstr(row.name, "not resting") ? 0 : -1);
        Neighbours neighbours(row.kind, row.addresses, SmartMultcastCtrl::kMaxConnectionsPerPeer, row.payloads);
        // Under way: every address has had connections closed by the device.
        ASSERT_TRUE(neighbours.wait_for_closes(static_cast<size_t>(2 * row.addresses)));
        // The phone tries a hand-over that is closed unanswered once more, as the app does: here
        // the phone is a thread beside forty neighbours on the device's own cores, and on two
        // starved cores its record may follow its connection later than a real phone's would.
        int during = 0, again = 0;
        for (int i = 0; i < kDuring; ++i) {
            const std::string cookie = "genuine-" + std::to_string(row_number) + "-" + std::to_string(i);
            const std::string record = linktest::seal(linktest::record("account-000000000001", cookie));
            bool acknowledged = genuine_hand_over(record);
            if (!acknowledged) {
                ++again;
                acknowledged = genuine_hand_over(record);
            }
            during += acknowledged;
        }
        const size_t closes = neighbours.closes();
        neighbours.stop();
        EXPECT_EQ(during, kDuring) << closes << " neighbour connections closed meanwhile";
        EXPECT_EQ(neighbours.answered(), 0u);
        // Refusals reach the log once per burst, not once per connection.
        const size_t lines = count_of(linktest::log_text(), "and-over") - lines_before;
        EXPECT_LE(lines * 4, closes) << lines << " refusal lines";
        printf("%s: %d of %d hand-overs acknowledged (%d at the second try), %zu neighbour connections closed, %zu refusal lines\n",
               row.name, during, kDuring, again, closes, lines);
        const std::string after = "genuine-" + std::to_string(row_number) + "-after";
        EXPECT_TRUE(genuine_hand_over(linktest::seal(linktest::record("account-000000000001", after))));
    }
    // Only the phone's cookies were taken (the listener hears of each once its ack is sent).
    const size_t taken = 1 + (kDuring + 1) * (sizeof(rows) / sizeof(rows[0]));
    std::vector<std::string> calls = listener().wait_calls(2 * taken);
    size_t cookies = 0;
    for (const std::string& call : calls) {
        if (call.compare(0, 6, "zquss:") != 0) continue;
        ++cookies;
        EXPECT_TRUE(call.compare(0, 14, "zquss:genuine-") == 0 || call == "zquss:" + std::string(83, 'Z')) << call;
    }
    EXPECT_EQ(cookies, taken);
}

// A replay of a record taken is refused, within the match window and after a new start of the
// hand-over; only the very message just taken, sent again by a phone that missed its
// acknowledgement, is acknowledged again (and not passed on again).
TEST_F(HandOver, ReplayedRecordIsRefused) {
    const char* const replay = "Hand-over record was taken before; replay refused.";
    const size_t replays = count_of(linktest::log_text(), replay);
    const uint64_t resent = ctrl->records_resent();
    const std::string first = linktest::seal(linktest::record("abc", "cookie-1"));
    const std::string second = linktest::seal(linktest::record("abc", "cookie-2"));
    const struct {
        std::string message;
        bool acknowledged;
    } sequence[] = {
        {first, true},           {first, true} /* re-sent */, {first, true}, {first + "\r\n", false},
        {second, true},          {first, false} /* an older one */,          {second, true} /* re-sent */,
    };
    for (const auto& step : sequence) EXPECT_EQ(genuine_hand_over(step.message), step.acknowledged) << step.message;
    EXPECT_EQ(ctrl->records_resent() - resent, 3u);
    EXPECT_EQ(listener().wait_calls(4),
              (std::vector<std::string>{"id:abc", "zquss:cookie-1", "id:abc", "zquss:cookie-2"}));
    EXPECT_TRUE(wait_for_more(replay, replays));
    // A new start of the hand-over still knows what was taken: neither is taken again, not
    // even the last one.
    ctrl->stop_multcast_ctrl();
    ctrl->raspberry_multcast_ctrl();
    EXPECT_FALSE(genuine_hand_over(first));
    EXPECT_FALSE(genuine_hand_over(second));
    EXPECT_TRUE(genuine_hand_over(linktest::seal(linktest::record("abc", "cookie-3"))));
    EXPECT_EQ(listener().wait_calls(6).size(), 6u);
}

// Records are taken only within the match window: outside it the connection is closed at
// once, and a record captured inside it cannot be replayed later; the next match opens the
// window again for a new record.
TEST_F(HandOver, RecordsAreTakenOnlyInTheMatchWindow) {
    set_setting(zlumo::ZLUMO_LINK_MATCH_WINDOW_SECONDS, 1);
    ctrl->raspberry_multcast_ctrl();
    const std::string captured = linktest::seal(linktest::record("abc", "in-window"));
    ASSERT_TRUE(genuine_hand_over(captured));
    EXPECT_TRUE(genuine_hand_over(captured)) << "re-sent inside the window";
    ASSERT_TRUE(zltest::eventually([&] { return !ctrl->match_window_open(); }));
    EXPECT_FALSE(genuine_hand_over(captured)) << "replayed after the window";
    EXPECT_FALSE(genuine_hand_over(linktest::seal(linktest::record("abc", "late"))));
    EXPECT_TRUE(wait_for_log("outside the match window; refused."));
    set_setting(zlumo::ZLUMO_LINK_MATCH_WINDOW_SECONDS, 300);
    ctrl->raspberry_multcast_ctrl();
    EXPECT_FALSE(genuine_hand_over(captured)) << "replayed in the next window";
    EXPECT_TRUE(genuine_hand_over(linktest::seal(linktest::record("abc", "next-window"))));
    EXPECT_EQ(listener().wait_calls(4), (std::vector<std::string>{"id:abc", "zquss:in-window", "id:abc", "zquss:next-window"}));
}

// The legitimate phones that meet the hand-over's limits, each of which must still be served:
// one that sends its record late, one that re-sends it, one that retries at once after its
// connection was closed unanswered, one whose silent slot made room for a newcomer.
TEST_F(HandOver, PhonesThatMeetTheLimitsAreServed) {
    set_setting(zlumo::ZLUMO_LINK_PEER_REST_SECONDS, -1);  // the default rest
    int n = 0;
    auto fresh = [&] { return linktest::seal(linktest::record("account-1", "phone-" + std::to_string(++n))); };
    {
        SCOPED_TRACE("a slow link: the record comes 2 s after the connection");
        int fd = tcp_connect(kDeviceIp, kClientIp);
        ASSERT_GE(fd, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        send_text(fd, fresh());
        EXPECT_EQ(read_until_close(fd).size(), 24u);
        close(fd);
    }
    {
        SCOPED_TRACE("a connection closed unanswered (it stayed silent), then a prompt retry");
        int fd = tcp_connect(kDeviceIp, kClientIp);
        bool closed = false;
        EXPECT_EQ(read_until_close(fd, &closed), "");
        EXPECT_TRUE(closed);
        close(fd);
        EXPECT_TRUE(genuine_hand_over(fresh())) << "a silent address does not rest";
    }
    {
        SCOPED_TRACE("a record re-sent twice after its acknowledgement was lost");
        const std::string record = fresh();
        EXPECT_TRUE(genuine_hand_over(record));
        EXPECT_TRUE(genuine_hand_over(record));
        EXPECT_TRUE(genuine_hand_over(record));
    }
    {
        SCOPED_TRACE("a silent slot taken by a newcomer, then a prompt retry");
        int phone = tcp_connect(kDeviceIp, kClientIp);
        ASSERT_GE(phone, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<int> fds;
        for (int i = 0; i < SmartMultcastCtrl::kMaxConnections; ++i) {
            fds.push_back(tcp_connect(kDeviceIp, "10.38.0." + std::to_string(10 + i / 3)));
            ASSERT_GE(fds.back(), 0);
        }
        bool closed = false;
        EXPECT_EQ(read_until_close(phone, &closed, 2000), "");
        EXPECT_TRUE(closed) << "the phone's silent slot, the oldest, made room";
        close(phone);
        for (int fd : fds) close(fd);
        EXPECT_TRUE(genuine_hand_over(fresh())) << "and the phone does not rest";
    }
    // Each record was passed on once.
    std::vector<std::string> calls = listener().wait_calls(8);
    ASSERT_EQ(calls.size(), 8u);
    for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(calls[2 * i - 1], "zquss:phone-" + std::to_string(i));
}

// A genuine phone among neighbours on hundreds of loopback addresses, each address holding
// one connection and opening another as soon as one is closed: the phone's hand-overs are
// all acknowledged, and only the phone's records are taken.
TEST_F(HandOver, GenuinePhoneHandsOverAmidHundredsOfAddresses) {
    set_setting(zlumo::ZLUMO_LINK_PEER_REST_SECONDS, -1);
    const struct {
        const char* name;
        Neighbour kind;
        int addresses;
    } rows[] = {{"silent, 255 addresses", Neighbour::kSilent, 255}, {"silent, 600 addresses", Neighbour::kSilent, 600}};
    int row_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ++row_number;
        Neighbours neighbours(row.kind, row.addresses, 1, {}, true);
        ASSERT_TRUE(neighbours.wait_for_closes(static_cast<size_t>(row.addresses)));
        int acknowledged = 0, tries = 0;
        for (int i = 0; i < 6; ++i) {
            const std::string record =
                linktest::seal(linktest::record("account-000000000001", "crowd-" + std::to_string(row_number) + "-" + std::to_string(i)));
            // As the app does: a try closed unanswered is made again at once (none is rested).
            for (int attempt = 0; attempt < 3; ++attempt) {
                ++tries;
                if (genuine_hand_over(record, "127.0.0.2")) {
                    ++acknowledged;
                    break;
                }
            }
        }
        const size_t closes = neighbours.closes();
        neighbours.stop();
        EXPECT_EQ(acknowledged, 6) << tries << " tries, " << closes << " neighbour connections closed";
        printf("%s: 6 hand-overs in %d tries, %zu neighbour connections closed\n", row.name, tries, closes);
    }
    std::vector<std::string> calls = listener().wait_calls(24);
    for (const std::string& call : calls) {
        if (call.compare(0, 6, "zquss:") == 0) {
            EXPECT_EQ(call.compare(0, 12, "zquss:crowd-"), 0) << call;
        }
    }
    EXPECT_EQ(calls.size(), 24u);
}

// Forged records that fill their blocks (no padding to check: each try a small chance) from
// many addresses: the device judges a bounded number of them, per address and in all, and
// closes the rest unread; a genuine phone is served again once the flood has passed.
TEST_F(HandOver, ForgedRecordsAreJudgedWithinABudget) {
    // The cookie fills the second block: a new last block is read as sixteen cookie bytes.
    const std::string genuine = linktest::record("abc", std::string(32 - 13, 'c'));
    ASSERT_EQ(genuine.size() % 16, 0u);
    std::mt19937 random(7);
    auto forged = [&] {
        std::vector<unsigned char> bytes = zlumo::base64_decode(linktest::seal(genuine));
        for (size_t i = bytes.size() - 16; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(random());
        return zlumo::base64_encode(bytes.data(), bytes.size());
    };
    auto send_forged = [&](const std::string& from) {
        int fd = loopback_connect(from);
        EXPECT_GE(fd, 0) << from;
        if (fd < 0) return false;
        send_text(fd, forged());
        const std::string answer = read_until_close(fd);
        close(fd);
        return !answer.empty();
    };
    {
        SCOPED_TRACE("one address");
        const uint64_t refused = ctrl->records_refused(), unread = ctrl->records_over_budget();
        const int sent = 40;
        for (int i = 0; i < sent; ++i) EXPECT_FALSE(send_forged("127.2.0.1"));
        const uint64_t judged = ctrl->records_refused() - refused;
        // The address's budget, and what it earned back meanwhile (one per interval).
        EXPECT_GE(judged, static_cast<uint64_t>(SmartMultcastCtrl::kRefusalsPerSource));
        EXPECT_LE(judged, static_cast<uint64_t>(SmartMultcastCtrl::kRefusalsPerSource) + 2);
        EXPECT_EQ(judged + ctrl->records_over_budget() - unread, static_cast<uint64_t>(sent));
    }
    {
        SCOPED_TRACE("hundreds of addresses");
        const uint64_t refused = ctrl->records_refused(), unread = ctrl->records_over_budget();
        const auto start = Clock::now();
        const int addresses = 120, each = 4;
        for (int r = 0; r < each; ++r)
            for (int a = 0; a < addresses; ++a) EXPECT_FALSE(send_forged(loopback_address(1000 + a)));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const uint64_t judged = ctrl->records_refused() - refused;
        const double bound = SmartMultcastCtrl::kRefusalBurst + SmartMultcastCtrl::kRefusalsPerSecond * elapsed + 1;
        EXPECT_LE(static_cast<double>(judged), bound) << elapsed << " s";
        EXPECT_GT(ctrl->records_over_budget() - unread, 0u);
        EXPECT_EQ(judged + ctrl->records_over_budget() - unread, static_cast<uint64_t>(addresses * each));
        printf("forged full-block records: %d sent in %.2f s, %llu judged (bound %.0f)\n", addresses * each, elapsed,
               static_cast<unsigned long long>(judged), bound);
    }
    // The budget refills: a phone a few seconds later is served.
    EXPECT_TRUE(zltest::eventually([&] {
        return genuine_hand_over(linktest::seal(linktest::record("account-000000000001", "after-forgers-" +
                                                                 std::to_string(ctrl->records_over_budget()))),
                                 "127.0.0.2");
    }, 20000));
    std::vector<std::string> calls = listener().wait_calls(2);
    ASSERT_EQ(calls.size(), 2u) << "no forgery taken";
    EXPECT_EQ(calls[1].compare(0, 20, "zquss:after-forgers-"), 0) << calls[1];
}

// An address that sent no record rests: its next connections are closed at once, another
// address is served, and after the rest the address is served again.
TEST_F(HandOver, AddressWithoutRecordRests) {
    set_setting(zlumo::ZLUMO_LINK_PEER_REST_SECONDS, 1000);
    const std::string resting = "Hand-over connection from " + neighbour_address(0) + ", which sent no record just before; refused.";
    const size_t rests = count_of(linktest::log_text(), resting);
    int fd = tcp_connect(kDeviceIp, neighbour_address(0));
    ASSERT_GE(fd, 0);
    send_text(fd, "GET / HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
    // Even a valid record from the resting address is not read.
    fd = tcp_connect(kDeviceIp, neighbour_address(0));
    send_text(fd, linktest::seal(linktest::record("abc", "rested")));
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
    EXPECT_TRUE(wait_for_more(resting, rests));
    EXPECT_TRUE(genuine_hand_over(linktest::seal(linktest::record("abc", "phone"))));
    set_setting(zlumo::ZLUMO_LINK_PEER_REST_SECONDS, 0);
    fd = tcp_connect(kDeviceIp, neighbour_address(1));
    send_text(fd, "x");
    EXPECT_EQ(read_until_close(fd, &closed), "");
    close(fd);
    fd = tcp_connect(kDeviceIp, neighbour_address(1));
    send_text(fd, linktest::seal(linktest::record("abc", "not-rested")));
    EXPECT_EQ(read_until_close(fd).size(), 24u);
    close(fd);
    EXPECT_EQ(listener().wait_calls(4), (std::vector<std::string>{"id:abc", "zquss:phone", "id:abc", "zquss:not-rested"}));
}

// ---- discovery under neighbours ----

// Discovery requests from many addresses: each source gets its burst of replies and no more,
// so the replies sent are a small part of the requests received, while the phone, from an
// address of its own, is answered during the flood and after it.
TEST_F(HandOver, DiscoveryIsRateLimitedPerSource) {
    const size_t limited = count_of(linktest::log_text(), " come too often; not answered.");
    // No token comes back during the test: each source has its burst only.
    set_setting(zlumo::ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS, 100000);
    ctrl->stop_multcast_ctrl();
    ctrl->raspberry_multcast_ctrl();
    {
        // The responder is up again before the flood begins.
        int probe = udp_client(neighbour_address(kNeighbourAddresses - 1).c_str());
        ASSERT_FALSE(discover(probe).empty());
        close(probe);
    }
    for (int addresses : {7, 21}) {
        SCOPED_TRACE(addresses);
        // A phone asks once during the flood and once after it: its burst.
        int phone = udp_client(addresses == 7 ? kClientIp : "10.38.0.16");
        ASSERT_GE(phone, 0);
        std::vector<int> fds;
        for (int a = 0; a < addresses; ++a) {
            fds.push_back(udp_client(neighbour_address(a + (addresses == 21 ? 7 : 0)).c_str()));
            ASSERT_GE(fds.back(), 0);
        }
        size_t requests = 0, request_bytes = 0, replies = 0, reply_bytes = 0;
        // The phone asks in the middle of the flood.
        std::vector<unsigned char> during;
        for (int round = 0; round < 40; ++round) {
            for (int fd : fds) {
                send_discovery(fd, 9);
                ++requests;
                request_bytes += 16;
            }
            // From the middle of the flood on, the phone asks each round until answered (the
            // flood may overrun the responder's socket buffer, as it would a device's).
            if (round >= 20 && during.empty()) {
                send_discovery(phone, 9);
                during = receive(phone, 100);
            }
            for (int fd : fds) {
                for (std::vector<unsigned char> reply = receive(fd, 0); !reply.empty(); reply = receive(fd, 0)) {
                    ++replies;
                    reply_bytes += reply.size();
                }
            }
        }
        for (int fd : fds) {
            for (std::vector<unsigned char> reply = receive(fd, 300); !reply.empty(); reply = receive(fd, 300)) {
                ++replies;
                reply_bytes += reply.size();
            }
            close(fd);
        }
        EXPECT_EQ(during.size(), 38u);
        // Each source's burst at most (a request the responder did not see yet gets none).
        EXPECT_LE(replies, static_cast<size_t>(addresses) * static_cast<size_t>(zlumo::kDiscoveryBurst));
        EXPECT_LT(reply_bytes * 4, request_bytes);
        printf("discovery: %zu requests (%zu bytes) from %d addresses, %zu replies (%zu bytes), ratio %.3f\n",
               requests, request_bytes, addresses, replies, reply_bytes,
               static_cast<double>(reply_bytes) / static_cast<double>(request_bytes));
        EXPECT_EQ(discover(phone).size(), 38u) << "after";
        close(phone);
    }
    EXPECT_TRUE(wait_for_more(" come too often; not answered.", limited));
}

// Discovery requests from more sources than the per-source limit remembers (each source new,
// as forged ones would be): the replies in all stay within the global budget, and a phone
// asking afterwards is answered.
TEST_F(HandOver, DiscoveryFromThousandsOfSourcesStaysWithinTheGlobalBudget) {
    const int sources = static_cast<int>(zlumo::SourceRateLimit::kMaxSources) + 300;
    auto loopback_udp = [](const std::string& from) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    };
    auto ask = [](int fd) {
        unsigned char request[16] = {0x88, 0x99, 16, 0, 2, 9};
        sockaddr_in device{};
        device.sin_family = AF_INET;
        device.sin_port = htons(zlumo::kLinkDiscoveryPort);
        inet_pton(AF_INET, "127.0.0.1", &device.sin_addr);
        sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&device), sizeof(device));
    };
    {
        // The responder is up before the flood begins.
        int probe = loopback_udp("127.4.0.1");
        ASSERT_GE(probe, 0);
        std::vector<unsigned char> reply;
        for (int i = 0; i < 100 && reply.empty(); ++i) {
            ask(probe);
            reply = receive(probe, 200);
        }
        ASSERT_EQ(reply.size(), 38u);
        close(probe);
    }
    std::vector<int> fds;
    const auto start = Clock::now();
    for (int i = 0; i < sources; ++i) {
        fds.push_back(loopback_udp("127.5." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
        ASSERT_GE(fds.back(), 0);
        ask(fds.back());
        // A pause now and then, so that the responder's socket buffer does not overflow.
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    size_t replies = 0;
    for (int fd : fds) {
        for (std::vector<unsigned char> reply = receive(fd, 0); !reply.empty(); reply = receive(fd, 0)) ++replies;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int fd : fds) {
        for (std::vector<unsigned char> reply = receive(fd, 0); !reply.empty(); reply = receive(fd, 0)) ++replies;
        close(fd);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double bound = SmartMultcastCtrl::kDiscoveryReplyBurst + SmartMultcastCtrl::kDiscoveryRepliesPerSecond * elapsed + 1;
    EXPECT_LE(static_cast<double>(replies), bound) << elapsed << " s";
    EXPECT_GE(replies, static_cast<size_t>(SmartMultcastCtrl::kDiscoveryReplyBurst) / 2);
    printf("discovery from %d sources: %zu replies in %.2f s (bound %.0f)\n", sources, replies, elapsed, bound);
    // A phone asks afterwards (as the app does, again until answered) and is answered.
    int phone = udp_client(kClientIp);
    ASSERT_GE(phone, 0);
    EXPECT_EQ(discover(phone).size(), 38u);
    close(phone);
}

// Discovery is answered only in the match window; the next match opens it again.
TEST_F(HandOver, DiscoveryIsAnsweredOnlyInTheMatchWindow) {
    set_setting(zlumo::ZLUMO_LINK_MATCH_WINDOW_SECONDS, 1);
    ctrl->raspberry_multcast_ctrl();
    int fd = udp_client(kClientIp);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(discover(fd).empty());
    drain(fd);
    // Once the window has passed (its log line tells), requests go unanswered.
    const char* const closed = "Discovery request outside the match window; not answered.";
    ASSERT_TRUE(wait_for_log_while(closed, count_of(linktest::log_text(), closed), [&] {
        send_discovery(fd, 9);
        receive(fd, 100);
    }));
    drain(fd);
    set_setting(zlumo::ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS, 0);
    send_discovery(fd, 9);
    EXPECT_TRUE(receive(fd, 1000).empty());
    // So is the hand-over.
    EXPECT_FALSE(genuine_hand_over(linktest::seal(linktest::record("abc", "late"))));
    set_setting(zlumo::ZLUMO_LINK_MATCH_WINDOW_SECONDS, 300);
    ctrl->raspberry_multcast_ctrl();
    send_discovery(fd, 9);
    EXPECT_EQ(receive(fd, 5000).size(), 38u);
    close(fd);
}

// ---- link server ----

class AnsweringObserver : public LumoLinkReceivedDataObserver {
public:
    std::string on_received_data(std::string text) override { return "ack:" + text; }
};

using Package = lumoLink::LumoLinkAppLayerPackageProcess;

std::string package(uint32_t length_field, uint32_t command, const std::string& payload, uint16_t magic = 0x9988) {
    return linkwriter::link_package(length_field, command, payload, 3, magic);
}

struct Reply {
    Package::Header header;
    std::string payload;
};

bool read_reply(int fd, Reply& reply) {
    std::string head = read_exactly(fd, 24);
    if (head.size() != 24 ||
        !Package::unpack_header(reinterpret_cast<const unsigned char*>(head.data()), head.size(), reply.header))
        return false;
    reply.payload = read_exactly(fd, reply.header.length);
    return reply.payload.size() == reply.header.length;
}

class LinkServer : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_NAMESPACE();
        center = LumoLinkApplayerCommCenterManager::get_instance();
        center->set_device_id("abc");
        center->set_appid("12");
        center->set_received_data_observer(&observer);
        ASSERT_TRUE(center->start_lumo_link_comm_center_server());
    }
    void TearDown() override {
        if (center) LumoLinkApplayerCommCenterManager::destroy_comm_center_manager();
    }
    AnsweringObserver observer;
    LumoLinkApplayerCommCenterManager* center = nullptr;
};

TEST_F(LinkServer, DiscoveryAnswersWithVersionThreeAndReopens) {
    int fd = udp_client(kClientIp);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> reply = discover(fd);
    ASSERT_EQ(reply.size(), 38u);
    EXPECT_EQ(reply[4], 3);
    EXPECT_EQ(reply[27], 3);  // tag 9's value
    EXPECT_EQ(std::vector<unsigned char>(reply.begin() + 30, reply.begin() + 34),
              (std::vector<unsigned char>{10, 38, 0, 2}));
    EXPECT_TRUE(wait_for_log("send discovery msg success,close discovery server"));
    EXPECT_TRUE(wait_for_log("udp socket closed....."));
    drain(fd);
    EXPECT_EQ(discover(fd).size(), 38u);
    close(fd);
}

// The link server's responder answers any one source a burst of replies, then at a bounded rate.
TEST_F(LinkServer, DiscoveryIsRateLimitedPerSource) {
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS, 100000.0f);
    int flood = udp_client(neighbour_address(2).c_str());
    ASSERT_GE(flood, 0);
    ASSERT_FALSE(discover(flood).empty());
    size_t replies = 1;
    for (int i = 0; i < 40; ++i) {
        send_discovery(flood, 9);
        replies += !receive(flood, 100).empty();
    }
    EXPECT_TRUE(wait_for_log("Discovery requests from " + neighbour_address(2) + " come too often; not answered."));
    int other = udp_client(neighbour_address(3).c_str());
    EXPECT_EQ(discover(other).size(), 38u);
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS, -1.0f);
    EXPECT_LE(replies, static_cast<size_t>(zlumo::kDiscoveryBurst));
    close(flood);
    close(other);
}

TEST_F(LinkServer, DiscoveryFallsBackToEth0) {
    Restore restore{{"ip addr flush dev eth0", "ip addr add 10.38.0.2/24 dev wlan0",
                     "ip route replace 239.0.0.0/8 dev wlan0"}};
    // The network goes away first, so that the responder closes its sockets and joins the
    // group again, by eth0, once that has an address.
    size_t closes_before = count_of(linktest::log_text(), "udp socket closed.....");
    ASSERT_TRUE(run("ip addr flush dev wlan0"));
    ASSERT_TRUE(wait_for_more("udp socket closed.....", closes_before));
    ASSERT_TRUE(run(std::string("ip addr add ") + kEthIp + "/24 dev eth0"));
    ASSERT_TRUE(run("ip route replace 239.0.0.0/8 dev eth0"));
    int fd = udp_client(kEthClientIp);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> reply = discover(fd);
    close(fd);
    ASSERT_EQ(reply.size(), 38u);
    EXPECT_EQ(std::vector<unsigned char>(reply.begin() + 30, reply.begin() + 34),
              (std::vector<unsigned char>{10, 39, 0, 2}));
}

TEST_F(LinkServer, HeartBeatIsAnsweredWithVersionThree) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, package(24, 1001, ""));
    Reply reply;
    ASSERT_TRUE(read_reply(fd, reply));
    EXPECT_EQ(reply.header.magic, 0x9988);
    EXPECT_EQ(reply.header.version, 3);
    EXPECT_EQ(reply.header.command, 1002u);
    EXPECT_EQ(reply.payload, "ack:");
    close(fd);
}

TEST_F(LinkServer, TwoPackagesInOneWriteAreBothAnswered) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, package(25, 5, "a") + package(26, 5, "bc"));
    Reply first, second;
    ASSERT_TRUE(read_reply(fd, first));
    ASSERT_TRUE(read_reply(fd, second));
    EXPECT_EQ(first.header.command, 0u);
    EXPECT_EQ(first.payload, "ack:a");
    EXPECT_EQ(second.payload, "ack:abc");
    close(fd);
}

TEST_F(LinkServer, WrongMagicIsDroppedAndTooLongClosesTheConnection) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, package(25, 5, "x", 0x1234));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send_text(fd, package(25, 5, "v"));
    Reply reply;
    ASSERT_TRUE(read_reply(fd, reply));
    EXPECT_EQ(reply.payload, "ack:v");

    send_text(fd, package(2000, 5, std::string(100, 'z')));
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
}

TEST_F(LinkServer, TwentyFirstClientIsRefusedAndOthersServed) {
    std::vector<int> fds;
    // Three from each of seven addresses, less one.
    for (int i = 0; i < 20; ++i) {
        fds.push_back(tcp_connect(kDeviceIp, "10.38.0." + std::to_string(10 + i / 3)));
        ASSERT_GE(fds.back(), 0);
    }
    // Each of the twenty has its slot once it is answered.
    for (int fd : fds) {
        send_text(fd, package(24, 1001, ""));
        Reply reply;
        ASSERT_TRUE(read_reply(fd, reply));
    }
    int extra = tcp_connect();
    bool closed = false;
    send_text(extra, package(24, 1001, ""));
    EXPECT_EQ(read_until_close(extra, &closed), "");
    EXPECT_TRUE(closed);
    close(extra);
    EXPECT_EQ(LumoLinkAppLayerTran::get_instance()->connected_clients(), 20);

    ASSERT_TRUE(center->send_buffer_to_all_clients("hello"));
    for (int fd : fds) {
        Reply reply;
        ASSERT_TRUE(read_reply(fd, reply));
        EXPECT_EQ(reply.header.command, 2u);
        EXPECT_EQ(reply.payload, "hello");
    }
    for (int fd : fds) close(fd);
}

// Silent clients of one address hold a few slots only: other addresses are still served,
// with the one address's clients connected all the while.
TEST_F(LinkServer, OneAddressHoldsAFewSlotsOnly) {
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(tcp_connect(kDeviceIp, neighbour_address(0)));
        ASSERT_GE(silent.back(), 0);
    }
    size_t refused = 0;
    for (int fd : silent) {
        bool closed = false;
        read_until_close(fd, &closed, 300);
        refused += closed;
    }
    EXPECT_EQ(refused, silent.size() - LumoLinkAppLayerTran::kMaxClientsPerPeer);
    EXPECT_EQ(LumoLinkAppLayerTran::get_instance()->connected_clients(), LumoLinkAppLayerTran::kMaxClientsPerPeer);
    for (int a = 1; a <= 6; ++a) {
        int fd = tcp_connect(kDeviceIp, neighbour_address(a));
        send_text(fd, package(24, 1001, ""));
        Reply reply;
        EXPECT_TRUE(read_reply(fd, reply)) << a;
        close(fd);
    }
    EXPECT_TRUE(wait_for_log("Too many link clients from " + neighbour_address(0) + "; one refused."));
    for (int fd : silent) close(fd);
}

// Silent clients, or ones whose package never comes whole, hold a slot for the bound only, as on
// the hand-over port; a client that spoke and then idles keeps its slot (the idle tick's
// business), and a slow client whose package comes late but within the bound is served.
TEST_F(LinkServer, SilentAndUnfinishedClientsHoldASlotForTheBoundOnly) {
    int talker = tcp_connect(kDeviceIp, "10.38.0.10");
    ASSERT_GE(talker, 0);
    send_text(talker, package(24, 1001, ""));
    Reply reply;
    ASSERT_TRUE(read_reply(talker, reply));
    int silent = tcp_connect(kDeviceIp, "10.38.0.11");
    int unfinished = tcp_connect(kDeviceIp, "10.38.0.12");
    int slow = tcp_connect(kDeviceIp, "10.38.0.13");
    ASSERT_GE(silent, 0);
    ASSERT_GE(unfinished, 0);
    ASSERT_GE(slow, 0);
    const std::string whole = package(24, 1001, "");
    send_text(unfinished, whole.substr(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(LumoLinkAppLayerTran::kFirstPackageMs / 2));
    send_text(slow, whole);
    EXPECT_TRUE(read_reply(slow, reply)) << "a late first package within the bound";
    // Closed at the bound (a wait of 10 s at most), long before the idle tick (about 90 s).
    bool closed = false;
    EXPECT_EQ(read_until_close(silent, &closed, 10000), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(read_until_close(unfinished, &closed, 10000), "");
    EXPECT_TRUE(closed);
    std::this_thread::sleep_for(std::chrono::milliseconds(LumoLinkAppLayerTran::kFirstPackageMs));
    send_text(talker, whole);
    EXPECT_TRUE(read_reply(talker, reply)) << "a client that spoke keeps its slot while idle";
    send_text(slow, whole);
    EXPECT_TRUE(read_reply(slow, reply));
    EXPECT_EQ(LumoLinkAppLayerTran::get_instance()->connected_clients(), 2);
    for (int fd : {talker, silent, unfinished, slow}) close(fd);
}

TEST_F(LinkServer, IdleTicksDropASilentClient) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, package(24, 1001, ""));
    Reply reply;
    ASSERT_TRUE(read_reply(fd, reply));
    LumoLinkAppLayerTran* tran = LumoLinkAppLayerTran::get_instance();
    for (int i = 0; i < LumoLinkAppLayerTran::kMaxIdleTicks + 1; ++i) tran->process_connected_fd_status();
    EXPECT_EQ(tran->connected_clients(), 1);
    tran->process_connected_fd_status();
    EXPECT_EQ(tran->connected_clients(), 0);
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, &closed), "");
    EXPECT_TRUE(closed);
    close(fd);
    // The server started its tick itself, which runs the same work while clients come and go.
    size_t ticks = count_of(linktest::log_text(), "heart beat handler");
    int other = tcp_connect();
    send_text(other, package(24, 1001, ""));
    ASSERT_TRUE(read_reply(other, reply));
    EXPECT_TRUE(wait_for_more("heart beat handler", ticks));
    EXPECT_EQ(tran->connected_clients(), 1);
    close(other);
}

// A client that floods heart beats gets a bounded share of each turn: another client is
// still answered meanwhile.
TEST_F(LinkServer, FloodingClientDoesNotStarveOthers) {
    int flooder = tcp_connect();
    int quiet = tcp_connect();
    ASSERT_GE(flooder, 0);
    ASSERT_GE(quiet, 0);
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += package(24, 1001, "");
    std::atomic<bool> stop{false}, flood_over{false};
    std::thread flood([&] {
        // At most 8 s of flooding.
        auto until = Clock::now() + std::chrono::seconds(8);
        while (!stop && Clock::now() < until) {
            pollfd p{flooder, POLLOUT, 0};
            if (poll(&p, 1, 50) > 0) send(flooder, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        flood_over = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send_text(quiet, package(25, 5, "q"));
    Reply reply;
    bool answered = read_reply(quiet, reply);
    bool during_flood = !flood_over;
    stop = true;
    flood.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(during_flood) << "answered only once the flood was over";
    EXPECT_EQ(reply.payload, "ack:q");
    close(flooder);
    close(quiet);
}

// Payloads reach the log on one line each.
TEST_F(LinkServer, PayloadsCannotForgeLogLines) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, package(24 + 12, 5, "a\nFORGED rec"));
    Reply reply;
    ASSERT_TRUE(read_reply(fd, reply));
    EXPECT_EQ(reply.payload, "ack:a\nFORGED rec");
    close(fd);
    EXPECT_TRUE(wait_for_log("rececived json buff content [a\\nFORGED rec]"));
    EXPECT_EQ(linktest::log_text().find("\nFORGED"), std::string::npos);
}

TEST_F(LinkServer, ClientThatClosesFreesItsSlot) {
    int fd = tcp_connect();
    ASSERT_GE(fd, 0);
    send_text(fd, package(24, 1001, ""));
    Reply reply;
    ASSERT_TRUE(read_reply(fd, reply));
    close(fd);
    auto until = Clock::now() + std::chrono::seconds(10);
    while (LumoLinkAppLayerTran::get_instance()->connected_clients() != 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(LumoLinkAppLayerTran::get_instance()->connected_clients(), 0);
}

// A device with the link server and the hand-over both running: top -H tells each of their
// threads by its name, and no thread of the library goes without one.
TEST_F(LinkServer, EveryLinkAndHandOverThreadCarriesItsName) {
    SmartMultcastCtrl* ctrl = SmartMultcastCtrl::get_instance();
    ctrl->set_link_listener(&listener());
    ctrl->smart_set_aes_cbc_param(linktest::kIv, linktest::kKey);
    ctrl->smart_set_device_id("abc");
    ctrl->smart_set_appid("12");
    ctrl->raspberry_multcast_ctrl();
    const std::set<std::string> expected{"zlumo-link-srv", "zlumo-link-tick", "zlumo-discover", "zlumo-hand-tcp",
                                         "zlumo-hand-mcst"};
    std::set<std::string> seen;
    EXPECT_TRUE(zltest::eventually([&] {
        const std::vector<std::string> names = zltest::threadNames();
        seen.clear();
        for (const std::string& name : names)
            if (expected.count(name)) seen.insert(name);
        return seen == expected;
    })) << seen.size();
    EXPECT_EQ(zltest::foreignThreadNames({"zlumo-", "zqs-"}), std::vector<std::string>{});
    ctrl->stop_multcast_ctrl();
}

// The thread starts a test arms to fail: the first, the second, the third, or a thousand in a
// row from the first.
struct ThreadStartCase {
    long nth;
    long count;
};

bool anyThreadNamed(const std::set<std::string>& wanted) {
    for (const std::string& name : zltest::threadNames())
        if (wanted.count(name)) return true;
    return false;
}

// A hand-over that cannot start one of its threads tells it in its log as its other failures,
// leaves nothing of itself running, stops without joining a thread that never ran, and takes
// a record as always once threads are back.
TEST_F(HandOver, StartWithoutAThreadFailsWithItsLineAndWorksOnceThreadsAreBack) {
    ctrl->stop_multcast_ctrl();
    const std::set<std::string> handOverThreads{"zlumo-hand-tcp", "zlumo-hand-mcst"};
    const std::string line = "Hand-over could not start: no thread for it.";
    int round = 0;
    for (const ThreadStartCase c : {ThreadStartCase{1, 1}, ThreadStartCase{2, 1}, ThreadStartCase{1, 1000}}) {
        SCOPED_TRACE("start " + std::to_string(c.nth) + " and " + std::to_string(c.count - 1) + " after it fail");
        const size_t before = count_of(linktest::log_text(), line);
        zltest::failThreadStart(c.nth, c.count);
        const bool started = ctrl->raspberry_multcast_ctrl();
        const long failed = zltest::failedThreadStarts();
        zltest::stopFailingThreadStarts();
        EXPECT_FALSE(started);
        EXPECT_EQ(failed, 1);
        EXPECT_FALSE(ctrl->running());
        EXPECT_TRUE(wait_for_more(line, before));
        EXPECT_TRUE(zltest::eventually([&] { return !anyThreadNamed(handOverThreads); }));
        ctrl->stop_multcast_ctrl();  // nothing to join

        ASSERT_TRUE(ctrl->raspberry_multcast_ctrl());
        EXPECT_TRUE(ctrl->running());
        const std::string cookie = "COOKIE" + std::to_string(++round);
        int fd = tcp_connect();
        ASSERT_GE(fd, 0);
        send_text(fd, linktest::seal(linktest::record("abc", cookie)));
        bool closed = false;
        const std::string ack = read_until_close(fd, &closed);
        close(fd);
        EXPECT_EQ(ack, zlumo::encryt("10000", 5, linktest::kIv, 16, linktest::kKey, 16));
        EXPECT_EQ(listener().wait_calls(2), (std::vector<std::string>{"id:abc", "zquss:" + cookie}));
        listener().clear();
        ctrl->stop_multcast_ctrl();
    }
}

// The link server that cannot start its discovery, its server or its tick answers false with
// the thread's line; the next start starts what is missing (the tick too, behind a server that
// runs already) and the server answers a heart beat.
TEST(LinkServerStart, StartWithoutAThreadFailsAndTheNextStartStartsWhatIsMissing) {
    REQUIRE_NAMESPACE();
    AnsweringObserver observer;
    const std::set<std::string> linkThreads{"zlumo-link-srv", "zlumo-link-tick", "zlumo-discover"};
    struct Case {
        ThreadStartCase start;
        const char* line;
    };
    const Case cases[] = {
        {{1, 1}, "discovery thread create failed (11)."},
        {{2, 1}, "tcp server thread create failed (11)."},
        {{3, 1}, "heart beat timer create failed (11)."},
        {{1, 1000}, "discovery thread create failed (11)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (" of start " + std::to_string(c.start.nth)) + " x" + std::to_string(c.start.count));
        LumoLinkApplayerCommCenterManager* center = LumoLinkApplayerCommCenterManager::get_instance();
        center->set_device_id("abc");
        center->set_appid("12");
        center->set_received_data_observer(&observer);
        const size_t before = count_of(linktest::log_text(), c.line);
        zltest::failThreadStart(c.start.nth, c.start.count);
        const bool started = center->start_lumo_link_comm_center_server();
        const long failed = zltest::failedThreadStarts();
        zltest::stopFailingThreadStarts();
        EXPECT_FALSE(started);
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(wait_for_more(c.line, before));

        ASSERT_TRUE(center->start_lumo_link_comm_center_server());
        std::set<std::string> seen;
        EXPECT_TRUE(zltest::eventually([&] {
            seen.clear();
            for (const std::string& name : zltest::threadNames())
                if (linkThreads.count(name)) seen.insert(name);
            return seen == linkThreads;
        })) << seen.size();
        int fd = tcp_connect();
        ASSERT_GE(fd, 0);
        send_text(fd, package(24, 1001, ""));
        Reply reply;
        EXPECT_TRUE(read_reply(fd, reply));
        EXPECT_EQ(reply.header.command, 1002u);
        close(fd);
        LumoLinkApplayerCommCenterManager::destroy_comm_center_manager();
        EXPECT_TRUE(zltest::eventually([&] { return !anyThreadNamed(linkThreads); }));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before InitGoogleTest and before any thread: the namespace is the calling thread's, and
    // every thread made later inherits it.
    make_namespace();
    testing::InitGoogleTest(&argc, argv);
    linktest::route_logs();
    return RUN_ALL_TESTS();
}

