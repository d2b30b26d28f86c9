#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "core/utility/Networking/Address_resolver_getaddrinfo/zqs_address_resolver.h"
#include "../../runtime/tests/thread_test_support.h"

using namespace zqs::Networking;
using zqs::Memory::zqs_shared_ptr;

namespace {

// The fake lookup: answers from a script, optionally held at a gate.
struct FakeDns {
    std::mutex mutex;
    std::vector<std::string> asked;
    int result = 0;
    std::vector<std::string> addresses;  // "v4:..." or "v6:..."
    zqstest::Gate* gate = nullptr;
    std::atomic<int> finished{0};
};
FakeDns* g_dns = nullptr;

addrinfo* makeEntry(const std::string& spec) {
    addrinfo* entry = new addrinfo();
    if (spec.compare(0, 3, "v6:") == 0) {
        sockaddr_in6* in6 = new sockaddr_in6();
        in6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, spec.c_str() + 3, &in6->sin6_addr);
        entry->ai_family = AF_INET6;
        entry->ai_addr = reinterpret_cast<sockaddr*>(in6);
        entry->ai_addrlen = sizeof *in6;
    } else if (spec.compare(0, 3, "v4:") == 0) {
        sockaddr_in* in = new sockaddr_in();
        in->sin_family = AF_INET;
        inet_pton(AF_INET, spec.c_str() + 3, &in->sin_addr);
        entry->ai_family = AF_INET;
        entry->ai_addr = reinterpret_cast<sockaddr*>(in);
        entry->ai_addrlen = sizeof *in;
    } else {
        entry->ai_family = AF_UNIX;  // neither family: no usable address
    }
    return entry;
}

int fakeLookup(const char* host, const char*, const addrinfo*, addrinfo** result) {
    // The fake's own bookkeeping is the test's: a cell fails only the library's allocations.
    zltest::AllocationsAllowed allowed;
    zqstest::Gate* gate;
    {
        std::lock_guard<std::mutex> lock(g_dns->mutex);
        g_dns->asked.push_back(host);
        gate = g_dns->gate;
    }
    if (gate) gate->pass();
    int answer;
    std::vector<std::string> addresses;
    {
        std::lock_guard<std::mutex> lock(g_dns->mutex);
        answer = g_dns->result;
        addresses = g_dns->addresses;
    }
    *result = nullptr;
    if (answer == 0) {
        addrinfo** tail = result;
        for (const std::string& spec : addresses) {
            *tail = makeEntry(spec);
            tail = &(*tail)->ai_next;
        }
    }
    std::lock_guard<std::mutex> lock(g_dns->mutex);
    ++g_dns->finished;  // the last touch of the fake
    return answer;
}

void fakeFree(addrinfo* list) {
    zltest::AllocationsAllowed allowed;
    while (list) {
        addrinfo* next = list->ai_next;
        if (list->ai_family == AF_INET6) delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
        if (list->ai_family == AF_INET) delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
        delete list;
        list = next;
    }
}

class Resolver : public ::testing::Test {
protected:
    void SetUp() override {
        g_dns = &dns_;
        zqs_address_resolver::setLookupForTesting(&fakeLookup, &fakeFree);
    }
    void TearDown() override {
        // A lookup left at a gate must have ended before the fake goes away.
        EXPECT_TRUE(zqstest::waitFor([&] {
            std::lock_guard<std::mutex> lock(dns_.mutex);
            return dns_.finished.load() == static_cast<int>(dns_.asked.size());
        }));
        zqs_address_resolver::setLookupForTesting(nullptr, nullptr);
        g_dns = nullptr;
    }
    // Lookups still leaving the gate when a test body ends use it until TearDown has seen
    // them finish, so it lives in the fixture.
    zqstest::Gate gate_;
    FakeDns dns_;
};

