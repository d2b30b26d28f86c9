// The client's connection runs on a libuv loop of its own thread. Calls from other threads
// queue commands for it; a disconnect asked off that thread waits for its teardown, so the
// next connect finds the client idle. State that both sides read is kept under the client's
// lock, which is never held while an event handler or a request callback runs.
#include "pomelo.h"

#include <pthread.h>
#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "pomelo_codec.h"

namespace {

std::atomic<int> g_log_level{PC_LOG_WARN};
std::atomic<int> g_delay_unit_ms{1000};
std::atomic<int> g_timeout_unit_ms{1000};
std::atomic<pc_log_t> g_log{nullptr};

void lib_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void lib_log(int level, const char* format, ...) {
    // Lines below the threshold are dropped; PC_LOG_DISABLE lies above the four line levels, so it
    // silences them all.
    if (level < g_log_level.load() || g_log.load() == nullptr) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Without the application's log function the line is dropped: a library never writes to
    // its host's standard error.
    // A log function that throws loses its line, never the network thread.
    if (pc_log_t log = g_log.load()) {
        try {
            // The finished text goes in as an argument, so a percent sign in it, from a host name
            // say, is not read as a format.
            log(level, "%s", text);
        } catch (...) {
        }
    }
}

// Runs the application's handler or callback on the network thread. Whatever it throws stops
// here: the loop goes on serving the connection and the other handlers.
// Logs the exception being handled (inside a catch block only).
void log_caught(const char* what) {
    // Rethrowing the current exception lets one function sort it by type for the catch (...)
    // blocks that call it; with no exception in flight, this throw would end the process.
    try {
        throw;
    } catch (const std::exception& e) {
        lib_log(PC_LOG_ERROR, "%s threw an exception: %s", what, e.what());
    } catch (...) {
        lib_log(PC_LOG_ERROR, "%s threw an exception of unknown type", what);
    }
}

// on_wake runs queued commands through this too, so a command that throws does not keep those
// behind it from running.
template <typename F>
void call_application(const char* what, F&& call) {
    try {
        call();
    } catch (...) {
        log_caught(what);
    }
}

struct Handler {
    int id;
    pc_event_cb_t cb;
    void* ex_data;
    pc_ex_data_destructor_t destructor;
};

struct Conn;

}  // namespace

// One request, from pc_request_with_timeout until its callback has run. It belongs to the queued
// command first, then to pending while it waits for a response; whoever takes it out of pending
// must finish it.
struct pc_request_s {
    pc_client_t* client = nullptr;
    std::string route;
    std::string msg;
    void* ex_data = nullptr;
    int timeout = 0;
    pc_request_cb_t cb = nullptr;
    uint32_t id = 0;
    // libuv keeps a pointer to the timer until its close callback, so once the timer is
    // initialised the request must not be freed before that callback.
    uv_timer_t timer;
    bool timer_started = false;
};

// Lives in memory the caller supplies: pc_client_init constructs it in place and pc_client_cleanup
// destroys it by hand. The mutex is not recursive, so code that holds it must not call functions
// that take it, such as post and emit.
struct pc_client_s {
    std::mutex lock;
    std::condition_variable changed;
    int state = PC_ST_NOT_INITED;
    pc_client_config_t config;
    void* ex_data = nullptr;
    std::vector<Handler> handlers;
    int next_handler = 0;
    std::deque<std::function<void()>> commands;
    // Tickets for disconnects asked from other threads: the third one asked waits until
    // disconnects_done reaches 3. Waiting for a state instead could miss the teardown, because an
    // event handler may connect again before the waiter wakes.
    uint64_t disconnects_asked = 0;
    uint64_t disconnects_done = 0;
    std::string host;
    int port = 0;
    std::string user;

    // Network thread only.
    uv_loop_t loop;
    uv_async_t wake;
    uv_timer_t reconn_timer;
    std::thread thread;
    Conn* conn = nullptr;
    // Retries begun since the last connect, disconnect or kick, or since a connection that was of
    // use. Both the retry delay and the decision to give up depend on it.
    int retries = 0;
    // Requests sent and not yet finished, by message id. An entry is erased before its callback
    // runs, so that no other path can finish the same request.
    std::map<uint32_t, pc_request_s*> pending;
};

namespace {

// One connection attempt and the connection that may come of it; a retry gets a new object. Its
// libuv handles and requests are embedded, so it may be deleted only when libuv has released them:
// open_handles at 0 and no lookup in progress.
struct Conn {
    explicit Conn(pc_client_s* c) : owner(c) {}
    pc_client_s* owner;
    uv_tcp_t tcp;
    uv_timer_t conn_timer;
    uv_timer_t hb_timer;
    uv_timer_t idle_timer;
    uv_getaddrinfo_t resolve;
    uv_connect_t connect_req;
    // Three timers from start_attempt, plus the TCP handle once the address is known.
    int open_handles = 0;
    bool resolving = false;
    bool tcp_open = false;
    // Set by teardown. From then on the object merely waits for its close callbacks, and other
    // callbacks that still arrive must leave the client alone.
    bool closing = false;
    bool handshaken = false;
    // Something came after the handshake: the connection was of use.
    bool useful = false;
    int heartbeat_ms = 0;
    zlpomelo::RouteDict dict;
    zlpomelo::PackageReader reader;
    // Starts again at 1 with each connection; teardown has emptied pending by then, so the ids of
    // an earlier connection do not clash with new ones.
    uint32_t next_id = 1;
};

bool on_loop_thread(pc_client_s* c) { return std::this_thread::get_id() == c->thread.get_id(); }

// Hands a command to the network thread. uv_async_send is the libuv call that may be made from
// another thread; several sends may be merged into one wake-up, which is why on_wake empties the
// whole queue.
void post(pc_client_s* c, std::function<void()> command) {
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->commands.push_back(std::move(command));
    }
    uv_async_send(&c->wake);
}

