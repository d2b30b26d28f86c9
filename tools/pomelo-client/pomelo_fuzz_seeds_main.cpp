// pomelo_fuzz_seeds OUTDIR: writes what a pomelo server sends a client, as whole connection
// streams, into OUTDIR/fuzz_pomelo_stream/.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pomelo_codec.h"
#include "tool_help.h"

using zlpomelo::encode_package;

namespace {

// Writes seven bits per byte, lowest group first: 300 becomes 0xAC 0x02. The loop tests at its end
// so that 0 still gives one byte.
std::string varint(uint32_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7f;
        v >>= 7;
        // The top bit tells the reader that another byte follows, so it is set only while bits of
        // v remain.
        if (v) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v);
    return out;
}

// The flag byte holds the message type above its lowest bit. A response is matched by its id and
// carries no route, so the body follows the id directly.
std::string response(uint32_t id, const std::string& body) {
    return encode_package(zlpomelo::kData, std::string(1, char(zlpomelo::kResponse << 1)) + varint(id) + body);
}

// The route's length takes a single byte, so a route may have at most 255 bytes; "onMsg" is
// written as 5 and then its text.
std::string push(const std::string& route, const std::string& body) {
    return encode_package(zlpomelo::kData,
                          std::string(1, char(zlpomelo::kPush << 1)) + char(route.size()) + route + body);
}

// The set lowest bit of the flag byte says that a 16-bit code, high byte first, stands in for the
// route text. Code 7 is written as 00 07, and the handshake's "dict" gives it its name.
std::string compressed_push(uint16_t code, const std::string& body) {
    std::string m(1, char((zlpomelo::kPush << 1) | 1));
    m.push_back(char(code >> 8));
    m.push_back(char(code & 0xff));
    return encode_package(zlpomelo::kData, m + body);
}

std::string handshake(const std::string& body) { return encode_package(zlpomelo::kHandshake, body); }

// The file is closed even after a short write, because fclose runs before ok is looked at. Its
// result counts too, since buffered bytes may reach the disk only then.
bool write(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: pomelo_fuzz_seeds OUTDIR\n"
    "Writes what a pomelo server sends a client, as whole connection streams, into\n"
    "OUTDIR/fuzz_pomelo_stream/ (made when missing): the push client's fuzz seeds.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/fuzz_pomelo_stream";
    // The outer directory comes first, as mkdir makes one level at a time. The results are not
    // checked: an existing directory is fine, and a real failure shows when the first seed is
    // written.
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    const std::string hb = encode_package(zlpomelo::kHeartbeat, "");
    // Shapes no mutation reaches: nesting past jsoncpp's limit (where it throws), a long text,
    // bytes that are not UTF-8.
    const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // An accepted handshake for the seeds whose point lies in the packages after it.
    const std::string ok = handshake("{\"code\":200,\"sys\":{\"heartbeat\":3}}");
    // The name becomes the file name and bytes the whole stream, its packages joined in sending
    // order. Values are picked for their edges: response id 300 needs a two-byte varint and
    // 0x7fffffff one of five bytes. The handshake code 4294967496 is 2^32 + 200, which would look
    // like a plain 200 if cut to 32 bits.
    struct Seed {
        const char* name;
        std::string bytes;
    } seeds[] = {
        {"reference_server_session",
         handshake("{\"code\":200,\"sys\":{\"heartbeat\":3}}") + hb + response(1, "{\"code\":200,\"msg\":\"ok\"}") +
             push("onMsg", "{\"seq\":1,\"data\":\"d\"}") + hb +
             encode_package(zlpomelo::kKick, "{\"reason\":\"test kick\"}")},
        {"dictionary_push",
         handshake("{\"code\":200,\"sys\":{\"heartbeat\":1,\"dict\":{\"onMsg\":7,\"connector.connector_handler.request\":8},"
                   "\"protos\":{}},\"user\":{}}") +
             compressed_push(7, "{\"data\":[{\"msgid\":\"7\"}]}") + response(300, "{\"status\":0}")},
        {"push_channel_sync",
         handshake("{\"code\":200,\"sys\":{\"heartbeat\":3}}") + response(1, "{\"status\":0}") +
             response(2, "{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[{\"msgid\":\"9\"}]}") +
             push("onMsg", "{\"data\":[{\"msgid\":\"10\"}]}") + response(0x7fffffff, "{}")},
        {"refused_handshake", handshake("{\"code\":501}")},
        {"kick_without_body", handshake("{\"code\":200,\"sys\":{}}") + encode_package(zlpomelo::kKick, "")},
        {"handshake_nested_1001", handshake("{\"code\":200,\"sys\":{\"heartbeat\":3,\"dict\":" + nested(1001) + "}}")},
        {"handshake_nested_100000", handshake("{\"code\":200,\"sys\":{\"heartbeat\":3,\"dict\":" + nested(100000) + "}}")},
        {"push_nested_1001", ok + push("onMsg", "{\"data\":" + nested(1001) + "}") + response(1, nested(1001))},
        {"push_long_text", ok + push("onMsg", "{\"data\":[{\"msgid\":\"1\",\"content\":\"" + std::string(60000, 'x') + "\"}]}")},
        {"push_invalid_utf8",
         ok + push("onMsg", "{\"data\":[{\"msgid\":\"2\",\"content\":\"a\x80\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE4\xB8\"}]}") +
             encode_package(zlpomelo::kKick, "{\"reason\":\"\xff\xfe\"}")},
        // Numbers past the range each reader asks for (jsoncpp's accessors throw on them).
        {"handshake_route_past_int64",
         handshake("{\"code\":200,\"sys\":{\"heartbeat\":3,\"dict\":{\"route\":18446744073709551615}}}") +
             compressed_push(0xffff, "{}")},
        {"handshake_route_leading_zeros",
         handshake("{\"code\":200,\"sys\":{\"dict\":{\"onMsg\":00012342357475922076570}}}")},
        {"handshake_code_past_int", handshake("{\"code\":4294967496,\"sys\":{\"heartbeat\":3}}")},
        {"handshake_heartbeat_past_uint64",
         handshake("{\"code\":200,\"sys\":{\"heartbeat\":18446744073709551616}}") + hb},
    };
    // Stops at the first seed that cannot be written; those before it stay on disk.
    for (const Seed& s : seeds) {
        if (!write(dir + "/" + s.name, s.bytes)) {
            fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), s.name);
            return 1;
        }
    }
    return 0;
}
