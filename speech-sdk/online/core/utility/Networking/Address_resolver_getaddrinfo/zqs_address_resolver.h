#pragma once
// Turns the host name of a URL into an address before an online request, on a pool thread,
// with a time-out of its own and a cancel from another thread; the caller's thread waits.
#include <netdb.h>

#include <cstdint>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {
namespace Networking {

// Results of resolveAddressFromHost.
enum : int {
    ZQS_RESOLVE_OK = 0,
    ZQS_RESOLVE_TIMEOUT = 1,
    ZQS_RESOLVE_TASK_FAILED = 3,
    ZQS_RESOLVE_NO_NAME = 4,
    ZQS_RESOLVE_NO_HOST = 5,
    ZQS_RESOLVE_LOOKUP_FAILED = 6,
    ZQS_RESOLVE_CANCELLED = 7,
};

class zqs_address_resolver {
public:
    // The lookup seam: getaddrinfo and freeaddrinfo unless a test installs its own pair.
    typedef int (*LookupFunction)(const char* host, const char* service, const struct addrinfo* hints,
                                  struct addrinfo** result);
    typedef void (*FreeFunction)(struct addrinfo* result);
    static void setLookupForTesting(LookupFunction lookup, FreeFunction release);

    // One resolver per resolution; keep the pointer to be able to cancel it.
    static Memory::zqs_shared_ptr<zqs_address_resolver> allocate();

    // Blocks until the lookup ends, timeoutMs pass (0 or less: no limit) or the resolution is
    // cancelled. On 0, resolvedUrl (if given) receives the URL with the address in place of
    // the host name (an IPv6 address in brackets). hostName receives the parsed host text.
    virtual int resolveAddressFromHost(const char* url, Memory::zqs_shared_ptr<char>* resolvedUrl, int timeoutMs,
                                       std::string* hostName) = 0;
    // Ends a waiting resolution with ZQS_RESOLVE_CANCELLED at once.
    virtual void cancelResolution() = 0;
    virtual ~zqs_address_resolver() = default;

protected:
    zqs_address_resolver() = default;
    Memory::zqs_weak_ptr<zqs_address_resolver> _weakSelf;
};

class zqs_address_resolver_imp : public zqs_address_resolver {
public:
    static Memory::zqs_shared_ptr<zqs_address_resolver_imp> create();

    int resolveAddressFromHost(const char* url, Memory::zqs_shared_ptr<char>* resolvedUrl, int timeoutMs,
                               std::string* hostName) override;
    void cancelResolution() override;

private:
    zqs_address_resolver_imp() = default;
    // Splits a URL into scheme (with "://"), host and the rest.
    void parseComponents(const char* url);
    // resolveAddressFromHost, which may throw when memory runs out.
    int resolveLocked(const char* url, Memory::zqs_shared_ptr<char>* resolvedUrl, int timeoutMs, std::string* hostName);
    // With the mutex held: the lookup or timer of this generation still has a caller waiting.
    bool isCurrent(uint64_t generation) const;
    void resolveThreadMain(Memory::zqs_shared_ptr_base* resolution);
    void resolutionTimeOut(Memory::zqs_shared_ptr_base* resolution);

    int32_t _status = 0;
    // Value 1 while a caller waits; its mutex guards the fields below.
    Threads::Synchronization::AppConditionMutex _condition{0};
    std::string _proto;
    std::string _path;
    std::string _host;
    int32_t _cancelled = 0;
    // Tells a late lookup or timer of an earlier resolution apart from the current one.
    uint64_t _generation = 0;
    Memory::zqs_weak_ptr<zqs_address_resolver_imp> _impSelf;
};

}  // namespace Networking
}  // namespace zqs
