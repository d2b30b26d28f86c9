#pragma once
// What the client hands the application is valid UTF-8: a service's text that is not (a
// stray byte, a cut or overlong sequence) reaches the callback with each such byte replaced
// by U+FFFD, so that the feature still works and the application's own parser meets no
// surprise. Parameters the interface declares as bytes (audio, a reply's raw body) are left
// as they came.
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "ZLumoSDK.h"

namespace zlumo {

// For the length of one callback: the message's text parameters point at valid copies where
// needed; the original pointers and lengths are put back at the end.
class ValidTextParameters {
public:
    explicit ValidTextParameters(ZLumoMessage& message);
    ~ValidTextParameters();
    ValidTextParameters(const ValidTextParameters&) = delete;
    ValidTextParameters& operator=(const ValidTextParameters&) = delete;

private:
    ZLumoMessage& m_message;
    std::vector<std::tuple<std::string, const char*, int>> m_original;
    std::deque<std::string> m_texts;
};

}  // namespace zlumo
