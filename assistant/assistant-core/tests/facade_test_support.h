#pragma once
// What the tests of the client facade share: a message posted as the application posts it,
// a text value read from a notice, and the application's record of its notices.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// The notices an application callback received (on the facade's threads), in order.
template <typename Notice>
class NoticeLog {
public:
    void add(const Notice& notice) {
        std::lock_guard<std::mutex> g(m_lock);
        m_notices.push_back(notice);
        m_changed.notify_all();
    }
    // Waits at most the seconds until done(the notices so far) holds; false on time-out.
    template <typename Done>
    bool wait_until(int seconds, Done done) {
        std::unique_lock<std::mutex> g(m_lock);
        // The condition may read a mark that changes without a notice (one a hook sets after
        // its post returns): it is looked at again every little while, not only when a notice
        // comes, or the wait would run out its seconds on a condition met long before.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done(m_notices)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return false;
            m_changed.wait_until(g, std::min(until, now + std::chrono::milliseconds(50)));
        }
        return true;
    }
    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_notices;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_notices.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Notice> m_notices;
};

}  // namespace zlumo_test
