#include <gtest/gtest.h>

#include <string>

#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"

using zqs::Networking::zqs_HttpTask_impl;

TEST(Pinning, HostPartOfUrls) {
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://svc.test/p", "svc.test"},
        {"https://svc.test:8443/p/q", "svc.test:8443"},
        {"https://[::1]:8443/", "[::1]:8443"},
        {"https://svc.test", "svc.test"},  // no path: the host part runs to the end
        {"https://svc.test:8443", "svc.test:8443"},
        {"https://svc.test:8443?sn=1", "svc.test:8443"},
        {"//svc.test/p", ""},      // "//" at the start does not count
        {"svc.test/p", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(zqs_HttpTask_impl::getHostFromUrl(c.url), c.host) << c.url;
}

TEST(Pinning, PinnedUrlAndResolveEntry) {
    struct Case {
        const char* hostUrl;
        const char* url;
        const char* pinned;
        const char* entry;
    } cases[] = {
        {"https://svc.test/", "https://127.0.0.1/p", "https://svc.test/p", "svc.test:443:127.0.0.1"},
        // The port of the real host is kept; a port after the address is not part of it.
        {"https://svc.test:8443/", "https://127.0.0.1:8443/p?x=1", "https://svc.test:8443/p?x=1",
         "svc.test:8443:127.0.0.1"},
        {"https://svc.test:8443/", "https://[::1]:8443/up", "https://svc.test:8443/up", "svc.test:8443:[::1]"},
        {"http://svc.test/", "http://10.0.0.1/p", "http://svc.test/p", "svc.test:80:10.0.0.1"},
        // A service URL with a port and no path pins like any other.
        {"https://svc.test:8443", "https://127.0.0.1:8443/up?sn=1", "https://svc.test:8443/up?sn=1",
         "svc.test:8443:127.0.0.1"},
        {"https://svc.test:8443", "https://127.0.0.1:8443", "https://svc.test:8443", "svc.test:8443:127.0.0.1"},
        // No host part in the real URL: no entry; the pinned URL loses its host.
        {"https:///", "https://127.0.0.1/p", "https:///p", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqs_HttpTask_impl::getHostUrl(c.hostUrl, c.url), c.pinned) << c.hostUrl << " " << c.url;
        EXPECT_EQ(zqs_HttpTask_impl::getResolveDNSMap(c.hostUrl, c.url), c.entry) << c.hostUrl << " " << c.url;
    }
}

TEST(Pinning, ContainHttpsChecksTheScheme) {
    struct Case {
        const char* url;
        bool https;
    } cases[] = {
        {"https://a/", true},
        {"HTTPS://a/", true},
        {"x-https", false},
        {"http://a/https://b/", false},
        {"http://https.test/", false},
        {"https:", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(zqs_HttpTask_impl::containHttps(c.url), c.https) << c.url;
    EXPECT_FALSE(zqs_HttpTask_impl::containHttps(nullptr));
}
