// The statistics service's reply to a batch, as the uploader takes it from the response.
#include <cstdint>
#include <string>

#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "core/utility/StatisticUploaders/genericStatBatchUploader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqs::Networking::HttpResponsePtr response = zqs::Networking::zqs_HttpResponse::alloc();
    zqs::Networking::zqs_HttpTask_impl::http_receive_data_cb(const_cast<char*>(reinterpret_cast<const char*>(data)), 1,
                                                            size, response.getPTR());
    std::string reply(response->_data.getPTR(), static_cast<size_t>(response->_dataSize - 1));
    zqs::genericStatBatchUploader::uploadReplyAccepts(reply);
    return 0;
}
