#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "alloc_failure.h"
#include "core/utility/online_clock.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"
#include "loopback_socket.h"
#include "online_support.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {

// A null argument gives an empty pointer, which is how a test hands over a missing key. Otherwise
// the copy takes strlen + 1 bytes ("K" takes 2) from new[], so the pointer must be given the array
// destructor.
zqs_shared_ptr<char> text(const char* value) {
    if (!value) return zqs_shared_ptr<char>();
    char* copy = new char[strlen(value) + 1];
    strcpy(copy, value);
    return zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
}

// Building a std::string from a null char pointer is undefined, so null gets a text of its own,
// which also keeps it distinct from an empty string.
std::string str(const zqs_shared_ptr<char>& value) { return value.getPTR() ? value.getPTR() : "<none>"; }

// Counts microseconds: a lifetime of 60 seconds ends after 60000000 of them. It is atomic because
// a fetch may read it on another thread. No test sets it back, so tests may rely on differences
// but not on its absolute value.
std::atomic<uint64_t> g_now{5000000000ull};
uint64_t fakeNow() { return g_now.load(); }

class Token : public ::testing::Test {
protected:
    void SetUp() override {
        zqs_AccessToken::setServiceBaseUrl(server_.base_url());
        set_online_clock_for_testing(&fakeNow);
    }
    // This runs before the fixture's members are destroyed, so the service URL stops naming the
    // server while the server still exists.
    void TearDown() override {
        zqs_AccessToken::setServiceBaseUrl("https://");
        set_online_clock_for_testing(nullptr);
    }
    // A token for keys K and S, fetched and waited for.
    std::string fetch(zqs_shared_ptr<zqs_AccessToken>& token, std::string* error = nullptr) {
        zqs_shared_ptr<char> failure;
        // The address of this flag identifies the waiter for cancelTokenWaitWithHandle. Being
        // local, it cannot be cancelled from outside this call.
        bool handle = false;
        zqs_shared_ptr<char> value = token->getAccessToken(&failure, &handle);
        if (error) *error = str(failure);
        return str(value);
    }

    // The order matters: the trust setting and the server are both built from the CA, so it must
    // be declared first, and it is destroyed last.
    zltest::FakeCa ca_;
    zqsonline::TrustedCa trust_{ca_};
    zltest::FakeServer server_{ca_};
};

}  // namespace

TEST_F(Token, FetchesOnceWithTheClientCredentialsForm) {
    server_.reply("/oauth/2.0/token", {200, "{\"access_token\":\"T\"}"});
    zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
    token->setKeys(text("K"), text("S"));
    token->setKeys(text("K"), text("S"));  // equal texts in other buffers keep the fetch
    EXPECT_TRUE(token->isApiKeyInfoSet());
    EXPECT_EQ(fetch(token), "T");
    EXPECT_EQ(fetch(token), "T");
    EXPECT_EQ(server_.count("/oauth/2.0/token"), 1u);
    zltest::FakeRequest request = server_.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    // The keys stand in the form unescaped and in this exact order, which is why a key holding '&'
    // or '=' has to be refused.
    EXPECT_EQ(request.body, "grant_type=client_credentials&client_id=K&client_secret=S");
}

