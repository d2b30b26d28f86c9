/*
 * Answers multicast discovery requests with a unicast datagram carrying the device id, app id, MAC
 * address and local IPv4 address. One background thread repeats a round: wait for a network, open
 * the reply socket, open the multicast listener, then receive until a reply is sent, the network
 * goes, polling fails or a stop is raised. Both sockets are closed at the end of a round and
 * opened anew in the next. The ids come from callers through a lock and are copied for each reply,
 * so they can change while the thread runs.
 */
#include "lumo_link_device_discover.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/utility/Threads/ThreadName.h"
#include "lumo_log.h"
#include "zlumo_link_util.h"

using zlumo::LumoLog;

// Guarded by instance_lock(). It is null again after destroy_device_discover(), so pointers handed
// out earlier dangle and a later get_instance() builds a new object whose ids must be set again.
LumoLinkDeviceDiscover* LumoLinkDeviceDiscover::m_discovery_multcast_ctrl = nullptr;

namespace {
constexpr int kNetworkWaitMs = 5000;
constexpr int kRetryWaitMs = 1000;
// Also the longest quiet spell between two network checks in the receive loop. A stop need not
// wait for it, as the stop signal is polled too.
constexpr int kPollMs = 3000;
}  // namespace

std::mutex& LumoLinkDeviceDiscover::instance_lock() {
    // Allocated and not deleted, so the lock still exists for calls made while static objects are
    // being destroyed at exit.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

LumoLinkDeviceDiscover* LumoLinkDeviceDiscover::get_instance() {
    std::lock_guard<std::mutex> lock(instance_lock());
    if (!m_discovery_multcast_ctrl) m_discovery_multcast_ctrl = new LumoLinkDeviceDiscover();
    return m_discovery_multcast_ctrl;
}

void LumoLinkDeviceDiscover::destroy_device_discover() {
    std::lock_guard<std::mutex> lock(instance_lock());
    // The destructor joins the discovery thread while instance_lock() is held, so code running on
    // that thread must not call get_instance(): both sides would wait for each other.
    delete m_discovery_multcast_ctrl;
    m_discovery_multcast_ctrl = nullptr;
}

LumoLinkDeviceDiscover::LumoLinkDeviceDiscover()
    : m_multicast_ip(zlumo::kLinkMulticastGroup), m_multicast_port(zlumo::kLinkDiscoveryPort) {
    // The address stays FF:FF:FF:FF:FF:FF until a MAC has been read, which is first tried when the
    // multicast listener opens.
    memset(m_mac_addr, 0xFF, sizeof(m_mac_addr));
    inet_pton(AF_INET, m_multicast_ip.c_str(), &m_multcast_req.imr_multiaddr);
    m_multcast_req.imr_interface.s_addr = htonl(INADDR_ANY);
}

LumoLinkDeviceDiscover::~LumoLinkDeviceDiscover() {
    std::lock_guard<std::mutex> lock(m_control_lock);
    // The stop must be raised before the join, since run() leaves its loop only when it sees the
    // signal.
    m_stop.raise();
    if (m_thread.joinable()) m_thread.join();
}

void LumoLinkDeviceDiscover::discovery_set_device_id(const std::string& device_id) {
    std::lock_guard<std::mutex> lock(m_settings_lock);
    m_device_id = device_id;
    LumoLog::log_info("LumoLinkDeviceDiscover::discovery_set_device_id[%s]", device_id.c_str());
}

void LumoLinkDeviceDiscover::discovery_set_appid(const std::string& app_id) {
    std::lock_guard<std::mutex> lock(m_settings_lock);
    m_app_id = app_id;
    LumoLog::log_info("LumoLinkDeviceDiscover::discovery_set_appid[%s]", app_id.c_str());
}

bool LumoLinkDeviceDiscover::start_device_discovery() {
    std::lock_guard<std::mutex> lock(m_control_lock);
    if (m_thread.joinable()) return true;
    // Has to come before the thread starts: with the signal still raised, run() would return
    // without a single round.
    m_stop.reset();
    return m_thread.start(
        [this] {
            zqs::Threads::setCurrentThreadName("zlumo-discover");
            zlumo::run_guarded("the device discovery thread", [this] { thread_function(this); });
        },
        "discovery thread");
}

void* LumoLinkDeviceDiscover::thread_function(void* self) {
    static_cast<LumoLinkDeviceDiscover*>(self)->run();
    return nullptr;
}

uint16_t LumoLinkDeviceDiscover::big_little_enian_uint16(uint16_t value) {
    // Swaps the two bytes: for 0x1234 the shifts give 0x12 and 0x123400, and the cast keeps the
    // low 16 bits of their union, 0x3412.
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

bool LumoLinkDeviceDiscover::check_network_status(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_ip_lock);
    return zlumo::interface_connected(name, true);
}

bool LumoLinkDeviceDiscover::network_present() { return check_network_status("eth0") || check_network_status("wlan0"); }

bool LumoLinkDeviceDiscover::get_local_mac(int fd) { return zlumo::read_local_mac(fd, m_mac_addr); }

std::string LumoLinkDeviceDiscover::get_local_device_ip(const std::string& name) {
    return zlumo::local_device_ip(name);
}

bool LumoLinkDeviceDiscover::discovery_multcast_create_socket() {
    LumoLog::log_debug("LumoLinkDeviceDiscover::discovery_multcast_create_socket() in");
    // The MAC is read through the newly opened socket. The result of that read is dropped, so it
    // does not decide whether the listener opens.
    int fd = zlumo::open_multicast_listener(m_multicast_port, m_multcast_req, [this](int open) { get_local_mac(open); });
    if (fd < 0) return false;
    m_multcast_socket_fd = fd;
    LumoLog::log_info("Multicast socketfd create success ip[%s].", m_multicast_ip.c_str());
    LumoLog::log_info("Multicast socketfd create success ip[%d].", m_multicast_port);
    LumoLog::log_info("Multicast socketfd create success.");
    return true;
}

void LumoLinkDeviceDiscover::discovery_multcast_close_socket() {
    zlumo::close_multicast_listener(m_multcast_socket_fd, m_multcast_req);
    m_multcast_socket_fd = -1;
}

void LumoLinkDeviceDiscover::discovery_multcast_receive_msg() {
    LumoLog::log_debug("LumoLinkDeviceDiscover::discovery_multcast_receive_msg() in");
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_error("RPI network interfaces is failed.\n");
            return;
        }
        // The second entry wakes the poll as soon as a stop is raised, so the destructor's join is
        // not held up by a quiet network.
        pollfd fds[2] = {{m_multcast_socket_fd, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        int ready = poll(fds, 2, kPollMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LumoLog::log_error("multcast select() failed.");
            return;
        }
        if (m_stop.raised()) return;
        if (ready == 0) {
            LumoLog::log_debug("multcast select() timed out.");
            continue;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        unsigned char buffer[256] = {};
        sockaddr_in peer{};
        socklen_t peer_length = sizeof(peer);
        ssize_t got = recvfrom(m_multcast_socket_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer),
                               &peer_length);
        if (got < 0) {
            LumoLog::log_error("multcast recvfrom() failed.");
            continue;
        }
        LumoLog::log_error("send msg type 9 %d", buffer[5]);
        // The type is the sixth byte, so at least 6 bytes are needed. Longer datagrams are cut to
        // 256 bytes, which does not matter as no other byte is looked at.
        if (got < 6 || buffer[5] != 9) continue;
        // A reply is many times its request: any one address (which a sender may forge) gets
        // replies at a bounded rate.
        const auto interval = zlumo::link_setting(zlumo::ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS,
                                                  zlumo::kDefaultDiscoveryIntervalSeconds);
        // Keyed by address without port, so all sockets of one host share a limit. Asked only
        // after the type check, so other datagrams do not count against a sender.
        if (!m_limit.allow(peer.sin_addr.s_addr, interval, zlumo::LinkClock::now())) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
            m_refusals.refused(std::string("Discovery requests from ") + text + " come too often; not answered.");
            continue;
        }
        if (discovery_unicast_udp_send_msg(peer)) {
            // Ends only this round: run() closes both sockets and listens again unless a stop was
            // raised. After a failed send the loop goes on with the same sockets.
            LumoLog::log_info("send discovery msg success,close discovery server");
            return;
        }
        LumoLog::log_error("send discovery msg failed");
    }
}