void emit(pc_client_s* c, int ev, const char* arg1, const char* arg2) {
    // Handlers are called from a copy, without the lock, in the order they were added. One that
    // adds or removes handlers would otherwise deadlock or invalidate the loop's iterators.
    std::vector<Handler> handlers;
    {
        std::lock_guard<std::mutex> g(c->lock);
        handlers = c->handlers;
    }
    for (const Handler& h : handlers)
        call_application("an event handler", [&] { h.cb(c, ev, h.ex_data, arg1, arg2); });
}

void free_request(uv_handle_t* h) { delete static_cast<pc_request_s*>(h->data); }

// Calls the request's callback once and frees it.
void finish_request(pc_request_s* req, int rc, const char* resp) {
    if (req->timer_started) uv_timer_stop(&req->timer);
    // The callback may read the request through the pc_request_ functions, so freeing comes after
    // it. A request whose timer was not initialised has nothing registered with libuv and is
    // deleted at once.
    call_application("a request callback", [&] { req->cb(req, rc, resp); });
    if (req->timer_started)
        uv_close(reinterpret_cast<uv_handle_t*>(&req->timer), free_request);
    else
        delete req;
}

// Called both when a handle has closed and when the lookup ends, since either can come last.
void maybe_free(Conn* k) {
    if (k->open_handles == 0 && !k->resolving) delete k;
}

void on_conn_handle_closed(uv_handle_t* h) {
    Conn* k = static_cast<Conn*>(h->data);
    --k->open_handles;
    maybe_free(k);
}

// Detaches the connection from its client and closes it; the object goes once libuv has let
// go of every handle. Returns the requests that were waiting on it.
std::vector<pc_request_s*> teardown(pc_client_s* c) {
    std::vector<pc_request_s*> failed;
    for (auto& entry : c->pending) failed.push_back(entry.second);
    // From here the caller owns these requests and must pass them to fail_requests, or their
    // callbacks would not run.
    c->pending.clear();
    Conn* k = c->conn;
    c->conn = nullptr;
    if (!k) return failed;
    k->closing = true;
    // Cancelling fails if the lookup is already running. Either way on_resolved still comes, finds
    // closing set and lets the object go.
    if (k->resolving) uv_cancel(reinterpret_cast<uv_req_t*>(&k->resolve));
    if (k->tcp_open) uv_close(reinterpret_cast<uv_handle_t*>(&k->tcp), on_conn_handle_closed);
    // start_attempt initialised all three timers, so they are closed whether or not they were
    // started; the TCP handle exists only after a successful lookup.
    uv_close(reinterpret_cast<uv_handle_t*>(&k->conn_timer), on_conn_handle_closed);
    uv_close(reinterpret_cast<uv_handle_t*>(&k->hb_timer), on_conn_handle_closed);
    uv_close(reinterpret_cast<uv_handle_t*>(&k->idle_timer), on_conn_handle_closed);
    return failed;
}

// The failure, kick and disconnect paths call this last, so event handlers hear of the end before
// the callbacks of the lost requests do.
void fail_requests(const std::vector<pc_request_s*>& failed) {
    for (pc_request_s* req : failed) finish_request(req, PC_RC_RESET, nullptr);
}

// req must stay the first member, because on_written casts the uv_write_t pointer back to
// WriteReq. data has to live until then, as libuv sends from it without copying.
struct WriteReq {
    uv_write_t req;
    std::string data;
};

void handle_failure(Conn* k, int kind, const char* why);

// Inside a catch block of a libuv callback, which no exception may cross: the connection ends
// as a failure of the given kind (if that too throws, it is only logged).
void end_after_throw(Conn* k, int kind, const char* where) noexcept {
    log_caught(where);
    try {
        // The exception may have come after teardown had run; closing tells whether there is still
        // a connection to end.
        if (k && !k->closing) handle_failure(k, kind, "internal error");
    } catch (...) {
        log_caught(where);
    }
}

void on_written(uv_write_t* req, int status) {
    WriteReq* w = reinterpret_cast<WriteReq*>(req);
    Conn* k = static_cast<Conn*>(req->data);
    delete w;
    try {
        // Writes cut short by teardown also end here with a negative status; closing keeps them
        // from counting as a second failure.
        if (status < 0 && !k->closing) handle_failure(k, PC_EV_UNEXPECTED_DISCONNECT, "write failed");
    } catch (...) {
        end_after_throw(k, PC_EV_UNEXPECTED_DISCONNECT, "a write's end");
    }
}

