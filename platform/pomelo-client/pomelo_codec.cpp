/*
 * Translates between raw bytes and the packages, messages and handshake JSON of the pomelo
 * protocol. Incoming stream data goes through PackageReader, which cuts it into packages; a
 * package body can then go to decode_message or parse_handshake. The route dictionary filled in by
 * parse_handshake has the code-to-route form that decode_message looks up, so the handshake has to
 * be parsed before compressed routes can be resolved. Outgoing messages take the reverse path,
 * with encode_message output wrapped by encode_package. Only the reader keeps state between calls.
 */
#include "pomelo_codec.h"

#include <json/json.h>

#include <memory>

#include "bounded_json.h"

namespace zlpomelo {

namespace {

// Callers may pass a null error pointer when they only need the boolean result.
void fail(std::string* error, const char* why) {
    if (error) *error = why;
}

// Largest heartbeat interval taken from a server, in seconds (one day).
constexpr double kMaxHeartbeat = 86400;

}  // namespace

// Writes one type byte, then the body length in three bytes, high byte first: 258 bytes gives 00
// 01 02. Three bytes can express at most 16777215, so a body must not be longer than that.
std::string encode_package(int type, const std::string& body) {
    std::string out;
    out.reserve(kHeadSize + body.size());
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>((body.size() >> 16) & 0xff));
    out.push_back(static_cast<char>((body.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(body.size() & 0xff));
    out += body;
    return out;
}

// Accepts chunks cut at arbitrary points and appends the completed packages to out without
// clearing it. Packages completed before a bad header stay in out even though the call returns
// false.
bool PackageReader::feed(const char* data, size_t length, std::vector<Package>& out, std::string* error) {
    // Failure is permanent, because after a bad header there is no known place where the next
    // package starts.
    if (m_failed) {
        fail(error, "reader failed before");
        return false;
    }
    if (data && length) m_buffer.append(data, length);
    size_t at = 0;
    while (m_buffer.size() - at >= kHeadSize) {
        const unsigned char* head = reinterpret_cast<const unsigned char*>(m_buffer.data() + at);
        int type = head[0];
        size_t body = (size_t(head[1]) << 16) | (size_t(head[2]) << 8) | size_t(head[3]);
        if (type < kHandshake || type > kKick) {
            m_failed = true;
            fail(error, "unknown package type");
            return false;
        }
        // Checked before waiting for the body, so an oversized length is refused from the header
        // alone instead of being buffered.
        if (body > kMaxBody) {
            m_failed = true;
            fail(error, "package too long");
            return false;
        }
        // The body is still incomplete, so its header stays in the buffer too and is read again on
        // the next call.
        if (m_buffer.size() - at - kHeadSize < body) break;
        Package p;
        p.type = type;
        p.body.assign(m_buffer, at + kHeadSize, body);
        out.push_back(std::move(p));
        at += kHeadSize + body;
    }
    // Consumed bytes are dropped once after the loop, which avoids shifting the remainder for each
    // package.
    m_buffer.erase(0, at);
    return true;
}

// Use out only when the result is true: a bad request id is detected after out has been cleared
// and given its flag byte.
bool encode_message(int type, uint32_t id, const std::string& route, const std::string& body,
                    std::string& out) {
    if (type != kRequest && type != kNotify) return false;
    // The route length is sent as a single byte, hence the limit of 255.
    if (route.empty() || route.size() > 255) return false;
    out.clear();
    // The type sits above bit 0, which stays clear to mark a route written out as text.
    out.push_back(static_cast<char>(type << 1));
    if (type == kRequest) {
        if (id == 0 || id > kMaxMessageId) return false;
        uint32_t v = id;
        // Base-128, low seven bits first, with the high bit meaning more bytes follow. Id 300
        // becomes AC 02.
        do {
            unsigned char b = v & 0x7f;
            v >>= 7;
            if (v) b |= 0x80;
            out.push_back(static_cast<char>(b));
        } while (v);
    }
    out.push_back(static_cast<char>(route.size()));
    out += route;
    out += body;
    return true;
}

// Fields of out may be partly filled when this returns false, since it is reset once the flag byte
// is accepted.
bool decode_message(const std::string& body, const RouteDict& dict, Message& out, std::string* error) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
    size_t n = body.size(), at = 0;
    if (n < 1) {
        fail(error, "empty message");
        return false;
    }
    unsigned flag = p[at++];
    if (flag & 0xf0) {
        fail(error, "reserved flag bits set");
        return false;
    }
    int type = (flag >> 1) & 0x7;
    bool compressed = flag & 1;
    if (type != kResponse && type != kPush) {
        fail(error, "message type not sent by a server");
        return false;
    }
    out = Message();
    out.type = type;
    if (type == kResponse) {
        if (compressed) {
            fail(error, "response with a route flag");
            return false;
        }
        uint32_t id = 0;
        int shift = 0;
        for (int i = 0;; ++i) {
            if (i == 5 || at >= n) {
                fail(error, "bad message id");
                return false;
            }
            unsigned b = p[at++];
            // Four earlier bytes supplied 28 bits, so the fifth may add only four. The mask also
            // catches its continuation bit, which ends overlong ids here.
            if (i == 4 && (b & 0xf0)) {
                fail(error, "message id over 32 bits");
                return false;
            }
            id |= uint32_t(b & 0x7f) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
        if (id == 0 || id > kMaxMessageId) {
            fail(error, "message id out of range");
            return false;
        }
        out.id = id;
    } else if (compressed) {
        if (n - at < 2) {
            fail(error, "short route code");
            return false;
        }
        // The route code is big-endian: bytes 01 02 look up 258.
        uint16_t code = uint16_t((p[at] << 8) | p[at + 1]);
        at += 2;
        auto it = dict.find(code);
        if (it == dict.end()) {
            fail(error, "unknown route code");
            return false;
        }
        out.route = it->second;
    } else {
        if (at >= n) {
            fail(error, "missing route length");
            return false;
        }
        size_t len = p[at++];
        // Comparing with the bytes left, rather than adding to the position, keeps the route
        // inside the body.
        if (len == 0 || len > n - at) {
            fail(error, "route does not fit");
            return false;
        }
        out.route.assign(body, at, len);
        at += len;
    }
    // Whatever follows the id or route is the payload, and it may be empty.
    out.body.assign(body, at, n - at);
    return true;
}

// Leaves out untouched until a code has been read; later failures can leave it partly filled. A
// handshake without sys succeeds with the default values for the rest.
bool parse_handshake(const std::string& body, Handshake& out, std::string* error) {
    Json::Value root;
    if (!zljson::parse(body, root) || !root.isObject()) {
        fail(error, "handshake is not a JSON object");
        return false;
    }
    // Every number is read checked: jsoncpp's accessors throw past the range asked for.
    int code = 0;
    if (!zljson::number(root["code"], code)) {
        fail(error, "handshake without a code");
        return false;
    }
    out = Handshake();
    out.code = code;
    if (!root.isMember("sys")) return true;
    const Json::Value& sys = root["sys"];
    if (!sys.isObject()) {
        fail(error, "handshake sys is not an object");
        return false;
    }
    if (sys.isMember("heartbeat")) {
        double hb = 0;
        if (!zljson::number(sys["heartbeat"], hb, 0.0, kMaxHeartbeat)) {
            fail(error, "bad heartbeat interval");
            return false;
        }
        // The whole seconds are truncated while the milliseconds are rounded: 2.5 gives 2 and
        // 2500. An interval below one second therefore yields 0 here but keeps its value in
        // heartbeat_ms. The upper bound of one day is 86400000 ms, which fits a 32-bit int.
        out.heartbeat = static_cast<int>(hb);
        out.heartbeat_ms = static_cast<int>(hb * 1000 + 0.5);
    }
    if (sys.isMember("dict")) {
        const Json::Value& dict = sys["dict"];
        if (!dict.isObject()) {
            fail(error, "route dictionary is not an object");
            return false;
        }
        for (const std::string& route : dict.getMemberNames()) {
            uint16_t c = 0;
            if (!zljson::number(dict[route], c) || route.empty() || route.size() > 255) {
                fail(error, "bad route dictionary entry");
                return false;
            }
            // The JSON maps route to code, and this inverts it for lookup by code. If two routes
            // share a code, the one visited later replaces the other.
            out.dict[c] = route;
        }
    }
    return true;
}

bool is_json_object(const std::string& text) {
    Json::Value parsed;
    return zljson::parse(text, parsed) && parsed.isObject();
}

// User text that is empty, unparsable or not a JSON object is sent as an empty object, without
// reporting an error.
std::string handshake_request(const std::string& user) {
    Json::Value root(Json::objectValue);
    root["sys"]["type"] = "zlumo-cpp";
    root["sys"]["version"] = "0.1.0";
    Json::Value u(Json::objectValue);
    if (!user.empty()) {
        Json::Value parsed;
        if (zljson::parse(user, parsed) && parsed.isObject()) u = parsed;
    }
    root["user"] = u;
    Json::StreamWriterBuilder w;
    // Empty indentation makes the writer emit the JSON on one line.
    w["indentation"] = "";
    return Json::writeString(w, root);
}

}  // namespace zlpomelo
