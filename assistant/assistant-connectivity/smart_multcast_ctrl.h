#pragma once
// Local-network discovery and account hand-over for the companion phone app. One thread
// answers the app's discovery datagrams (UDP multicast group, port 40000) with the device's
// ids, MAC and address; the other runs a TCP server (port 40008) that takes one encrypted
// record with the user's account id and ZQUSS cookie, acknowledges it once it decrypted and
// validated, and passes both values to the listener. Both answer only within the match window
// that each start opens.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lumo_thread_pool.h"
#include "zlumo_link_net.h"

// The receiver of a hand-over (the assistant main object). Called on the hand-over server
// thread, one hand-over at a time.
class ZLumoLinkListener {
public:
    virtual ~ZLumoLinkListener() = default;
    virtual void get_link_tarvenid(const std::string& id) = 0;
    virtual void get_link_zquss(const std::string& zquss) = 0;
    // An audition set-up text; nothing raises it yet.
    virtual void get_audition_param(const std::string& text) = 0;
};

struct addr_info {
    std::string addr;
};

class SmartMultcastCtrl {
public:
    static SmartMultcastCtrl* get_instance();
    virtual ~SmartMultcastCtrl();

    // Taken only when not null and no listener is set yet.
    void set_link_listener(ZLumoLinkListener* listener);
    void smart_set_aes_cbc_param(const std::string& iv, const std::string& key);
    void smart_set_device_id(const std::string& device_id);
    void smart_set_appid(const std::string& app_id);
    // Starts the hand-over server thread and the discovery thread; while they run, a further
    // call only lets them pick up the settings above (they read them on every use). Every call
    // opens the match window: discovery is answered and records are taken only within it
    // (ZLUMO_LINK_MATCH_WINDOW_SECONDS). False, with an error line, when a thread cannot be
    // started: nothing of the hand-over runs then, and the next call tries again.
    bool raspberry_multcast_ctrl();
    bool match_window_open();
    // Closes every socket and joins both threads. The records taken stay remembered (for the
    // match window after their taking), so a later start refuses their replay.
    void stop_multcast_ctrl();
    bool running() const { return m_running.load(); }
    // Tests that start a fresh device in one process: forgets the records taken (only while
    // stopped; a running hand-over keeps them).
    void forget_taken_records();

    // Interface and socket operations of the two threads.
    bool check_network_status(const std::string& name);
    bool network_present();
    bool get_local_mac(int fd);
    std::string get_local_device_ip(const std::string& name);
    bool smart_multcast_create_socket();
    void smart_multcast_receive_msg();
    void smart_multcast_close_socket();
    bool smart_unicast_create_udp_socket();
    bool smart_unicast_udp_send_msg(const sockaddr_in& peer);
    bool smart_unicast_create_tcp_socket();
    void smart_unicast_accept_socket();
    // Reads what is there (at most the message limit in all) and appends it; false on a read
    // error or when the peer has closed (`closed` tells which).
    bool smart_unicast_tcp_recv_socket(int fd, std::string& message, bool* closed = nullptr);
    bool smart_unicast_tcp_send_socket(int fd, const std::string& plain);
    void smart_unicast_close_socket(int fd);

