// Runs against the shared library only, as an application with an outside module does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

struct Replies {
    std::mutex mutex;
    std::vector<int> initCounts;
    static void on(zqs::ZQSSDKMessage& message, void* data) {
        Replies* self = static_cast<Replies*>(data);
        int count = -1;
        if (message.name == "test.module.reply" && message.get_parameter("init_count.int", count)) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->initCounts.push_back(count);
        }
    }
    bool waitFor(size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (initCounts.size() >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

}  // namespace

TEST(ModuleLibrary, LoadedByNameOnceForTwoLoads) {
    zqs::SpeechSDKModuleLoader::setDynLibBasePath(std::string(ZL_TEST_MODULE_DIR) + "/");
    Replies replies;
    for (int round = 0; round < 2; ++round) {
        std::string err = "untouched";
        zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("TestModule", err);
        ASSERT_NE(sdk, nullptr) << err;
        EXPECT_EQ(err, "untouched");
        sdk->set_event_listener(&Replies::on, &replies);
        zqs::ZQSSDKMessage ping("test.ping");
        ASSERT_TRUE(sdk->post(ping, err));
        EXPECT_EQ(err, "OK");
        ASSERT_TRUE(replies.waitFor(static_cast<size_t>(round + 1)));
        zqs::ZQSpeechSDK::release_instance(sdk);
    }
    std::lock_guard<std::mutex> lock(replies.mutex);
    EXPECT_EQ(replies.initCounts, (std::vector<int>{1, 1}));  // the library was opened once

    std::string err;
    EXPECT_EQ(zqs::ZQSpeechSDK::get_instance("AudioPlayer", err), nullptr);
    EXPECT_EQ(err, "Module loader not registered for module AudioPlayer make sure you have linked required libraries!");
    zqs::SpeechSDKModuleLoader::setDynLibBasePath("");
}
