#include "lumo_im_message_manager.h"

#include <memory>
#include <json/json.h>

#include "lumo_global.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"

const char* const ZLUMO_PUSH_TEST_URL = "ZLUMO_PUSH_TEST_URL";

namespace {

using zlumo::Global;

void log_line(const std::string& text) { zlumo::LumoLog::print_log(text); }

// Shown when the service says the account has expired.
const char* const kExpiredText = "账号已过期，请在手机上重新登录";

// A copy whose "token" members, at any depth, have their values left out: login tokens never
// reach the log.
Json::Value without_tokens(const Json::Value& value) {
    Json::Value copy = value;
    if (copy.isObject()) {
        for (const std::string& key : copy.getMemberNames()) {
            if (key == "token")
                copy[key] = "";
            else
                copy[key] = without_tokens(copy[key]);
        }
    } else if (copy.isArray()) {
        for (Json::ArrayIndex i = 0; i < copy.size(); ++i) copy[i] = without_tokens(copy[i]);
    }
    return copy;
}

const Json::Value& member(const Json::Value& object, const char* key) {
    static const Json::Value null_value;
    if (!object.isObject() || !object.isMember(key)) return null_value;
    return object[key];
}

std::string text_of(const Json::Value& v) { return v.isString() ? v.asString() : std::string(); }

// What the token reply is read for, for the log: "status", "msg" and each server's "host" and
// "port", in the types read. Nothing else is copied, so that a login token under another name
// or in another shape never reaches the log.
Json::Value read_of_token_reply(const Json::Value& root) {
    Json::Value shown(Json::objectValue);
    const Json::Value& status = member(root, "status");
    if (status.isNumeric()) shown["status"] = status;
    const Json::Value& msg = member(root, "msg");
    if (msg.isString()) shown["msg"] = msg;
    const Json::Value& servers = member(member(root, "data"), "server");
    if (!servers.isArray()) return shown;
    Json::Value& list = shown["data"]["server"] = Json::Value(Json::arrayValue);
    for (const Json::Value& element : servers) {
        if (list.size() >= LumoImMessageManager::kMaxServers) break;
        Json::Value entry(Json::objectValue);
        const Json::Value& host = member(element, "host");
        if (host.isString()) entry["host"] = host;
        const Json::Value& port = member(element, "port");
        if (port.isString() || port.isIntegral()) entry["port"] = port;
        list.append(entry);
    }
    return shown;
}

// Set while this thread is inside the socket's connect: a failure that the socket reports at
// once is then left to the loop around that call instead of starting the next attempt from
// inside it, so that any number of servers refused at once never deepens the stack.
thread_local bool t_inside_connect = false;
thread_local bool t_failed_at_once = false;

}  // namespace

const char* const LumoImMessageManager::kLoginRoute = "connector.connector_handler.login";
const char* const LumoImMessageManager::kRequestRoute = "connector.connector_handler.request";
const char* const LumoImMessageManager::kLogoutRoute = "connector.connector_handler.logout";
std::mutex LumoImMessageManager::m_instance_lock;
LumoImMessageManager* LumoImMessageManager::m_pMessageManager = nullptr;
std::atomic<ZLumoMiddleImSocket*> LumoImMessageManager::m_pMiddleImSocket{nullptr};
std::atomic<LumoImMessageManager::ClockFunction> LumoImMessageManager::m_clock{nullptr};

void LumoImMessageManager::set_clock(ClockFunction clock) { m_clock = clock; }

std::chrono::steady_clock::time_point LumoImMessageManager::now() {
    ClockFunction clock = m_clock.load();
    return clock ? clock() : std::chrono::steady_clock::now();
}

LumoImMessageManager* LumoImMessageManager::get_instance() {
    std::lock_guard<std::mutex> g(m_instance_lock);
    if (!m_pMessageManager) m_pMessageManager = new LumoImMessageManager();
    return m_pMessageManager;
}

ZLumoImMessageManagerListener* LumoImMessageManager::listener() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_listener;
}

