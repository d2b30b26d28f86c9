/*
 * Receives an account id and a cookie value from a phone on the local network and passes them to a
 * listener. One thread answers multicast discovery requests; the other accepts TCP connections,
 * gathers their Base64 text, and decrypts, judges and acknowledges the record in it. Both read the
 * settings, the match window and the stop signal, while the discovery limits and the memory of
 * taken records are used by one thread each. Without a 16-byte key and IV neither request is
 * granted, and raspberry_multcast_ctrl has to be called to open the window and start the threads.
 */
#include "smart_multcast_ctrl.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/utility/Threads/ThreadName.h"
#include "lumo_log.h"
#include "zlumo_link_util.h"

using zlumo::LumoLog;

SmartMultcastCtrl* SmartMultcastCtrl::m_smart_multcast_ctrl = nullptr;

// Stops the threads and deletes the singleton at process exit.
struct SmartMultcastCtrlGarbo {
    // Deleting a null pointer does nothing, so a process that never asked for the instance exits
    // normally. Otherwise the destructor joins both threads before the object's memory goes.
    ~SmartMultcastCtrlGarbo() {
        delete SmartMultcastCtrl::m_smart_multcast_ctrl;
        SmartMultcastCtrl::m_smart_multcast_ctrl = nullptr;
    }
};

namespace {

SmartMultcastCtrlGarbo gc;
std::once_flag g_create_once;

constexpr int kNetworkWaitMs = 5000;
constexpr int kRetryWaitMs = 1000;
constexpr int kPollMs = 1000;

using Clock = std::chrono::steady_clock;

}  // namespace

SmartMultcastCtrl* SmartMultcastCtrl::get_instance() {
    // Concurrent first callers share one construction. The flag stays used, so after the cleanup
    // at exit this returns null and builds no second object.
    std::call_once(g_create_once, [] { m_smart_multcast_ctrl = new SmartMultcastCtrl(); });
    return m_smart_multcast_ctrl;
}

SmartMultcastCtrl::SmartMultcastCtrl() : m_multicast_ip(zlumo::kLinkMulticastGroup), m_multicast_port(zlumo::kLinkDiscoveryPort) {
    // Bytes of FF stand in for the MAC until get_local_mac has read one; a discovery reply carries
    // whatever is here.
    memset(m_tmp_mac, 0xFF, sizeof(m_tmp_mac));
    inet_pton(AF_INET, m_multicast_ip.c_str(), &m_multcast_req.imr_multiaddr);
    m_multcast_req.imr_interface.s_addr = htonl(INADDR_ANY);
}

SmartMultcastCtrl::~SmartMultcastCtrl() { stop_multcast_ctrl(); }

void SmartMultcastCtrl::set_link_listener(ZLumoLinkListener* listener) {
    std::lock_guard<std::mutex> lock(m_settings_lock);
    // The first listener that is not null stays for the life of the object; later calls change
    // nothing. The caller keeps ownership and has to keep it alive while the TCP thread can call
    // it.
    if (listener && !m_linkListener) m_linkListener = listener;
}

// Lengths are not checked here. Both strings have to be 16 bytes long, or discovery stays
// unanswered and records are refused. The threads take a fresh copy of the settings as they work,
// so a key set while they run takes effect without a restart.
void SmartMultcastCtrl::smart_set_aes_cbc_param(const std::string& iv, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_settings_lock);
    m_aes_cbc_iv = iv;
    m_aes_cbc_key = key;
}

void SmartMultcastCtrl::smart_set_device_id(const std::string& device_id) {
    std::lock_guard<std::mutex> lock(m_settings_lock);
    m_device_id = device_id;
}

void SmartMultcastCtrl::smart_set_appid(const std::string& app_id) {
    std::lock_guard<std::mutex> lock(m_settings_lock);
    m_app_id = app_id;
}

// Copies everything under one lock, so that key and IV come from the same call of the setter, and
// the threads can then encrypt, send and call the listener without holding the lock.
SmartMultcastCtrl::Settings SmartMultcastCtrl::settings() {
    std::lock_guard<std::mutex> lock(m_settings_lock);
    Settings s;
    s.listener = m_linkListener;
    s.iv = m_aes_cbc_iv;
    s.key = m_aes_cbc_key;
    s.device_id = m_device_id;
    s.app_id = m_app_id;
    return s;
}

// Opens the match window and, when the threads are not running yet, starts both. A false return
// means that neither is left running; the window stays open all the same.
bool SmartMultcastCtrl::raspberry_multcast_ctrl() {
    std::lock_guard<std::mutex> lock(m_control_lock);
    {
        std::lock_guard<std::mutex> settings_lock(m_settings_lock);
        // Set before the test of m_running, so that a call during a running hand-over opens the
        // window afresh from now.
        m_window_opened = Clock::now();
    }
    if (m_running) return true;
    // A previous stop leaves the signal raised; threads started with it raised would leave their
    // loops at once.
    m_stop.reset();
    // The records taken before stay remembered: their replay after a restart of the hand-over
    // is refused. Only a re-send of the record just taken, on the same start, is acknowledged.
    m_last_taken_message.clear();
    // The limits and budgets are used by the threads without a lock. They can be reset here
    // because m_running is false, which means that both threads were joined or never started.
    m_discovery_limit.clear();
    m_discovery_budget.reset();
    m_refusal_limit.clear();
    m_refusal_budget.reset();
    m_connection_refusals.reset();
    m_record_refusals.reset();
    m_discovery_refusals.reset();
    // The second start is tried only when the first succeeded, and the control lock is held
    // throughout, so no stop can come between the two.
    const bool started = m_tcp_worker.start(
                             [this] {
                                 zqs::Threads::setCurrentThreadName("zlumo-hand-tcp");
                                 zlumo::run_guarded("the hand-over server thread", [this] { tcp_server_thread(); });
                             },
                             "hand-over server thread") &&
                         m_multicast_worker.start(
                             [this] {
                                 zqs::Threads::setCurrentThreadName("zlumo-hand-mcst");
                                 zlumo::run_guarded("the hand-over multicast thread", [this] { multicast_thread(); });
                             },
                             "hand-over multicast thread");
    if (!started) {
        // Half a hand-over answers discovery for a record nobody takes (or the reverse): the
        // one that started is stopped, and the next call starts both again.
        m_stop.raise();
        m_tcp_worker.join();
        m_multicast_worker.join();
        LumoLog::log_error("Hand-over could not start: no thread for it.");
        return false;
    }
    m_running = true;
    return true;
}