TEST_F(Token, FailuresReachTheCaller) {
    zltest::FakeReply unauthorised(401, "{\"error_description\":\"bad key\"}");
    // The service's own error_description wins over the status: 401 gives "bad key". A one-byte
    // body counts as empty data, while "not json" gets as far as the parser. The oversized body is
    // 17 + 70000 + 2 = 70019 bytes, above the limit of 65536.
    struct Case {
        zltest::FakeReply reply;
        const char* error;
    } cases[] = {
        {unauthorised, "bad key"},
        {{200, "x"}, "FAILED TO GET ACCESS TOKEN, EMPTY DATA (HTTP STATUS 200)"},
        {{200, "not json"}, "FAILED TO GET ACCESS TOKEN, FAILED TO PARSE RESPONSE!"},
        {{200, "{\"other\":1}"},
         "Unknown error while getting access token. JSON is missing both access_token and error_description fields"},
        // A refusal never yields a token, whatever its body holds.
        {{500, "{\"access_token\":\"T\"}"}, "FAILED TO GET ACCESS TOKEN, HTTP STATUS 500"},
        {{503, "<html>busy</html>"}, "FAILED TO GET ACCESS TOKEN, HTTP STATUS 503"},
        // Longer than any token reply: refused, not kept.
        {{200, "{\"access_token\":\"" + std::string(70000, 'T') + "\"}"}, "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (execute error 9): reply longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        server_.reply("/oauth/2.0/token", c.reply);
        // A new object for each case, so that nothing kept from the previous reply can affect the
        // result.
        zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
        token->setKeys(text("K"), text("S"));
        std::string error;
        EXPECT_EQ(fetch(token, &error), "<none>");
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Token, TransportFailureAndMissingOrUnsafeKeys) {
    zltest::ReservedPort closed;
    zqs_AccessToken::setServiceBaseUrl(closed.base_url());
    zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
    token->setKeys(text("K"), text("S"));
    std::string error;
    EXPECT_EQ(fetch(token, &error), "<none>");
    // The token's own text first, then libcurl's.
    EXPECT_EQ(error.rfind("FAILED TO GET ACCESS TOKEN, REQUEST FAILED (execute error 3): Couldn't connect to server", 0), 0u)
        << error;

    zqs_AccessToken::setServiceBaseUrl(server_.base_url());
    zqs_shared_ptr<zqs_AccessToken> keyless = zqs_AccessToken::alloc();
    keyless->setKeys(text("K"), text(nullptr));
    EXPECT_FALSE(keyless->isApiKeyInfoSet());
    EXPECT_EQ(fetch(keyless, &error), "<none>");
    EXPECT_EQ(error, "NO API/SECRET KEY");

    zqs_shared_ptr<zqs_AccessToken> unsafe = zqs_AccessToken::alloc();
    // Sent as it is, this key would turn the form into
    // client_id=K&client_id=other&client_secret=S.
    unsafe->setKeys(text("K&client_id=other"), text("S"));
    EXPECT_EQ(fetch(unsafe, &error), "<none>");
    EXPECT_EQ(error, "FAILED TO GET ACCESS TOKEN, API/SECRET KEY HOLDS '&', '=', CR OR LF");
    // The URL was set back to the working server before these two cases, so a count of zero shows
    // that both were refused before anything was sent.
    EXPECT_EQ(server_.count("/oauth/2.0/token"), 0u);
}

TEST_F(Token, CancelledWaiterReturnsWhileAnotherGetsTheToken) {
    zltest::FakeReply slow(200, "{\"access_token\":\"late\"}");
    // The delay holds the fetch open, so the cancellation arrives while the token is still
    // outstanding.
    slow.delay_ms = 1500;
    server_.reply("/oauth/2.0/token", slow);
    zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
    token->setKeys(text("K"), text("S"));
    bool handle = false;
    std::string patient;
    std::thread other([&] { patient = fetch(token); });
    std::thread canceller([&] {
        ASSERT_TRUE(server_.wait_for_requests(1));
        token->cancelTokenWaitWithHandle(&handle);
    });
    zqs_shared_ptr<char> error;
    zqs_shared_ptr<char> value = token->getAccessToken(&error, &handle);
    canceller.join();
    EXPECT_FALSE(value.getPTR());
    EXPECT_EQ(str(error), "Cancelled");
    other.join();
    EXPECT_EQ(patient, "late");
    // Both waiters shared one request, and cancelling one of them did not abort it for the other.
    EXPECT_EQ(server_.count("/oauth/2.0/token"), 1u);
    token->cancelTokenWaitWithHandle(nullptr);  // logged and ignored
}

TEST_F(Token, TheServiceLifetimeIsHonouredAndOtherwiseTheTokenIsKept) {
    server_.script("/oauth/2.0/token", {{200, "{\"access_token\":\"T1\",\"expires_in\":60}"},
                                        {200, "{\"access_token\":\"T2\"}"}});
    zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
    token->setKeys(text("K"), text("S"));
    EXPECT_EQ(fetch(token), "T1");
    g_now += 59000000ull;
    EXPECT_EQ(fetch(token), "T1");
    // Now exactly 60 seconds after the fetch: the token is already expired when its lifetime is
    // reached, not just after it.
    g_now += 1000000ull;
    EXPECT_EQ(fetch(token), "T2");
    g_now += 1000000000000ull;  // without a lifetime the token stays
    EXPECT_EQ(fetch(token), "T2");
    EXPECT_EQ(server_.count("/oauth/2.0/token"), 2u);
    token->resetAccessToken();
    EXPECT_EQ(fetch(token), "T2");
    EXPECT_EQ(server_.count("/oauth/2.0/token"), 3u);
}

TEST_F(Token, ALifetimeOfZeroOrLessHasPassedAtTheNextUse) {
    for (const char* lifetime : {"0", "-1", "-86400", "-0.5"}) {
        // Starts the count afresh, so the 2 expected below belongs to this lifetime alone.
        server_.clear_requests();
        server_.script("/oauth/2.0/token",
                       {{200, std::string("{\"access_token\":\"T1\",\"expires_in\":") + lifetime + "}"},
                        {200, "{\"access_token\":\"T2\",\"expires_in\":60}"}});
        zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
        token->setKeys(text("K"), text("S"));
        EXPECT_EQ(fetch(token), "T1") << lifetime;
        EXPECT_EQ(fetch(token), "T2") << lifetime;  // the clock has not moved
        EXPECT_EQ(fetch(token), "T2") << lifetime;
        EXPECT_EQ(server_.count("/oauth/2.0/token"), 2u) << lifetime;
    }
}

// Keys set and a token asked for while allocations fail (once, or a spell, from the nth on),
// on the caller's thread and the fetch's: the call returns (no waiter is left locked out or
// waiting for a fetch that ended by a throw) with the token or an error, never both and never
// neither, and once memory is back a new fetch gets the token.
TEST_F(Token, AllocationsThatFailEndTheFetchWithItsErrorAndTheNextFetchWorks) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    server_.reply("/oauth/2.0/token", {200, "{\"access_token\":\"T\",\"expires_in\":3600}"});
    // Early allocations are tried almost one by one and later ones at growing gaps, giving 24 runs
    // over the two spells.
    const long spread[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233};
    bool sawError = false, sawToken = false;
    for (long spell : {1L, 300L}) {
        for (long nth : spread) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + ", spell " + std::to_string(spell));
            zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
            // The keys are copied before failures are switched on, so that the test's own
            // allocations do not use up the count.
            zqs_shared_ptr<char> apiKey = text("K"), secretKey = text("S");
            zqs_shared_ptr<char> value, error;
            bool handle = false, thrown = false;
            zltest::failAllocation(nth, spell);
            try {
                zltest::LibraryCall call;
                token->setKeys(apiKey, secretKey);
                value = token->getAccessToken(&error, &handle);
            } catch (...) {
                thrown = true;
            }
            // Must come before the checks, since the strings they build allocate too.
            zltest::stopFailingAllocations();
            EXPECT_FALSE(thrown);
            if (thrown) continue;
            // Compares two booleans, so it passes when exactly one of token and error is set.
            EXPECT_NE(value.getPTR() != nullptr, error.getPTR() != nullptr) << str(value) << " / " << str(error);
            if (value.getPTR()) {
                sawToken = true;
                EXPECT_EQ(str(value), "T");
            } else {
                sawError = true;
            }
            // Drops a token that the run may have obtained, so the next fetch has to ask the
            // server again.
            token->resetAccessToken();
            EXPECT_EQ(fetch(token), "T");
        }
    }
    // Without these two checks the loop would also pass if no failure ever hit the fetch, or if
    // each one did.
    EXPECT_TRUE(sawError);
    EXPECT_TRUE(sawToken);
}
