// Row text from a statistics database file: Base64 columns decoded as a walk decodes them,
// the header column then read as JSON.
#include <cstdint>
#include <string>

#include "core/utility/StatisticUploaders/base64.h"
#include "core/utility/zqs_cJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string column(reinterpret_cast<const char*>(data), size);
    std::string decoded = zqs::base64Decode(column);
    // Every decoded text encodes back to a prefix of valid Base64 of the same bytes.
    std::string again = zqs::base64Decode(zqs::base64Encode(reinterpret_cast<const unsigned char*>(decoded.data()),
                                                            decoded.size()));
    if (again != decoded) __builtin_trap();
    zqs::cJSON* headers = zqs::cJSON_Parse(std::string(decoded.c_str()).c_str());
    zqs::cJSON_Delete(headers);
    return 0;
}