bool SmartMultcastCtrl::match_window_open() {
    const auto window = zlumo::link_setting(zlumo::ZLUMO_LINK_MATCH_WINDOW_SECONDS, zlumo::kDefaultMatchWindowSeconds);
    std::lock_guard<std::mutex> lock(m_settings_lock);
    // A time point of zero means that the window was never opened. The comparison is strict: with
    // a window of 60 seconds, a request after 59.9 is in time and one after exactly 60 is not; a
    // window of 0 is closed from the start.
    return m_window_opened != Clock::time_point{} && Clock::now() - m_window_opened < window;
}

void SmartMultcastCtrl::forget_taken_records() {
    std::lock_guard<std::mutex> lock(m_control_lock);
    // The TCP thread reads and changes the list of taken records without a lock, so it may be
    // cleared only while that thread is stopped. During a running hand-over the call does nothing.
    if (m_running) return;
    m_taken.clear();
    m_last_taken_message.clear();
}

// Holds the control lock until both threads have ended, so a start on another thread waits for the
// stop to finish. The listener runs on the TCP thread and must not call this: the thread would
// wait for its own end.
void SmartMultcastCtrl::stop_multcast_ctrl() {
    std::lock_guard<std::mutex> lock(m_control_lock);
    if (!m_running) return;
    m_stop.raise();
    if (m_tcp_worker.joinable()) m_tcp_worker.join();
    if (m_multicast_worker.joinable()) m_multicast_worker.join();
    m_running = false;
}

bool SmartMultcastCtrl::check_network_status(const std::string& name) {
    // Both threads check the interfaces on their own; the lock lets one check finish before the
    // next begins.
    std::lock_guard<std::mutex> lock(m_ip_lock);
    return zlumo::interface_connected(name, false);
}

bool SmartMultcastCtrl::network_present() { return check_network_status("eth0") || check_network_status("wlan0"); }

bool SmartMultcastCtrl::get_local_mac(int fd) { return zlumo::read_local_mac(fd, m_tmp_mac); }

std::string SmartMultcastCtrl::get_local_device_ip(const std::string& name) { return zlumo::local_device_ip(name); }

bool SmartMultcastCtrl::smart_multcast_create_socket() {
    // The callback reads the MAC through the socket being opened, so the address is read again
    // each time the listener is reopened.
    int fd = zlumo::open_multicast_listener(m_multicast_port, m_multcast_req, [this](int open) { get_local_mac(open); });
    if (fd < 0) return false;
    m_multcast_socket_fd = fd;
    LumoLog::log_info("Multicast socketfd create success.");
    return true;
}

// Serves discovery until the stop signal, a lost network or a failed poll. It leaves the sockets
// open: multicast_thread closes them and opens new ones where it goes on.
void SmartMultcastCtrl::smart_multcast_receive_msg() {
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_error("RPI network interfaces is failed.\n");
            return;
        }
        // The stop signal's descriptor is polled together with the socket, so a stop wakes the
        // thread at once. The timeout matters for the network check above, which is repeated at
        // least once per second even when nothing arrives.
        pollfd fds[2] = {{m_multcast_socket_fd, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        int ready = poll(fds, 2, kPollMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LumoLog::log_error("multcast select() failed.");
            return;
        }
        if (m_stop.raised()) return;
        if (ready == 0 || !(fds[0].revents & POLLIN)) continue;
        // Zeroed for each datagram, because the log line below reads byte 5 before the length is
        // tested: a datagram of 3 bytes shows 0 there instead of an old value. Of a datagram
        // longer than 256 bytes, the kernel drops the rest.
        unsigned char buffer[256] = {};
        sockaddr_in peer{};
        socklen_t peer_length = sizeof(peer);
        ssize_t got = recvfrom(m_multcast_socket_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer),
                               &peer_length);
        if (got < 0) {
            LumoLog::log_error("multcast recvfrom() failed.");
            continue;
        }
        LumoLog::log_debug("send msg type 9 %d", buffer[5]);
        // Six bytes are the least that make index 5 part of the datagram; a shorter one or another
        // value at that place is passed over without an answer.
        if (got >= 6 && buffer[5] == 9) {
            // Without the key no hand-over can be taken: the device stays hidden.
            const Settings s = settings();
            if (s.iv.size() != 16 || s.key.size() != 16) {
                m_discovery_refusals.refused("Hand-over key or IV is not configured; discovery not answered.");
                continue;
            }
            // A reply is many times its request: it goes out only while the user matches the
            // device, and at a bounded rate to any one address (which a sender may forge).
            if (!match_window_open()) {
                m_discovery_refusals.refused("Discovery request outside the match window; not answered.");
                continue;
            }
            const auto interval = zlumo::link_setting(zlumo::ZLUMO_LINK_DISCOVERY_INTERVAL_SECONDS,
                                                      zlumo::kDefaultDiscoveryIntervalSeconds);
            // The three limiter calls have to keep this order. The source is only asked about
            // here, then the shared budget is taken, and the source's interval starts last. So a
            // source that asks too often uses up none of the budget, and one turned away by the
            // budget does not have to wait out an interval for a reply it never got.
            if (!m_discovery_limit.available(peer.sin_addr.s_addr, interval, Clock::now())) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
                m_discovery_refusals.refused(std::string("Discovery requests from ") + text +
                                             " come too often; not answered.");
                continue;
            }
            // Sources beyond the per-source memory, or forged in turn, share one budget.
            if (!m_discovery_budget.take(Clock::now())) {
                m_discovery_refusals.refused("Discovery requests come too often from all sources together; not answered.");
                continue;
            }
            m_discovery_limit.allow(peer.sin_addr.s_addr, interval, Clock::now());
            LumoLog::log_info("send msg type 9");
            smart_unicast_udp_send_msg(peer);
        }
    }
}

void SmartMultcastCtrl::smart_multcast_close_socket() {
    zlumo::close_multicast_listener(m_multcast_socket_fd, m_multcast_req);
    // With -1 here the closed descriptor, whose number the system may soon give to another socket,
    // is not used again.
    m_multcast_socket_fd = -1;
}

