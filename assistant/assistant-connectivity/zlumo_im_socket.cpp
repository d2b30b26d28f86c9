/*
 * Wraps one pomelo client as a process-wide socket with a single listener. Calls go down through
 * connect, send and disConnect; results come back on the client's network thread through static
 * callbacks, which find the socket in m_pCurrentIm and run its member handlers inside an exception
 * guard. Pushes must first pass a rate budget. The instance, the stored texts and the budget each
 * have their own lock, and no listener is called from here with one of them held.
 */
#include "zlumo_im_socket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lumo_log.h"

namespace {

// Markers the socket gives the client, its requests and its event handler.
void* const kClientData = reinterpret_cast<void*>(0x11);
void* const kRequestData = reinterpret_cast<void*>(0x22);
void* const kEventData = reinterpret_cast<void*>(0x33);
constexpr int kRequestTimeout = 15;

void log_line(const std::string& text) { zlumo::LumoLog::print_log(text); }

// A decimal port; anything else gives 0, which the client refuses.
int port_number(const std::string& port) {
    // Five digits keep the value at or below 99999, so the int cannot overflow. "8080" builds up
    // as 8, 80, 808, 8080, while "80a" gives 0.
    if (port.empty() || port.size() > 5) return 0;
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::mutex& ZLumoImSocket::m_instance_lock = *new std::mutex;
ZLumoImSocket* ZLumoImSocket::m_pImSocket = nullptr;
std::atomic<ZLumoImSocket*> ZLumoImSocket::m_pCurrentIm{nullptr};
std::atomic<int> ZLumoImSocket::m_polemo_log_level{3};
std::atomic<ZLumoImSocket::ClockFunction> ZLumoImSocket::m_clock{nullptr};

void ZLumoImSocket::set_clock(ClockFunction clock) {
    m_clock = clock;
    // Times of the old clock mean nothing on the new one: the budget starts afresh.
    std::lock_guard<std::mutex> g(m_instance_lock);
    // Without a socket there is nothing to reset: a new one starts with a full budget.
    if (!m_pImSocket) return;
    std::lock_guard<std::mutex> b(m_pImSocket->m_budget_lock);
    m_pImSocket->m_push_tokens = kPushBurst;
    // The zero time point means "not started": the next admit_push takes its own time as the start
    // of the refill.
    m_pImSocket->m_budget_at = std::chrono::steady_clock::time_point{};
    m_pImSocket->m_drops_told_at = std::chrono::steady_clock::time_point{};
}

std::chrono::steady_clock::time_point ZLumoImSocket::now() {
    // Loaded once, so that a concurrent set_clock(nullptr) cannot come between the test and the
    // call.
    ClockFunction clock = m_clock.load();
    return clock ? clock() : std::chrono::steady_clock::now();
}

// A token bucket: a push costs one token, and elapsed time refills it up to kPushBurst. After 20
// pushes at one instant the 21st is dropped; 0.25 s later 2.5 tokens are back, so two more pass
// and 0.5 stays for the next refill.
bool ZLumoImSocket::admit_push() {
    const auto at = now();
    // Carries the count out of the locked block, so that writing the log does not hold up others
    // who need the budget.
    uint64_t report = 0;
    bool admitted;
    {
        std::lock_guard<std::mutex> g(m_budget_lock);
        // On a first call, or when the clock has gone backwards, elapsed becomes 0: nothing is
        // refilled and no token is lost.
        if (m_budget_at == std::chrono::steady_clock::time_point{} || at < m_budget_at) m_budget_at = at;
        const double elapsed = std::chrono::duration<double>(at - m_budget_at).count();
        if (elapsed > 0) {
            m_push_tokens = std::min<double>(kPushBurst, m_push_tokens + elapsed * kPushesPerSecond);
            m_budget_at = at;
        }
        admitted = m_push_tokens >= 1;
        if (admitted) {
            m_push_tokens -= 1;
        } else {
            // This total keeps growing, while m_drops_untold returns to 0 with each report.
            ++m_pushes_dropped;
            // The first drop of a flood opens its report's period.
            if (m_drops_untold++ == 0) m_drops_told_at = at;
            // Only a dropped push gets here. If drops begin at 0 s, the first one at 10 s or later
            // reports them all, itself included; when the flood ends sooner, the rest waits for
            // report_drops.
            if (at - m_drops_told_at >= std::chrono::seconds(kDropReportSeconds)) {
                report = m_drops_untold;
                m_drops_untold = 0;
                m_drops_told_at = at;
            }
        }
    }
    if (report)
        log_line(std::to_string(report) + " pushes dropped: the server sends more than " +
                 std::to_string(kPushesPerSecond) + " a second");
    return admitted;
}

void ZLumoImSocket::report_drops() {
    uint64_t report;
    {
        std::lock_guard<std::mutex> g(m_budget_lock);
        // Read and zeroed under one lock, so a drop is not reported twice.
        report = m_drops_untold;
        m_drops_untold = 0;
        m_drops_told_at = now();
    }
    if (report)
        log_line(std::to_string(report) + " pushes dropped: the server sends more than " +
                 std::to_string(kPushesPerSecond) + " a second");
}
ZLumoImSocket::Gc ZLumoImSocket::gc;

// The lock is held during construction, so two first callers cannot both build a socket. If the
// constructor throws, the pointer stays null and the next call tries again.
ZLumoImSocket* ZLumoImSocket::get_instance(int reconnect_limit, int log_level) {
    std::lock_guard<std::mutex> g(m_instance_lock);
    if (!m_pImSocket) m_pImSocket = new ZLumoImSocket(reconnect_limit, log_level);
    return m_pImSocket;
}

// The pointer is cleared under the lock but the socket is deleted outside it, so the destructor's
// disconnect runs without the instance lock. A repeated call deletes null, which does nothing.
void ZLumoImSocket::release_instance() {
    ZLumoImSocket* socket;
    {
        std::lock_guard<std::mutex> g(m_instance_lock);
        socket = m_pImSocket;
        m_pImSocket = nullptr;
    }
    delete socket;
}

ZLumoImSocket::ZLumoImSocket(int reconnect_limit, int log_level) {
    m_polemo_log_level = log_level;
    m_config = PC_CLIENT_CONFIG_DEFAULT;
    m_config.conn_timeout = 30;
    // The client reconnects by itself, up to reconnect_limit times, with a delay that grows from 2
    // to at most 30.
    m_config.enable_reconn = 1;
    m_config.reconn_max_retry = reconnect_limit;
    m_config.reconn_delay = 2;
    m_config.reconn_delay_max = 30;
    m_config.reconn_exp_backoff = 1;
    m_config.enable_polling = 0;
    m_config.local_storage_cb = nullptr;
    m_config.ls_ex_data = nullptr;
    m_config.transport_name = PC_TR_NAME_UV_TCP;

    pc_lib_init(&ZLumoImSocket::lumo_im_polemo2_log, nullptr, nullptr, nullptr);
    pc_lib_set_default_log_level(3);
    m_client = static_cast<pc_client_t*>(malloc(pc_client_size()));
    if (m_client && pc_client_init(m_client, kClientData, &m_config) == PC_RC_OK) {
        // kEventData comes back with each event; client_real_event_cb ignores events that carry
        // another value.
        m_handler_id = pc_client_add_ev_handler(m_client, &ZLumoImSocket::client_event_cb, kEventData, nullptr);
    } else {
        free(m_client);
        m_client = nullptr;
        // Memory or a thread for the client's loop could not be had: no socket is made, and the
        // request that wanted one fails as when memory runs out anywhere else on its way.
        throw std::bad_alloc();
    }
    // Callbacks reach the socket through this pointer, so it is set once the client and its
    // handler are ready.
    set_currentIm(this);
}

// The order matters: the handler is removed before the client is torn down, the memory is freed
// only after a successful cleanup, and the library goes last because the client depends on it.
ZLumoImSocket::~ZLumoImSocket() {
    if (m_client) {
        pc_client_disconnect(m_client);
        pc_client_rm_ev_handler(m_client, m_handler_id);
        // Refused only on the client's own thread, which then still uses it: leave it.
        if (pc_client_cleanup(m_client) == PC_RC_OK) free(m_client);
        m_client = nullptr;
    }
    pc_lib_cleanup();
    // Clears the current pointer only if it still names this socket; another one registered
    // meanwhile is kept.
    ZLumoImSocket* self = this;
    m_pCurrentIm.compare_exchange_strong(self, nullptr);
}

// Null is ignored, so a listener can be replaced but not removed, and it must outlive the calls
// that may still reach it.
void ZLumoImSocket::set_imSocket_listener(ZLumoIMSocketListener* listener) {
    if (listener) m_listener = listener;
}

void ZLumoImSocket::set_currentIm(ZLumoImSocket* socket) { m_pCurrentIm = socket; }

void ZLumoImSocket::set_text(std::string& field, const std::string& value) {
    std::lock_guard<std::mutex> g(m_text_lock);
    field = value;
}

// Ends any earlier connection, then starts a new one. PC_RC_OK means only that the attempt has
// begun; its outcome arrives later through client_event_cb. An immediate failure is both returned
// and passed to the listener.
int ZLumoImSocket::connect(const std::string& host, const std::string& port) {
    log_line("Begin connect......");
    disConnect();
    int result = m_client ? pc_client_connect(m_client, host.c_str(), port_number(port), nullptr) : PC_RC_INVALID_STATE;
    m_connect_result = result;
    if (result != PC_RC_OK) {
        log_line("Error connect......");
        std::string text = pc_client_rc_str(result);
        set_text(m_connect_error, text);
        // The listener is loaded into a local, so the test and the call use the same pointer even
        // if another thread replaces it.
        if (ZLumoIMSocketListener* l = m_listener.load()) l->onConnect_Success(result, text);
    } else {
        log_line("End connect......");
    }
    return result;
}

void ZLumoImSocket::disConnect() {
    report_drops();
    log_line("Begin disconnect......");
    if (m_client) {
        int result = pc_client_disconnect(m_client);
        m_disconnect_result = result;
        // PC_RC_INVALID_STATE counts as success: there was nothing to disconnect, as when connect
        // calls this on an idle client.
        if (result != PC_RC_OK && result != PC_RC_INVALID_STATE) {
            log_line("Error disconnect......");
            std::string text = pc_client_rc_str(result);
            set_text(m_disconnect_error, text);
            if (ZLumoIMSocketListener* l = m_listener.load()) l->onDisconnect(result, text);
        } else {
            log_line("Close disconnect......");
        }
    } else {
        log_line("Close disconnect......");
    }
    log_line("End disconnect......");
}

// PC_RC_OK means the request was accepted; the reply, or a time-out after kRequestTimeout, comes
// through client_request_cb. A request refused at once reaches the listener before this returns,
// with the error text in place of a reply.
int ZLumoImSocket::send(const std::string& body, const std::string& route) {
    int result = m_client ? pc_request_with_timeout(m_client, route.c_str(), body.c_str(), kRequestData,
                                                    kRequestTimeout, &ZLumoImSocket::client_request_cb)
                          : PC_RC_INVALID_STATE;
    m_request_result = result;
    if (result != PC_RC_OK) {
        std::string text = pc_client_rc_str(result);
        set_text(m_request_text, text);
        log_line("LumoImSocket Send error:" + text);
        if (ZLumoIMSocketListener* l = m_listener.load()) l->send_Success(result, route, text);
    }
    return result;
}

void ZLumoImSocket::client_request_cb(const pc_request_t* request, int result, const char* reply) {
    // The push client's network thread: nothing the listeners throw goes back into it.
    if (ZLumoImSocket* s = m_pCurrentIm.load()) {
        // Refreshed on each callback, because on_network_thread compares against it.
        s->m_network_thread = std::this_thread::get_id();
        zlumo::run_guarded("the push channel's request listener", [&] { s->client_real_request_cb(request, result, reply); });
    }
}

void ZLumoImSocket::client_event_cb(pc_client_t* client, int event, void* event_data, const char* text1,
                                    const char* text2) {
    ZLumoImSocket* s = m_pCurrentIm.load();
    if (!s) return;
    s->m_network_thread = std::this_thread::get_id();
    if (!zlumo::run_guarded("the push channel's event listener",
                            [&] { s->client_real_event_cb(client, event, event_data, text1, text2); }) &&
        event == PC_EV_CONNECTED && event_data == kEventData) {
        // A connection whose handling failed (memory running out) would never log in: it ends
        // as a failed connection, which its owner tries again.
        zlumo::run_guarded("the push channel's failed connection", [s] {
            s->disConnect();
            if (ZLumoIMSocketListener* l = s->m_listener.load()) l->onConnect_Success(-1, "connect failed");
        });
    }
}

void ZLumoImSocket::client_real_request_cb(const pc_request_t* request, int result, const char* reply) {
    std::string text;
    // The reply is used only for a successful request of this client; otherwise the listener gets
    // the result code's text.
    if (result == PC_RC_OK && reply && pc_request_client(request) == m_client)
        text = reply;
    else
        text = pc_client_rc_str(result);
    set_text(m_request_text, text);
    m_request_result = result;
    const char* route = pc_request_route(request);
    ZLumoIMSocketListener* l = m_listener.load();
    if (!l) return;
    // A time-out makes two calls: this one with PC_RC_TIMEOUT, then onDisconnect below.
    l->send_Success(result, route ? route : "", text);
    // A server that leaves a request unanswered is reported as a time-out of the channel, so
    // that its owner tries again soon instead of waiting for the connection to fail.
    if (result == PC_RC_TIMEOUT) {
        log_line(std::string("LumoImSocket request timed out: ") + (route ? route : ""));
        l->onDisconnect(result, text);
    }
}

void ZLumoImSocket::client_real_event_cb(pc_client_t*, int event, void* event_data, const char*,
                                         const char* text2) {
    ZLumoIMSocketListener* l = m_listener.load();
    if (event_data != kEventData || !l) return;
    switch (event) {
        case PC_EV_USER_DEFINED_PUSH:
            // Comes first, so a dropped push costs no log line, copy or listener call. An admitted
            // push without text still uses up a token.
            if (!admit_push()) break;
            log_line("Event Type: PC_EV_USER_DEFINED_PUSH");
            if (text2) {
                set_text(m_push_text, text2);
                l->onReceive_newMessage(text2);
            }
            break;
        case PC_EV_CONNECTED:
            log_line("Event Type: PC_EV_CONNECTED");
            l->onConnect_Success(0, "connect success");
            break;
        case PC_EV_CONNECT_FAILED:
            log_line("Event Type: PC_EV_CONNECT_FAILED");
            // Must precede the listener call: a listener that reconnects from inside it would
            // otherwise have its new attempt cut off here.
            disConnect();
            l->onConnect_Success(-1, "connect failed");
            break;
        case PC_EV_KICKED_BY_SERVER: {
            if (!text2) log_line("Event Type: PC_EV_KICKED_BY_SERVER is NULL");
            // The fallback avoids building a string from null.
            std::string message = text2 ? text2 : "No message.";
            log_line("Event Type: PC_EV_KICKED_BY_SERVER:" + zlumo::LumoLog::escaped(message));
            set_text(m_kick_text, message);
            l->kickDisconnect(message);
            break;
        }
        // A lost connection is reported just like one that was never made, with -1, so the
        // listener handles both in one place.
        case PC_EV_UNEXPECTED_DISCONNECT:
        case PC_EV_PROTO_ERROR:
            disConnect();
            log_line("Event Type: PC_EV_PROTO_ERROR | PC_EV_UNEXPECTED_DISCONNECT");
            l->onConnect_Success(-1, "connect failed");
            break;
        default:
            break;
    }
}

void ZLumoImSocket::lumo_im_polemo2_log(int level, const char* format, ...) {
    // With a threshold of 3, levels 3 and 4 are logged and the others are dropped.
    if (level < m_polemo_log_level.load() || level > 4 || !format) return;
    char text[256];
    memset(text, 0, sizeof text);
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 255 characters plus the terminator.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_line(zlumo::LumoLog::escaped(text));
}
