/*
 * Stands between the push socket and one listener: connects and sends are forwarded, and incoming
 * messages reach the listener only if their id is newer than the saved one. A push, or a good sync
 * reply that carries messages, goes through filter_msg, the listener and update_msg_id in that
 * order. The last step sends another sync, whose reply takes the same path until nothing newer is
 * found. The newest id is held under m_lock and written to a state file with a delay. Listener
 * calls and socket sends are made with m_lock released, because a callback may come back into this
 * class.
 */
#include "zlumo_middle_im_socket.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "lumo_file.h"
#include "lumo_json.h"
#include "lumo_log.h"

namespace {

void log_line(const std::string& text) { zlumo::LumoLog::print_log(text); }

// A message id: a whole signed decimal within 64 bits ("7", "-2"); false for anything else,
// also for digits beyond the range, which must never stand for the largest id.
bool parse_msg_id(const std::string& text, int64_t& out) {
    // The first character after an optional minus must be a digit, because strtoll itself would
    // accept leading blanks and a plus: " 7", "+7" and a lone "-" are refused.
    size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (digits >= text.size() || !isdigit(static_cast<unsigned char>(text[digits]))) return false;
    // strtoll sets errno only on a range error, so a value left by an earlier call has to be
    // cleared first.
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text.c_str(), &end, 10);
    // The end must be the end of the whole text: "12a" stops at 2 of 3 characters and is refused,
    // as is a text with a zero byte inside.
    if (errno == ERANGE || end != text.c_str() + text.size()) return false;
    out = static_cast<int64_t>(value);
    return true;
}

// A member read as text: texts as they are, integers in decimal, anything else empty.
std::string member_text(const Json::Value& object, const char* key) {
    // The object test comes first because JsonCpp rejects a member lookup on a number, text or
    // array.
    if (!object.isObject() || !object.isMember(key)) return "";
    const Json::Value& v = object[key];
    if (v.isString()) return v.asString();
    // The integer tests must come before isDouble, which is true for integers as well; through a
    // double, an id above 2^53 could lose its last digits. A whole double such as 7.0 also ends
    // here and gives "7".
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isDouble()) {
        char text[64];
        snprintf(text, sizeof text, "%.17g", v.asDouble());
        return text;
    }
    if (v.isBool()) return v.asBool() ? "true" : "false";
    return "";
}

bool parse(const std::string& text, Json::Value& root) { return zlumo::parse_json_text(text, root); }

// An empty value leaves its key out of the body instead of sending a blank text.
void put_text(Json::Value& data, const char* key, const std::string& value) {
    if (!value.empty()) data[key] = value;
}

}  // namespace

const char* const ZLumoMiddleImSocket::kRequestRoute = "connector.connector_handler.request";
std::mutex& ZLumoMiddleImSocket::m_instance_lock = *new std::mutex;
ZLumoMiddleImSocket* ZLumoMiddleImSocket::m_pMiddleImSocket = nullptr;
std::atomic<ZLumoImSocket*> ZLumoMiddleImSocket::m_pImSocket{nullptr};
ZLumoMiddleImSocket::MiddleGc ZLumoMiddleImSocket::gc;

ZLumoMiddleImSocket::MiddleGc::~MiddleGc() {
    // The socket's network thread must stop before its listener goes.
    ZLumoImSocket::release_instance();
    ZLumoMiddleImSocket* middle;
    {
        std::lock_guard<std::mutex> g(m_instance_lock);
        middle = m_pMiddleImSocket;
        m_pMiddleImSocket = nullptr;
        m_pImSocket = nullptr;
    }
    delete middle;
}