bool SmartMultcastCtrl::smart_unicast_create_udp_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LumoLog::log_error("socket create failed!");
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free port. The socket just sends replies, so no peer has to
    // know its port beforehand.
    local.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        LumoLog::log_error("Bind failed!");
        close(fd);
        return false;
    }
    m_udp_socket_fd = fd;
    LumoLog::log_info("Unicast ucp socketfd create success.");
    return true;
}

// Sends one reply straight to the sender of the request, from the UDP socket that multicast_thread
// opened before it began to listen. The ids are those set at this moment; an empty reply from the
// builder means that they do not fit.
bool SmartMultcastCtrl::smart_unicast_udp_send_msg(const sockaddr_in& peer) {
    Settings s = settings();
    LumoLog::log_info("smart_unicast_udp_send_msg start");
    LumoLog::log_info("device id %s", s.device_id.c_str());
    LumoLog::log_info("app id %s", s.app_id.c_str());
    std::string ip = get_local_device_ip("wlan0");
    std::vector<unsigned char> reply = zlumo::build_discovery_reply(2, s.device_id, s.app_id, m_tmp_mac, ip);
    if (reply.empty()) {
        LumoLog::log_error("Device id or app id is too long for a discovery reply.");
        return false;
    }
    ssize_t sent = sendto(m_udp_socket_fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                          sizeof(peer));
    char peer_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof(peer_text));
    // A datagram goes out whole or not at all, so a count other than the full size is treated as a
    // failure, and there is no remainder to send.
    if (sent != static_cast<ssize_t>(reply.size())) {
        LumoLog::log_error("Send Deviceid failed [%d]!", static_cast<int>(sent));
        return false;
    }
    LumoLog::log_info("Send Deviceid success [%d][%s]!", static_cast<int>(sent), peer_text);
    return true;
}

bool SmartMultcastCtrl::smart_unicast_create_tcp_socket() {
    int fd = zlumo::open_link_tcp_server(128);
    if (fd < 0) return false;
    m_tcp_socket_fd = fd;
    return true;
}

// Appends what has arrived to the message and returns without waiting for more. True means that
// the connection is still usable, even if nothing new came. False with closed set means that the
// sender is done, and the bytes already in the message still count; false without it means a
// broken connection. The caller therefore has to look at both results.
bool SmartMultcastCtrl::smart_unicast_tcp_recv_socket(int fd, std::string& message, bool* closed) {
    if (closed) *closed = false;
    bool any = false;
    while (message.size() < kMaxMessage) {
        char buffer[kMaxMessage];
        // Asks for no more than the message can still take: with 100 bytes held, that is
        // kMaxMessage - 100. The message thus never grows past its limit, and anything beyond
        // stays unread in the socket.
        ssize_t got = recv(fd, buffer, kMaxMessage - message.size(), 0);
        if (got > 0) {
            message.append(buffer, static_cast<size_t>(got));
            any = true;
            continue;
        }
        if (got == 0) {
            if (closed) *closed = true;
            return false;
        }
        if (errno == EINTR) continue;
        // The normal way out once the socket is drained. It needs the non-blocking descriptor that
        // accept4 makes; on a blocking one, recv would hold up all the other connections here.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        LumoLog::log_error("Read failed.");
        return false;
    }
    // Reached when the message is full, either by the last read or already on entry.
    return any || message.size() >= kMaxMessage;
}

// Encrypts the text under the current key and IV and sends it in a single call. The length is
// passed on as 16 bits, so the text must stay below 65536 bytes. A partial send counts as a
// failure and is not continued.
bool SmartMultcastCtrl::smart_unicast_tcp_send_socket(int fd, const std::string& plain) {
    Settings s = settings();
    std::string sealed = zlumo::encryt(plain.c_str(), static_cast<uint16_t>(plain.size()), s.iv.c_str(),
                                       static_cast<int>(s.iv.size()), s.key.c_str(), static_cast<int>(s.key.size()));
    // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which ends the
    // process by default.
    bool ok = !sealed.empty() && send(fd, sealed.data(), sealed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sealed.size());
    if (!ok) {
        LumoLog::log_error("Send failed.");
        return false;
    }
    LumoLog::log_info("Send response [%s].", plain.c_str());
    return true;
}

void SmartMultcastCtrl::smart_unicast_close_socket(int fd) {
    if (fd >= 0) close(fd);
}

// Reads two length-prefixed fields after the first 8 bytes. With an id of 5 bytes, byte 8 holds 5,
// the id is in bytes 9 to 13, byte 14 holds the second length and its value starts at 15; a second
// length of 20 needs a record of 35 bytes. When the second field fails, id keeps what was read
// while the result is false.
bool SmartMultcastCtrl::anly_account_information(const unsigned char* record, size_t length, std::string& id,
                                                 std::string& zquss) {
    id.clear();
    zquss.clear();
    if (!record || length < 9) return false;
    size_t id_length = record[8];
    if (id_length == 0) {
        LumoLog::log_error("TarvenId's len less than 0.");
        return false;
    }
    if (9 + id_length > length) return false;
    id.assign(reinterpret_cast<const char*>(record + 9), id_length);
    // The id may end exactly at the end of the record, which passes the test above but leaves no
    // byte for the second length.
    if (9 + id_length >= length) return false;
    size_t zquss_length = record[9 + id_length];
    if (zquss_length == 0) {
        LumoLog::log_error("Zquss's len less than 0.");
        return false;
    }
    if (10 + id_length + zquss_length > length) return false;
    zquss.assign(reinterpret_cast<const char*>(record + 10 + id_length), zquss_length);
    return true;
}