void LumoImMessageManager::register_managerListener(ZLumoImMessageManagerListener* listener) {
    std::lock_guard<std::mutex> g(m_lock);
    m_listener = listener;
}

void LumoImMessageManager::login(const std::string&, const std::string&) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_login_pending = true;
        m_kicked = false;
        m_closed = false;
        m_servers.clear();
    }
    log_line("Login 000\n");
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_same_server_retries = 0;
        m_logged_in = false;
        m_round_logged_in = false;
        m_round_told = false;
    }
    log_line("Login request_loginToken\n");
    request_loginToken();
}

void LumoImMessageManager::request_loginToken() {
    Global* settings = Global::get_instance();
    std::string appid, device, url, zquss;
    settings->get_parameter(zlumo::ZLUMO_APPID, appid);
    settings->get_parameter(zlumo::ZLUMO_DEVICEID, device, true);
    Json::Value body(Json::objectValue);
    body["id"] = device;
    body["id_type"] = "mac";
    body["appid"] = appid;
    body["client_type"] = "app";
    std::string text = body.toStyledString();

    settings->get_parameter(zlumo::ZLUMO_REQUEST_LOGIN_TOKEN_URL, url);
    const char* member = url.empty() ? "service_base_url" : "request_login_token_url";
    if (url.empty()) url = settings->service_url(zlumo::ZLUMO_GET_DEVICE_TOKEN_URL);
    log_line("request_loginToken url ============= " + url);

    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<zlumo::HttpRequest> owned(new zlumo::HttpRequest);
    zlumo::HttpRequest* request = owned.get();
    request->set_url(url.c_str());
    request->set_credential_setting(member);  // the cookie goes with it
    request->set_compelet_callback(this);
    request->setRetryTimes(2);
    request->set_time_out(15);
    int length = static_cast<int>(text.size());
    request->set_post_body(text.c_str(), length);
    settings->get_parameter(zlumo::ZLUMO_USER_ZQUSS, zquss);
    if (!zquss.empty()) request->add_cookie("ZQUSS", zquss.c_str(), static_cast<int>(zquss.size()));
    request->set_max_reply_bytes(zlumo::HttpRequest::kSmallReplyBytes);
    zlumo::HttpTask* task = new zlumo::HttpTask(request);
    owned.release();
    task->set_priority(zlumo::PRIORITY_HIGH);
    zlumo::ThreadPoolDispatcher::post(zlumo::kLoginPool, task);
}

void LumoImMessageManager::token_failed(const std::string& reply) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_logged_in = false;
    }
    if (ZLumoImMessageManagerListener* l = listener()) l->login_callback(false, reply);
}