    // Parses a decrypted hand-over record: byte 8 is the id's length, the id follows, then the
    // cookie's length and the cookie. False (and the fields read so far) when a length is 0 or
    // a field runs past the record.
    static bool anly_account_information(const unsigned char* record, size_t length, std::string& id,
                                         std::string& zquss);
    // True when the gathered text could be a whole hand-over message: its Base64 is complete
    // and decodes to a whole number of 16-byte blocks.
    static bool handover_message_complete(const std::string& message);
    // True once the gathered text holds a whole valid record. A record cut on a block boundary
    // is not yet one (its fields run past the blocks received): the server waits for more,
    // for the peer's close or for the quiet period, and judges then.
    static bool handover_record_arrived(const std::string& message, const std::string& iv, const std::string& key);
    // What the server does with the text gathered so far: wait for more, take it, or refuse it
    // at once (its first bytes are no Base64, its Base64 ended before whole blocks, or its
    // whole blocks hold a record that more bytes cannot mend).
    enum class Verdict { kWait, kAccept, kRefuse };
    static Verdict judge_handover_message(const std::string& message, const std::string& iv, const std::string& key);
    // The bytes after the cookie, up to the end of the record's blocks, as a sender writes
    // them: zeros to the block's end (fewer than 16, none when the record fills its blocks),
    // or PKCS#7 padding (n bytes of value n, 1 to 16).
    static bool padding_as_sent(const unsigned char* tail, size_t count);
    // An account id of printable ASCII characters; a cookie of RFC 6265 cookie octets.
    static bool valid_account_id(const std::string& id);
    static bool valid_cookie_value(const std::string& zquss);
    // Decodes, decrypts and parses a hand-over message with the given IV and key (16 characters
    // each); false when either is empty, the record is longer than kRecordBytes or invalid.
    static bool decode_handover_message(const std::string& message, const std::string& iv, const std::string& key,
                                        std::string& id, std::string& zquss);
    // Keeps an account from a message in memory (never on disk); false when it is invalid.
    bool update_account_information(const std::string& message);
    bool match_account_information(const std::string& id, const std::string& zquss);
    bool filter_addr(const addr_info& info);
    void delete_addr(const addr_info& info);
    void change_link_status(int status);
    int get_peer_mac(int fd);

    // Stored account and peers, for the caller.
    std::string local_tarven_id();
    std::vector<addr_info> peers();

    static constexpr size_t kRecordBytes = 256;
    static constexpr size_t kMaxMessage = 1023;
    static constexpr int kMaxConnections = 20;
    // Connections one peer address may hold at once; an address whose connection ended
    // without a record rests a while (ZLUMO_LINK_PEER_REST_SECONDS) before it may connect again.
    static constexpr int kMaxConnectionsPerPeer = 3;
    // Time a connection has, from its accept, to deliver its whole record.
    static constexpr int kQuietMs = 3000;
    // Time a connection has, from its accept, for its first bytes: as long as for the whole
    // record, since a phone on a busy Wi-Fi may send its record seconds after it connected.
    // With every slot taken, a newcomer takes the slot of the oldest connection that has sent
    // nothing and has nothing waiting to be read (its address does not rest), else of the
    // oldest whose record is still not whole (its address rests); when every one has bytes
    // waiting, the newcomer is closed. Only an address whose bytes cannot become a record (or
    // did not in their time) rests.
    static constexpr int kFirstBytesMs = kQuietMs;
    // Connections accepted per pass of the server loop, between reads of those held.
    static constexpr int kAcceptsPerPass = 4;
    // Addresses remembered as resting (ZLUMO_LINK_PEER_REST_SECONDS) and accepted records
    // remembered against replay.
    static constexpr size_t kMaxRestingPeers = 256;
    static constexpr size_t kMaxRememberedRecords = 64;
    // Records refused: per source kRefusalsPerSource at once, then one per
    // kRefusalSourceIntervalSeconds; from all sources kRefusalBurst at once, then
    // kRefusalsPerSecond. A connection beyond them is closed unread. A genuine phone sends
    // records that are taken; a forger needs some 10^7 tries, which at this rate in 300-second
    // windows take years.
    static constexpr double kRefusalsPerSource = 8;
    static constexpr double kRefusalSourceIntervalSeconds = 10;
    static constexpr double kRefusalBurst = 256;
    static constexpr double kRefusalsPerSecond = 30;
    // Discovery replies to all sources together, beside each source's own limit.
    static constexpr double kDiscoveryReplyBurst = 64;
    static constexpr double kDiscoveryRepliesPerSecond = 8;
    // Counts for the device's own checks: records judged and refused, connections closed
    // unread because the refusal budget was spent, re-sent records acknowledged again.
    uint64_t records_refused() const { return m_records_refused.load(); }
    uint64_t records_over_budget() const { return m_records_over_budget.load(); }
    uint64_t records_resent() const { return m_records_resent.load(); }

private:
    SmartMultcastCtrl();
    SmartMultcastCtrl(const SmartMultcastCtrl&) = delete;
    SmartMultcastCtrl& operator=(const SmartMultcastCtrl&) = delete;