bool SmartMultcastCtrl::valid_account_id(const std::string& id) {
    if (id.empty()) return false;
    // Blanks are allowed here, unlike in the cookie value: the range is 0x20 to 0x7E. The unsigned
    // type matters, since a byte of 0x80 or more would be negative in a signed char.
    for (unsigned char c : id)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool SmartMultcastCtrl::valid_cookie_value(const std::string& zquss) {
    // cookie-octet of RFC 6265: no control character, blank, '"', ',', ';' or '\\'.
    if (zquss.empty()) return false;
    for (unsigned char c : zquss)
        if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') return false;
    return true;
}

// Tells whether the text can be tried as a record yet. 48 bytes take 64 characters, and the text
// is complete as soon as the last one is there. 16 bytes take 22 characters and two of padding:
// after 22 the block is whole, but 22 % 4 is 2, so the text waits until the padding ends it.
bool SmartMultcastCtrl::handover_message_complete(const std::string& message) {
    bool stopped = false;
    std::vector<unsigned char> bytes = zlumo::base64_decode(message, &stopped);
    if (bytes.empty() || bytes.size() % 16 != 0) return false;
    // A text cut inside a Base64 group may already decode to whole blocks; it is complete
    // once its groups are whole or a padding or other character ends it.
    size_t run = 0;
    while (run < message.size() && message[run] != '=' &&
           (isalnum(static_cast<unsigned char>(message[run])) || message[run] == '+' || message[run] == '/'))
        ++run;
    return stopped || run % 4 == 0;
}

// Accepts the two ways of filling the last block. A record that ends at byte 27 of 32 has 5 bytes
// left: five zeros or five bytes of value 5. A record that fills its blocks may have nothing after
// it, or a whole block of 16 bytes with value 16. Sixteen zeros, or more than 16 bytes of any
// kind, are refused.
bool SmartMultcastCtrl::padding_as_sent(const unsigned char* tail, size_t count) {
    if (count == 0) return true;
    bool zeros = count < 16;
    bool pkcs7 = count <= 16;
    for (size_t i = 0; i < count; ++i) {
        zeros = zeros && tail[i] == 0;
        pkcs7 = pkcs7 && tail[i] == count;
    }
    return zeros || pkcs7;
}

namespace {

// The reasons are kept apart because the callers treat them differently: kIncomplete lets a
// connection wait for more bytes, and kNoKey is not charged to the sender.
enum class Refusal { kNone, kNoKey, kTooLong, kNoDecrypt, kIncomplete, kInvalid, kUnusable, kPadding };

bool base64_character(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

// Decodes without logging, so that a message still arriving can be tried after each read.
Refusal decode_record(const std::string& message, const std::string& iv, const std::string& key, std::string& id,
                      std::string& zquss) {
    id.clear();
    zquss.clear();
    if (iv.size() != 16 || key.size() != 16) return Refusal::kNoKey;
    size_t decoded = zlumo::base64_decode(message).size();
    // Counts whole blocks, since a partial one does not decrypt: 40 decoded bytes count as 32. The
    // test comes before decryption so that a longer message is refused and not cut to the size of
    // the buffer.
    if (decoded / 16 * 16 > SmartMultcastCtrl::kRecordBytes) return Refusal::kTooLong;
    unsigned char record[SmartMultcastCtrl::kRecordBytes] = {};
    const size_t length = zlumo::decryt(record, sizeof(record), message, iv.c_str(), 16, key.c_str(), 16);
    if (length == 0) return Refusal::kNoDecrypt;
    // Lengths of 0 can never be mended by more bytes; fields running past the blocks may be.
    Refusal result = Refusal::kNone;
    // With an id of 5, zquss_at is 15 and byte 14 holds the second length; if that is 20, end is
    // 35, and in a record of 48 bytes the last 13 are padding. Each branch below makes the next
    // one's read valid: byte zquss_at - 1 is looked at only after zquss_at has been found to lie
    // within the decrypted length.
    const size_t id_length = record[8];
    const size_t zquss_at = 10 + id_length;
    if (id_length == 0) {
        result = Refusal::kInvalid;
    } else if (zquss_at > length) {
        result = Refusal::kIncomplete;
    } else if (record[zquss_at - 1] == 0) {
        result = Refusal::kInvalid;
    } else if (zquss_at + record[zquss_at - 1] > length) {
        result = Refusal::kIncomplete;
    } else {
        const size_t end = zquss_at + record[zquss_at - 1];
        id.assign(reinterpret_cast<const char*>(record + 9), id_length);
        zquss.assign(reinterpret_cast<const char*>(record + zquss_at), end - zquss_at);
        if (!SmartMultcastCtrl::valid_account_id(id) || !SmartMultcastCtrl::valid_cookie_value(zquss)) {
            // Without the key a record decrypts to noise whose lengths often still fit: only an
            // id of printable characters and a cookie that a Cookie header can carry are taken.
            result = Refusal::kUnusable;
        } else if (!SmartMultcastCtrl::padding_as_sent(record + end, length - end)) {
            // A changed last ciphertext block redraws the last plaintext block: where the
            // record ends inside it, the bytes after the cookie tell.
            result = Refusal::kPadding;
        }
    }
    // The strings may be filled by now, although the checks on them or on the padding failed.
    // Clearing them means that a refused record hands nothing to the caller.
    if (result != Refusal::kNone) {
        id.clear();
        zquss.clear();
    }
    return result;
}

std::string refusal_text(Refusal refusal, const std::string& message) {
    switch (refusal) {
        case Refusal::kNone:
            break;
        case Refusal::kNoKey:
            return "Hand-over key or IV is not configured; hand-over refused.";
        case Refusal::kTooLong: {
            char text[128];
            // The size shown is that of all decoded bytes, including a last partial block that the
            // test in decode_record leaves out.
            snprintf(text, sizeof(text), "Hand-over record of %zu bytes is longer than %zu; refused.",
                     zlumo::base64_decode(message).size(), SmartMultcastCtrl::kRecordBytes);
            return text;
        }
        case Refusal::kNoDecrypt:
            return "Hand-over message does not decrypt; refused.";
        case Refusal::kIncomplete:
        case Refusal::kInvalid:
            return "Hand-over record is invalid; refused.";
        case Refusal::kUnusable:
            return "Hand-over record holds an unusable account id or cookie; refused.";
        case Refusal::kPadding:
            return "Hand-over record's padding is not what a sender writes; refused.";
    }
    return std::string();
}

}  // namespace

// Decodes one whole message and logs the reason of a refusal at once. The server threads do not
// use it: they call decode_record and pass the reason to the refusal log.
bool SmartMultcastCtrl::decode_handover_message(const std::string& message, const std::string& iv,
                                                const std::string& key, std::string& id, std::string& zquss) {
    Refusal refusal = decode_record(message, iv, key, id, zquss);
    if (refusal == Refusal::kNone) return true;
    LumoLog::log_error("%s", refusal_text(refusal, message).c_str());
    return false;
}

bool SmartMultcastCtrl::handover_record_arrived(const std::string& message, const std::string& iv,
                                                const std::string& key) {
    std::string id, zquss;
    // Completeness is tested first, because text that stops inside a group may decode to whole
    // blocks and would then be judged too early.
    return handover_message_complete(message) && decode_record(message, iv, key, id, zquss) == Refusal::kNone;
}

// Decides after each read whether a connection is served, closed or kept waiting. Take a record of
// 96 bytes, sent as 128 characters, with an id of 5 and a value of 80. After 32 characters there
// are 24 bytes, which are not whole blocks: wait. After 64 there are 48 bytes, which decrypt, but
// the value would end at 95: wait. After 128 the fields fit, and the padding decides between
// accepting and refusing.
SmartMultcastCtrl::Verdict SmartMultcastCtrl::judge_handover_message(const std::string& message,
                                                                     const std::string& iv,
                                                                     const std::string& key) {
    if (message.empty()) return Verdict::kWait;
    if (!base64_character(message[0])) return Verdict::kRefuse;
    size_t run = 0;
    while (run < message.size() && base64_character(message[run])) ++run;
    // A character outside the alphabet ends the text, and so does the size limit below. What is
    // incomplete then cannot be completed by more bytes, so waiting turns into refusing.
    const bool ended = run < message.size();
    if (!handover_message_complete(message))
        return ended || message.size() >= kMaxMessage ? Verdict::kRefuse : Verdict::kWait;
    std::string id, zquss;
    switch (decode_record(message, iv, key, id, zquss)) {
        case Refusal::kNone:
            return Verdict::kAccept;
        case Refusal::kIncomplete:
            return ended || message.size() >= kMaxMessage ? Verdict::kRefuse : Verdict::kWait;
        // This includes a missing key: a complete message is refused then too, and finish takes
        // care that the sender is not charged for it.
        default:
            return Verdict::kRefuse;
    }
}

// Remembers a record when it is new, and otherwise tells a repeated send from a replay. It must be
// called only for a record that passed every other check, because the call itself marks the record
// as taken. The TCP thread is its one caller, so the list needs no lock while the hand-over runs.
SmartMultcastCtrl::Sight SmartMultcastCtrl::first_sight(const std::string& message) {
    const std::vector<unsigned char> bytes = zlumo::base64_decode(message);
    // The whole blocks are what decrypts: text after them does not make a record new.
    const std::string blocks(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 16 * 16));
    const auto now = Clock::now();
    const auto window = zlumo::link_setting(zlumo::ZLUMO_LINK_MATCH_WINDOW_SECONDS, zlumo::kDefaultMatchWindowSeconds);
    // Entries leave once their age reaches the length of the window. The setting is read at each
    // call, so a shorter window also shortens the memory of records already taken.
    m_taken.erase(std::remove_if(m_taken.begin(), m_taken.end(), [&](const auto& t) { return now - t.second >= window; }),
                  m_taken.end());
    for (const auto& t : m_taken) {
        if (t.first != blocks) continue;
        // A phone that missed the acknowledgement sends the same bytes again, within the
        // window in which it was taken.
        Clock::time_point opened;
        {
            std::lock_guard<std::mutex> lock(m_settings_lock);
            opened = m_window_opened;
        }
        // Four things make a resend: the record is the newest one taken, it was taken after the
        // window was last opened, no restart has cleared the stored text, and the text is the same
        // to the character. The same blocks with one more character behind them are a replay, and
        // so is the record taken before the newest.
        return &t == &m_taken.back() && t.second >= opened && message == m_last_taken_message ? Sight::kResent
                                                                                                : Sight::kReplay;
    }
    // Records are appended in the order of their arrival, so the first is the oldest and makes
    // room. Erasing comes before appending, which keeps the list at kMaxRememberedRecords or
    // below.
    if (m_taken.size() >= kMaxRememberedRecords) m_taken.erase(m_taken.begin());
    m_taken.emplace_back(blocks, now);
    m_last_taken_message = message;
    return Sight::kNew;
}

// Counts a refused try against its address and against the budget shared by all. The results of
// both calls are ignored: the refusal has already happened, and refusal_budget_left asks about the
// consequences before the next try.
void SmartMultcastCtrl::charge_refusal(in_addr_t peer) {
    ++m_records_refused;
    const auto now = Clock::now();
    m_refusal_limit.allow(peer, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRefusalSourceIntervalSeconds)), now);
    m_refusal_budget.take(now);
}