void LumoImMessageManager::complete(bool ok, const char* headers, int headers_length, const char* body,
                                    int body_length, int) try {
    // An error page is a failed token request, whatever its body holds.
    const int http_status = zlumo::http_status_of(headers, headers_length);
    if (!ok || !body || body_length < 0 || http_status < 200 || http_status >= 300) {
        log_line("getToken failed\n");
        token_failed("");
        return;
    }
    std::string reply(body, static_cast<size_t>(body_length));
    Json::Value root;
    const bool parsed = zlumo::parse_json_text(reply, root);
    if (parsed)
        log_line("get login tokens result: " + read_of_token_reply(root).toStyledString());
    else
        log_line("get login tokens result: (not JSON, " + std::to_string(reply.size()) + " bytes)");
    if (!parsed || !root.isObject() || !root.isMember("status")) {
        token_failed("");
        return;
    }
    const Json::Value& status = root["status"];
    int code = 1;  // a status that no int holds is a failure
    zljson::number(status, code);
    if (code == -2) {
        const Json::Value& msg = member(root, "msg");
        std::string message = msg.isString() ? msg.asString() : kExpiredText;
        if (ZLumoImMessageManagerListener* l = listener()) l->login_err_callback(-2, message);
        return;
    }
    const Json::Value& servers = member(member(root, "data"), "server");
    if (code != 0 || !servers.isArray() || servers.empty()) {
        // Reported as a failed login, so that the listener tries again later.
        token_failed(reply);
        return;
    }
    if (servers.size() > kMaxServers)
        log_line("push server list of " + std::to_string(servers.size()) + " entries cut to " +
                 std::to_string(kMaxServers) + "\n");
    std::vector<ServerTokenInfo> list;
    for (const Json::Value& element : servers) {
        if (list.size() >= kMaxServers) break;
        ServerTokenInfo info;
        info.token = text_of(member(element, "token"));
        info.host = text_of(member(element, "host"));
        const Json::Value& port = member(element, "port");
        if (port.isString())
            info.port = port.asString();
        else if (port.isInt64())
            info.port = std::to_string(port.asInt64());
        else if (port.isUInt64())
            info.port = std::to_string(port.asUInt64());
        list.push_back(info);
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_closed) {
            log_line("push token reply after the channel was closed: ignored\n");
            return;
        }
        m_servers = list;
        m_index = 0;
        // The connection this reply opens logs in, whatever became of an earlier round's.
        m_login_pending = true;
        m_logged_in = false;
    }
    if (ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load()) middle->disConnect();
    connect_withIndexServerTokenInfo();
} catch (...) {
    // Memory ran out while the reply was read: a failed token request, tried again later.
    zlumo::log_caught_exception("the push token's reply");
    zlumo::run_guarded("the push token's failure", [this] { token_failed(""); });
}

void LumoImMessageManager::start_request(zlumo::HttpRequest*) {}

bool LumoImMessageManager::get_curr_ServerTokenInfo(ServerTokenInfo& out) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_index < 0 || static_cast<size_t>(m_index) >= m_servers.size()) {
        m_index = 0;
        return false;
    }
    out = m_servers[static_cast<size_t>(m_index)];
    return true;
}

void LumoImMessageManager::init_middleImSocket() {
    ZLumoMiddleImSocket* middle = ZLumoMiddleImSocket::get_instance(5);
    middle->set_imSocket_listener(this);
    m_pMiddleImSocket = middle;
}

bool LumoImMessageManager::connect_withIndexServerTokenInfo() {
    bool started = false;
    for (;;) {
        ServerTokenInfo info;
        if (!get_curr_ServerTokenInfo(info)) return started;
        init_middleImSocket();
        log_line("im connect info === host: " + info.host + ", port: " + info.port + "\n");
        t_inside_connect = true;
        t_failed_at_once = false;
        m_pMiddleImSocket.load()->connect(info.host, info.port);
        t_inside_connect = false;
        started = true;
        if (!t_failed_at_once || !prepare_next_attempt()) return true;
    }
}

bool LumoImMessageManager::prepare_next_attempt() {
    bool lost_login = false, told = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_kicked || m_closed) return false;
        bool valid = m_index >= 0 && static_cast<size_t>(m_index) < m_servers.size();
        if (m_same_server_retries <= 0) {
            // The same server once more.
            ++m_same_server_retries;
            return valid && m_pMiddleImSocket.load() != nullptr;
        }
        m_same_server_retries = 0;
        ++m_index;
        if (m_index >= 0 && static_cast<size_t>(m_index) < m_servers.size()) return true;
        m_index = 0;
        m_servers.clear();
        told = m_round_told;
        m_round_told = true;
        lost_login = m_round_logged_in;
    }
    // A channel that had logged in and then lost every server tells the loss of that login;
    // one that never got so far tells its failed connection; one whose login was refused has
    // told that already. Each is told once, and the listener's retry (after its delay) is the
    // next attempt.
    if (told) return false;
    if (ZLumoImMessageManagerListener* l = listener()) {
        if (lost_login) {
            log_line("push channel lost after its login: the next login waits for the retry\n");
            l->login_callback(false, "");
        } else {
            l->onConnect_failed();
        }
    }
    return false;
}

