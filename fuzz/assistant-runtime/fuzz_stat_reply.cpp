// The statistics service's reply to an upload, as the transfer hands it to the logger (a 2xx
// status, then the body): an accepted upload only for a JSON object. Nothing may throw, crash
// or read out of bounds, however deep, long or broken the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lumo_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    zlumo::LumoLog::get_instance()->complete(true, headers.data(), static_cast<int>(headers.size()),
                                             reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    return 0;
}
