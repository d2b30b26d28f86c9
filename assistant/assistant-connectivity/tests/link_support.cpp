#include "link_support.h"

#include "lumo_log.h"
#include "zlumo_link_util.h"

namespace linktest {

const char* const kIv = "fedcba9876543210";
const char* const kKey = "0123456789abcdef";

const zltest::TempDir& folder() {
    static zltest::TempDir* dir = new zltest::TempDir();
    return *dir;
}

std::string log_text() { return zltest::read_file(folder().file("tarven.log")); }

void route_logs() {
    zlumo::LumoLog::get_instance()->set_write_folder(folder().path() + "/", "");
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    zlumo::LumoLog::m_bWriteToConsole = false;
}

std::string record(const std::string& id, const std::string& zquss, const std::string& tail) {
    std::string bytes(8, '\x5a');
    bytes += static_cast<char>(id.size());
    bytes += id;
    bytes += static_cast<char>(zquss.size());
    bytes += zquss;
    return bytes + tail;
}

std::string seal(const std::string& bytes) {
    std::string padded = bytes;
    padded.resize((bytes.size() + 15) / 16 * 16, '\0');
    zlumo::CRijndael cipher;
    cipher.MakeKey(reinterpret_cast<const unsigned char*>(kKey), reinterpret_cast<const unsigned char*>(kIv), 16, 16);
    std::string out(padded.size(), '\0');
    cipher.Encrypt(reinterpret_cast<const unsigned char*>(padded.data()), reinterpret_cast<unsigned char*>(&out[0]),
                   padded.size(), zlumo::CRijndael::CBC);
    return zlumo::base64_encode(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

}  // namespace linktest
