#pragma once
// The link server's application layer: a TCP server on the hand-over port that keeps up to
// 20 clients, cuts their bytes into packages with a 24-byte header, hands each package's text
// to an observer and answers with the observer's reply; and the command centre that starts it
// with the discovery responder. Nothing starts it by default, and it cannot run beside the
// hand-over, which uses the same ports.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "lumo_thread_pool.h"
#include "zlumo_link_net.h"

namespace lumoLink {

// Package header, little-endian: magic, version, length, command and five fixed fields.
class LumoLinkAppLayerPackageProcess {
public:
    static constexpr size_t kHeaderBytes = 24;
    static constexpr size_t kMaxPackage = 1024;
    static constexpr size_t kMaxPayload = kMaxPackage - kHeaderBytes;
    static constexpr uint16_t kMagic = 0x9988;
    static constexpr uint16_t kVersion = 3;
    static constexpr uint32_t kHeartBeat = 1001;
    static constexpr uint32_t kHeartBeatReply = 1002;
    static constexpr uint32_t kToAllClients = 2;

    struct Header {
        uint16_t magic = 0;
        uint16_t version = 0;
        uint32_t length = 0;
        uint32_t command = 0;
        uint16_t field12 = 0, field14 = 0, field16 = 0;
        uint32_t field18 = 0;
        uint16_t field22 = 0;
    };

    // Writes the 24 header bytes; returns 24.
    static int pack_header(unsigned char* buffer, const Header& header);
    // False when fewer than 24 bytes are given or the magic is not 0x9988.
    static bool unpack_header(const unsigned char* buffer, size_t count, Header& header);
    // Header (0x9988, 3, text length, command, 1, 0, 0, 0, 1) and the text; the package's
    // length, or -1 when the text is longer than kMaxPayload or the buffer too small.
    static int pack_send_package_buffer(unsigned char* buffer, size_t capacity, const std::string& text,
                                        uint32_t command);

    enum class Status { kComplete, kIncomplete, kBad, kTooLong };
    // What the buffered bytes begin with: a whole package, the start of one, a header that is
    // not ours (wrong magic, length below 24) or one longer than kMaxPackage.
    static Status check_package(const unsigned char* bytes, size_t count);
    // Cuts the first package: `consumed` its length field; a heart beat sets `command` to 1001
    // and appends nothing, any other package appends its payload up to its first zero byte.
    // False unless the bytes hold a complete, valid package.
    static bool unpack_received_package_buffer(const unsigned char* bytes, size_t count, size_t& consumed,
                                               std::string& text, uint32_t& command);

    static bool check_cpu_little_endian() { return true; }
    static uint16_t big_little_enian_uint16(uint16_t value);
    static uint32_t big_little_enian_uint32(uint32_t value);

    // The version of the latest package received.
    static std::atomic<uint16_t> _m_version;
};

}  // namespace lumoLink

namespace lumoLinkapplayer {

// One connection slot.
struct ClientData {
    int socket = -1;
    // The peer's IPv4 address (network order), for the per-address cap.
    uint32_t peer = 0;
    unsigned char reserved[20] = {};
    unsigned char buffer[lumoLink::LumoLinkAppLayerPackageProcess::kMaxPackage] = {};
    int length = 0;
    uint16_t idle_ticks = 0;
    // When the slot was taken, whether a whole package came since, and when the package now
    // buffered (length > 0) began.
    std::chrono::steady_clock::time_point accepted{};
    bool answered = false;
    std::chrono::steady_clock::time_point package_began{};
};

}  // namespace lumoLinkapplayer

// Lock order: m_slot_lock (recursive, so an observer may send to all clients from inside a
// reply), then m_ip_lock.
class LumoLinkAppLayerTran {
public:
    static LumoLinkAppLayerTran* get_instance();
    // Stops both threads, closes every socket and deletes the singleton.
    static void destroy_app_layer_tran();
    virtual ~LumoLinkAppLayerTran();

