// link_fuzz_seeds OUTDIR: writes hand-over messages into OUTDIR/fuzz_link_handover/ and link
// server client streams into OUTDIR/fuzz_link_package/.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "link_fuzz_keys.h"
#include "link_package.h"
#include "lumo_link_applayer.h"
#include "zlumo_link_util.h"

namespace {

using Package = lumoLink::LumoLinkAppLayerPackageProcess;

bool write(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string record(const std::string& id, const std::string& zquss, const std::string& tail = std::string()) {
    std::string bytes(8, 'R');
    bytes += static_cast<char>(id.size());
    bytes += id;
    bytes += static_cast<char>(zquss.size());
    return bytes + zquss + tail;
}

// Base64(AES-128-CBC) over whole blocks, zero-padded, as the companion app seals a record.
std::string seal(std::string bytes) {
    bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
    zlumo::CRijndael cipher;
    cipher.MakeKey(reinterpret_cast<const unsigned char*>(linkfuzz::kKey),
                   reinterpret_cast<const unsigned char*>(linkfuzz::kIv), 16, 16);
    std::string out(bytes.size(), '\0');
    cipher.Encrypt(reinterpret_cast<const unsigned char*>(bytes.data()), reinterpret_cast<unsigned char*>(&out[0]),
                   bytes.size(), zlumo::CRijndael::CBC);
    return zlumo::base64_encode(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

std::string package(uint32_t length, uint32_t command, const std::string& payload, uint16_t magic = 0x9988) {
    return linkwriter::link_package(length, command, payload, 3, magic);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::string base = argv[1];
    std::string handover = base + "/fuzz_link_handover/", stream = base + "/fuzz_link_package/";
    mkdir(base.c_str(), 0755);
    mkdir(handover.c_str(), 0755);
    mkdir(stream.c_str(), 0755);
    std::string claims = record("abc", "xy");
    claims[8] = static_cast<char>(200);
    bool ok = write(handover + "valid_record", seal(record("abc", "xy"))) &&
              write(handover + "two_block_record", seal(record("account-0123456789", "cookie-value"))) &&
              write(handover + "record_with_padding", seal(record("abc", "xy", std::string(17, '\x11')))) &&
              write(handover + "lengths_past_end", seal(claims)) &&
              write(handover + "empty_id", seal(record("", "xy"))) &&
              write(handover + "over_record_buffer", seal(record("abc", "xy", std::string(300, 'p')))) &&
              write(handover + "plain_record", record("abc", "xy")) &&
              write(stream + "heart_beat", package(24, 1001, "")) &&
              write(stream + "two_packages", package(25, 5, "a") + package(26, 5, "bc")) &&
              write(stream + "json_payload", package(24 + 12, 7, "{\"cmd\":\"on\"}")) &&
              write(stream + "wrong_magic_then_valid", package(25, 5, "x", 0x1234) + package(25, 5, "v")) &&
              write(stream + "too_long", package(2000, 5, std::string(100, 'z'))) &&
              write(stream + "full_package", package(1024, 5, std::string(1000, 'f')) + package(24, 1001, ""));
    return ok ? 0 : 1;
}