// Lock order is m_instance_lock, then m_lock (read_msg_id takes it inside). The reconnect limit is
// used only when a socket has to be obtained; otherwise the argument has no effect.
ZLumoMiddleImSocket* ZLumoMiddleImSocket::get_instance(int reconnect_limit) {
    std::lock_guard<std::mutex> g(m_instance_lock);
    if (!m_pMiddleImSocket) {
        ZLumoMiddleImSocket* middle = new ZLumoMiddleImSocket();
        // The saved id is loaded before the object is attached to a socket, so the first push is
        // compared with it and not with 0.
        middle->read_msg_id();
        m_pMiddleImSocket = middle;
    }
    if (!m_pImSocket.load()) {
        // The first use, or the first after release_socket.
        ZLumoImSocket* socket = ZLumoImSocket::get_instance(reconnect_limit, 0);
        // The listener is attached before the pointer is published, so a connect made through this
        // class finds it in place.
        socket->set_imSocket_listener(m_pMiddleImSocket);
        m_pImSocket = socket;
    }
    return m_pMiddleImSocket;
}

void ZLumoMiddleImSocket::release_socket() {
    {
        std::lock_guard<std::mutex> g(m_instance_lock);
        ZLumoImSocket* socket = m_pImSocket.load();
        // The network thread cannot end itself: called there, the socket stays.
        if (!socket || socket->on_network_thread()) return;
        // From here on send and connect answer PC_RC_INVALID_STATE, while the socket itself is
        // ended below, outside the lock.
        m_pImSocket = nullptr;
    }
    if (m_pMiddleImSocket) m_pMiddleImSocket->flush_msg_id();
    ZLumoImSocket::release_instance();
}

ZLumoMiddleImSocket::ZLumoMiddleImSocket() : m_sync_route(kRequestRoute) {}

ZLumoMiddleImSocket::~ZLumoMiddleImSocket() = default;

std::string ZLumoMiddleImSocket::msg_id_path() {
    return zlumo::state_file_path("msgId.log");
}

// Hands out a pointer that is used after the lock is gone, so that a callback can call methods
// that take m_lock. The listener is not owned and has to outlive the deliveries made to it.
ZLumoIMSocketListener* ZLumoMiddleImSocket::listener() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_listener;
}

// Null is ignored: a listener can be replaced here but not removed.
void ZLumoMiddleImSocket::set_imSocket_listener(ZLumoIMSocketListener* listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_listener = listener;
}

int64_t ZLumoMiddleImSocket::saved_msg_id() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_saved_id;
}

// Null info sends nothing and gives an empty text. Otherwise the text is returned whether or not
// the send succeeded; the send's result is not passed on.
std::string ZLumoMiddleImSocket::sync_status(const ZLumoDeviceInfo* info) {
    if (!info) return "";
    Json::Value root(Json::objectValue);
    root["name"] = "sync_status";
    Json::Value data(Json::objectValue);
    put_text(data, "device_id", info->device_id);
    put_text(data, "type", info->type);
    put_text(data, "device_version", info->device_version);
    put_text(data, "software_version", info->software_version);
    put_text(data, "sys_version", info->sys_version);
    put_text(data, "mac", info->mac);
    put_text(data, "sn", info->sn);
    put_text(data, "cuid", info->cuid);
    put_text(data, "ssid", info->ssid);
    put_text(data, "ip", info->ip);
    put_text(data, "owner_userid", info->owner_userid);
    put_text(data, "userid", info->userid);
    put_text(data, "capability", info->capability);
    data["name"] = info->name;
    Json::Value status(Json::objectValue);
    status["volume"] = info->volume;
    status["mute"] = info->mute;
    status["charging"] = info->charging;
    status["charge_level"] = info->charge_level;
    status["online_status"] = info->online_status;
    if (!info->device_status.empty()) status["device_status"] = info->device_status;
    status["curr_time"] = Json::UInt64(static_cast<uint64_t>(info->curr_time));
    data["status"] = status;
    root["data"] = data;
    std::string body = root.toStyledString();
    send(body, kRequestRoute);
    return body;
}

void ZLumoMiddleImSocket::sync(const std::string& route) {
    Json::Value root(Json::objectValue);
    root["name"] = "sync";
    // The id travels as decimal text: with 41 saved, the body holds "msgid" : "41".
    root["data"]["msgid"] = std::to_string(saved_msg_id());
    std::string body = root.toStyledString();
    log_line("Middle Send Sync:" + body);
    send(body, route);
}

