// Taking URI texts apart.
#include <gtest/gtest.h>

#include "lumo_uri.h"

namespace {

// Checks zlumo::Uri and the UriInternal helpers on literal texts: one URI read part by part, then
// tables of edge cases for the query and for scheme, host and path, and last the decoding alone. A
// part that is missing is expected as an empty string.
TEST(Uri, PartsAndQueryParameters) {
    zlumo::Uri uri("svc://song?id=42&quality=hq");
    EXPECT_EQ(uri.get_scheme(), "svc");
    EXPECT_EQ(uri.get_host(), "song");
    EXPECT_EQ(uri.get_path(), "song");
    EXPECT_EQ(uri.get_query_parameter("id"), "42");
    EXPECT_EQ(uri.get_query_parameter("quality"), "hq");
    EXPECT_EQ(uri.get_query_parameter("absent"), "");
    // Cached parts answer the same the second time.
    EXPECT_EQ(uri.get_scheme(), "svc");
    EXPECT_EQ(uri.get_query_parameter("id"), "42");
}

TEST(Uri, QueryCases) {
    // Of two equal names the first counts. The rows fit decoding before splitting: a%3D1 yields a
    // with value 1, while v=a%3Db turns into v=a=b and, like k=1=2, gives an empty value.
    const struct { const char* text; const char* name; const char* value; } cases[] = {
        {"svc://x?a=1&a=2", "a", "1"},
        {"svc://x?a=&b=2", "a", ""},
        {"svc://x?a=&b=2", "b", "2"},
        {"svc://x?v=a%3Db", "v", ""},
        {"svc://x?q=hello+world", "q", "hello world"},
        {"svc://x?q=%e4%bd%a0", "q", "\xe4\xbd\xa0"},
        {"svc://x?a%3D1", "a", "1"},
        {"svc://x?k=1=2", "k", ""},
    };
    for (const auto& c : cases) {
        zlumo::Uri uri(c.text);
        EXPECT_EQ(uri.get_query_parameter(c.name), c.value) << c.text << " " << c.name;
    }
}

TEST(Uri, HostAndPathCases) {
    // The path starts with the host and drops empty segments. In h%2Fp/q the decoded slash already
    // ends the host.
    const struct { const char* text; const char* scheme; const char* host; const char* path; } cases[] = {
        {"svc://host1/a//b/?x=1", "svc", "host1", "host1/a/b"},
        {"no colon here", "", "", ""},
        {"mailto:someone", "mailto", "", ""},
        {"svc://", "svc", "", ""},
        {"svc:///?x", "svc", "", ""},
        {"svc://h%2Fp/q", "svc", "h", "h/p/q"},
        {"", "", "", ""},
        {"%", "", "", ""},
    };
    for (const auto& c : cases) {
        zlumo::Uri uri(c.text);
        EXPECT_EQ(uri.get_scheme(), c.scheme) << c.text;
        EXPECT_EQ(uri.get_host(), c.host) << c.text;
        EXPECT_EQ(uri.get_path(), c.path) << c.text;
    }
}

TEST(Uri, DecodingRules) {
    EXPECT_EQ(zlumo::UriInternal::url_decode("a+b%41%4"), "a bA%4");
    // from_hex hands back a character that is no digit or letter unchanged, so this is 37 * 16 +
    // 37 = 629, and 629 - 512 = 117, the letter u.
    EXPECT_EQ(zlumo::UriInternal::url_decode("%%%"), std::string(1, static_cast<char>(('%' * 16 + '%') % 256)));
    EXPECT_EQ(zlumo::UriInternal::from_hex('f'), 15);
    EXPECT_EQ(zlumo::UriInternal::from_hex('Z'), 35);
    EXPECT_EQ(zlumo::UriInternal::from_hex('-'), '-');
}

}  // namespace