TEST_F(Resolver, AnswersReplaceTheHostInTheUrl) {
    struct Case {
        const char* url;
        std::vector<std::string> addresses;
        const char* resolved;
        const char* host;
    } cases[] = {
        {"https://svc.test/echo.fcgi", {"v4:10.1.2.3"}, "https://10.1.2.3/echo.fcgi", "svc.test"},
        {"https://svc.test:8443/up?sn=1", {"v4:10.1.2.3"}, "https://10.1.2.3:8443/up?sn=1", "svc.test"},
        // A port and no path: the name is looked up without the port, which stays in the URL.
        {"https://svc.test:8443", {"v4:10.1.2.3"}, "https://10.1.2.3:8443", "svc.test"},
        {"https://svc.test:8443?x=1", {"v4:10.1.2.3"}, "https://10.1.2.3:8443?x=1", "svc.test"},
        {"https://svc.test/p", {"v4:10.1.2.3", "v6:2001:db8::7"}, "https://[2001:db8::7]/p", "svc.test"},
        {"svc.test/rest", {"v4:10.9.9.9"}, "10.9.9.9/rest", "svc.test"},
        // Neither family: success, and the name stays.
        {"https://svc.test/p", {"unix"}, "https://svc.test/p", "svc.test"},
    };
    for (const Case& c : cases) {
        dns_.addresses = c.addresses;
        zqs_shared_ptr<zqs_address_resolver> resolver = zqs_address_resolver::allocate();
        zqs_shared_ptr<char> resolved;
        std::string host;
        EXPECT_EQ(resolver->resolveAddressFromHost(c.url, &resolved, 0, &host), ZQS_RESOLVE_OK) << c.url;
        ASSERT_TRUE(resolved.getPTR()) << c.url;
        EXPECT_STREQ(resolved.getPTR(), c.resolved);
        EXPECT_EQ(host, c.host);
    }
}

TEST_F(Resolver, FailuresAndMissingHosts) {
    zqs_shared_ptr<zqs_address_resolver> resolver = zqs_address_resolver::allocate();
    for (const char* url : {"", "https://", "https:///path"}) {
        EXPECT_EQ(resolver->resolveAddressFromHost(url, nullptr, 0, nullptr), ZQS_RESOLVE_NO_HOST) << url;
    }
    EXPECT_TRUE(dns_.asked.empty());

    std::string host;
    dns_.result = EAI_NONAME;
    // The port is never part of the name that is looked up, with or without a path.
    EXPECT_EQ(resolver->resolveAddressFromHost("https://svc.test:8443", nullptr, 0, &host), ZQS_RESOLVE_NO_NAME);
    EXPECT_EQ(host, "svc.test");
    EXPECT_EQ(dns_.asked.back(), "svc.test");
    dns_.result = EAI_FAIL;
    zqs_shared_ptr<char> resolved;
    EXPECT_EQ(resolver->resolveAddressFromHost("https://other.test/x", &resolved, 0, &host), ZQS_RESOLVE_LOOKUP_FAILED);
    EXPECT_EQ(host, "other.test");
    EXPECT_FALSE(resolved.getPTR());
}

TEST_F(Resolver, CancelDuringSlowLookupReturnsAtOnceAndLateAnswerIsIgnored) {
    zqstest::Gate& gate = gate_;
    dns_.gate = &gate;
    dns_.addresses = {"v4:10.1.2.3"};
    zqs_shared_ptr<zqs_address_resolver> resolver = zqs_address_resolver::allocate();
    std::thread canceller([&] {
        ASSERT_TRUE(zqstest::waitFor([&] { return gate.waiting() == 1; }));
        resolver->cancelResolution();
    });
    zqs_shared_ptr<char> resolved;
    EXPECT_EQ(resolver->resolveAddressFromHost("https://svc.test/p", &resolved, 0, nullptr), ZQS_RESOLVE_CANCELLED);
    canceller.join();
    EXPECT_FALSE(resolved.getPTR());
    gate.open();  // the lookup now succeeds, too late to matter
    resolver = zqs_shared_ptr<zqs_address_resolver>();
}

