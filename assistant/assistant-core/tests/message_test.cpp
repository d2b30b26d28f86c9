#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "ZLumoSDK.h"
#include "core_common.h"

namespace {

using zlumo::ZLumoMessage;

TEST(ZLumoMessage, FirstValueOfAKeyStays) {
    ZLumoMessage m;
    int v = -1;
    m.set_parameter("k", 7);
    m.set_parameter("k", 8);
    EXPECT_EQ(1, m.get_parameter("k", v));
    EXPECT_EQ(7, v);

    // The length of a pointer parameter is the int of the same key: whichever came first.
    char bytes[] = "hello";
    m.set_parameter("k", bytes, 5);
    char* data = nullptr;
    int length = 0;
    EXPECT_EQ(1, m.get_parameter("k", data, length));
    EXPECT_EQ(bytes, data);
    EXPECT_EQ(7, length);
    m.set_parameter("p", bytes, 5);
    m.set_parameter("p", "other", 2);
    EXPECT_EQ(1, m.get_parameter("p", v));
    EXPECT_EQ(5, v);
    m.get_parameter("p", data, length);
    EXPECT_EQ(bytes, data);
}

TEST(ZLumoMessage, AbsentKeysReadZeroAndNull) {
    ZLumoMessage m;
    int v = 9;
    EXPECT_EQ(1, m.get_parameter("none", v));
    EXPECT_EQ(0, v);
    char* data = reinterpret_cast<char*>(1);
    int length = 9;
    EXPECT_EQ(1, m.get_parameter("nothing", data, length));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0, length);
    // An absent key read once is then present with 0: a later set keeps the 0.
    m.set_parameter("none", 4);
    m.get_parameter("none", v);
    EXPECT_EQ(0, v);
    EXPECT_EQ(0, m.get_parameter(nullptr, v));
    m.set_parameter(nullptr, 3);  // ignored
}

TEST(ZLumoMessage, NamesAndCopies) {
    ZLumoMessage m;
    EXPECT_EQ(nullptr, m.get_name());
    std::string name = "A";
    m.set_name(name.c_str());
    name[0] = 'B';  // the message keeps its own copy
    EXPECT_STREQ("A", m.get_name());

    char bytes[] = "abc";
    m.set_parameter("d", bytes, 3);
    ZLumoMessage copy(m);
    EXPECT_STREQ("A", copy.get_name());
    EXPECT_NE(m.get_name(), copy.get_name());
    bytes[0] = 'z';  // copies share the caller's bytes
    char* data = nullptr;
    int length = 0;
    copy.get_parameter("d", data, length);
    EXPECT_EQ('z', data[0]);

    ZLumoMessage nameless;
    copy = nameless;
    EXPECT_EQ(nullptr, copy.get_name());
    const ZLumoMessage& self = copy;
    copy = self;
    m.set_name(nullptr);
    EXPECT_EQ(nullptr, m.get_name());
}

TEST(ZLumoNames, ValuesAreTheClientsTexts) {
    struct Case {
        const char* constant;
        const char* text;
    };
    const Case cases[] = {
        {ZLUMO_CMD_START, "SDK_START"},
        {ZLUMO_CMD_STOP, "SDK_STOP"},
        {ZLUMO_CMD_TTS_STR, "ZLUMO_CMD_TTS_STR"},
        {ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, "ZLUMO_AUDIORECORDER_PCM_STREAM_BUFFER"},
        {ZLUMO_PARAM_KEY_USER_LOGIN_ERROR_INFO, "ZLUMO_PARAM_KEY_USER_LOGIN_ERROR_INFO;"},
        {ZLUMO_PARAM_KEY_CLIENT_MSG_ID, "ZLUMO_PARAM_KEY_CLIENT_MESSAGE_ID"},
        {ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, "AUDIORECORDER_PCM_STREAM_DATA"},
        {ZLUMO_PARAM_KEY_SUB_ERROR_CODE, "CALLBACK_ERROR_SUB_CODE"},
        {ZLUMO_CALLBACK_START, "CALLBACK_SDK_START"},
        {ZLUMO_CALLBACK_FINAL, "ZLUMO_CALLBACK_FINAL"},
        {ZLUMO_REMOTE_CALLBACK_PLAYER_PLAY_NEXT, "ZLUMO_REMOTE_CALLBACK_PLAYER_PLAY_NEXT"},
        {ZLUMO_DEVICE_SOFTWARE_VERSION, "ZLUMO_SOFTWARE_VERSION"},
        {ZLUMO_DEVICE_SSID, "ZLUMO_DEVICE_SSID"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, c.constant);
    EXPECT_EQ(0, ZLUMO_POST_SUCCESS);
}

// A listener call that throws (one failed allocation inside it) still ends: clearing the
// listener from another thread, as a cleanup does, returns instead of waiting for ever.
TEST(ListenerSlot, ACallThatThrowsEndsAsACall) {
    // Kept for the process: a thread left waiting by a count that never falls still reads it.
    auto* slot = new zlumo::ListenerSlot<int>;
    int listener = 1;
    slot->set(&listener);
    EXPECT_THROW(slot->call([](int*) { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_FALSE(slot->inside());
    std::atomic<bool> cleared{false};
    std::thread cleanup([&] {
        slot->set(nullptr);
        cleared = true;
    });
    for (int i = 0; i < 2000 && !cleared.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(cleared.load()) << "clearing the listener waits for a call that ended with an exception";
    cleanup.join();
    delete slot;
}

}  // namespace
