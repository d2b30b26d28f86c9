#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ASR/Common/Decoder/ASRServerIP.h"
#include "core/utility/online_clock.h"

using namespace zqs;

namespace {
std::atomic<uint64_t> g_now{1000000000ull};
uint64_t fakeNow() { return g_now.load(); }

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
}  // namespace

TEST_F(ServerCache, EntryLivesJustUnderFiveMinutesOnItsNetworkType) {
    ASRServerIP* cache = ASRServerIP::getInstance();
    for (int type : {0, 1, 4}) EXPECT_EQ(cache->get_cache_server_ip(static_cast<TZQVoiceRecognitionNetworkType>(type)), "");
    cache->set_cache_server_ip("https://10.0.0.1/echo.fcgi", ZQ_NETWORK_WIFI);
    const uint64_t stored = g_now;
    struct Case {
        uint64_t after;
        TZQVoiceRecognitionNetworkType type;
        const char* expected;
    } cases[] = {
        {60000000ull, ZQ_NETWORK_WIFI, "https://10.0.0.1/echo.fcgi"},
        {299999999ull, ZQ_NETWORK_WIFI, "https://10.0.0.1/echo.fcgi"},
        {300000000ull, ZQ_NETWORK_WIFI, ""},
        {60000000ull, ZQ_NETWORK_LOW_RATE, ""},
    };
    for (const Case& c : cases) {
        g_now = stored + c.after;
        EXPECT_EQ(cache->get_cache_server_ip(c.type), c.expected) << c.after;
    }
    g_now = stored - 1;  // a clock that went back finds nothing
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_WIFI), "");
}

TEST_F(ServerCache, OneEntryOnlyAndReleaseEmptiesIt) {
    ASRServerIP* cache = ASRServerIP::getInstance();
    cache->set_cache_server_ip("a", ZQ_NETWORK_WIFI);
    cache->set_cache_server_ip("b", ZQ_NETWORK_LOW_RATE);
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_WIFI), "");
    EXPECT_EQ(cache->get_cache_server_ip(ZQ_NETWORK_LOW_RATE), "b");
    ASRServerIP::releaseInstance();
    EXPECT_EQ(ASRServerIP::getInstance()->get_cache_server_ip(ZQ_NETWORK_LOW_RATE), "");
}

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
    for (auto setter : {&ASRServerSettings::setSearchHost, &ASRServerSettings::setMusicHost,
                        &ASRServerSettings::setOpenApiHost, &ASRServerSettings::setBackupAddress})
        setter("");
    EXPECT_EQ(ASR_SEARCH_SERVER(), "https:///echo.fcgi");
    ASRServerIP::releaseInstance();
}