int ZLumoMiddleImSocket::send(const std::string& body, const std::string& route) {
    // The pointer is loaded once, so the null test and the call see the same value even if
    // release_socket clears it in between.
    ZLumoImSocket* socket = m_pImSocket.load();
    return socket ? socket->send(body, route) : PC_RC_INVALID_STATE;
}

int ZLumoMiddleImSocket::connect(const std::string& host, const std::string& port) {
    ZLumoImSocket* socket = m_pImSocket.load();
    return socket ? socket->connect(host, port) : PC_RC_INVALID_STATE;
}

void ZLumoMiddleImSocket::disConnect() {
    flush_msg_id();
    if (ZLumoImSocket* socket = m_pImSocket.load()) socket->disConnect();
}

int ZLumoMiddleImSocket::save_msg_id() {
    {
        // The due mark is cleared before the id is read for writing. An id taken in between sets
        // the mark again, so it may be written twice but does not go unmarked.
        std::lock_guard<std::mutex> g(m_lock);
        m_save_due = false;
        m_saved_at = ZLumoImSocket::now();
    }
    return zlumo::write_state_file(msg_id_path(), std::to_string(saved_msg_id()), 0600) ? 0 : -1;
}

void ZLumoMiddleImSocket::flush_msg_id() {
    bool due;
    {
        std::lock_guard<std::mutex> g(m_lock);
        due = m_save_due;
    }
    // Called after the block above because save_msg_id takes m_lock itself, and the mutex is not
    // recursive.
    if (due) save_msg_id();
}

int ZLumoMiddleImSocket::read_msg_id() {
    std::string line;
    if (!zlumo::read_state_file(msg_id_path(), 127, line)) return -1;
    // The explicit length 3 puts the zero byte into the set of end characters; a plain literal
    // would stop before it. "41" followed by a line end becomes "41".
    const size_t end = line.find_first_of(std::string("\r\n\0", 3));
    if (end != std::string::npos) line.resize(end);
    // A file that holds no readable id starts again from 0: messages may come twice, none is lost.
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    int64_t id = 0;
    if (!parse_msg_id(text, id)) id = 0;
    std::lock_guard<std::mutex> g(m_lock);
    m_saved_id = id;
    return 0;
}

// Picks the elements with an id above the saved one. With 10 saved and ids 9, 12, 11 arriving, 12
// and 11 are kept in that order and m_batch_max becomes 12. On false the maximum stays 0, so there
// is nothing to acknowledge.
bool ZLumoMiddleImSocket::filter_msg(const std::string& text) {
    int64_t saved;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_batch_max = 0;
        saved = m_saved_id;
    }
    Json::Value root;
    if (!parse(text, root) || !root.isObject() || !root["data"].isArray()) return false;
    // The pointers lead into root, which must stay alive and unchanged until the kept elements are
    // copied.
    std::vector<std::pair<int64_t, const Json::Value*>> taken;
    size_t unusable = 0;
    for (const Json::Value& element : root["data"]) {
        int64_t id = 0;
        std::string text = member_text(element, "msgid");
        // An element that is no object gives an empty text and is refused here, so the isMember
        // calls below only meet objects.
        if (!parse_msg_id(text, id)) {
            log_line("push message with an unreadable id refused: " + zlumo::LumoLog::escaped(text));
            continue;
        }
        if (saved >= id) continue;
        // Only a message the assistant passes on (a name and data) is taken, and so
        // acknowledged by the sync that follows.
        if (!element.isMember("name") || !element.isMember("data")) {
            ++unusable;
            continue;
        }
        taken.emplace_back(id, &element);
    }
    if (unusable) log_line(std::to_string(unusable) + " push messages without a name or data dropped");
    if (taken.empty()) return false;
    // Acknowledging an id covers all lower ones, so a cut batch must keep the lowest. Of 25 new
    // ids 101 to 125, 101 to 120 are delivered and 120 is saved; the next sync asks for what
    // follows 120.
    if (taken.size() > kMaxMessagesPerDelivery) {
        std::stable_sort(taken.begin(), taken.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        log_line(std::to_string(taken.size() - kMaxMessagesPerDelivery) + " push messages beyond " +
                 std::to_string(kMaxMessagesPerDelivery) + " in one batch left to the next sync");
        taken.resize(kMaxMessagesPerDelivery);
    }
    Json::Value kept(Json::arrayValue);
    int64_t newest = taken.front().first;
    for (const auto& t : taken) {
        kept.append(*t.second);
        newest = std::max(newest, t.first);
    }
    Json::Value batch(Json::objectValue);
    batch["data"] = kept;
    std::lock_guard<std::mutex> g(m_lock);
    m_filtered = batch.toStyledString();
    m_batch_max = newest;
    return true;
}

