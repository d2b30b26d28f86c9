#pragma once
// Names of the library's threads, so that top -H and gdb on a device show whose each one is.
// Header only: the assistant layer and the platform stand-ins name theirs the same way.
#include <pthread.h>

#include <cctype>
#include <string>
#include <vector>

namespace zqs {
namespace Threads {

// Linux keeps 15 characters of a thread's name and refuses a longer one.
constexpr size_t kThreadNameMax = 15;

// owner, name and index joined by '-' ("zlumo-http-1"): the name's words (split at '_' and '-')
// in lower case. A name too long for what the owner and index leave keeps its first word, cut,
// and the initials of the others ("PRIOR_HTTP" as "prior-h", "SPEECH_COMMANDS" as "speec-c"),
// so that pools of one first word stay apart; what still does not fit is cut. An empty name and
// an index < 0 are left out.
inline std::string makeThreadName(const std::string& owner, const std::string& name, long index = -1) {
    const std::string suffix = index >= 0 ? "-" + std::to_string(index) : std::string();
    std::vector<std::string> words(1);
    for (char c : name) {
        if (c == '_' || c == '-') {
            if (!words.back().empty()) words.emplace_back();
        } else {
            words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (words.back().empty()) words.pop_back();
    std::string part;
    for (const std::string& word : words) part += (part.empty() ? "" : "-") + word;
    const size_t used = owner.size() + suffix.size() + 1;
    const size_t room = used < kThreadNameMax ? kThreadNameMax - used : 0;
    if (part.size() > room && words.size() > 1) {
        std::string initials;
        for (size_t i = 1; i < words.size(); ++i) initials += std::string("-") + words[i][0];
        if (initials.size() < room) part = words[0].substr(0, room - initials.size()) + initials;
    }
    part = part.substr(0, room);
    while (!part.empty() && part.back() == '-') part.pop_back();
    const std::string out = part.empty() ? owner : owner + "-" + part;
    return (out + suffix).substr(0, kThreadNameMax);
}

// Names the calling thread (cut to the limit; allocates nothing). A refusal changes nothing
// but what the tools show: ignored.
inline void setCurrentThreadName(const char* name) noexcept {
    char cut[kThreadNameMax + 1] = {};
    for (size_t i = 0; name && name[i] && i < kThreadNameMax; ++i) cut[i] = name[i];
    (void)pthread_setname_np(pthread_self(), cut);
}
inline void setCurrentThreadName(const std::string& name) noexcept { setCurrentThreadName(name.c_str()); }

// Names the calling thread for a while (a pool thread lent to a long loop), then gives the
// thread its own name back.
class ScopedThreadName {
public:
    explicit ScopedThreadName(const std::string& name) {
        if (pthread_getname_np(pthread_self(), previous, sizeof previous) != 0) previous[0] = '\0';
        setCurrentThreadName(name);
    }
    ~ScopedThreadName() {
        if (previous[0] != '\0') setCurrentThreadName(previous);
    }
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

private:
    char previous[kThreadNameMax + 1] = {};
};

}  // namespace Threads
}  // namespace zqs
