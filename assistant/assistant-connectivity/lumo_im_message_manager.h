#pragma once
// The push channel manager: fetches a login token and the push servers over HTTPS, connects
// to them one after another (each twice), logs in, asks for missed messages, passes pushes
// on, sends the device status, and reports every outcome to one listener. Waiting and trying
// again later is the listener's business.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "lumo_http.h"
#include "zlumo_device_info.h"
#include "zlumo_im_socket.h"
#include "zlumo_middle_im_socket.h"

// Setting with the address that push_test posts its test message to (empty: none).
extern const char* const ZLUMO_PUSH_TEST_URL;

struct ServerTokenInfo {
    std::string token;
    std::string host;
    std::string port;
};

// Implemented by the assistant main object.
class ZLumoImMessageManagerListener {
public:
    virtual void login_callback(bool ok, const std::string& reply) = 0;
    virtual void login_err_callback(int status, const std::string& message) = 0;
    virtual void logout_callback(bool ok, const std::string& reply) = 0;
    virtual void onConnect_successs() = 0;
    virtual void onConnect_failed() = 0;
    virtual void onSend_time_out() = 0;
    virtual void onDisconnect() = 0;
    virtual void onSend_requestMessage_callback(bool ok, const std::string& reply) = 0;
    virtual void onReceive_new_messages(const std::string& messages) = 0;
    virtual void onUnbind() = 0;

protected:
    ~ZLumoImMessageManagerListener() = default;
};

class ZLumoImMessage {
public:
    ZLumoImMessage() = default;
    virtual ~ZLumoImMessage() = default;
    void set_msg_name(const std::string& name) { m_name = name; }
    void set_msg_data(const std::string& data) { m_data = data; }
    const std::string& get_msg_name() const { return m_name; }
    const std::string& get_msg_data() const { return m_data; }
    std::string toJsonString() const { return m_data; }

private:
    std::string m_name;
    std::string m_data;
};

class LumoImMessageManager : public ZLumoIMSocketListener, public zlumo::HttpCompleteCallback {
public:
    static LumoImMessageManager* get_instance();

    void register_managerListener(ZLumoImMessageManagerListener* listener);
    void login(const std::string& id, const std::string& device_id);
    void logout();
    std::string sync_status(ZLumoDeviceInfo* info);
    void send_requestMessage(const std::string& body);
    bool isLogin();
    void push_test();
    // Closes the push connection for good (the client is being released): no attempt, retry
    // or token reply starts a new one until the next login.
    void close();

    // As the middle layer's listener.
    void onConnect_Success(int result, const std::string& text) override;
    void onDisconnect(int result, const std::string& text) override;
    void send_Success(int result, const std::string& route, const std::string& reply) override;
    void onReceive_newMessage(const std::string& messages) override;
    void kickDisconnect(std::string message) override;

    // The token reply.
    void complete(bool ok, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override;
    using zlumo::HttpCompleteCallback::complete;
    void start_request(zlumo::HttpRequest* request) override;

    static const char* const kLoginRoute;
    static const char* const kRequestRoute;
    static const char* const kLogoutRoute;
    // The most servers of one token reply that are tried.
    static constexpr size_t kMaxServers = 32;
    // A login whose connection lasted this long has held: losing it later is a first loss
    // again (the same server is retried at once).
    static constexpr int kLoginHeldSeconds = 10;
    // The clock of that rule (null: the steady clock), for tests that let hours pass.
    using ClockFunction = std::chrono::steady_clock::time_point (*)();
    static void set_clock(ClockFunction clock);

private:
    LumoImMessageManager() = default;
    void request_loginToken();
    bool connect_withIndexServerTokenInfo();
    // After a failed or lost connection: moves to the server to try next and tells whether to
    // connect now; when every server has failed, empties the list and tells the listener.
    bool prepare_next_attempt();
    bool get_curr_ServerTokenInfo(ServerTokenInfo& out);
    void init_middleImSocket();
    void send_loginRequestMessage();
    ZLumoImMessageManagerListener* listener();
    void token_failed(const std::string& reply);
    static std::chrono::steady_clock::time_point now();

    // Guards the fields below, which the caller's thread, a "PRIOR_HTTP" worker and the
    // network thread all change; never held while the listener or the middle layer runs.
    std::mutex m_lock;
    ZLumoImMessageManagerListener* m_listener = nullptr;
    int m_same_server_retries = 0;
    bool m_logged_in = false;
    std::chrono::steady_clock::time_point m_logged_in_at{};
    bool m_login_pending = false;
    std::vector<ServerTokenInfo> m_servers;
    int m_index = 0;
    bool m_kicked = false;
    bool m_closed = false;
    // Of the round that the last login() started: a login succeeded on one of its
    // connections, and the round's failure has been told (the listener retries from there;
    // the manager starts nothing more of its own until the next login()).
    bool m_round_logged_in = false;
    bool m_round_told = false;

    static std::mutex m_instance_lock;
    static LumoImMessageManager* m_pMessageManager;
    static std::atomic<ZLumoMiddleImSocket*> m_pMiddleImSocket;
    static std::atomic<ClockFunction> m_clock;
};