// Write requests keep the connection object alive through the tcp handle, which libuv closes
// only after they end.
void send_bytes(Conn* k, std::string bytes) {
    if (k->closing || !k->tcp_open) return;
    WriteReq* w = new WriteReq;
    w->data = std::move(bytes);
    w->req.data = k;
    uv_buf_t buf = uv_buf_init(&w->data[0], static_cast<unsigned>(w->data.size()));
    // When uv_write itself fails its callback does not come, so the request is freed here.
    // handle_failure then tears the connection down, so a caller that goes on using it must look
    // at closing afterwards.
    if (uv_write(&w->req, reinterpret_cast<uv_stream_t*>(&k->tcp), &buf, 1, on_written) != 0) {
        delete w;
        handle_failure(k, PC_EV_UNEXPECTED_DISCONNECT, "write refused");
    }
}

// Delay before retry number attempt, counting from 1. With the default configuration (2 s,
// doubling, at most 30 s) the five retries wait 2, 4, 8, 16 and 30 s, the last cut from 32.
// Doubling stops once d reaches 2^20, which keeps the product in range when no maximum is set.
int delay_ms(pc_client_s* c, int attempt) {
    long long d = c->config.reconn_delay > 0 ? c->config.reconn_delay : 1;
    if (c->config.reconn_exp_backoff)
        for (int i = 1; i < attempt && d < (1 << 20); ++i) d *= 2;
    if (c->config.reconn_delay_max > 0 && d > c->config.reconn_delay_max) d = c->config.reconn_delay_max;
    long long ms = d * g_delay_unit_ms.load();
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

void start_attempt(pc_client_s* c);

void on_reconnect_due(uv_timer_t* t) {
    pc_client_s* c = static_cast<pc_client_s*>(t->data);
    {
        std::lock_guard<std::mutex> g(c->lock);
        // The state may have moved on since the timer was started; an attempt begins only if the
        // client still wants a connection and has none in progress.
        if (c->state != PC_ST_CONNECTING || c->conn) return;
    }
    try {
        start_attempt(c);
    } catch (...) {
        // Memory ran out while the attempt was set up: the attempt is made again after the delay.
        log_caught("a reconnection");
        if (!c->conn) uv_timer_start(&c->reconn_timer, on_reconnect_due, delay_ms(c, c->retries), 0);
    }
}

// A connection that failed (before or after its handshake), was lost or sent bad bytes.
void handle_failure(Conn* k, int kind, const char* why) {
    pc_client_s* c = k->owner;
    // Of several failures of one connection the first counts; later ones find closing set or the
    // client no longer pointing at it.
    if (k->closing || c->conn != k) return;
    bool was_connected = k->handshaken;
    std::vector<pc_request_s*> failed = teardown(c);
    bool give_up = false, retry = false;
    {
        std::lock_guard<std::mutex> g(c->lock);
        // While another thread is disconnecting, neither a retry nor giving up applies: its queued
        // do_disconnect will set the state.
        if (c->state != PC_ST_DISCONNECTING) {
            // A connection that ended before it was of use (a server that closes right after
            // the handshake) counts as a failed attempt, so the delays grow and end.
            if (k->useful) c->retries = 0;
            if (c->config.enable_reconn && c->retries < c->config.reconn_max_retry) {
                ++c->retries;
                retry = true;
                c->state = PC_ST_CONNECTING;
            } else {
                give_up = true;
                c->state = PC_ST_INITED;
            }
        }
    }
    // Started before the handlers run, so that a disconnect made inside one of them can still stop
    // it.
    if (retry) uv_timer_start(&c->reconn_timer, on_reconnect_due, delay_ms(c, c->retries), 0);
    lib_log(PC_LOG_WARN, "connection to %s:%d ended: %s", c->host.c_str(), c->port, why);
    if (kind == PC_EV_PROTO_ERROR) {
        emit(c, PC_EV_PROTO_ERROR, why, nullptr);
    } else if (was_connected) {
        emit(c, PC_EV_UNEXPECTED_DISCONNECT, why, nullptr);
    } else {
        emit(c, PC_EV_CONNECT_ERROR, why, nullptr);
        // give_up is also set when reconnection is turned off: the first failed attempt then
        // yields PC_EV_CONNECT_ERROR and PC_EV_CONNECT_FAILED together.
        if (give_up) emit(c, PC_EV_CONNECT_FAILED, "reconnection attempts exhausted", nullptr);
    }
    fail_requests(failed);
}

void handle_kick(Conn* k, const std::string& body) {
    pc_client_s* c = k->owner;
    // A kick ends the connection without a retry: the client goes back to PC_ST_INITED and needs a
    // new pc_client_connect.
    std::vector<pc_request_s*> failed = teardown(c);
    {
        std::lock_guard<std::mutex> g(c->lock);
        if (c->state != PC_ST_DISCONNECTING) c->state = PC_ST_INITED;
        c->retries = 0;
    }
    uv_timer_stop(&c->reconn_timer);
    emit(c, PC_EV_KICKED_BY_SERVER, nullptr, body.empty() ? nullptr : body.c_str());
    fail_requests(failed);
}

void on_idle_timeout(uv_timer_t* t) {
    try {
        handle_failure(static_cast<Conn*>(t->data), PC_EV_UNEXPECTED_DISCONNECT, "heartbeat timeout");
    } catch (...) {
        end_after_throw(static_cast<Conn*>(t->data), PC_EV_UNEXPECTED_DISCONNECT, "a heartbeat time-out");
    }
}

void on_heartbeat_due(uv_timer_t* t) {
    // A beat that cannot be built is skipped; the next one comes at its time.
    try {
        send_bytes(static_cast<Conn*>(t->data), zlpomelo::encode_package(zlpomelo::kHeartbeat, ""));
    } catch (...) {
        log_caught("a heartbeat");
    }
}

void on_connect_timeout(uv_timer_t* t) {
    try {
        handle_failure(static_cast<Conn*>(t->data), PC_EV_CONNECT_ERROR, "connect timeout");
    } catch (...) {
        end_after_throw(static_cast<Conn*>(t->data), PC_EV_CONNECT_ERROR, "a connect time-out");
    }
}

void handle_handshake(Conn* k, const std::string& body) {
    pc_client_s* c = k->owner;
    zlpomelo::Handshake hs;
    std::string why;
    if (!zlpomelo::parse_handshake(body, hs, &why)) {
        handle_failure(k, PC_EV_PROTO_ERROR, why.c_str());
        return;
    }
    if (hs.code != 200) {
        handle_failure(k, PC_EV_CONNECT_ERROR, hs.code == 501 ? "handshake refused: version" : "handshake refused");
        return;
    }
    k->handshaken = true;
    k->heartbeat_ms = hs.heartbeat_ms;
    k->dict = std::move(hs.dict);
    uv_timer_stop(&k->conn_timer);
    send_bytes(k, zlpomelo::encode_package(zlpomelo::kHandshakeAck, ""));
    if (k->closing) return;  // the write was refused and the attempt has ended
    // With a heartbeat of 3000 ms a beat is sent every 3 s, and the connection is ended after 6 s
    // in which no package arrives. A value of 0 leaves both timers off.
    if (k->heartbeat_ms > 0) {
        uint64_t ms = uint64_t(k->heartbeat_ms);
        uv_timer_start(&k->hb_timer, on_heartbeat_due, ms, ms);
        uv_timer_start(&k->idle_timer, on_idle_timeout, 2 * ms, 0);
    }
    bool report = false;
    {
        std::lock_guard<std::mutex> g(c->lock);
        // Another thread may have asked for a disconnect meanwhile. Overwriting its
        // PC_ST_DISCONNECTING would lose that request, so the state is then left alone and no
        // event is sent.
        if (c->state == PC_ST_CONNECTING) {
            c->state = PC_ST_CONNECTED;
            report = true;
        }
    }
    lib_log(PC_LOG_INFO, "connected to %s:%d, heartbeat %d ms", c->host.c_str(), c->port, k->heartbeat_ms);
    if (report) emit(c, PC_EV_CONNECTED, nullptr, nullptr);
}

void handle_data(Conn* k, const std::string& body) {
    pc_client_s* c = k->owner;
    zlpomelo::Message m;
    std::string why;
    if (!zlpomelo::decode_message(body, k->dict, m, &why)) {
        handle_failure(k, PC_EV_PROTO_ERROR, why.c_str());
        return;
    }
    if (m.type == zlpomelo::kResponse) {
        auto it = c->pending.find(m.id);
        if (it == c->pending.end()) return;  // its request timed out already
        pc_request_s* req = it->second;
        // Erased before the callback runs: a callback that disconnects would otherwise have
        // teardown collect and finish the same request again.
        c->pending.erase(it);
        finish_request(req, PC_RC_OK, m.body.c_str());
    } else {
        emit(c, PC_EV_USER_DEFINED_PUSH, m.route.c_str(), m.body.c_str());
    }
}

// Returns false when the connection ended while handling the package.
bool handle_package(Conn* k, const zlpomelo::Package& p) {
    // Tested before the package is handled, so the handshake itself does not count as use.
    if (k->handshaken) k->useful = true;
    // Starting a running timer again moves its deadline, so a package of another type keeps the
    // connection alive just as a heartbeat does.
    if (k->heartbeat_ms > 0 && k->handshaken)
        uv_timer_start(&k->idle_timer, on_idle_timeout, uint64_t(k->heartbeat_ms) * 2, 0);
    switch (p.type) {
        case zlpomelo::kHandshake:
            if (k->handshaken) {
                handle_failure(k, PC_EV_PROTO_ERROR, "second handshake");
            } else {
                handle_handshake(k, p.body);
            }
            break;
        case zlpomelo::kHeartbeat:
            if (!p.body.empty()) handle_failure(k, PC_EV_PROTO_ERROR, "heartbeat with a body");
            break;
        case zlpomelo::kData:
            if (!k->handshaken) {
                handle_failure(k, PC_EV_PROTO_ERROR, "data before the handshake");
            } else {
                handle_data(k, p.body);
            }
            break;
        case zlpomelo::kKick:
            handle_kick(k, p.body);
            break;
        default:
            handle_failure(k, PC_EV_PROTO_ERROR, "package type not sent by a server");
            break;
    }
    // Still readable after a teardown, since the object is deleted from close callbacks, which the
    // loop runs later.
    return !k->closing;
}

void on_alloc(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
    // A failed allocation gives length 0, which libuv reports to on_read as UV_ENOBUFS, ending the
    // connection like other read errors.
    buf->base = static_cast<char*>(malloc(suggested));
    buf->len = buf->base ? suggested : 0;
}

void on_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
    Conn* k = static_cast<Conn*>(stream->data);
    // Releases the buffer from on_alloc on every way out, early returns included; free accepts
    // null.
    struct Free {
        const uv_buf_t* b;
        ~Free() { free(b->base); }
    } release{buf};
    if (k->closing) return;
    if (nread < 0) {
        handle_failure(k, PC_EV_UNEXPECTED_DISCONNECT, nread == UV_EOF ? "closed by the server" : uv_strerror(int(nread)));
        return;
    }
    // Called by libuv, which no exception may cross: whatever reading the bytes throws (memory
    // running out on a large package) ends this connection as a protocol error instead.
    try {
        std::vector<zlpomelo::Package> packages;
        std::string why;
        // The packages handed out by feed are handled before its result is looked at; an error
        // then ends the connection unless one of them already did.
        bool ok = k->reader.feed(buf->base, size_t(nread), packages, &why);
        for (const zlpomelo::Package& p : packages)
            if (!handle_package(k, p)) return;
        if (!ok) handle_failure(k, PC_EV_PROTO_ERROR, why.c_str());
    } catch (...) {
        log_caught("reading the connection");
        if (!k->closing) handle_failure(k, PC_EV_PROTO_ERROR, "internal error while reading");
    }
}

