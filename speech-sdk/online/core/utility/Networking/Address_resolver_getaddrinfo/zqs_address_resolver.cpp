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
    _condition.Lock();
    _cancelled = 0;
    _status = 0;
    parseComponents(url);
    if (_host.empty()) {
        _condition.Unlock();
        return ZQS_RESOLVE_NO_HOST;
    }
    if (hostName) *hostName = _host;
    ZQS_LOG_TRACE("PROTO: %s HOST: %s PATH: %s", _proto.c_str(), _host.c_str(), _path.c_str());

    zqs_shared_ptr<Resolution> resolution(new Resolution());
    resolution->host = _host;
    resolution->generation = ++_generation;
    Threads::TaskPtr lookup(new Threads::ASRDispatchTaskWithResPointer<zqs_address_resolver_imp>(
        _impSelf.lock(), &zqs_address_resolver_imp::resolveThreadMain, resolution.getRefPtr()));
    // Set before the lookup can run: it only writes while a caller waits.
    _condition.setValue(1);
    if (!Threads::GlobalThreadPool::instance()->runTaskAsync(lookup)) {
        ZQS_LOG_ERROR("Failed to start thread for address resolution");
        _condition.setValue(0);
        _condition.Unlock();
        return ZQS_RESOLVE_TASK_FAILED;
    }
    zqs_shared_ptr<Threads::Timer> timer;
    if (timeoutMs > 0) {
        Threads::TaskPtr expiry(new Threads::ASRDispatchTaskWithResPointer<zqs_address_resolver_imp>(
            _impSelf.lock(), &zqs_address_resolver_imp::resolutionTimeOut, resolution.getRefPtr()));
        timer = Threads::Timer::createTimerWithTask(expiry, timeoutMs, false);
    }
    while (_condition.value() == 1) _condition.wait();

    int result;
    if (_cancelled) {
        result = ZQS_RESOLVE_CANCELLED;
    } else {
        result = _status;
        if (result == ZQS_RESOLVE_OK && resolvedUrl) {
            std::string whole = _proto + _host + _path;
            char* copy = new char[whole.size() + 1]();
            memcpy(copy, whole.c_str(), whole.size());
            *resolvedUrl = zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
        }
    }
    _condition.Unlock();
    if (timer) timer->cancel();
    return result;
}

void zqs_address_resolver_imp::resolveThreadMain(zqs_shared_ptr_base* resource) {
    const Resolution* resolution = resolutionOf(resource);
    if (!resolution) return;
    _condition.Lock();
    bool stale = _cancelled || _condition.value() != 1 || _generation != resolution->generation;
    _condition.Unlock();
    if (stale) return;

    // AI_ADDRCONFIG: IPv6 answers only where the device has IPv6 at all.
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* found = nullptr;
    // Both taken together, so that a result is always freed by its own lookup's partner.
    zqs_address_resolver::LookupFunction lookup = g_lookup.load();
    zqs_address_resolver::FreeFunction release = g_free.load();
    int rc = lookup(resolution->host.c_str(), nullptr, &hints, &found);

    std::string v4, v6;
    if (rc == 0) {
        for (struct addrinfo* entry = found; entry; entry = entry->ai_next) {
            char text[92];
            if (entry->ai_family == AF_INET && v4.empty() && entry->ai_addr) {
                const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) v4 = text;
            } else if (entry->ai_family == AF_INET6 && v6.empty() && entry->ai_addr) {
                const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
                if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) v6 = text;
            }
        }
    }
    if (found) release(found);

    _condition.Lock();
    if (_cancelled || _condition.value() != 1 || _generation != resolution->generation) {
        _condition.Unlock();
        return;
    }
    if (rc != 0) {
        ZQS_LOG_ERROR("getaddrinfo failed with error %d", rc);
        _status = rc == EAI_NONAME ? ZQS_RESOLVE_NO_NAME : ZQS_RESOLVE_LOOKUP_FAILED;
    } else {
        if (!v6.empty()) {
            _host = "[" + v6 + "]";
            ZQS_LOG_TRACE("Resolved address as IPv6: %s", _host.c_str());
        } else if (!v4.empty()) {
            _host = v4;
            ZQS_LOG_TRACE("Resolved address as IPv4: %s", _host.c_str());
        } else {
            ZQS_LOG_ERROR("getaddrinfo didn't give any valid data");
        }
        _status = ZQS_RESOLVE_OK;
    }
    _condition.unlockWithCondition(0);
}

void zqs_address_resolver_imp::resolutionTimeOut(zqs_shared_ptr_base* resource) {
    const Resolution* resolution = resolutionOf(resource);
    _condition.Lock();
    if (resolution && !_cancelled && _condition.value() == 1 && _generation == resolution->generation) {
        _status = ZQS_RESOLVE_TIMEOUT;
        _condition.unlockWithCondition(0);
        return;
    }
    _condition.Unlock();
}

void zqs_address_resolver_imp::cancelResolution() {
    _condition.Lock();
    _cancelled = 1;
    _condition.unlockWithCondition(0);
}

}  // namespace Networking
}  // namespace zqs