void LumoImMessageManager::send_loginRequestMessage() {
    ServerTokenInfo info;
    if (!get_curr_ServerTokenInfo(info)) return;
    Json::Value body(Json::objectValue);
    body["token"] = info.token;
    log_line(without_tokens(body).toStyledString());
    init_middleImSocket();
    m_pMiddleImSocket.load()->send(body.toStyledString(), kLoginRoute);
}

void LumoImMessageManager::onConnect_Success(int result, const std::string&) {
    if (result == 0) {
        log_line("im socket connect success.");
        bool do_login, closed;
        {
            std::lock_guard<std::mutex> g(m_lock);
            closed = m_closed;
            // A connection not yet logged in logs in, also when two token replies came close
            // together and the first connection, replaced by the second, took the pending login.
            do_login = m_login_pending || !m_logged_in;
            m_login_pending = false;
        }
        if (closed) {
            if (ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load()) middle->disConnect();
            return;
        }
        if (do_login) {
            send_loginRequestMessage();
        } else if (ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load()) {
            middle->sync(kRequestRoute);
        }
        // The same-server retry count starts again only once a login on this connection has
        // held (kLoginHeldSeconds): a server that drops every connection before that is not
        // retried at once for ever.
        if (ZLumoImMessageManagerListener* l = listener()) l->onConnect_successs();
        return;
    }
    log_line("im socket connect failed.");
    {
        // A pomelo session lives for one connection: the next one must log in again.
        std::lock_guard<std::mutex> g(m_lock);
        // A login that held is a healthy session lost: its server gets its retry at once
        // again, however many losses came before. One lost within moments of its login (a
        // server that breaks the protocol right after every login) keeps the count and so
        // backs off.
        if (m_logged_in && now() - m_logged_in_at >= std::chrono::seconds(kLoginHeldSeconds))
            m_same_server_retries = 0;
        m_logged_in = false;
        if (!m_kicked && !m_closed) m_login_pending = true;
    }
    if (t_inside_connect) {
        t_failed_at_once = true;
        return;
    }
    if (prepare_next_attempt()) connect_withIndexServerTokenInfo();
}

void LumoImMessageManager::onDisconnect(int result, const std::string&) {
    if (result == -2) {
        log_line("heart beat time out. ");
        {
            // The listener's short retry follows: what comes after is told as a round of its own.
            std::lock_guard<std::mutex> g(m_lock);
            m_same_server_retries = 0;
            m_logged_in = false;
            m_round_told = false;
        }
        if (ZLumoImMessageManagerListener* l = listener()) l->onSend_time_out();
    } else if (result == 0) {
        log_line("disconnect success.");
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_same_server_retries = 0;
        }
        if (ZLumoImMessageManagerListener* l = listener()) l->onDisconnect();
        std::lock_guard<std::mutex> g(m_lock);
        m_logged_in = false;
    } else {
        log_line("disconnect failed.");
    }
}

void LumoImMessageManager::send_Success(int result, const std::string& route, const std::string& reply) {
    ZLumoImMessageManagerListener* l = listener();
    bool kicked;
    {
        std::lock_guard<std::mutex> g(m_lock);
        kicked = m_kicked;
    }
    ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load();
    if (route == kLoginRoute) {
        if (result == 0) {
            log_line("login msg success\n");
            {
                // The same-server retry count stays until the login has held (kLoginHeldSeconds
                // up, beyond a few heartbeats): a server that takes every login and then
                // breaks the connection is not reconnected to at once without end.
                std::lock_guard<std::mutex> g(m_lock);
                m_logged_in = true;
                m_logged_in_at = now();
                m_round_logged_in = true;
                // A failure told earlier in the round is over: the loss of this login is news.
                m_round_told = false;
            }
            if (l) {
                l->login_callback(true, reply);
                if (middle) middle->sync(kRequestRoute);
            }
        } else if (reply == pc_client_rc_str(PC_RC_RESET)) {
            // The connection went before the answer: its loss is the one failure, told (once)
            // by the connection's own path.
            log_line("login request ended with its connection\n");
            std::lock_guard<std::mutex> g(m_lock);
            m_logged_in = false;
        } else {
            bool told;
            {
                // A refused login is told once in its round: the same server refusing it again
                // on the reconnection (a server that refuses and drops) is not a second failure.
                std::lock_guard<std::mutex> g(m_lock);
                told = m_round_told;
                m_round_told = true;
                m_logged_in = false;
            }
            if (l && !kicked && !told) l->login_callback(false, reply);
        }
    } else if (route == kLogoutRoute) {
        if (result == 0) {
            log_line(" logout() success \n");
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_logged_in = false;
            }
            if (l) l->logout_callback(true, reply);
        } else if (l) {
            l->logout_callback(false, reply);
        }
        if (middle) middle->disConnect();
    } else if (route == kRequestRoute) {
        if (result == 0) {
            if (l) l->onSend_requestMessage_callback(true, reply);
        } else if (l && !kicked) {
            l->onSend_requestMessage_callback(false, reply);
        }
    }
}