void on_tcp_connected(uv_connect_t* req, int status) {
    Conn* k = static_cast<Conn*>(req->data);
    if (k->closing) return;
    if (status < 0) {
        try {
            handle_failure(k, PC_EV_CONNECT_ERROR, uv_strerror(status));
        } catch (...) {
            end_after_throw(k, PC_EV_CONNECT_ERROR, "a failed connection");
        }
        return;
    }
    uv_read_start(reinterpret_cast<uv_stream_t*>(&k->tcp), on_alloc, on_read);
    try {
        std::string user;
        {
            std::lock_guard<std::mutex> g(k->owner->lock);
            user = k->owner->user;
        }
        send_bytes(k, zlpomelo::encode_package(zlpomelo::kHandshake, zlpomelo::handshake_request(user)));
    } catch (...) {
        end_after_throw(k, PC_EV_CONNECT_ERROR, "the handshake request");
    }
}

void resolved(uv_getaddrinfo_t* req, int status, struct addrinfo* res);

void on_resolved(uv_getaddrinfo_t* req, int status, struct addrinfo* res) {
    try {
        resolved(req, status, res);
    } catch (...) {
        end_after_throw(static_cast<Conn*>(req->data), PC_EV_CONNECT_ERROR, "the server's address");
    }
}

void resolved(uv_getaddrinfo_t* req, int status, struct addrinfo* res) {
    Conn* k = static_cast<Conn*>(req->data);
    // Cleared first, because maybe_free keeps the object for as long as it is set.
    k->resolving = false;
    struct FreeInfo {
        addrinfo* r;
        ~FreeInfo() {
            if (r) uv_freeaddrinfo(r);
        }
    } release{res};
    if (k->closing) {
        maybe_free(k);
        return;
    }
    if (status < 0 || !res) {
        handle_failure(k, PC_EV_CONNECT_ERROR, status < 0 ? uv_strerror(status) : "no address");
        return;
    }
    pc_client_s* c = k->owner;
    uv_tcp_init(&c->loop, &k->tcp);
    k->tcp.data = k;
    // From here teardown has to close this handle too, so the flag and the count are set before
    // the connect can fail.
    k->tcp_open = true;
    ++k->open_handles;
    k->connect_req.data = k;
    // Just the first address of the list is tried; if it fails, the attempt has failed, and a
    // retry looks the name up again.
    int r = uv_tcp_connect(&k->connect_req, &k->tcp, res->ai_addr, on_tcp_connected);
    if (r < 0) handle_failure(k, PC_EV_CONNECT_ERROR, uv_strerror(r));
}