// Asks both limits and enters nothing, so that looking costs a phone with a good record no part of
// its allowance.
bool SmartMultcastCtrl::refusal_budget_left(in_addr_t peer) {
    const auto now = Clock::now();
    return m_refusal_limit.available(
               peer, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRefusalSourceIntervalSeconds)), now) &&
           m_refusal_budget.available(now);
}

// Judges a finished message and ends its connection. The descriptor is closed and the message
// emptied on each path, so the caller must use neither again. The result tells the caller whether
// the address has to rest.
SmartMultcastCtrl::Served SmartMultcastCtrl::serve_connection(int fd, std::string& message, in_addr_t peer) {
    Settings s = settings();
    std::string id, zquss;
    // Refusals are logged once per burst: a neighbour re-sending them cannot flood the log.
    Refusal refusal = decode_record(message, s.iv, s.key, id, zquss);
    Served served = Served::kTaken;
    if (refusal == Refusal::kNoKey) {
        m_record_refusals.refused(refusal_text(refusal, message));
        // Neither a missing key nor a closed window is the sender's doing, so kNotNow is not
        // charged. Both tests come before first_sight, which keeps the record unremembered: the
        // same bytes can still be taken once the window is open.
        served = Served::kNotNow;
    } else if (!match_window_open()) {
        m_record_refusals.refused("Hand-over record outside the match window; refused.");
        served = Served::kNotNow;
    } else if (refusal != Refusal::kNone) {
        m_record_refusals.refused(refusal_text(refusal, message));
        served = Served::kRefused;
    } else {
        switch (first_sight(message)) {
            case Sight::kNew:
                break;
            case Sight::kResent:
                served = Served::kResent;
                break;
            case Sight::kReplay:
                m_record_refusals.refused("Hand-over record was taken before; replay refused.");
                served = Served::kRefused;
                break;
        }
    }
    message.clear();
    // Charged before the connection closes, so the next connection handled in the same pass
    // already meets the reduced budget.
    if (served == Served::kRefused) charge_refusal(peer);
    if (served == Served::kRefused || served == Served::kNotNow) {
        smart_unicast_close_socket(fd);
        return served;
    }
    if (served == Served::kResent) ++m_records_resent;
    // The acknowledgement goes out before the listener is called, so the phone does not wait for
    // the listener's work. A failed send does not undo the hand-over: the record counts as taken,
    // and a phone that sends it again is answered as kResent.
    smart_unicast_tcp_send_socket(fd, "10000");
    smart_unicast_close_socket(fd);
    if (served == Served::kResent) {
        LumoLog::log_info("Hand-over record sent again; acknowledged again, not passed on again.");
        return served;
    }
    {
        // The lock ends with this block, before the listener is called. A listener may then call
        // local_tarven_id or another method that takes the same mutex; with the lock still held,
        // such a call would never return.
        std::lock_guard<std::mutex> lock(m_multcast_mutex);
        m_local_tarven_id = id;
        m_local_zquss = zquss;
    }
    if (s.listener) {
        // The id comes before the value, both on the TCP thread. No other connection is read until
        // the two calls return, so a slow listener uses up the time of those waiting.
        s.listener->get_link_tarvenid(id);
        s.listener->get_link_zquss(zquss);
    }
    LumoLog::log_info("AES decrty:[%zu][%s][%zu]", id.size(), LumoLog::escaped(id).c_str(), zquss.size());
    return served;
}

