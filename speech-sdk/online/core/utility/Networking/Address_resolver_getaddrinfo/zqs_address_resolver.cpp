#include "core/utility/Networking/Address_resolver_getaddrinfo/zqs_address_resolver.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/Threads/Timer.h"
#include "core/utility/log.h"

namespace zqs {
namespace Networking {

using Memory::zqs_shared_ptr;
using Memory::zqs_shared_ptr_base;

namespace {

std::atomic<zqs_address_resolver::LookupFunction> g_lookup{&getaddrinfo};
std::atomic<zqs_address_resolver::FreeFunction> g_free{&freeaddrinfo};

// What one lookup or timer needs: its own copy of the host and the resolution it belongs to.
struct Resolution {
    std::string host;
    uint64_t generation = 0;
};

const Resolution* resolutionOf(zqs_shared_ptr_base* resource) {
    zqs_shared_ptr<Resolution>* holder = static_cast<zqs_shared_ptr<Resolution>*>(resource);
    return holder ? holder->getPTR() : nullptr;
}

}  // namespace

void zqs_address_resolver::setLookupForTesting(LookupFunction lookup, FreeFunction release) {
    g_lookup = lookup ? lookup : &getaddrinfo;
    g_free = release ? release : &freeaddrinfo;
}

zqs_shared_ptr<zqs_address_resolver> zqs_address_resolver::allocate() {
    return zqs_shared_ptr<zqs_address_resolver>(zqs_address_resolver_imp::create());
}

zqs_shared_ptr<zqs_address_resolver_imp> zqs_address_resolver_imp::create() {
    zqs_shared_ptr<zqs_address_resolver_imp> resolver(new zqs_address_resolver_imp());
    resolver->_impSelf = resolver;
    resolver->_weakSelf = zqs_shared_ptr<zqs_address_resolver>(resolver);
    return resolver;
}

void zqs_address_resolver_imp::parseComponents(const char* url) {
    _proto.clear();
    _path.clear();
    _host.clear();
    std::string text(url ? url : "");
    size_t start = 0;
    size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        start = scheme + 3;
        _proto = text.substr(0, start);
    }
    // The authority ends at the path, query or fragment (or the end: "https://host:PORT"
    // has none); the port, when given, is not part of the name.
    size_t end = text.find_first_of("/?#", start);
    if (end == std::string::npos) end = text.size();
    const size_t close = text[start] == '[' ? text.find(']', start) : std::string::npos;
    const size_t colon = text.find(':', close != std::string::npos && close < end ? close : start);
    if (colon != std::string::npos && colon < end) end = colon;
    if (end > start) _host = text.substr(start, end - start);
    if (end < text.size()) _path = text.substr(end);
}

int zqs_address_resolver_imp::resolveAddressFromHost(const char* url, zqs_shared_ptr<char>* resolvedUrl,
                                                     int timeoutMs, std::string* hostName) {
    // Memory may run out anywhere below: the resolution then fails as one that could not be
    // started, and the lock is let go with no caller waiting (a late lookup writes nothing).
    try {
        return resolveLocked(url, resolvedUrl, timeoutMs, hostName);
    } catch (...) {
        Threads::logCaughtException("an address resolution");
        return ZQS_RESOLVE_TASK_FAILED;
    }
}

int zqs_address_resolver_imp::resolveLocked(const char* url, zqs_shared_ptr<char>* resolvedUrl, int timeoutMs,
                                            std::string* hostName) {
    Threads::Synchronization::AppConditionLock lock(&_condition);
    lock.setExitValue(0);
    _cancelled = 0;
    _status = 0;
    parseComponents(url);
    if (_host.empty()) return ZQS_RESOLVE_NO_HOST;
    if (hostName) *hostName = _host;
    ZQS_LOG_TRACE("PROTO: %s HOST: %s PATH: %s", _proto.c_str(), _host.c_str(), _path.c_str());

    zqs_shared_ptr<Resolution> resolution(new Resolution());
    resolution->host = _host;
    resolution->generation = ++_generation;
    Threads::TaskPtr lookup(new Threads::ASRDispatchTaskWithResPointer<zqs_address_resolver_imp>(
        _impSelf.lock(), &zqs_address_resolver_imp::resolveThreadMain, resolution.getRefPtr()));
    // Set before the lookup can run: it only writes while a caller waits.
    _condition.setValue(1);
    bool queued = false;
    if (!Threads::GlobalThreadPool::instance()->runTaskAsync(lookup, &queued)) {
        ZQS_LOG_ERROR("Failed to start thread for address resolution");
        return ZQS_RESOLVE_TASK_FAILED;
    }
    if (queued) {
        // No thread could be started for the lookup: it waits for a busy one, perhaps this
        // very one. It is done here instead; the queued run finds it done and writes nothing.
        ZQS_LOG_ERROR("no thread for the address lookup: it is done on the caller's");
        lock.setExitValue(1);
        lock.unlock();
        resolveThreadMain(&resolution);
        lock.lock();
        lock.setExitValue(0);
    }
    zqs_shared_ptr<Threads::Timer> timer;
    // Cancelled on every way out, the throws' included, after the lock is let go: the cancel
    // waits for a timer task that may want the lock.
    struct CancelTimer {
        Threads::Synchronization::AppConditionLock& lock;
        zqs_shared_ptr<Threads::Timer>& timer;
        ~CancelTimer() {
            lock.unlock();
            if (timer) timer->cancel();
        }
    } cancelTimer{lock, timer};
    if (timeoutMs > 0) {
        Threads::TaskPtr expiry(new Threads::ASRDispatchTaskWithResPointer<zqs_address_resolver_imp>(
            _impSelf.lock(), &zqs_address_resolver_imp::resolutionTimeOut, resolution.getRefPtr()));
        timer = Threads::Timer::createTimerWithTask(expiry, timeoutMs, false);
    }
    while (_condition.value() == 1) _condition.wait();

    if (_cancelled) return ZQS_RESOLVE_CANCELLED;
    const int result = _status;
    if (result == ZQS_RESOLVE_OK && resolvedUrl) {
        std::string whole = _proto + _host + _path;
        char* copy = new char[whole.size() + 1]();
        memcpy(copy, whole.c_str(), whole.size());
        *resolvedUrl = zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
    }
    return result;
}

bool zqs_address_resolver_imp::isCurrent(uint64_t generation) const {
    return !_cancelled && _condition.value() == 1 && _generation == generation;
}

void zqs_address_resolver_imp::resolveThreadMain(zqs_shared_ptr_base* resource) {
    const Resolution* resolution = resolutionOf(resource);
    if (!resolution) return;
    {
        Threads::Synchronization::AppLock lock(&_condition);
        if (!isCurrent(resolution->generation)) return;
    }

    // AI_ADDRCONFIG: IPv6 answers only where the device has IPv6 at all.
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* found = nullptr;
    // Both taken together, so that a result is always freed by its own lookup's partner.
    zqs_address_resolver::LookupFunction lookup = g_lookup.load();
    zqs_address_resolver::FreeFunction release = g_free.load();
    int rc = lookup(resolution->host.c_str(), nullptr, &hints, &found);

    // The address text is made before the lock is taken: under it nothing allocates, and a
    // failed allocation ends the waiting caller's resolution as a failed lookup.
    std::string resolved;
    bool v6 = false;
    bool failed = false;
    try {
        std::string v4, v6text;
        if (rc == 0) {
            for (struct addrinfo* entry = found; entry; entry = entry->ai_next) {
                char text[92];
                if (entry->ai_family == AF_INET && v4.empty() && entry->ai_addr) {
                    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) v4 = text;
                } else if (entry->ai_family == AF_INET6 && v6text.empty() && entry->ai_addr) {
                    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
                    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) v6text = text;
                }
            }
        }
        if (!v6text.empty()) {
            resolved = "[" + v6text + "]";
            v6 = true;
        } else {
            resolved.swap(v4);
        }
    } catch (...) {
        Threads::logCaughtException("an address lookup");
        failed = true;
    }
    if (found) release(found);

    Threads::Synchronization::AppConditionLock lock(&_condition);
    if (!isCurrent(resolution->generation)) return;
    if (failed) {
        _status = ZQS_RESOLVE_LOOKUP_FAILED;
    } else if (rc != 0) {
        ZQS_LOG_ERROR("getaddrinfo failed with error %d", rc);
        _status = rc == EAI_NONAME ? ZQS_RESOLVE_NO_NAME : ZQS_RESOLVE_LOOKUP_FAILED;
    } else {
        if (!resolved.empty()) {
            _host.swap(resolved);
            ZQS_LOG_TRACE("Resolved address as %s: %s", v6 ? "IPv6" : "IPv4", _host.c_str());
        } else {
            ZQS_LOG_ERROR("getaddrinfo didn't give any valid data");
        }
        _status = ZQS_RESOLVE_OK;
    }
    lock.unlockWithCondition(0);
}

void zqs_address_resolver_imp::resolutionTimeOut(zqs_shared_ptr_base* resource) {
    const Resolution* resolution = resolutionOf(resource);
    Threads::Synchronization::AppConditionLock lock(&_condition);
    if (resolution && isCurrent(resolution->generation)) {
        _status = ZQS_RESOLVE_TIMEOUT;
        lock.setExitValue(0);
    }
}

void zqs_address_resolver_imp::cancelResolution() {
    Threads::Synchronization::AppConditionLock lock(&_condition);
    _cancelled = 1;
    lock.setExitValue(0);
}

}  // namespace Networking
}  // namespace zqs