TEST_F(Resolver, TimeOutEndsTheWaitAndZeroWaitsForTheLookup) {
    zqstest::Gate& gate = gate_;
    dns_.gate = &gate;
    dns_.addresses = {"v4:10.1.2.3"};
    zqs_shared_ptr<zqs_address_resolver> resolver = zqs_address_resolver::allocate();
    EXPECT_EQ(resolver->resolveAddressFromHost("https://svc.test/p", nullptr, 50, nullptr), ZQS_RESOLVE_TIMEOUT);

    // A fresh resolver without a limit waits for a lookup that is released later.
    zqs_shared_ptr<zqs_address_resolver> patient = zqs_address_resolver::allocate();
    std::thread opener([&] {
        ASSERT_TRUE(zqstest::waitFor([&] { return gate.waiting() == 2; }));
        gate.open();
    });
    zqs_shared_ptr<char> resolved;
    EXPECT_EQ(patient->resolveAddressFromHost("https://svc.test/p", &resolved, 0, nullptr), ZQS_RESOLVE_OK);
    opener.join();
    ASSERT_TRUE(resolved.getPTR());
    EXPECT_STREQ(resolved.getPTR(), "https://10.1.2.3/p");
}

// A resolution while allocations fail (once, or a spell, from the nth on), on the caller's
// thread and the lookup's: it ends with a result (never waits for ever, never throws), an
// answer of success carries the whole resolved URL, and once memory is back the same
// resolver resolves as always.
TEST_F(Resolver, AllocationsThatFailEndTheResolutionAndTheNextOneResolves) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    dns_.addresses = {"v4:10.1.2.3", "v6:2001:db8::7"};
    const long spread[] = {1, 2, 3, 4, 5, 6, 8, 10, 13, 17, 21, 30, 50};
    bool sawFailure = false, sawSuccess = false;
    for (long spell : {1L, 300L}) {
        for (long nth : spread) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + ", spell " + std::to_string(spell));
            zqs_shared_ptr<zqs_address_resolver> resolver = zqs_address_resolver::allocate();
            zqs_shared_ptr<char> resolved;
            std::string host;
            int rc = -1;
            bool thrown = false;
            zltest::failAllocation(nth, spell);
            try {
                zltest::LibraryCall call;
                rc = resolver->resolveAddressFromHost("https://svc.test:8443/p", &resolved, 5000, &host);
            } catch (...) {
                thrown = true;
            }
            zltest::stopFailingAllocations();
            EXPECT_FALSE(thrown);
            EXPECT_TRUE(rc == ZQS_RESOLVE_OK || rc == ZQS_RESOLVE_TASK_FAILED || rc == ZQS_RESOLVE_LOOKUP_FAILED) << rc;
            if (rc == ZQS_RESOLVE_OK) {
                sawSuccess = true;
                ASSERT_TRUE(resolved.getPTR());
                EXPECT_STREQ(resolved.getPTR(), "https://[2001:db8::7]:8443/p");
            } else {
                sawFailure = true;
                EXPECT_FALSE(resolved.getPTR());
            }
            resolved = zqs_shared_ptr<char>();
            EXPECT_EQ(resolver->resolveAddressFromHost("https://svc.test:8443/p", &resolved, 5000, &host), ZQS_RESOLVE_OK);
            ASSERT_TRUE(resolved.getPTR());
            EXPECT_STREQ(resolved.getPTR(), "https://[2001:db8::7]:8443/p");
            EXPECT_EQ(host, "svc.test");
        }
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}

TEST(ResolverSystem, NumericAddressResolvesToItself) {
    zqs_shared_ptr<zqs_address_resolver> resolver = zqs_address_resolver::allocate();
    zqs_shared_ptr<char> resolved;
    ASSERT_EQ(resolver->resolveAddressFromHost("https://127.0.0.1:8080/a", &resolved, 5000, nullptr), ZQS_RESOLVE_OK);
    EXPECT_STREQ(resolved.getPTR(), "https://127.0.0.1:8080/a");
}

}  // namespace
