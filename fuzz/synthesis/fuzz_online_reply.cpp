// The online engine's reply readers as the request side calls them: the input is a content
// type line, then the reply body; the body sits in a buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TTS/Common/Engine/Online/zqs_EventManagerTTSEngineOnline_Impl.h"

using zqs::EventManagerTTSEngineOnline_Impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* newline = static_cast<const uint8_t*>(memchr(data, '\n', size));
    if (!newline) return 0;
    const std::string contentType(reinterpret_cast<const char*>(data), static_cast<size_t>(newline - data));
    const size_t length = size - static_cast<size_t>(newline + 1 - data);
    std::vector<unsigned char> body(newline + 1, newline + 1 + length);
    // The progress rule depends on the language; both are read from one input byte.
    const bool percentIsPercentage = !contentType.empty() && (contentType.back() & 1);
    const int symbolsSent = static_cast<int>(length % 97);
    zqs::TTSOnlinePackagePtr package(new zqs::TTSOnlineEngineResultPackage());
    std::string boundary;
    switch (EventManagerTTSEngineOnline_Impl::replyKind(contentType, boundary)) {
        case 1:
            EventManagerTTSEngineOnline_Impl::resolveJSONResult(package, length ? body.data() : nullptr,
                                                                static_cast<unsigned>(length), symbolsSent,
                                                                percentIsPercentage);
            break;
        case 2:
            EventManagerTTSEngineOnline_Impl::resolveMultipartResult(package, length ? body.data() : nullptr,
                                                                     static_cast<unsigned>(length), boundary.c_str(),
                                                                     symbolsSent, percentIsPercentage);
            break;
        default: return 0;
    }
    // What the decode side relies on.
    if (package->audio && package->audioLength > length) __builtin_trap();
    if (package->error == 0 && (package->textOffset < 0 || package->textOffset > symbolsSent)) __builtin_trap();
    return 0;
}