    struct Settings {
        ZLumoLinkListener* listener = nullptr;
        std::string iv, key, device_id, app_id;
    };
    Settings settings();
    void multicast_thread();
    void tcp_server_thread();
    // Judges the gathered message, answers and closes the connection. kTaken: passed on;
    // kResent: the record just taken, sent again (acknowledged, not passed on); kRefused: its
    // bytes are no record to take (the address rests); kNotNow: outside the match window or
    // without a key (nobody's fault).
    enum class Served { kTaken, kResent, kRefused, kNotNow };
    Served serve_connection(int fd, std::string& message, in_addr_t peer);
    // kNew (and the record remembered) unless the same record was taken within the match
    // window: kResent when it is, byte for byte, the message taken last, kReplay otherwise.
    enum class Sight { kNew, kResent, kReplay };
    Sight first_sight(const std::string& message);
    // A refusal of the source's bytes: counted against both refusal budgets.
    void charge_refusal(in_addr_t peer);
    bool refusal_budget_left(in_addr_t peer);

    friend struct SmartMultcastCtrlGarbo;
    static SmartMultcastCtrl* m_smart_multcast_ctrl;
    // Guards the settings below; read by both threads on every use.
    std::mutex m_settings_lock;
    ZLumoLinkListener* m_linkListener = nullptr;
    std::string m_aes_cbc_iv, m_aes_cbc_key, m_device_id, m_app_id;

    std::string m_multicast_ip;
    uint16_t m_multicast_port;
    ip_mreq m_multcast_req{};
    int m_multcast_socket_fd = -1;
    int m_udp_socket_fd = -1;
    int m_tcp_socket_fd = -1;
    unsigned char m_tmp_mac[6];

    // m_multcast_mutex guards the stored account, the peers and the link status; m_ip_lock
    // serialises the interface checks of both threads. Never held together.
    std::mutex m_multcast_mutex;
    std::string m_local_tarven_id, m_local_zquss;
    std::vector<addr_info> m_all_recv_info;
    int m_link_status = 0;
    std::mutex m_ip_lock;

    // Guarded by m_settings_lock: when the match window was opened last.
    std::chrono::steady_clock::time_point m_window_opened{};
    // Used by the hand-over thread only: records taken, with the time they were taken.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> m_taken;
    std::string m_last_taken_message;
    zlumo::SourceRateLimit m_discovery_limit{zlumo::kDiscoveryBurst};
    zlumo::GlobalBudget m_discovery_budget{kDiscoveryReplyBurst, kDiscoveryRepliesPerSecond};
    zlumo::SourceRateLimit m_refusal_limit{kRefusalsPerSource};
    zlumo::GlobalBudget m_refusal_budget{kRefusalBurst, kRefusalsPerSecond};
    std::atomic<uint64_t> m_records_refused{0}, m_records_over_budget{0}, m_records_resent{0};
    zlumo::RefusalLog m_connection_refusals;
    zlumo::RefusalLog m_record_refusals;
    zlumo::RefusalLog m_discovery_refusals;

    // Start and stop are serialised; the threads watch the signal.
    std::mutex m_control_lock;
    std::atomic<bool> m_running{false};
    zlumo::LinkStopSignal m_stop;
    zlumo::JoinableThread m_multicast_worker;
    zlumo::JoinableThread m_tcp_worker;
};
