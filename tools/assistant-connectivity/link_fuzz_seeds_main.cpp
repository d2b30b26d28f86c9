// link_fuzz_seeds OUTDIR: writes hand-over messages into OUTDIR/fuzz_link_handover/ and link
// server client streams into OUTDIR/fuzz_link_package/.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "handover_record.h"
#include "link_fuzz_keys.h"
#include "link_package.h"
#include "lumo_link_applayer.h"
#include "zlumo_link_util.h"
#include "tool_help.h"

namespace {

using Package = lumoLink::LumoLinkAppLayerPackageProcess;

// Buffered bytes may fail to reach the disk only at fclose, so its result counts too. It stands
// first in the && so that the file is closed even after a short write.
bool write(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// The tail follows the cookie and is covered by neither length byte, so it stands for extra bytes
// after a complete record.
std::string record(const std::string& id, const std::string& zquss, const std::string& tail = std::string()) {
    return linkwriter::handover_record(id, zquss, std::string(8, 'R')) + tail;
}

std::string seal(const std::string& bytes, linkwriter::Padding padding = linkwriter::Padding::kZeros) {
    return linkwriter::handover_message(bytes, linkfuzz::kKey, linkfuzz::kIv, padding);
}

// The length goes into the header as given, so a seed can claim more or less than its payload
// holds.
std::string package(uint32_t length, uint32_t command, const std::string& payload, uint16_t magic = 0x9988) {
    return linkwriter::link_package(length, command, payload, 3, magic);
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: link_fuzz_seeds OUTDIR\n"
    "Writes hand-over messages into OUTDIR/fuzz_link_handover/ and link server client streams into\n"
    "OUTDIR/fuzz_link_package/ (made when missing): the link's fuzz seeds.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::string base = argv[1];
    std::string handover = base + "/fuzz_link_handover/", stream = base + "/fuzz_link_package/";
    // The results are not looked at: a folder that already exists is fine, and one that could not
    // be made shows up as a failed write below.
    mkdir(base.c_str(), 0755);
    mkdir(handover.c_str(), 0755);
    mkdir(stream.c_str(), 0755);
    std::string claims = record("abc", "xy");
    // Byte 8, right after the eight unread ones, is the id's length. The record has 8 + 1 + 3 + 1
    // + 2 = 15 bytes, so an id of 200 runs far past its end.
    claims[8] = static_cast<char>(200);
    // The first failed write stops the chain, leaving later seeds unwritten. For pkcs7_full_block
    // the record is 8 + 1 + 3 + 1 + 19 = 32 bytes, exactly two blocks, so the padding adds a whole
    // third one. Stream lengths include the 24-byte header: 25 goes with a one-byte payload and
    // 1024 with 1000 bytes, while too_long claims 2000 and brings only 124.
    bool ok = write(handover + "valid_record", seal(record("abc", "xy"))) &&
              write(handover + "two_block_record", seal(record("account-0123456789", "cookie-value"))) &&
              write(handover + "record_with_padding", seal(record("abc", "xy", std::string(17, '\x11')))) &&
              write(handover + "lengths_past_end", seal(claims)) &&
              write(handover + "empty_id", seal(record("", "xy"))) &&
              write(handover + "over_record_buffer", seal(record("abc", "xy", std::string(300, 'p')))) &&
              write(handover + "plain_record", record("abc", "xy")) &&
              write(handover + "pkcs7_padded_record", seal(record("abc", "xy"), linkwriter::Padding::kPkcs7)) &&
              write(handover + "pkcs7_full_block", seal(record("abc", std::string(19, 'c')), linkwriter::Padding::kPkcs7)) &&
              write(handover + "record_then_crlf", seal(record("abc", "xy")) + "\r\n") &&
              write(handover + "not_base64", std::string("GET / HTTP/1.1\r\n\r\n")) &&
              write(stream + "heart_beat", package(24, 1001, "")) &&
              write(stream + "two_packages", package(25, 5, "a") + package(26, 5, "bc")) &&
              write(stream + "json_payload", package(24 + 12, 7, "{\"cmd\":\"on\"}")) &&
              write(stream + "wrong_magic_then_valid", package(25, 5, "x", 0x1234) + package(25, 5, "v")) &&
              write(stream + "too_long", package(2000, 5, std::string(100, 'z'))) &&
              write(stream + "full_package", package(1024, 5, std::string(1000, 'f')) + package(24, 1001, ""));
    return ok ? 0 : 1;
}