// Runs all connections of the TCP server on one thread. Each pass polls, reads and judges the
// connections already held, and then accepts newcomers. A connection leaves through finish, by a
// broken read, by a spent budget or by giving up its slot. The function returns on a stop, a lost
// network or a failed poll, and the addresses at rest are forgotten with it.
void SmartMultcastCtrl::smart_unicast_accept_socket() {
    struct Connection {
        int fd;
        std::string message;
        Clock::time_point accepted;
        in_addr_t peer;
    };
    std::vector<Connection> connections;
    // Addresses whose connection ended without a record, and until when they rest.
    std::unordered_map<in_addr_t, Clock::time_point> resting;
    std::vector<pollfd> fds;
    // A genuine phone sends its record as soon as it is connected: a connection has a short
    // while for its first bytes and the quiet period, from its accept, for the whole record.
    auto deadline = [](const Connection& c) {
        // Both times count from the accept, so the first byte moves the deadline from
        // kFirstBytesMs to kQuietMs after it, and further bytes do not move it again.
        return c.accepted + std::chrono::milliseconds(c.message.empty() ? kFirstBytesMs : kQuietMs);
    };
    auto peer_text = [](in_addr_t peer) {
        char text[INET_ADDRSTRLEN] = {};
        in_addr address{};
        address.s_addr = peer;
        inet_ntop(AF_INET, &address, text, sizeof(text));
        return std::string(text);
    };
    auto rest = [&](in_addr_t peer, Clock::time_point now) {
        const auto period = zlumo::link_setting(zlumo::ZLUMO_LINK_PEER_REST_SECONDS, zlumo::kDefaultPeerRestSeconds);
        // A period of zero or less turns resting off.
        if (period <= Clock::duration::zero()) return;
        if (resting.size() >= kMaxRestingPeers) {
            // Entries whose time is over go first. If none was, the one that would end soonest
            // goes, since it loses the least of its rest. Either way there is a free place before
            // the new entry is written.
            for (auto it = resting.begin(); it != resting.end();) it = it->second <= now ? resting.erase(it) : std::next(it);
            if (resting.size() >= kMaxRestingPeers) {
                auto soonest = resting.begin();
                for (auto it = resting.begin(); it != resting.end(); ++it)
                    if (it->second < soonest->second) soonest = it;
                resting.erase(soonest);
            }
        }
        resting[peer] = now + period;
    };
    // Only an address whose bytes cannot become a record rests: bytes refused, or a record
    // that did not come whole in its time (none rests when the device has no key to take one:
    // then the peer is not at fault). One that stayed silent, made room for a newcomer or whose
    // connection broke may be a phone on a poor link: it may try again at once.
    auto finish = [&](Connection& c, bool refuse, Clock::time_point now) {
        // The key is read again here, so a change made since the last read decides whether the
        // sender is charged.
        Settings s = settings();
        const bool keyed = s.iv.size() == 16 && s.key.size() == 16;
        if (refuse) {
            std::string id, zquss;
            // The message is decoded once more just to find the reason for the log; the two
            // strings are dropped.
            m_record_refusals.refused(refusal_text(decode_record(c.message, s.iv, s.key, id, zquss), c.message));
            if (keyed) {
                charge_refusal(c.peer);
                rest(c.peer, now);
            }
            smart_unicast_close_socket(c.fd);
            return;
        }
        if (c.message.empty()) {
            // Silent when its time ran out or its sender closed.
            smart_unicast_close_socket(c.fd);
            return;
        }
        // Without the refuse flag, the connection ended because its record was accepted, its
        // sender closed or its time ran out. Judging again tells the first case from the others: a
        // message that would still wait has no time left to become a record.
        if (judge_handover_message(c.message, s.iv, s.key) == Verdict::kWait) {
            m_record_refusals.refused("Hand-over connection from " + peer_text(c.peer) +
                                      " ended before a whole record came; closed.");
            if (keyed) {
                // Its bytes were tried as a record: the try counts.
                charge_refusal(c.peer);
                rest(c.peer, now);
            }
            smart_unicast_close_socket(c.fd);
            return;
        }
        // The message is passed by reference and is empty afterwards. Only kRefused leads to a
        // rest: a record that came at the wrong moment, or was sent twice, leaves its address free
        // to connect again.
        if (serve_connection(c.fd, c.message, c.peer) == Served::kRefused && keyed) rest(c.peer, now);
    };
    // Bytes that arrived on a connection and were not read yet.
    auto bytes_waiting = [](int fd) {
        int count = 0;
        return ioctl(fd, FIONREAD, &count) == 0 && count > 0;
    };
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_error("RPI network interface is failed.\n");
            break;
        }
        // The order is fixed: the server socket is at 0, the stop signal at 1, and connection i at
        // i + 2. The reading loop relies on this, so connections must not be added or removed
        // between here and the end of that loop.
        fds.assign({{m_tcp_socket_fd, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}});
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        int wait_ms = kPollMs;
        auto now = Clock::now();
        for (const Connection& c : connections) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline(c) - now).count();
            // The cast drops fractions, so 1 is added: with 250.7 ms left, left is 250 and the
            // poll waits 251, just past the deadline. Without it, the last fraction of a
            // millisecond would give a wait of 0 and the loop would spin. A deadline already past
            // gives 0.
            if (left < wait_ms) wait_ms = left < 0 ? 0 : static_cast<int>(left) + 1;
        }
        int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LumoLog::log_error("tcp select() failed.");
            break;
        }
        if (m_stop.raised()) break;
        // Read again after the wait, for the deadlines of this pass. Newcomers of this pass all
        // get this same time as their accept time, which the choice of a slot to free depends on.
        now = Clock::now();
        Settings s = settings();
        // Connections first: the server socket's new ones are appended after them.
        std::vector<Connection> kept;
        kept.reserve(connections.size());
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            Verdict verdict = Verdict::kWait;
            bool closed = false;
            // Any event counts, not just readable data: a hang-up or an error shows itself in the
            // result of the read.
            if (fds[i + 2].revents) {
                bool ok = smart_unicast_tcp_recv_socket(c.fd, c.message, &closed);
                if (!ok && !closed) {
                    // A broken connection: nothing complete came, so nothing is answered.
                    smart_unicast_close_socket(c.fd);
                    continue;
                }
                // Tested before judging, because a message that could be judged would tell its
                // sender whether it was right. A connection that sent nothing this time does not
                // come here and can wait on.
                if (!refusal_budget_left(c.peer)) {
                    // Refusals are spent (from this address, or from all): its bytes are not
                    // judged, so that forgeries get no more tries.
                    ++m_records_over_budget;
                    m_record_refusals.refused("Hand-over records refused too often; one from " + peer_text(c.peer) +
                                              " closed unread.");
                    smart_unicast_close_socket(c.fd);
                    rest(c.peer, now);
                    continue;
                }
                // Judged after every read: what can no longer become a record is closed at once.
                verdict = judge_handover_message(c.message, s.iv, s.key);
            }
            if (verdict == Verdict::kRefuse) {
                finish(c, true, now);
            } else if (verdict == Verdict::kAccept || closed || now >= deadline(c)) {
                // Dripping bytes does not keep a slot: its life runs from the accept.
                finish(c, false, now);
            } else {
                // Moved and not closed: the descriptor now belongs to the entry in the new list.
                // The branches that do not come here have closed theirs.
                kept.push_back(std::move(c));
            }
        }
        connections.swap(kept);
        if (fds[0].revents & POLLIN) {
            // A few accepts per pass: the connections already held are read between them, so
            // that a burst of newcomers cannot take a slot whose record is on its way.
            for (int accepts = 0; accepts < kAcceptsPerPass; ++accepts) {
                // The new socket does not inherit the non-blocking flag from the server socket on
                // Linux, so it is asked for here; reading until the socket is empty depends on it.
                int fd = accept4(m_tcp_socket_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK) LumoLog::log_error("accept() failed");
                    break;
                }
                sockaddr_in peer{};
                socklen_t peer_length = sizeof(peer);
                // The address is needed before the connection gets a slot, as the rest and the
                // limit per address are looked up by it. A peer that is already gone fails here
                // and is dropped.
                if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
                    close(fd);
                    continue;
                }
                const in_addr_t address = peer.sin_addr.s_addr;
                if (!match_window_open()) {
                    m_connection_refusals.refused("Hand-over connection from " + peer_text(address) +
                                                  " outside the match window; refused.");
                    close(fd);
                    continue;
                }
                auto resting_peer = resting.find(address);
                if (resting_peer != resting.end()) {
                    // A rest that is over is removed when its address comes back; others stay
                    // until the table is full.
                    if (now < resting_peer->second) {
                        m_connection_refusals.refused("Hand-over connection from " + peer_text(address) +
                                                      ", which sent no record just before; refused.");
                        close(fd);
                        continue;
                    }
                    resting.erase(resting_peer);
                }
                int same_peer = 0;
                // Newcomers accepted earlier in this pass are already in the list and count too,
                // so one address cannot pass its limit by a burst.
                for (const Connection& c : connections) same_peer += c.peer == address;
                if (same_peer >= kMaxConnectionsPerPeer) {
                    m_connection_refusals.refused("Too many hand-over connections from " + peer_text(address) +
                                                  "; one refused.");
                    close(fd);
                    continue;
                }
                if (connections.size() >= static_cast<size_t>(kMaxConnections)) {
                    // The slot of the oldest silent connection goes to the newcomer (its address
                    // does not rest); one with bytes waiting keeps its slot, and so does one
                    // accepted in this pass, which has had no time to send yet.
                    auto victim = connections.end();
                    bool sending = false;
                    for (auto it = connections.begin(); it != connections.end(); ++it) {
                        // Passed over are connections that hold bytes, those accepted in this
                        // pass, whose time equals now, and those no older than the candidate found
                        // so far. With silent connections accepted 300, 200 and 100 ms ago, the
                        // one of 300 ms is chosen.
                        if (!it->message.empty() || it->accepted >= now ||
                            (victim != connections.end() && it->accepted >= victim->accepted))
                            continue;
                        if (bytes_waiting(it->fd)) continue;
                        victim = it;
                    }
                    if (victim == connections.end()) {
                        // Else the oldest one whose record is still not whole (a phone's record,
                        // once begun, comes whole at once), not one with bytes waiting.
                        for (auto it = connections.begin(); it != connections.end(); ++it) {
                            // No silent connection could give way, so those with a started record
                            // are looked at by the same rule of age.
                            if (it->accepted >= now || (victim != connections.end() && it->accepted >= victim->accepted))
                                continue;
                            if (bytes_waiting(it->fd)) continue;
                            victim = it;
                            sending = true;
                        }
                    }
                    if (victim == connections.end()) {
                        m_connection_refusals.refused("Too many hand-over connections, each with a record on its way; one from " +
                                                      peer_text(address) + " refused.");
                        close(fd);
                        continue;
                    }
                    m_connection_refusals.refused("Too many hand-over connections; the oldest from " +
                                                  peer_text(victim->peer) + " closed for a newcomer.");
                    smart_unicast_close_socket(victim->fd);
                    // A record begun before all the others and still not whole rests its
                    // address; a silent connection's does not.
                    if (sending && s.iv.size() == 16 && s.key.size() == 16) rest(victim->peer, now);
                    // Erasing ends the validity of the iterator, so the log line, the close and
                    // the rest, which read the entry, have to come before it.
                    connections.erase(victim);
                }
                connections.push_back({fd, std::string(), now, address});
            }
        }
    }
    // Connections still open when the loop ends are closed without judging what they hold; a phone
    // has to connect and send again.
    for (const Connection& c : connections) smart_unicast_close_socket(c.fd);
}