    // Starts the server thread and the idle tick once; true when both run.
    bool start_applayer_tcp_tran_server();
    // Sends the text as a package with command 2 to every connected client; false when one send failed.
    bool send_buffer_to_all_clients(const std::string& text);
    bool send_tcp_buffer(int fd, const std::string& text, uint16_t command);

    bool check_network_status(const std::string& name);
    bool network_present();
    bool create_tcp_socket();
    void accept_socket();
    void close_socket(int fd);
    static void* tcp_server_thread_routine(void* self);

    // One idle tick: frees slots idle for more than kMaxIdleTicks ticks, ages the others.
    void process_connected_fd_status();
    // The connection sent data: its idle count starts again.
    void process_connected_fd_status(int fd);
    // The tick's work, for the instance.
    static void heart_beat_handler(int signal_number);
    // Starts the 2-second idle tick on a thread of its own; true when it runs.
    bool start_time();
    int connected_clients();

    static constexpr int kMaxClients = 20;
    // Slots one peer address may hold: silent clients of a few addresses cannot fill them all.
    static constexpr int kMaxClientsPerPeer = 3;
    static constexpr int kMaxIdleTicks = 44;
    static constexpr int kTickMs = 2000;
    // Reads of one client per pass of the server loop.
    static constexpr int kReadsPerTurn = 4;
    // As on the hand-over port: a client has kFirstPackageMs from its connection for its first
    // whole package, and any package, once begun, kWholePackageMs to come whole; a slot that
    // meets neither is freed (a client that has spoken and then idles is left to the tick).
    static constexpr int kFirstPackageMs = 3000;
    static constexpr int kWholePackageMs = 3000;

private:
    LumoLinkAppLayerTran() = default;
    LumoLinkAppLayerTran(const LumoLinkAppLayerTran&) = delete;
    LumoLinkAppLayerTran& operator=(const LumoLinkAppLayerTran&) = delete;
    void server_loop();
    void tick_loop();
    // Reads what the slot's peer sent and answers every whole package; frees the slot when
    // the peer closed, the read failed or a package is too long.
    void tcp_recv_socket(int slot);
    // Answers the whole packages buffered in the slot; false when the connection must close.
    bool process_client_buffer(lumoLinkapplayer::ClientData& client);
    void free_slot(lumoLinkapplayer::ClientData& client);

    static std::mutex& instance_lock();
    static LumoLinkAppLayerTran* m_lumo_link_applayer_comm;
    int m_tcp_socket_fd = -1;
    std::mutex m_ip_lock;

    zlumo::RefusalLog m_refusals;
    std::recursive_mutex m_slot_lock;
    lumoLinkapplayer::ClientData m_clients[kMaxClients];

    std::mutex m_control_lock;
    zlumo::LinkStopSignal m_stop;
    zlumo::JoinableThread m_server;
    zlumo::JoinableThread m_tick;
};

// Receives each text the link server's clients send and gives the answer. Called on the link
// server's thread.
class LumoLinkReceivedDataObserver {
public:
    virtual ~LumoLinkReceivedDataObserver() = default;
    virtual std::string on_received_data(std::string text) = 0;
};

class LumoLinkApplayerCommCenterManager {
public:
    static LumoLinkApplayerCommCenterManager* get_instance();
    // Deletes the discovery responder, the transport and then the command centre.
    static void destroy_comm_center_manager();
    virtual ~LumoLinkApplayerCommCenterManager() = default;

    void set_aes_cbc_param(const std::string& iv, const std::string& key);
    void set_device_id(const std::string& device_id);
    void set_appid(const std::string& app_id);
    // Starts discovery and, when that worked, the transport server.
    bool start_lumo_link_comm_center_server();
    void set_received_data_observer(LumoLinkReceivedDataObserver* observer);
    // The observer's answer; empty without observer.
    std::string notify_receive_data(const std::string& text);
    bool send_buffer_to_all_clients(const std::string& text);

private:
    LumoLinkApplayerCommCenterManager() = default;
    static std::mutex& instance_lock();
    static LumoLinkApplayerCommCenterManager* _m_lumo_link_applayer_comm_center_manager;
    std::atomic<LumoLinkReceivedDataObserver*> m_observer{nullptr};
};
