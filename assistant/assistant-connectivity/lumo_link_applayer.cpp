/*
 * Answers requests from clients on the local network over TCP, in a binary package format with a
 * fixed header. A server thread accepts connections into a fixed table of slots, gathers bytes
 * until a package is whole, passes its text to the observer through the command centre and sends
 * the answer back. A second thread ticks and frees slots that stay idle. Both threads and
 * broadcasting callers share the table under one recursive lock. The observer should be set before
 * the server starts, as requests are answered with empty text until then. Teardown joins both
 * threads before the command centre is deleted.
 */
#include "lumo_link_applayer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/utility/Threads/ThreadName.h"
#include "lumo_link_device_discover.h"
#include "lumo_log.h"
#include "zlumo_link_util.h"

using zlumo::LumoLog;
using Package = lumoLink::LumoLinkAppLayerPackageProcess;

namespace {

// Pause of the server thread between two looks for a usable network interface; raising the stop
// signal ends the loop that waits here.
constexpr int kNetworkWaitMs = 5000;
constexpr int kRetryWaitMs = 1000;
// Upper bound of one poll in accept_socket. It also sets how soon a lost network is noticed,
// because the interfaces are looked at once per pass.
constexpr int kPollMs = 3000;

// Writes the low byte first by shifting, so the wire order does not depend on the host: 0x1234
// becomes the bytes 34 12. Working byte by byte also needs no alignment, which matters for the
// 32-bit field at offset 18.
void put16(unsigned char* at, uint16_t v) {
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
uint16_t get16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t get32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

// ---- package header ----

std::atomic<uint16_t> lumoLink::LumoLinkAppLayerPackageProcess::_m_version{0};

// The offsets are the wire layout and must match unpack_header field for field; together they fill
// bytes 0 to 23 without padding, which is why the struct is not copied whole. The size of the
// buffer is not checked here, so the caller has to provide room for kHeaderBytes.
int lumoLink::LumoLinkAppLayerPackageProcess::pack_header(unsigned char* buffer, const Header& header) {
    put16(buffer, header.magic);
    put16(buffer + 2, header.version);
    put32(buffer + 4, header.length);
    put32(buffer + 8, header.command);
    put16(buffer + 12, header.field12);
    put16(buffer + 14, header.field14);
    put16(buffer + 16, header.field16);
    put32(buffer + 18, header.field18);
    put16(buffer + 22, header.field22);
    return static_cast<int>(kHeaderBytes);
}

// Returns false for a null or short buffer, leaving the header untouched, and also for a wrong
// magic, in which case the fields have been filled in already. The length is not judged here;
// check_package does that.
bool lumoLink::LumoLinkAppLayerPackageProcess::unpack_header(const unsigned char* buffer, size_t count,
                                                             Header& header) {
    if (!buffer || count < kHeaderBytes) return false;
    header.magic = get16(buffer);
    header.version = get16(buffer + 2);
    header.length = get32(buffer + 4);
    header.command = get32(buffer + 8);
    header.field12 = get16(buffer + 12);
    header.field14 = get16(buffer + 14);
    header.field16 = get16(buffer + 16);
    header.field18 = get32(buffer + 18);
    header.field22 = get16(buffer + 22);
    return header.magic == kMagic;
}

// Builds header and payload in the caller's buffer and returns the bytes to send, or -1 when the
// text is over kMaxPayload or does not fit. An empty text is valid and gives a package of the
// header alone.
int lumoLink::LumoLinkAppLayerPackageProcess::pack_send_package_buffer(unsigned char* buffer, size_t capacity,
                                                                      const std::string& text, uint32_t command) {
    if (!buffer || text.size() > kMaxPayload || capacity < kHeaderBytes + text.size()) return -1;
    Header header;
    header.magic = kMagic;
    header.version = kVersion;
    // Outgoing packages count their payload only: the peer's convention.
    header.length = static_cast<uint32_t>(text.size());
    // The two lengths differ by direction: a payload of 10 bytes goes out with length 10, while
    // check_package expects an incoming one to carry 10 plus kHeaderBytes.
    header.command = command;
    header.field12 = 1;
    header.field22 = 1;
    pack_header(buffer, header);
    if (!text.empty()) memcpy(buffer + kHeaderBytes, text.data(), text.size());
    return static_cast<int>(kHeaderBytes + text.size());
}

// Judges the start of a receive buffer without changing anything. The magic is tested as soon as 4
// bytes are there and the length once 8 are, so a foreign or oversized package is turned down
// before its body is awaited. With a length field of 100, 60 buffered bytes are incomplete, while
// 130 are complete and the last 30 belong to what follows.
lumoLink::LumoLinkAppLayerPackageProcess::Status lumoLink::LumoLinkAppLayerPackageProcess::check_package(
    const unsigned char* bytes, size_t count) {
    if (!bytes || count < 4) return Status::kIncomplete;
    if (get16(bytes) != kMagic) return Status::kBad;
    if (count < 8) return Status::kIncomplete;
    uint32_t length = get32(bytes + 4);
    if (length < kHeaderBytes) return Status::kBad;
    if (length > kMaxPackage) return Status::kTooLong;
    return count < length ? Status::kIncomplete : Status::kComplete;
}

// Takes one whole package from the front of the buffer and tells through consumed how many bytes
// to remove. On false, none of the output arguments has been changed.
bool lumoLink::LumoLinkAppLayerPackageProcess::unpack_received_package_buffer(const unsigned char* bytes,
                                                                             size_t count, size_t& consumed,
                                                                             std::string& text, uint32_t& command) {
    if (check_package(bytes, count) != Status::kComplete) return false;
    Header header;
    if (!unpack_header(bytes, count, header)) return false;
    // Remembers the version of the package received last, from whichever client; outgoing packages
    // carry kVersion regardless.
    _m_version = header.version;
    consumed = header.length;
    command = header.command;
    // A heartbeat's payload is not read, but consumed already covers it, so it still leaves the
    // buffer with its package.
    if (header.command == kHeartBeat) return true;
    const char* payload = reinterpret_cast<const char*>(bytes + kHeaderBytes);
    // The text ends at the first zero byte or at the end of the package, whichever comes first: a
    // payload of "ab", a zero byte and "cd" yields "ab". The bound keeps the scan out of a
    // following package in the same buffer.
    text.append(payload, strnlen(payload, header.length - kHeaderBytes));
    return true;
}

uint16_t lumoLink::LumoLinkAppLayerPackageProcess::big_little_enian_uint16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

// Reverses the four bytes, so 0x11223344 becomes 0x44332211. Packing and unpacking do not go
// through this, as their shifts already fix the order.
uint32_t lumoLink::LumoLinkAppLayerPackageProcess::big_little_enian_uint32(uint32_t value) {
    return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | (value >> 24);
}

// ---- transport ----

LumoLinkAppLayerTran* LumoLinkAppLayerTran::m_lumo_link_applayer_comm = nullptr;

// Allocated once and not freed, so the lock stays usable while other static objects are being
// destroyed at exit.
std::mutex& LumoLinkAppLayerTran::instance_lock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

LumoLinkAppLayerTran* LumoLinkAppLayerTran::get_instance() {
    std::lock_guard<std::mutex> lock(instance_lock());
    if (!m_lumo_link_applayer_comm) m_lumo_link_applayer_comm = new LumoLinkAppLayerTran();
    return m_lumo_link_applayer_comm;
}

// The lock is held for the whole delete, which waits for both threads to end. The pointer is
// cleared only afterwards, so a tick still running finds a valid object until it has been joined.
void LumoLinkAppLayerTran::destroy_app_layer_tran() {
    std::lock_guard<std::mutex> lock(instance_lock());
    delete m_lumo_link_applayer_comm;
    m_lumo_link_applayer_comm = nullptr;
}

// The stop signal must come before the joins, or the loops would not end. The slot lock is taken
// only after them, because the server thread needs it to finish its pass and to free its slots.
LumoLinkAppLayerTran::~LumoLinkAppLayerTran() {
    std::lock_guard<std::mutex> lock(m_control_lock);
    m_stop.raise();
    if (m_server.joinable()) m_server.join();
    if (m_tick.joinable()) m_tick.join();
    std::lock_guard<std::recursive_mutex> slots(m_slot_lock);
    for (auto& client : m_clients) free_slot(client);
}

// Can be called again: a running server is left alone and a missing tick is started. The inner
// block releases m_control_lock before start_time takes it, since that mutex is not recursive.
// False means that one of the two threads could not be started, and the server may be running even
// so.
bool LumoLinkAppLayerTran::start_applayer_tcp_tran_server() {
    {
        std::lock_guard<std::mutex> lock(m_control_lock);
        // A server that runs already may still lack its tick (its start failed before): the
        // tick is started below all the same.
        if (!m_server.joinable() && !m_server.start(
                                        [this] {
                                            zqs::Threads::setCurrentThreadName("zlumo-link-srv");
                                            zlumo::run_guarded("the local link server thread",
                                                               [this] { tcp_server_thread_routine(this); });
                                        },
                                        "tcp server thread"))
            return false;
    }
    // Idle clients are dropped by the tick; without it they would hold their slots for good.
    return start_time();
}

bool LumoLinkAppLayerTran::start_time() {
    std::lock_guard<std::mutex> lock(m_control_lock);
    if (m_tick.joinable()) return true;
    return m_tick.start(
        [this] {
            // Linux thread names hold at most 15 characters, which this one uses up.
            zqs::Threads::setCurrentThreadName("zlumo-link-tick");
            zlumo::run_guarded("the local link heartbeat thread", [this] { tick_loop(); });
        },
        "heart beat timer");
}

// The sleep comes first, so the first check happens one full tick after the start; sleep_for
// returning true ends the loop.
void LumoLinkAppLayerTran::tick_loop() {
    while (!m_stop.sleep_for(kTickMs)) heart_beat_handler(0);
}

// Reads the instance pointer without instance_lock on purpose: destroy_app_layer_tran holds that
// lock while it joins this thread, so taking it here would leave each waiting for the other.
void LumoLinkAppLayerTran::heart_beat_handler(int) {
    LumoLog::log_debug("*************************");
    LumoLog::log_debug("heart beat handler");
    // Called on the tick's own thread while the instance exists (its destructor joins it).
    LumoLinkAppLayerTran* self = m_lumo_link_applayer_comm;
    if (self) self->process_connected_fd_status();
}

void LumoLinkAppLayerTran::process_connected_fd_status() {
    std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
    for (auto& client : m_clients) {
        if (client.socket < 0) continue;
        // The count is tested before it is raised. If the limit were 3, four ticks without traffic
        // would bring the count to 4 and the fifth would free the slot.
        if (client.idle_ticks > kMaxIdleTicks)
            free_slot(client);
        else
            ++client.idle_ticks;
    }
}

// Marks the client on this descriptor as active; a descriptor that is in no slot changes nothing.
void LumoLinkAppLayerTran::process_connected_fd_status(int fd) {
    std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
    for (auto& client : m_clients)
        if (client.socket == fd) client.idle_ticks = 0;
}

int LumoLinkAppLayerTran::connected_clients() {
    std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
    int used = 0;
    for (const auto& client : m_clients) used += client.socket >= 0;
    return used;
}

// The caller must hold m_slot_lock. A socket of -1 is what marks a slot as free everywhere else,
// and clearing the buffer keeps one client's bytes from staying behind for the next. Calling it on
// a free slot is harmless, since nothing is closed then.
void LumoLinkAppLayerTran::free_slot(lumoLinkapplayer::ClientData& client) {
    if (client.socket >= 0) close_socket(client.socket);
    client.socket = -1;
    client.peer = 0;
    client.length = 0;
    client.idle_ticks = 0;
    client.answered = false;
    memset(client.reserved, 0, sizeof(client.reserved));
    memset(client.buffer, 0, sizeof(client.buffer));
}

// The send stands to the left of && so that it runs for every connected client even after one has
// failed; the other way round, the first failure would skip the rest. With no client connected the
// result is true.
bool LumoLinkAppLayerTran::send_buffer_to_all_clients(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
    bool all = true;
    for (const auto& client : m_clients)
        if (client.socket >= 0) all = send_tcp_buffer(client.socket, text, Package::kToAllClients) && all;
    return all;
}

bool LumoLinkAppLayerTran::send_tcp_buffer(int fd, const std::string& text, uint16_t command) {
    unsigned char package[Package::kMaxPackage];
    int length = Package::pack_send_package_buffer(package, sizeof(package), text, command);
    // A length of -1 from packing stops here, before the cast would turn it into a huge size.
    // MSG_NOSIGNAL makes a peer that has gone an error return instead of a SIGPIPE, which would by
    // default end the process. A partly accepted package counts as an error too.
    bool ok = length > 0 && send(fd, package, static_cast<size_t>(length), MSG_NOSIGNAL) == length;
    if (ok)
        LumoLog::log_debug("send_tcp_buffer::send response data success");
    else
        LumoLog::log_error("send_tcp_buffer::send response data error");
    return ok;
}

bool LumoLinkAppLayerTran::check_network_status(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_ip_lock);
    return zlumo::interface_connected(name, true);
}

bool LumoLinkAppLayerTran::network_present() { return check_network_status("eth0") || check_network_status("wlan0"); }

bool LumoLinkAppLayerTran::create_tcp_socket() {
    int fd = zlumo::open_link_tcp_server(10);
    if (fd < 0) return false;
    m_tcp_socket_fd = fd;
    return true;
}

void LumoLinkAppLayerTran::close_socket(int fd) {
    if (fd < 0) return;
    close(fd);
    LumoLog::log_debug("Unicast socketfd close success.");
}

void* LumoLinkAppLayerTran::tcp_server_thread_routine(void* self) {
    static_cast<LumoLinkAppLayerTran*>(self)->server_loop();
    return nullptr;
}

// Keeps a listening socket open as long as there is a network. accept_socket returns on stop, on
// loss of the network or when poll fails; the listener is then closed and, unless stopping, the
// loop begins again with the network check.
void LumoLinkAppLayerTran::server_loop() {
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_info("network failed, waiting.....");
            m_stop.sleep_for(kNetworkWaitMs);
            continue;
        }
        if (!create_tcp_socket()) {
            m_stop.sleep_for(kRetryWaitMs);
            continue;
        }
        accept_socket();
        close_socket(m_tcp_socket_fd);
        m_tcp_socket_fd = -1;
        LumoLog::log_info("tcp socket closed.....");
    }
}

