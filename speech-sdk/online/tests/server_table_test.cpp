/*
 * Checks the cache that holds one resolved server address, and the server URLs built from host
 * settings. The cache tests run on a clock that moves only when a test sets it, so expiry is
 * checked to the microsecond without waiting. Cache and settings are shared by the whole process,
 * so the fixture releases the cache around each test, and the URL test empties the hosts it has
 * set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ASR/Common/Decoder/ASRServerIP.h"
#include "core/utility/online_clock.h"

using namespace zqs;

namespace {
// Microseconds: the five-minute limit below is 300000000. Tests work relative to the current
// value, which is not reset between them.
std::atomic<uint64_t> g_now{1000000000ull};
uint64_t fakeNow() { return g_now.load(); }

// Releasing on the way in drops an entry left by an earlier test; on the way out it goes before
// the real clock returns, so no entry stamped with fake time remains.
class ServerCache : public ::testing::Test {
protected:
    void SetUp() override {
        set_online_clock_for_testing(&fakeNow);
        ASRServerIP::releaseInstance();
    }
    void TearDown() override {
        ASRServerIP::releaseInstance();
        set_online_clock_for_testing(nullptr);
    }
};

TEST_F(ServerCache, EntryLivesJustUnderFiveMinutesOnItsNetworkTypeAndServer) {
    ASRServerIP* cache = ASRServerIP::getInstance();
    const std::string a = "https://a.test/v2";
    for (int type : {0, 1, 4}) EXPECT_EQ(cache->get_cache_server_ip(static_cast<TZQVoiceRecognitionNetworkType>(type), a), "");
    cache->set_cache_server_ip("https://10.0.0.1/v2", ZQ_NETWORK_WIFI, a);
    // The fake clock stands still during the store, so this equals the time of the entry.
    const uint64_t stored = g_now;
    struct Case {
        uint64_t after;
        TZQVoiceRecognitionNetworkType type;
        std::string server;
        const char* expected;
    } cases[] = {
        {60000000ull, ZQ_NETWORK_WIFI, a, "https://10.0.0.1/v2"},
        {299999999ull, ZQ_NETWORK_WIFI, a, "https://10.0.0.1/v2"},
        {300000000ull, ZQ_NETWORK_WIFI, a, ""},
        {60000000ull, ZQ_NETWORK_LOW_RATE, a, ""},
        // Another server (host or path) never gets the address resolved for the first.
        {60000000ull, ZQ_NETWORK_WIFI, "https://b.test/v3", ""},
        {60000000ull, ZQ_NETWORK_WIFI, "https://a.test/v3", ""},
        {60000000ull, ZQ_NETWORK_WIFI, "", ""},
    };
    for (const Case& c : cases) {
        // Set from the time of storing, not added up, so the rows do not depend on each other's
        // times.
        g_now = stored + c.after;
        EXPECT_EQ(cache->get_cache_server_ip(c.type, c.server), c.expected) << c.after << " " << c.server;
    }
    // The times are unsigned, so a plain subtraction would wrap to a huge age instead of going
    // negative.
    g_now = stored - 1;  // a clock that went back finds nothing
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_WIFI, a), "");
}

// A second store replaces the first even under another network type or server: "b" pushes out "a",
// then "c" pushes out "b".
TEST_F(ServerCache, OneEntryOnlyAndReleaseEmptiesIt) {
    ASRServerIP* cache = ASRServerIP::getInstance();
    cache->set_cache_server_ip("a", ZQ_NETWORK_WIFI, "https://s.test/v2");
    cache->set_cache_server_ip("b", ZQ_NETWORK_LOW_RATE, "https://s.test/v2");
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_WIFI, "https://s.test/v2"), "");
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_LOW_RATE, "https://s.test/v2"), "b");
    cache->set_cache_server_ip("c", ZQ_NETWORK_LOW_RATE, "https://t.test/v2");
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_LOW_RATE, "https://s.test/v2"), "");
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_LOW_RATE, "https://t.test/v2"), "c");
    ASRServerIP::releaseInstance();
    EXPECT_EQ(ASRServerIP::getInstance()->get_cache_server_ip(ZQ_NETWORK_LOW_RATE, "https://t.test/v2"), "");
}

// A host setting goes into the URL as it is, port included, between the scheme and the fixed path.
TEST(ServerTable, UrlsKeepTheirFixedPartsAroundTheHostSettings) {
    ASRServerSettings::setSearchHost("search.test:8443");
    ASRServerSettings::setMusicHost("music.test");
    ASRServerSettings::setOpenApiHost("open.test");
    ASRServerSettings::setBackupAddress("192.0.2.7");
    EXPECT_EQ(ASR_SEARCH_SERVER(), "https://search.test:8443/echo.fcgi");
    EXPECT_EQ(ASR_INPUT_SERVER(), ASR_SEARCH_SERVER());
    EXPECT_EQ(ASR_SHAKE_SERVER(), ASR_SEARCH_SERVER());
    EXPECT_EQ(ASR_MUSIC_SERVER(), "https://music.test/echo.fcgi");
    EXPECT_EQ(ASR_OPENAPI_SERVER(), "https://open.test/echo.fcgi");
    std::string backup = ASRServerIP::getInstance()->get_backup_server_ip();
    EXPECT_EQ(backup, "https://192.0.2.7/v2");
    EXPECT_EQ(backup.substr(backup.size() - 3), "/v2");
    EXPECT_STREQ(ASR_INPUT_PRODUCT_ID_EN_GB, "1737");
    EXPECT_STREQ(ASR_CORE_VERSION, "Core_3.0.0");
    // The setters are static and share one signature, so plain function pointers can clear them in
    // a loop.
    for (auto setter : {&ASRServerSettings::setSearchHost, &ASRServerSettings::setMusicHost,
                        &ASRServerSettings::setOpenApiHost, &ASRServerSettings::setBackupAddress})
        setter("");
    EXPECT_EQ(ASR_SEARCH_SERVER(), "https:///echo.fcgi");
    // The default, no backup address: nothing to reconnect to (never "https:///v2").
    EXPECT_EQ(ASRServerIP::getInstance()->get_backup_server_ip(), "");
    ASRServerIP::releaseInstance();
}

}  // namespace
