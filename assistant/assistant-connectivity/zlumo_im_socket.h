#pragma once
// The push socket: one pomelo client (pomelo.h) that connects to a push server, sends
// requests with a time-out, and turns the client's completions and events into calls of one
// listener, the push socket middle layer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "pomelo.h"

// Receiver of the push socket's outcomes; the middle layer and the push channel manager
// implement it. Calls arrive on the pomelo client's network thread, except failures that
// connect and send report at once, which arrive on their caller's thread.
class ZLumoIMSocketListener {
public:
    virtual void onConnect_Success(int result, const std::string& text) = 0;
    // A disconnect request failed, or (result PC_RC_TIMEOUT) a request went unanswered.
    virtual void onDisconnect(int result, const std::string& text) = 0;
    virtual void send_Success(int result, const std::string& route, const std::string& reply) = 0;
    virtual void onReceive_newMessage(const std::string& text) = 0;
    virtual void kickDisconnect(std::string message) = 0;

protected:
    ~ZLumoIMSocketListener() = default;
};

class ZLumoImSocket {
public:
    // Creates the process's socket on the first call; later calls ignore the arguments.
    static ZLumoImSocket* get_instance(int reconnect_limit, int log_level);
    // Disconnects, stops the client's network thread and deletes the socket; the exit guards
    // call it (the middle layer's guard first, so no call reaches a deleted listener).
    static void release_instance();
    virtual ~ZLumoImSocket();

    void set_imSocket_listener(ZLumoIMSocketListener* listener);
    int connect(const std::string& host, const std::string& port);
    void disConnect();
    int send(const std::string& body, const std::string& route);

    static void set_currentIm(ZLumoImSocket* socket);
    static void client_request_cb(const pc_request_t* request, int result, const char* reply);
    static void client_event_cb(pc_client_t* client, int event, void* event_data, const char* text1,
                                const char* text2);
    static void lumo_im_polemo2_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // True on the pomelo client's network thread (once it has called the socket).
    bool on_network_thread() const { return m_network_thread.load() == std::this_thread::get_id(); }

    // Last outcomes, for diagnostics.
    int last_request_result() const { return m_request_result.load(); }
    int last_connect_result() const { return m_connect_result.load(); }
    int last_disconnect_result() const { return m_disconnect_result.load(); }
    // The client's state (PC_ST_...).
    int client_state() const { return m_client ? pc_client_state(m_client) : PC_ST_NOT_INITED; }

    // Pushes (and sync replies that carry messages) handled per second: kPushBurst at once,
    // then kPushesPerSecond. A server's flood beyond them is dropped before anything parses
    // or logs it, counted, and told in one log line per kDropReportSeconds.
    static constexpr int kPushesPerSecond = 10;
    static constexpr int kPushBurst = 20;
    static constexpr int kDropReportSeconds = 10;
    // True when one more push may be handled now (and takes its share of the budget).
    bool admit_push();
    uint64_t pushes_dropped() const { return m_pushes_dropped.load(); }
    // Logs the drops not yet told, if any.
    void report_drops();
    // The clock of the push budget and of the message id's saving (null: the steady clock);
    // setting it starts the budget afresh.
    using ClockFunction = std::chrono::steady_clock::time_point (*)();
    static void set_clock(ClockFunction clock);
    static std::chrono::steady_clock::time_point now();

private:
    ZLumoImSocket(int reconnect_limit, int log_level);
    ZLumoImSocket(const ZLumoImSocket&) = delete;
    ZLumoImSocket& operator=(const ZLumoImSocket&) = delete;
    void client_real_request_cb(const pc_request_t* request, int result, const char* reply);
    void client_real_event_cb(pc_client_t* client, int event, void* event_data, const char* text1,
                              const char* text2);
    void set_text(std::string& field, const std::string& value);

    std::atomic<ZLumoIMSocketListener*> m_listener{nullptr};
    std::atomic<std::thread::id> m_network_thread{};
    int m_handler_id = PC_EV_INVALID_HANDLER_ID;
    std::atomic<int> m_request_result{-1};
    std::atomic<int> m_connect_result{-1};
    std::atomic<int> m_disconnect_result{-1};
    pc_client_config_t m_config;
    pc_client_t* m_client = nullptr;
    // Guards the texts below: they are written by the caller's thread and the network thread.
    std::mutex m_text_lock;
    std::string m_request_text;
    std::string m_push_text;
    std::string m_kick_text;
    std::string m_connect_error;
    std::string m_disconnect_error;
    // Guards the push budget.
    std::mutex m_budget_lock;
    double m_push_tokens = kPushBurst;
    std::chrono::steady_clock::time_point m_budget_at{};
    std::chrono::steady_clock::time_point m_drops_told_at{};
    uint64_t m_drops_untold = 0;
    std::atomic<uint64_t> m_pushes_dropped{0};
    static std::atomic<ClockFunction> m_clock;

    // Never destroyed: the exit guards of other files may still take it.
    static std::mutex& m_instance_lock;
    static ZLumoImSocket* m_pImSocket;
    static std::atomic<ZLumoImSocket*> m_pCurrentIm;
    static std::atomic<int> m_polemo_log_level;

    class Gc {
    public:
        ~Gc() { ZLumoImSocket::release_instance(); }
    };
    static Gc gc;
};