// One pass builds the poll list, waits, reads from ready clients and then accepts new ones.
// Reading first means that a slot freed in this pass can already take a new connection.
void LumoLinkAppLayerTran::accept_socket() {
    std::vector<pollfd> fds;
    std::vector<int> slot_of;
    while (!m_stop.raised()) {
        if (!network_present()) {
            LumoLog::log_error("RPI network interface is failed.\n");
            break;
        }
        LumoLog::log_debug("tcp select() start.");
        // Entry 0 is the listener and entry 1 the stop signal, which wakes the poll at once.
        // Clients follow, so slot_of[k] always belongs to fds[k + 2]; another fixed entry would
        // shift that offset.
        fds.assign({{m_tcp_socket_fd, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}});
        slot_of.clear();
        int wait_ms = kPollMs;
        {
            std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
            const auto now = std::chrono::steady_clock::now();
            for (int i = 0; i < kMaxClients; ++i) {
                auto& client = m_clients[i];
                if (client.socket < 0) continue;
                // A slot silent since its connection, or holding a package begun too long ago.
                const bool silent = !client.answered && client.length == 0;
                // The deadline runs from the accept until the first package has been answered, and
                // from the first byte while a package is incomplete. Dropped foreign bytes leave
                // the client silent again, with its original accept time, so they buy no extra
                // time. For an answered client with an empty buffer the value is computed but not
                // used; only the idle tick applies to it.
                const auto due = silent ? client.accepted + std::chrono::milliseconds(kFirstPackageMs)
                                        : client.package_began + std::chrono::milliseconds(kWholePackageMs);
                if ((silent || client.length > 0) && now >= due) {
                    m_refusals.refused(silent ? "Link client sent nothing in its time; closed."
                                              : "Link client's package did not come whole in its time; closed.");
                    free_slot(client);
                    continue;
                }
                if (silent || client.length > 0) {
                    // The cast rounds down, so 0.4 ms left would give 0 and make poll return at
                    // once, again and again, until the deadline. Adding 1 prevents that: with 2500
                    // ms left the wait is 2501 instead of 3000.
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
                    if (left < wait_ms) wait_ms = static_cast<int>(left);
                }
                fds.push_back({client.socket, POLLIN, 0});
                slot_of.push_back(i);
            }
        }
        // Waits without the slot lock, so that the idle tick and broadcasts can use the table
        // meanwhile.
        int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LumoLog::log_error("tcp select() failed.");
            break;
        }
        if (m_stop.raised()) break;
        if (ready == 0) {
            LumoLog::log_debug("tcp select() timed out.");
            continue;
        }
        for (size_t k = 0; k < slot_of.size(); ++k) {
            if (!fds[k + 2].revents) continue;
            std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
            // The idle tick may have freed the slot since the poll began.
            if (m_clients[slot_of[k]].socket != fds[k + 2].fd) continue;
            LumoLog::log_debug("Descriptor %d is readable", fds[k + 2].fd);
            m_clients[slot_of[k]].idle_ticks = 0;
            tcp_recv_socket(slot_of[k]);
        }
        if (fds[0].revents & POLLIN) {
            LumoLog::log_debug("Listening socket is readable");
            // Takes all waiting connections in one go and stops when accept4 reports EAGAIN, which
            // requires the listening socket to be non-blocking.
            while (true) {
                sockaddr_in peer{};
                socklen_t peer_length = sizeof(peer);
                // Accepted sockets must be non-blocking as well: the single server thread reads
                // them until nothing is left, and a blocking recv would hold up all other clients.
                int fd = accept4(m_tcp_socket_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK) LumoLog::log_error("accept() failed");
                    break;
                }
                std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
                int same_peer = 0;
                // Counts the slots that this address already uses, so that one host cannot take up
                // the whole table.
                for (const auto& client : m_clients) same_peer += client.socket >= 0 && client.peer == peer.sin_addr.s_addr;
                if (same_peer >= kMaxClientsPerPeer) {
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
                    // Once per burst: a neighbour re-opening at once cannot flood the log.
                    m_refusals.refused(std::string("Too many link clients from ") + text + "; one refused.");
                    close(fd);
                    continue;
                }
                bool placed = false;
                for (auto& client : m_clients) {
                    if (client.socket >= 0) continue;
                    // From here on the slot owns the descriptor and free_slot closes it.
                    // package_began needs no reset, because it is set with the first byte and
                    // counts only while the buffer holds something.
                    client.socket = fd;
                    client.peer = peer.sin_addr.s_addr;
                    client.length = 0;
                    client.idle_ticks = 0;
                    client.accepted = std::chrono::steady_clock::now();
                    client.answered = false;
                    placed = true;
                    break;
                }
                if (!placed) {
                    m_refusals.refused("No free client slot; connection refused.");
                    close(fd);
                }
            }
        }
    }
    // The clients go together with the listener, so the next round of server_loop starts with an
    // empty table.
    std::lock_guard<std::recursive_mutex> lock(m_slot_lock);
    for (auto& client : m_clients) free_slot(client);
}