void start_attempt(pc_client_s* c) {
    Conn* k = new Conn(c);
    // Set before the steps that can fail: handle_failure ignores a connection that is not the
    // client's current one.
    c->conn = k;
    for (uv_timer_t* t : {&k->conn_timer, &k->hb_timer, &k->idle_timer}) {
        uv_timer_init(&c->loop, t);
        t->data = k;
        ++k->open_handles;
    }
    std::string host;
    int port;
    {
        std::lock_guard<std::mutex> g(c->lock);
        host = c->host;
        port = c->port;
    }
    // One limit for the lookup, the TCP connect and the handshake together; handle_handshake stops
    // the timer. Zero or less means no limit.
    if (c->config.conn_timeout > 0)
        uv_timer_start(&k->conn_timer, on_connect_timeout, uint64_t(c->config.conn_timeout) * 1000, 0);
    lib_log(PC_LOG_DEBUG, "connecting to %s:%d", host.c_str(), port);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    k->resolve.data = k;
    k->resolving = true;
    int r = uv_getaddrinfo(&c->loop, &k->resolve, on_resolved, host.c_str(), std::to_string(port).c_str(), &hints);
    if (r < 0) {
        // No callback follows a refused lookup, so the flag is cleared here; otherwise maybe_free
        // would go on waiting for one.
        k->resolving = false;
        handle_failure(k, PC_EV_CONNECT_ERROR, uv_strerror(r));
    }
}

