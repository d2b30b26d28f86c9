// What a push server sends, fed to the pomelo client's decoder the way its network thread
// does: the stream in read-sized pieces through the package reader, the handshake response
// parsed for its route dictionary, and every data package decoded with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pomelo_codec.h"

namespace {

// The buffer size libuv suggests for one read.
constexpr size_t kReadSize = 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zlpomelo::PackageReader reader;
    zlpomelo::RouteDict dict;
    bool handshaken = false;
    std::string why;
    for (size_t at = 0; at < size; at += kReadSize) {
        size_t n = size - at < kReadSize ? size - at : kReadSize;
        std::vector<zlpomelo::Package> packages;
        bool ok = reader.feed(reinterpret_cast<const char*>(data) + at, n, packages, &why);
        for (const zlpomelo::Package& p : packages) {
            if (p.type == zlpomelo::kHandshake) {
                if (handshaken) return 0;
                zlpomelo::Handshake hs;
                if (!zlpomelo::parse_handshake(p.body, hs, &why) || hs.code != 200) return 0;
                dict = hs.dict;
                handshaken = true;
            } else if (p.type == zlpomelo::kData) {
                if (!handshaken) return 0;
                zlpomelo::Message m;
                if (!zlpomelo::decode_message(p.body, dict, m, &why)) return 0;
            } else if (p.type == zlpomelo::kKick) {
                return 0;
            } else if (p.type != zlpomelo::kHeartbeat || !p.body.empty()) {
                return 0;
            }
        }
        if (!ok) return 0;
    }
    return 0;
}