// Runs on the server thread with m_slot_lock held by the caller. It returns with the connection
// kept when the socket is drained or the turn is used up; the end of the stream, a read error or
// an oversized package frees the slot.
void LumoLinkAppLayerTran::tcp_recv_socket(int slot) {
    lumoLinkapplayer::ClientData& client = m_clients[slot];
    // A few reads per turn: a client that keeps sending must not starve the others; what it
    // sent more waits for its next turn.
    for (int reads = 0; reads < kReadsPerTurn && client.socket >= 0; ++reads) {
        size_t space = sizeof(client.buffer) - static_cast<size_t>(client.length);
        if (space > 1023) space = 1023;
        if (space == 0) {
            // Cannot happen with packages of at most 1024 bytes; kept as a guard.
            free_slot(client);
            return;
        }
        ssize_t got = recv(client.socket, client.buffer + client.length, space, 0);
        if (got > 0) {
            LumoLog::log_debug("Bytes received [%d] [%s]", static_cast<int>(got),
                               LumoLog::escaped(std::string(reinterpret_cast<const char*>(client.buffer + client.length),
                                                            static_cast<size_t>(got)))
                                   .c_str());
            // Set only for the first byte of a package. Later bytes do not move it, so a client
            // that trickles its data still has to finish within kWholePackageMs.
            if (client.length == 0) client.package_began = std::chrono::steady_clock::now();
            client.length += static_cast<int>(got);
            if (!process_client_buffer(client)) {
                free_slot(client);
                return;
            }
            continue;
        }
        if (got == 0) {
            LumoLog::log_debug("Read finished");
            LumoLog::log_debug("Received Over");
            free_slot(client);
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        LumoLog::log_error("Read failed");
        client.length = 0;
        free_slot(client);
        return;
    }
}

// Handles all the whole packages in the buffer, since one read may bring several or only a part of
// one. False tells the caller to close the connection, which happens for a package over the size
// limit; foreign bytes are merely dropped and the connection stays.
bool LumoLinkAppLayerTran::process_client_buffer(lumoLinkapplayer::ClientData& client) {
    std::string text;
    while (client.length > 0 && client.socket >= 0) {
        LumoLog::log_debug("start received data");
        LumoLog::log_debug("get current FD data buffer length %d", client.length);
        Package::Status status = Package::check_package(client.buffer, static_cast<size_t>(client.length));
        if (status == Package::Status::kIncomplete) return true;
        if (status == Package::Status::kTooLong) {
            LumoLog::log_error("unpack received package buffer error");
            return false;
        }
        size_t consumed = 0;
        uint32_t command = 0;
        if (status == Package::Status::kBad ||
            !Package::unpack_received_package_buffer(client.buffer, static_cast<size_t>(client.length), consumed,
                                                     text, command)) {
            // A header that is not ours cannot be resynchronised: the buffered bytes are dropped.
            LumoLog::log_error("unpack received package buffer error");
            client.length = 0;
            return true;
        }
        // Moves what follows the package to the front, where check_package looks next: with 130
        // bytes buffered and 100 consumed, 30 move down. The ranges can overlap, hence memmove.
        size_t remaining = static_cast<size_t>(client.length) - consumed;
        LumoLog::log_debug("process info [%d] [%d]", client.length, static_cast<int>(consumed));
        memmove(client.buffer, client.buffer + consumed, remaining);
        client.length = static_cast<int>(remaining);
        client.answered = true;
        // What follows the package begins its own.
        if (remaining > 0) client.package_began = std::chrono::steady_clock::now();
        LumoLog::log_debug("copydata");
        // The observer runs on the server thread while m_slot_lock is held. That lock is
        // recursive, so the observer may broadcast from inside this call, but it must not wait for
        // another thread that needs the slots. Heartbeats reach it as well.
        std::string answer = LumoLinkApplayerCommCenterManager::get_instance()->notify_receive_data(text);
        LumoLog::log_debug("rececived json buff content [%s]", LumoLog::escaped(text).c_str());
        LumoLog::log_debug("rececived json buff response content [%s]", LumoLog::escaped(answer).c_str());
        // A heartbeat is answered with its own reply command, anything else with command 0. An
        // empty answer still goes out as a bare header, so the client gets a response.
        send_tcp_buffer(client.socket, answer,
                        command == Package::kHeartBeat ? static_cast<uint16_t>(Package::kHeartBeatReply) : 0);
    }
    return true;
}

// ---- command centre ----

LumoLinkApplayerCommCenterManager* LumoLinkApplayerCommCenterManager::_m_lumo_link_applayer_comm_center_manager =
    nullptr;

std::mutex& LumoLinkApplayerCommCenterManager::instance_lock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

LumoLinkApplayerCommCenterManager* LumoLinkApplayerCommCenterManager::get_instance() {
    std::lock_guard<std::mutex> lock(instance_lock());
    if (!_m_lumo_link_applayer_comm_center_manager)
        _m_lumo_link_applayer_comm_center_manager = new LumoLinkApplayerCommCenterManager();
    return _m_lumo_link_applayer_comm_center_manager;
}

// The transport goes before this object's lock is taken: its server thread calls get_instance for
// each package, and joining it with the lock held could wait for ever. Once it is joined, that
// thread can no longer use the manager being deleted.
void LumoLinkApplayerCommCenterManager::destroy_comm_center_manager() {
    LumoLinkDeviceDiscover::destroy_device_discover();
    LumoLinkAppLayerTran::destroy_app_layer_tran();
    std::lock_guard<std::mutex> lock(instance_lock());
    delete _m_lumo_link_applayer_comm_center_manager;
    _m_lumo_link_applayer_comm_center_manager = nullptr;
}

void LumoLinkApplayerCommCenterManager::set_aes_cbc_param(const std::string&, const std::string&) {}

void LumoLinkApplayerCommCenterManager::set_device_id(const std::string& device_id) {
    LumoLinkDeviceDiscover::get_instance()->discovery_set_device_id(device_id);
}

void LumoLinkApplayerCommCenterManager::set_appid(const std::string& app_id) {
    LumoLinkDeviceDiscover::get_instance()->discovery_set_appid(app_id);
}

// The TCP server is started only if discovery has started; a failure of either is reported as
// false.
bool LumoLinkApplayerCommCenterManager::start_lumo_link_comm_center_server() {
    if (!LumoLinkDeviceDiscover::get_instance()->start_device_discovery()) return false;
    return LumoLinkAppLayerTran::get_instance()->start_applayer_tcp_tran_server();
}

// The observer is not owned. The server thread may have loaded the old pointer just before a
// change, so the old observer has to stay alive until a call in progress has returned.
void LumoLinkApplayerCommCenterManager::set_received_data_observer(LumoLinkReceivedDataObserver* observer) {
    m_observer = observer;
}

// Loads the pointer once, so that the null test and the call see the same observer even if it is
// replaced in between.
std::string LumoLinkApplayerCommCenterManager::notify_receive_data(const std::string& text) {
    LumoLinkReceivedDataObserver* observer = m_observer.load();
    return observer ? observer->on_received_data(text) : std::string();
}

bool LumoLinkApplayerCommCenterManager::send_buffer_to_all_clients(const std::string& text) {
    return LumoLinkAppLayerTran::get_instance()->send_buffer_to_all_clients(text);
}