void LumoImMessageManager::onReceive_newMessage(const std::string& messages) {
    if (messages.empty()) return;
    log_line("im receive new msgs: ");
    log_line(zlumo::LumoLog::escaped(messages));
    if (ZLumoImMessageManagerListener* l = listener()) l->onReceive_new_messages(messages);
}

void LumoImMessageManager::kickDisconnect(std::string message) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_servers.clear();
        m_same_server_retries = 0;
        m_kicked = true;
    }
    // Logged once the channel is frozen, so the line tells that the kick has taken effect.
    log_line("kick:" + zlumo::LumoLog::escaped(message));
    Json::Value root;
    if (zlumo::parse_json_text(message, root) && text_of(member(root, "reason")) == "unbind") {
        if (ZLumoImMessageManagerListener* l = listener()) l->onUnbind();
    }
}

void LumoImMessageManager::logout() {
    if (ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load()) middle->send("{}", kLogoutRoute);
    std::lock_guard<std::mutex> g(m_lock);
    m_servers.clear();
    m_same_server_retries = 0;
}

std::string LumoImMessageManager::sync_status(ZLumoDeviceInfo* info) {
    bool allowed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        allowed = m_logged_in && !m_kicked;
    }
    ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load();
    if (!allowed || !middle || !info) return "";
    return middle->sync_status(info);
}

void LumoImMessageManager::send_requestMessage(const std::string& body) {
    ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load();
    if (body.empty() || !middle) return;
    middle->send(body, kRequestRoute);
}

void LumoImMessageManager::close() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_closed = true;
        m_servers.clear();
        m_index = 0;
        m_same_server_retries = 0;
        m_login_pending = false;
        m_logged_in = false;
    }
    log_line("push channel closed\n");
    if (ZLumoMiddleImSocket* middle = m_pMiddleImSocket.load()) middle->disConnect();
    // Its network thread and descriptors go with the client; the next login makes a new one.
    ZLumoMiddleImSocket::release_socket();
}

bool LumoImMessageManager::isLogin() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_logged_in;
}

void LumoImMessageManager::push_test() {
    std::string url;
    Global::get_instance()->get_parameter(ZLUMO_PUSH_TEST_URL, url);
    Json::Value message(Json::objectValue);
    message["name"] = "music.play.stop";
    message["from"] = "music";
    message["timestamp"] = "1500000000000";
    message["sign"] = "";
    message["data"]["callback"]["url"] = url;
    message["data"]["callback"]["timeout"] = 3000;
    message["data"]["key"] = "push_test";
    message["data"]["uid"] = "push_test";
    std::string text = message.toStyledString();
    log_line(text);
    if (url.empty()) return;
    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<zlumo::HttpRequest> owned(new zlumo::HttpRequest);
    zlumo::HttpRequest* request = owned.get();
    request->set_url(url.c_str());
    int length = static_cast<int>(text.size());
    request->set_post_body(text.c_str(), length);
    request->add_header("Content-Type", "application/json", 16);
    zlumo::HttpTask* task = new zlumo::HttpTask(request);
    owned.release();
    zlumo::ThreadPoolDispatcher::post("PRIOR_HTTP", task);
}
