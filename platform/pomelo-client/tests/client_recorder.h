/*
 * Wraps one pc_client_t so that a test can drive it from its own thread and wait for what the
 * network thread reports. The static callbacks append a record for each event and finished request
 * under one mutex, and the waits sleep on the condition variable until enough records are there.
 * Tests read the records as copies, so the client may keep running meanwhile.
 */
#pragma once
// A pomelo client with a recorder of its events and request completions, for tests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pomelo.h"

namespace pomelotest {

// A null arg2 is stored as an empty string; has_arg2 keeps the difference.
struct Event {
    int type;
    std::string arg1, arg2;
    bool has_arg2;
};

struct Done {
    int rc;
    std::string route, resp;
    bool has_resp;
};

// One client with a recorder of its events and request completions.
class Client {
public:
    explicit Client(pc_client_config_t config = no_reconnect()) {
        client_ = static_cast<pc_client_t*>(malloc(pc_client_size()));
        EXPECT_EQ(pc_client_init(client_, nullptr, &config), PC_RC_OK);
        handler_ = pc_client_add_ev_handler(client_, &Client::on_event, this, nullptr);
        EXPECT_NE(handler_, PC_EV_INVALID_HANDLER_ID);
    }
    // Cleanup must end the client's use of the malloc'ed block before it is freed. The lock and
    // the vectors outlive this body, so callbacks that run during cleanup still find them.
    ~Client() {
        pc_client_cleanup(client_);
        free(client_);
    }
    static pc_client_config_t no_reconnect() {
        pc_client_config_t c = PC_CLIENT_CONFIG_DEFAULT;
        c.enable_reconn = 0;
        return c;
    }
    pc_client_t* get() { return client_; }

    int connect(int port) { return pc_client_connect(client_, "127.0.0.1", port, nullptr); }
    // Passes the recorder as the request's ex data, from which on_done finds it again.
    int request(const char* route, const char* body, int timeout = 15) {
        return pc_request_with_timeout(client_, route, body, this, timeout, &Client::on_done);
    }

    // Counts from the start of the recording, not from the call: the connect after one reconnect
    // needs n = 2.
    bool wait_event(int type, size_t n = 1) {
        return wait([&] {
            size_t k = 0;
            for (const Event& e : events_) k += e.type == type;
            return k >= n;
        });
    }
    bool wait_done(size_t n) {
        return wait([&] { return done_.size() >= n; });
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    std::vector<Done> done() {
        std::lock_guard<std::mutex> g(lock_);
        return done_;
    }
    size_t count(int type) {
        size_t k = 0;
        for (const Event& e : events()) k += e.type == type;
        return k;
    }
    // Runs on the network thread for every event, before it is recorded.
    std::function<void(const Event&)> on_each;

private:
    // Calls ready with lock_ held, so ready must not use events() or done(), which take the same
    // lock. False after 15 seconds.
    template <typename F>
    bool wait(F ready) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(15), ready);
    }
    static void on_event(pc_client_t*, int ev, void* ex, const char* a1, const char* a2) {
        Client* self = static_cast<Client*>(ex);
        Event e{ev, a1 ? a1 : "", a2 ? a2 : "", a2 != nullptr};
        // Runs without the lock, so the hook may call the client or read the records. If it
        // throws, the event is not recorded.
        if (self->on_each) self->on_each(e);
        // Recorded and announced under the lock: a waiter may go as soon as it sees it.
        std::lock_guard<std::mutex> g(self->lock_);
        self->events_.push_back(e);
        self->changed_.notify_all();
    }
    static void on_done(const pc_request_t* req, int rc, const char* resp) {
        Client* self = static_cast<Client*>(pc_request_ex_data(req));
        EXPECT_EQ(pc_request_client(req), self->client_);
        std::lock_guard<std::mutex> g(self->lock_);
        self->done_.push_back(Done{rc, pc_request_route(req), resp ? resp : "", resp != nullptr});
        self->changed_.notify_all();
    }

    pc_client_t* client_;
    int handler_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<Done> done_;
};

}  // namespace pomelotest