// Keeps discovery going over network losses. The sending socket is opened before the listener,
// because a request can arrive as soon as the group is joined and its reply needs that socket.
// When receiving ends, both are closed and the next round starts with the network check, which
// does the waiting if the network is gone.
void SmartMultcastCtrl::multicast_thread() {
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_info("RPI network failed, waiting.....");
            m_stop.sleep_for(kNetworkWaitMs);
            continue;
        }
        if (!smart_unicast_create_udp_socket()) {
            m_stop.sleep_for(kRetryWaitMs);
            continue;
        }
        if (smart_multcast_create_socket()) {
            smart_multcast_receive_msg();
            smart_multcast_close_socket();
        } else {
            m_stop.sleep_for(kRetryWaitMs);
        }
        smart_unicast_close_socket(m_udp_socket_fd);
        m_udp_socket_fd = -1;
    }
}

// Opens a new server socket after each return of the accept loop. After a lost network the check
// at the top waits until an interface is connected again; after a stop the loop ends with the
// socket closed.
void SmartMultcastCtrl::tcp_server_thread() {
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_info("RPI network failed, waiting.....");
            m_stop.sleep_for(kNetworkWaitMs);
            continue;
        }
        if (!smart_unicast_create_tcp_socket()) {
            m_stop.sleep_for(kRetryWaitMs);
            continue;
        }
        smart_unicast_accept_socket();
        smart_unicast_close_socket(m_tcp_socket_fd);
        m_tcp_socket_fd = -1;
    }
}