void do_connect(pc_client_s* c) {
    {
        std::lock_guard<std::mutex> g(c->lock);
        // The state may have changed since the command was queued. A callback that connects,
        // disconnects and connects again queues this twice: the first run starts the attempt, the
        // second finds conn set.
        if (c->state != PC_ST_CONNECTING || c->conn) return;
        c->retries = 0;
    }
    start_attempt(c);
}

void do_disconnect(pc_client_s* c) {
    std::vector<pc_request_s*> failed = teardown(c);
    uv_timer_stop(&c->reconn_timer);
    {
        std::lock_guard<std::mutex> g(c->lock);
        // Set before the event goes out, so that a PC_EV_DISCONNECT handler can call
        // pc_client_connect, which is refused during PC_ST_DISCONNECTING.
        c->state = PC_ST_INITED;
        c->retries = 0;
    }
    emit(c, PC_EV_DISCONNECT, nullptr, nullptr);
    fail_requests(failed);
}

void on_request_timeout(uv_timer_t* t) {
    pc_request_s* req = static_cast<pc_request_s*>(t->data);
    pc_client_s* c = req->client;
    // A response that comes after this finds no entry and is dropped by handle_data.
    c->pending.erase(req->id);
    try {
        finish_request(req, PC_RC_TIMEOUT, nullptr);
    } catch (...) {
        log_caught("a request's time-out");
    }
}

void do_request(pc_client_s* c, pc_request_s* req) {
    Conn* k = c->conn;
    // The client was connected when the request was queued, but the connection can have ended
    // before the command ran.
    if (!k || !k->handshaken || k->closing) {
        finish_request(req, PC_RC_RESET, nullptr);
        return;
    }
    req->id = k->next_id;
    // Ids run from 1 to kMaxMessageId and then start over at 1; 0 is not used.
    k->next_id = k->next_id >= zlpomelo::kMaxMessageId ? 1 : k->next_id + 1;
    std::string message;
    if (!zlpomelo::encode_message(zlpomelo::kRequest, req->id, req->route, req->msg, message) ||
        message.size() > zlpomelo::kMaxBody) {
        finish_request(req, PC_RC_INVALID_ARG, nullptr);
        return;
    }
    uv_timer_init(&c->loop, &req->timer);
    req->timer.data = req;
    req->timer_started = true;
    uv_timer_start(&req->timer, on_request_timeout, uint64_t(req->timeout) * uint64_t(g_timeout_unit_ms.load()), 0);
    // Registered before sending: if the write is refused, teardown finds the request in pending
    // and it is finished with PC_RC_RESET. It must therefore not be touched once send_bytes
    // returns.
    c->pending[req->id] = req;
    send_bytes(k, zlpomelo::encode_package(zlpomelo::kData, message));
}

// libuv does not allow closing a handle twice, hence the check.
void close_any(uv_handle_t* h, void*) {
    if (!uv_is_closing(h)) uv_close(h, nullptr);
}

// Closes the client's own two handles along with the connection's. With no handle left active,
// uv_run returns and the network thread can end.
void do_stop(pc_client_s* c) {
    fail_requests(teardown(c));
    uv_close(reinterpret_cast<uv_handle_t*>(&c->reconn_timer), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&c->wake), nullptr);
}

void on_wake(uv_async_t* a) {
    pc_client_s* c = static_cast<pc_client_s*>(a->data);
    for (;;) {
        std::function<void()> command;
        {
            std::lock_guard<std::mutex> g(c->lock);
            // The lock is held just to take one command, so a command may itself post others;
            // these are run in the same pass.
            if (c->commands.empty()) return;
            command = std::move(c->commands.front());
            c->commands.pop_front();
        }
        call_application("a command", command);
        if (uv_is_closing(reinterpret_cast<uv_handle_t*>(&c->wake))) return;
    }
}

bool valid_client(pc_client_t* client) { return client != nullptr; }

}  // namespace

void pc_lib_init(pc_log_t log, void* (*)(size_t), void (*)(void*), const char*) { g_log = log; }

void pc_lib_set_default_log_level(int level) { g_log_level = level; }

void pc_lib_cleanup() { g_log = nullptr; }

void pc_lib_set_delay_unit_ms(int ms) { g_delay_unit_ms = ms > 0 ? ms : 1; }

void pc_lib_set_timeout_unit_ms(int ms) { g_timeout_unit_ms = ms > 0 ? ms : 1; }

size_t pc_client_size() { return sizeof(pc_client_s); }

