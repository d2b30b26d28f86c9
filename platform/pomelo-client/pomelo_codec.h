#pragma once
// The pomelo wire format: packages (4-byte head, body) and the messages inside data
// packages. Everything decoded here comes from the network and is checked before use.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zlpomelo {

enum PackageType : int {
    kHandshake = 1,
    kHandshakeAck = 2,
    kHeartbeat = 3,
    kData = 4,
    kKick = 5,
};

enum MessageType : int {
    kRequest = 0,
    kNotify = 1,
    kResponse = 2,
    kPush = 3,
};

constexpr size_t kHeadSize = 4;
// Largest body this client accepts; the protocol allows 2^24 - 1.
constexpr size_t kMaxBody = 1u << 20;
// Message ids stay below 2^31 (the reference server breaks above), wrapping to 1.
constexpr uint32_t kMaxMessageId = 0x7fffffffu;

struct Package {
    int type = 0;
    std::string body;
};

std::string encode_package(int type, const std::string& body);

// Splits a byte stream into packages. After an error the reader stays failed.
class PackageReader {
public:
    // Appends the bytes and moves every complete package to out. False on a head with an
    // unknown type or a length over kMaxBody; error then says why.
    bool feed(const char* data, size_t length, std::vector<Package>& out, std::string* error);
    // Bytes of an unfinished package.
    size_t pending() const { return m_buffer.size(); }

private:
    std::string m_buffer;
    bool m_failed = false;
};

struct Message {
    int type = 0;
    uint32_t id = 0;
    std::string route;
    std::string body;
};

using RouteDict = std::map<uint16_t, std::string>;

// Encodes a request (id 1 .. kMaxMessageId) or a notify (id ignored); routes are always sent
// uncompressed. False when the route is empty or longer than 255 bytes.
bool encode_message(int type, uint32_t id, const std::string& route, const std::string& body,
                    std::string& out);
// Decodes a message that a server sends: a response (id, no route) or a push (route, text or
// a code of dict). False with a reason on anything else or on bytes that do not fit.
bool decode_message(const std::string& body, const RouteDict& dict, Message& out, std::string* error);

struct Handshake {
    int code = 0;
    int heartbeat = 0;      // seconds, 0: none
    int heartbeat_ms = 0;   // the same, not cut to whole seconds
    RouteDict dict;
};

// Parses the server's handshake response; unknown members are ignored. False when the body
// is not a JSON object with a numeric "code", or a member this client reads has a bad type
// or value.
bool parse_handshake(const std::string& body, Handshake& out, std::string* error);
bool is_json_object(const std::string& text);
// The client's handshake request; user is a JSON object text or empty.
std::string handshake_request(const std::string& user);

}  // namespace zlpomelo