// Advances the saved id in memory at once, but writes it only when the interval has passed. After
// a write at 5.0 s, an id taken at 5.4 s waits; a call at 6.1 s writes it.
void ZLumoMiddleImSocket::update_msg_id() {
    bool write = false;
    std::string route;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_saved_id < m_batch_max) {
            m_saved_id = m_batch_max;
            m_save_due = true;
        }
        const auto now = ZLumoImSocket::now();
        write = m_save_due && (now < m_saved_at || now - m_saved_at >= std::chrono::seconds(kSaveIntervalSeconds));
        route = m_sync_route;
    }
    if (write) save_msg_id();
    // Sent on every call, also when nothing was written. It carries the advanced id, which is what
    // lets the round of syncs come to an end.
    sync(route);
}

void ZLumoMiddleImSocket::onConnect_Success(int result, const std::string& text) {
    if (result != 0) flush_msg_id();
    if (ZLumoIMSocketListener* l = listener()) l->onConnect_Success(result, text);
}

void ZLumoMiddleImSocket::onDisconnect(int result, const std::string& text) {
    if (ZLumoIMSocketListener* l = listener()) l->onDisconnect(result, text);
}

// The result passed in is ignored; the reply's own "status" decides, and an unreadable reply
// counts as -1. Status 0 with msg.name "sync" and a non-empty data array is handled as a push;
// with an empty array it goes to the listener as a plain reply.
void ZLumoMiddleImSocket::send_Success(int, const std::string& route, const std::string& reply) {
    int status = -1;
    bool messages = false;
    Json::Value root;
    if (parse(reply, root)) {
        std::string text = member_text(root, "status");
        if (!text.empty()) {
            long value = strtol(text.c_str(), nullptr, 10);
            // Only zero and non-zero matter; a value beyond int must not wrap to 0.
            status = value == 0 ? 0 : (value > INT_MAX || value < INT_MIN ? -1 : static_cast<int>(value));
        }
        if (status == 0 && root.isObject()) {
            const Json::Value& msg = root["msg"];
            const Json::Value& data = root["data"];
            messages = msg.isObject() && member_text(msg, "name") == "sync" &&
                       data.isArray() && data.size() > 0;
        }
    }
    ZLumoIMSocketListener* l = listener();
    // Without a listener the reply is left before any id is advanced, so its messages stay
    // unacknowledged.
    if (!l) return;
    // A sync reply with messages is a push too: beyond the budget it is dropped unsynced,
    // and the next push or connection asks again.
    ZLumoImSocket* socket = m_pImSocket.load();
    if (messages && socket && !socket->admit_push()) return;
    if (messages)
        onReceive_newMessage(reply);
    else
        l->send_Success(status != 0 ? -1 : 0, route, reply);
}

// The listener is called before the id advances: a stop in between brings the messages again
// instead of losing them.
void ZLumoMiddleImSocket::onReceive_newMessage(const std::string& text) {
    if (!filter_msg(text)) return;
    std::string filtered;
    {
        std::lock_guard<std::mutex> g(m_lock);
        filtered = m_filtered;
    }
    if (ZLumoIMSocketListener* l = listener()) l->onReceive_newMessage(filtered);
    update_msg_id();
}

void ZLumoMiddleImSocket::kickDisconnect(std::string message) {
    log_line("kickDisconnect Msg");
    if (ZLumoIMSocketListener* l = listener()) l->kickDisconnect(message);
}
