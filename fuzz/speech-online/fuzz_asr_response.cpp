// Server bytes into the recognition response parser (every shape) and the response-header
// line reader of the blocking transfer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ASR/Common/Decoder/ASRResponse.h"
#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"

using zqs::Memory::zqs_shared_ptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 6;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    if (mode == 5) {
        zqs::Networking::HttpResponsePtr response = zqs::Networking::zqs_HttpResponse::alloc();
        char* line = static_cast<char*>(malloc(length ? length : 1));
        memcpy(line, bytes, length);
        zqs::Networking::zqs_HttpTask_impl::http_receive_header_cb(line, 1, length, response.getPTR());
        free(line);
        return 0;
    }
    // An exact-size copy, so that any read past the received bytes is caught.
    char* copy = static_cast<char*>(malloc(length ? length : 1));
    memcpy(copy, bytes, length);
    zqs_shared_ptr<char> buffer(copy, &free);
    zqs::ASRResponse response(0, buffer, static_cast<unsigned int>(length));
    zqs_shared_ptr<zqs::ASRResult> result(new zqs::ASRResult(0));
    switch (mode) {
        case 0: response.create_chunk_result(result); break;
        case 1: response.create_nbest_result(result); break;
        case 2: response.create_json_res_result(result); break;
        case 3: response.create_talk_result(result); break;
        default: response.create_cn_result(result); break;
    }
    return 0;
}
