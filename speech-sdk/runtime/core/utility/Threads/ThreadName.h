#pragma once
// Names of the library's threads, so that top -H and gdb on a device show whose each one is.
// Header only: the assistant layer and the platform stand-ins name theirs the same way.
#include <pthread.h>

#include <cctype>
#include <string>

namespace zqs {
namespace Threads {

// Linux keeps 15 characters of a thread's name and refuses a longer one.
constexpr size_t kThreadNameMax = 15;

// owner, name and index joined by '-' ("zlumo-http-1"): the name in lower case with '_' as '-',
// cut (always the same way) so that the whole fits; index < 0 and an empty name are left out.
inline std::string makeThreadName(const std::string& owner, const std::string& name, long index = -1) {
    const std::string suffix = index >= 0 ? "-" + std::to_string(index) : std::string();
    std::string part;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        part += c == '_' ? '-' : static_cast<char>(std::tolower(u));
    }
    const size_t used = owner.size() + suffix.size() + 1;
    part = used < kThreadNameMax ? part.substr(0, kThreadNameMax - used) : std::string();
    while (!part.empty() && part.back() == '-') part.pop_back();
    std::string out = part.empty() ? owner : owner + "-" + part;
    return (out + suffix).substr(0, kThreadNameMax);
}

// Names the calling thread. A refusal changes nothing but what the tools show: ignored.
inline void setCurrentThreadName(const std::string& name) {
    (void)pthread_setname_np(pthread_self(), name.substr(0, kThreadNameMax).c_str());
}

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
