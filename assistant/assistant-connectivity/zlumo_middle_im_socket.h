#pragma once
// The push socket middle layer: forwards connect, disconnect and send to the push socket,
// builds the status and sync bodies, judges replies by their own "status", and delivers only
// push messages newer than the id kept in "msgId.log", asking again until none is new.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "zlumo_device_info.h"
#include "zlumo_im_socket.h"

class ZLumoMiddleImSocket : public ZLumoIMSocketListener {
public:
    static ZLumoMiddleImSocket* get_instance(int reconnect_limit);

    // Sends the device status on the request route and returns the text sent.
    std::string sync_status(const ZLumoDeviceInfo* info);
    // Asks for the messages after the saved id.
    void sync(const std::string& route);
    int send(const std::string& body, const std::string& route);
    int connect(const std::string& host, const std::string& port);
    void disConnect();
    void set_imSocket_listener(ZLumoIMSocketListener* listener);
    // Ends the push socket's network thread and gives back its descriptors (the client is
    // released); the next get_instance makes a new one. Nothing when called on that thread.
    static void release_socket();

    // 0 when the file could be opened, -1 otherwise.
    int save_msg_id();
    int read_msg_id();
    void update_msg_id();
    bool filter_msg(const std::string& text);
    int64_t saved_msg_id() const;

    void onConnect_Success(int result, const std::string& text) override;
    void onDisconnect(int result, const std::string& text) override;
    void send_Success(int result, const std::string& route, const std::string& reply) override;
    void onReceive_newMessage(const std::string& text) override;
    void kickDisconnect(std::string message) override;
    virtual ~ZLumoMiddleImSocket();

    static const char* const kRequestRoute;
    // Messages given to the listener in one delivery (the lowest new ids; the rest stay
    // unacknowledged and come again with the next sync).
    static constexpr size_t kMaxMessagesPerDelivery = 20;
    // "msgId.log" is written at most once in this while (and when the connection ends): a
    // restart in between may bring a message twice, never loses one.
    static constexpr int kSaveIntervalSeconds = 1;

private:
    ZLumoMiddleImSocket();
    ZLumoMiddleImSocket(const ZLumoMiddleImSocket&) = delete;
    ZLumoMiddleImSocket& operator=(const ZLumoMiddleImSocket&) = delete;
    static std::string msg_id_path();
    ZLumoIMSocketListener* listener() const;
    // Writes the saved id when it changed since the last write.
    void flush_msg_id();

    // Guards the fields below: the manager's threads and the network thread reach them.
    mutable std::mutex m_lock;
    ZLumoIMSocketListener* m_listener = nullptr;
    std::string m_filtered;
    std::string m_sync_route;
    int64_t m_saved_id = 0;
    int64_t m_batch_max = 0;
    bool m_save_due = false;
    std::chrono::steady_clock::time_point m_saved_at{};

    // Never destroyed: the exit guards may run in any order.
    static std::mutex& m_instance_lock;
    static ZLumoMiddleImSocket* m_pMiddleImSocket;
    static std::atomic<ZLumoImSocket*> m_pImSocket;

    class MiddleGc {
    public:
        ~MiddleGc();
    };
    static MiddleGc gc;
};
