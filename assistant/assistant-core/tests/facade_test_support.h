#pragma once
// What the tests of the client facade share: a message posted as the application posts it,
// and a text value read from a notice.
#include <string>
#include <utility>
#include <vector>

#include "ZLumoSDK.h"

namespace zlumo_test {

// Posts the message with its int and text parameters; the facade's result back.
inline int post(const char* name, std::vector<std::pair<const char*, int>> ints = {},
                std::vector<std::pair<const char*, std::string>> texts = {}) {
    zlumo::ZLumoMessage message;
    message.set_name(name);
    for (const auto& p : ints) message.set_parameter(p.first, p.second);
    for (const auto& p : texts) message.set_parameter(p.first, p.second.data(), static_cast<int>(p.second.size()));
    int result = 7;
    zlumo::ZLumoSDK::get_instance()->post(message, &result);
    return result;
}

// The text under the key; empty when it is absent or empty.
inline std::string text_value(zlumo::ZLumoMessage& message, const char* key) {
    char* data = nullptr;
    int length = 0;
    message.get_parameter(key, data, length);
    return data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

}  // namespace zlumo_test