int pc_client_init(pc_client_t* client, void* ex_data, const pc_client_config_t* config) {
    if (!client) return PC_RC_INVALID_ARG;
    pc_client_config_t cfg = PC_CLIENT_CONFIG_DEFAULT;
    if (config) cfg = *config;
    if (cfg.enable_polling || cfg.transport_name != PC_TR_NAME_UV_TCP) return PC_RC_INVALID_ARG;
    pc_client_s* c = nullptr;
    try {
        c = new (client) pc_client_s;
    } catch (...) {
        return PC_RC_ERROR;  // memory ran out: nothing was made
    }
    c->config = cfg;
    c->ex_data = ex_data;
    if (uv_loop_init(&c->loop) != 0) {
        c->~pc_client_s();
        return PC_RC_ERROR;
    }
    // The loop and its handles are set up before the thread starts, so no two threads touch them
    // at once. The async handle also keeps uv_run from returning while there is no connection.
    uv_async_init(&c->loop, &c->wake, on_wake);
    c->wake.data = c;
    uv_timer_init(&c->loop, &c->reconn_timer);
    c->reconn_timer.data = c;
    c->state = PC_ST_INITED;
    try {
        c->thread = std::thread([c] {
            // The push socket's loop, as top -H and gdb show it; a refused name is no fault.
            (void)pthread_setname_np(pthread_self(), "zlumo-push");
            uv_run(&c->loop, UV_RUN_DEFAULT);
            // Reached once do_stop has let the first run end: this closes whatever is still open,
            // and the second run delivers the close callbacks.
            uv_walk(&c->loop, close_any, nullptr);
            uv_run(&c->loop, UV_RUN_DEFAULT);
        });
    } catch (...) {
        // No thread for the loop (threads or memory ran out): the client is not made, and what
        // the loop holds is closed here, so that the caller may free the memory it gave.
        uv_close(reinterpret_cast<uv_handle_t*>(&c->wake), nullptr);
        uv_close(reinterpret_cast<uv_handle_t*>(&c->reconn_timer), nullptr);
        // Close callbacks need a turn of the loop, and uv_loop_close refuses a loop that still has
        // handles.
        uv_run(&c->loop, UV_RUN_DEFAULT);
        uv_loop_close(&c->loop);
        c->~pc_client_s();
        return PC_RC_ERROR;
    }
    return PC_RC_OK;
}

int pc_client_connect(pc_client_t* client, const char* host, int port, const char* handshake_opts) {
    if (!valid_client(client)) return PC_RC_INVALID_ARG;
    pc_client_s* c = client;
    std::string user = handshake_opts ? handshake_opts : "";
    if (!user.empty() && !zlpomelo::is_json_object(user)) return PC_RC_INVALID_JSON;
    {
        std::lock_guard<std::mutex> g(c->lock);
        if (c->state == PC_ST_NOT_INITED || c->state == PC_ST_DISCONNECTING) return PC_RC_INVALID_STATE;
        // A repeated connect succeeds and changes nothing: the host, port and options given first
        // stay in force.
        if (c->state == PC_ST_CONNECTING || c->state == PC_ST_CONNECTED) return PC_RC_OK;
        if (!host || !*host || port <= 0 || port > 65535) return PC_RC_INVALID_ARG;
        c->host = host;
        c->port = port;
        c->user = user;
        c->state = PC_ST_CONNECTING;
    }
    post(c, [c] { do_connect(c); });
    return PC_RC_OK;
}

int pc_client_disconnect(pc_client_t* client) {
    if (!valid_client(client)) return PC_RC_INVALID_ARG;
    pc_client_s* c = client;
    // The network thread cannot wait for itself, so here the teardown runs in place, and the
    // PC_EV_DISCONNECT handlers are called before this returns.
    if (on_loop_thread(c)) {
        {
            std::lock_guard<std::mutex> g(c->lock);
            if (c->state != PC_ST_CONNECTING && c->state != PC_ST_CONNECTED) return PC_RC_INVALID_STATE;
            c->state = PC_ST_DISCONNECTING;
        }
        do_disconnect(c);
        return PC_RC_OK;
    }
    std::unique_lock<std::mutex> g(c->lock);
    if (c->state == PC_ST_DISCONNECTING) return PC_RC_OK;
    if (c->state != PC_ST_CONNECTING && c->state != PC_ST_CONNECTED) return PC_RC_INVALID_STATE;
    c->state = PC_ST_DISCONNECTING;
    uint64_t ticket = ++c->disconnects_asked;
    // Queued directly, because post would try to take the lock already held here.
    c->commands.push_back([c] {
        do_disconnect(c);
        std::lock_guard<std::mutex> done(c->lock);
        ++c->disconnects_done;
        c->changed.notify_all();
    });
    uv_async_send(&c->wake);
    // wait releases the lock while it sleeps; do_disconnect needs it to get on.
    c->changed.wait(g, [&] { return c->disconnects_done >= ticket; });
    return PC_RC_OK;
}

int pc_client_cleanup(pc_client_t* client) {
    if (!valid_client(client)) return PC_RC_INVALID_ARG;
    pc_client_s* c = client;
    {
        std::lock_guard<std::mutex> g(c->lock);
        if (c->state == PC_ST_NOT_INITED) return PC_RC_INVALID_STATE;
    }
    if (on_loop_thread(c)) return PC_RC_INVALID_THREAD;
    // An idle client answers PC_RC_INVALID_STATE, which can be ignored: there is then no
    // connection to end.
    pc_client_disconnect(c);
    {
        std::lock_guard<std::mutex> g(c->lock);
        c->state = PC_ST_NOT_INITED;
    }
    post(c, [c] { do_stop(c); });
    // The join comes before the rest is taken apart: after it no event handler is running on the
    // network thread, so the destructors can release the ex_data those handlers used.
    c->thread.join();
    uv_loop_close(&c->loop);
    std::vector<Handler> handlers;
    {
        std::lock_guard<std::mutex> g(c->lock);
        handlers.swap(c->handlers);
    }
    for (const Handler& h : handlers)
        if (h.destructor) h.destructor(h.ex_data);
    c->~pc_client_s();
    return PC_RC_OK;
}

