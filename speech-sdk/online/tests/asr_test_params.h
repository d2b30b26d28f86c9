#pragma once
// The parameter map of a plain recognition request, shared by the builder tests.
#include <string>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"

namespace zqsonline {

inline zqs::ASRParams recognitionParams() {
    zqs::ASRParams p;
    p[zqs::ASR_ONLINE_PARAM_KEY_NET_INT] = 4;
    p[zqs::ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = std::string("linux");
    p[zqs::ASR_ONLINE_PARAM_KEY_VER_STRING] = std::string("1.0:Core_3.0.0");
    p[zqs::ASR_ONLINE_PARAM_KEY_PDT_STRING] = std::string("1536");
    p[zqs::ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("302");
    return p;
}

}  // namespace zqsonline