// Stores the account from an encrypted message without the server's other steps: the match window
// and the memory of taken records are not consulted, and the listener is not called. A message
// that fails to decode leaves the stored account as it was.
bool SmartMultcastCtrl::update_account_information(const std::string& message) {
    Settings s = settings();
    std::string id, zquss;
    if (!decode_handover_message(message, s.iv, s.key, id, zquss)) {
        LumoLog::log_error("Accont information update failed.");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_multcast_mutex);
    m_local_tarven_id = id;
    m_local_zquss = zquss;
    LumoLog::log_info("Accont information update success.");
    return true;
}

// Compares against the stored account by id alone. While none is stored, the first one given is
// adopted and accepted, so the order of the calls matters. When the id matches, the stored zquss
// is neither compared nor replaced.
bool SmartMultcastCtrl::match_account_information(const std::string& id, const std::string& zquss) {
    std::lock_guard<std::mutex> lock(m_multcast_mutex);
    if (m_local_tarven_id.empty()) {
        m_local_tarven_id = id;
        m_local_zquss = zquss;
        LumoLog::log_info("Local account's information is NULL, set value.");
        return true;
    }
    if (m_local_tarven_id == id) {
        LumoLog::log_info("Legal account.");
        return true;
    }
    LumoLog::log_info("Illegal account.");
    return false;
}

// Adds an entry unless one with the same addr exists, and returns true when it was added. For a
// known addr the older entry stays as it is, even if other fields differ.
bool SmartMultcastCtrl::filter_addr(const addr_info& info) {
    std::lock_guard<std::mutex> lock(m_multcast_mutex);
    for (const addr_info& known : m_all_recv_info)
        if (known.addr == info.addr) return false;
    m_all_recv_info.push_back(info);
    LumoLog::log_info("Insert %s", info.addr.c_str());
    return true;
}

void SmartMultcastCtrl::delete_addr(const addr_info& info) {
    std::lock_guard<std::mutex> lock(m_multcast_mutex);
    for (auto it = m_all_recv_info.begin(); it != m_all_recv_info.end(); ++it) {
        if (it->addr == info.addr) {
            m_all_recv_info.erase(it);
            LumoLog::log_info("Delete %s", info.addr.c_str());
            // Returning at once is needed, as the iterator is invalid after the erase. One removal
            // is enough, since filter_addr keeps each addr in the list once.
            return;
        }
    }
}

void SmartMultcastCtrl::change_link_status(int status) {
    std::lock_guard<std::mutex> lock(m_multcast_mutex);
    m_link_status = status;
}

// Looks up the peer of a connected socket in the kernel's ARP table and logs its hardware address;
// the caller learns just success or failure. The table holds neighbours on the same link, so a
// peer behind a router, or one reached through another interface than wlan0, is not found.
int SmartMultcastCtrl::get_peer_mac(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        LumoLog::log_error("Getpeername failed.");
        return -1;
    }
    arpreq request;
    memset(&request, 0, sizeof(request));
    memcpy(&request.arp_pa, &peer, sizeof(peer));
    // One byte less than the field is copied, and the structure was zeroed, so the name stays
    // terminated.
    strncpy(request.arp_dev, "wlan0", sizeof(request.arp_dev) - 1);
    if (ioctl(fd, SIOCGARP, &request) != 0) {
        LumoLog::log_error("Ioctl SIOCGARP.");
        return -1;
    }
    std::string hex;
    zlumo::convertUnCharToStr(hex, reinterpret_cast<const unsigned char*>(request.arp_ha.sa_data), 6);
    LumoLog::log_info("Peer Mac:%s", hex.c_str());
    return 0;
}

std::string SmartMultcastCtrl::local_tarven_id() {
    std::lock_guard<std::mutex> lock(m_multcast_mutex);
    return m_local_tarven_id;
}

std::vector<addr_info> SmartMultcastCtrl::peers() {
    // Returns a copy made under the lock, so the caller can walk through it while filter_addr and
    // delete_addr change the list; it does not show later changes.
    std::lock_guard<std::mutex> lock(m_multcast_mutex);
    return m_all_recv_info;
}