int pc_client_state(pc_client_t* client) {
    if (!client) return PC_ST_NOT_INITED;
    std::lock_guard<std::mutex> g(client->lock);
    return client->state;
}

void* pc_client_ex_data(const pc_client_t* client) { return client ? client->ex_data : nullptr; }

int pc_client_add_ev_handler(pc_client_t* client, pc_event_cb_t cb, void* ex_data,
                             pc_ex_data_destructor_t destructor) {
    if (!client || !cb) return PC_EV_INVALID_HANDLER_ID;
    std::lock_guard<std::mutex> g(client->lock);
    if (client->state == PC_ST_NOT_INITED) return PC_EV_INVALID_HANDLER_ID;
    // Ids count up and are not given out again after a removal, so a stale id yields
    // PC_RC_NOT_FOUND instead of removing another handler.
    int id = client->next_handler++;
    client->handlers.push_back(Handler{id, cb, ex_data, destructor});
    return id;
}

int pc_client_rm_ev_handler(pc_client_t* client, int id) {
    if (!client) return PC_RC_INVALID_ARG;
    Handler gone{};
    {
        std::lock_guard<std::mutex> g(client->lock);
        auto& hs = client->handlers;
        auto it = hs.begin();
        while (it != hs.end() && it->id != id) ++it;
        if (it == hs.end()) return PC_RC_NOT_FOUND;
        gone = *it;
        hs.erase(it);
    }
    // Run on the calling thread with the lock released, so the destructor can call client
    // functions that take it.
    if (gone.destructor) gone.destructor(gone.ex_data);
    return PC_RC_OK;
}

int pc_request_with_timeout(pc_client_t* client, const char* route, const char* msg, void* ex_data,
                            int timeout, pc_request_cb_t cb) {
    if (!client || !route || !cb || timeout <= 0) return PC_RC_INVALID_ARG;
    size_t route_len = strlen(route);
    if (route_len == 0 || route_len > 255) return PC_RC_INVALID_ROUTE;
    pc_client_s* c = client;
    {
        std::lock_guard<std::mutex> g(c->lock);
        // An early answer for the caller; do_request looks again on the network thread, and a
        // connection lost in between is reported through the callback.
        if (c->state != PC_ST_CONNECTED) return PC_RC_INVALID_STATE;
    }
    pc_request_s* req = new pc_request_s;
    req->client = c;
    // The texts are copied, so the caller may free its own as soon as this returns; a null msg is
    // taken as an empty text.
    req->route = route;
    req->msg = msg ? msg : "";
    req->ex_data = ex_data;
    req->timeout = timeout;
    req->cb = cb;
    post(c, [c, req] { do_request(c, req); });
    return PC_RC_OK;
}

pc_client_t* pc_request_client(const pc_request_t* req) { return req ? req->client : nullptr; }
// This and the next function return pointers into the request's own strings, which hold until its
// callback returns; finish_request then frees the request.
const char* pc_request_route(const pc_request_t* req) { return req ? req->route.c_str() : nullptr; }
const char* pc_request_msg(const pc_request_t* req) { return req ? req->msg.c_str() : nullptr; }
void* pc_request_ex_data(const pc_request_t* req) { return req ? req->ex_data : nullptr; }

const char* pc_client_rc_str(int rc) {
    // Ordered by the negated code: PC_RC_TIMEOUT is -2, so its name is at index 2. A new code
    // needs its name at the matching place and a new lower bound in the check below.
    static const char* const names[] = {"PC_RC_OK",          "PC_RC_ERROR",         "PC_RC_TIMEOUT",
                                        "PC_RC_INVALID_JSON", "PC_RC_INVALID_ARG",   "PC_RC_NO_TRANS",
                                        "PC_RC_INVALID_THREAD", "PC_RC_TRANS_ERROR", "PC_RC_INVALID_ROUTE",
                                        "PC_RC_INVALID_STATE", "PC_RC_NOT_FOUND",    "PC_RC_RESET"};
    if (rc > 0 || rc < PC_RC_RESET) return "PC_RC_UNKNOWN";
    return names[-rc];
}

const char* pc_client_ev_str(int ev_type) {
    // Indexed by event number, so the order must match the PC_EV_ values from 0 to PC_EV_COUNT -
    // 1.
    static const char* const names[] = {"PC_EV_USER_DEFINED_PUSH", "PC_EV_CONNECTED",
                                        "PC_EV_CONNECT_ERROR",     "PC_EV_CONNECT_FAILED",
                                        "PC_EV_DISCONNECT",        "PC_EV_KICKED_BY_SERVER",
                                        "PC_EV_UNEXPECTED_DISCONNECT", "PC_EV_PROTO_ERROR"};
    if (ev_type < 0 || ev_type >= PC_EV_COUNT) return "PC_EV_UNKNOWN";
    return names[ev_type];
}

const char* pc_client_state_str(int state) {
    static const char* const names[] = {"PC_ST_NOT_INITED", "PC_ST_INITED", "PC_ST_CONNECTING",
                                        "PC_ST_CONNECTED", "PC_ST_DISCONNECTING"};
    if (state < 0 || state > PC_ST_DISCONNECTING) return "PC_ST_UNKNOWN";
    return names[state];
}
