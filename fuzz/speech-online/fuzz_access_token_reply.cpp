// Token service bytes as a fetch takes them: received into a response as the transfer's
// callback receives them, read for the token, its lifetime or the error, then the token asked
// for as a request builder asks.
#include <cstdint>

#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

using zqs::Memory::zqs_shared_ptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqs::Networking::HttpResponsePtr response = zqs::Networking::zqs_HttpResponse::alloc();
    zqs::Networking::zqs_HttpTask_impl::http_receive_data_cb(const_cast<char*>(reinterpret_cast<const char*>(data)), 1,
                                                            size, response.getPTR());
    response->_httpStatus = 200;
    zqs_shared_ptr<zqs::zqs_AccessToken> token = zqs::zqs_AccessToken::alloc();
    token->receiveTokenResponse(response);
    // No keys are set, so asking never starts a fetch.
    zqs_shared_ptr<char> error;
    bool handle = false;
    token->getAccessToken(&error, &handle);
    token->getAccessToken(&error, &handle);
    return 0;
}