bool LumoLinkDeviceDiscover::discovery_unicast_create_udp_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LumoLog::log_error("socket create failed!");
        return false;
    }
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is left at 0, so the system picks a free one and replies do not come from the
    // discovery port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        LumoLog::log_error("Bind failed!");
        close(fd);
        return false;
    }
    m_udp_socket_fd = fd;
    LumoLog::log_info("Unicast ucp socketfd create success.");
    return true;
}

void LumoLinkDeviceDiscover::discovery_unicast_close_socket(int fd) {
    if (fd < 0) return;
    close(fd);
    LumoLog::log_info("Unicast socketfd close success.");
}

bool LumoLinkDeviceDiscover::discovery_unicast_udp_send_msg(const sockaddr_in& peer) {
    std::string device_id, app_id;
    {
        // Held only for the copy, so the setters never wait for the address lookup or the send.
        std::lock_guard<std::mutex> lock(m_settings_lock);
        device_id = m_device_id;
        app_id = m_app_id;
    }
    LumoLog::log_info("discovery_unicast_udp_send_msg start");
    LumoLog::log_info("device id %s", device_id.c_str());
    LumoLog::log_info("app id %s", app_id.c_str());
    // The reverse of the order in network_present(): with both interfaces up, the wlan0 address is
    // the one reported.
    std::string ip = get_local_device_ip("wlan0");
    if (ip.empty()) ip = get_local_device_ip("eth0");
    if (ip.empty()) return false;
    LumoLog::log_debug("device:little endian");
    std::vector<unsigned char> reply = zlumo::build_discovery_reply(3, device_id, app_id, m_mac_addr, ip);
    if (reply.empty()) {
        LumoLog::log_error("Device id or app id is too long for a discovery reply.");
        return false;
    }
    ssize_t sent = sendto(m_udp_socket_fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                          sizeof(peer));
    // A failed send gives -1, so the size is cast to the signed type to compare both properly.
    if (sent != static_cast<ssize_t>(reply.size())) {
        LumoLog::log_error("Send Deviceid failed [%d]!", static_cast<int>(sent));
        return false;
    }
    char peer_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof(peer_text));
    LumoLog::log_info("Send Deviceid success [%d][%s]!", static_cast<int>(sent), peer_text);
    return true;
}

void LumoLinkDeviceDiscover::run() {
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_info("network failed, waiting.....");
            m_stop.sleep_for(kNetworkWaitMs);
            continue;
        }
        // Opened before the listener, so that a reply socket is ready when the first request
        // arrives.
        if (!discovery_unicast_create_udp_socket()) {
            m_stop.sleep_for(kRetryWaitMs);
            continue;
        }
        if (discovery_multcast_create_socket()) {
            discovery_multcast_receive_msg();
            discovery_multcast_close_socket();
            LumoLog::log_info("multcast socket closed.....");
        } else {
            m_stop.sleep_for(kRetryWaitMs);
        }
        // Reached whether or not the listener opened, so each round releases the reply socket it
        // created.
        discovery_unicast_close_socket(m_udp_socket_fd);
        m_udp_socket_fd = -1;
        LumoLog::log_info("udp socket closed.....");
    }
}
