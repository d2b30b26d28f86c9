// Runs against the shared library only, as an application with an outside module does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "temp_dir.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

// Collects the counts that the module reports. The listener may run on another thread than the
// waiting test, so the list is touched only under the mutex.
struct Replies {
    std::mutex mutex;
    std::vector<int> initCounts;
    // Static because the SDK takes a plain function pointer; the object arrives through the data
    // pointer given at registration. Messages with another name or without the count are ignored,
    // so they cannot satisfy waitFor.
    static void on(zqs::ZQSSDKMessage& message, void* data) {
        Replies* self = static_cast<Replies*>(data);
        int count = -1;
        if (message.name == "test.module.reply" && message.get_parameter("init_count.int", count)) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->initCounts.push_back(count);
        }
    }
    // Polls until n counts have arrived or 20 seconds have passed. The lock is released before the
    // sleep, otherwise the listener could not add its entry.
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
    // The folder must be set before the first get_instance, which looks for the library there.
    zqs::ZQSpeechSDK::set_module_folder((std::string(ZL_TEST_MODULE_DIR) + "/").c_str());
    Replies replies;
    for (int round = 0; round < 2; ++round) {
        std::string err = "untouched";
        zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("TestModule", err);
        ASSERT_NE(sdk, nullptr) << err;
        EXPECT_EQ(err, "untouched");
        sdk->set_event_listener(&Replies::on, &replies);
        zqs::ZQSSDKMessage ping("test.ping");
        // The two calls treat err differently: a successful get_instance leaves it as it was,
        // while post sets it to "OK".
        ASSERT_TRUE(sdk->post(ping, err));
        EXPECT_EQ(err, "OK");
        // The list is kept across rounds, so round 0 waits for one entry and round 1 for two.
        // Waiting comes before the release, so the reply arrives while the instance still exists.
        ASSERT_TRUE(replies.waitFor(static_cast<size_t>(round + 1)));
        zqs::ZQSpeechSDK::release_instance(sdk);
    }
    std::lock_guard<std::mutex> lock(replies.mutex);
    EXPECT_EQ(replies.initCounts, (std::vector<int>{1, 1}));  // the library was opened once

    std::string err;
    EXPECT_EQ(zqs::ZQSpeechSDK::get_instance("AudioPlayer", err), nullptr);
    EXPECT_EQ(err, "Module loader not registered for module AudioPlayer make sure you have linked required libraries!");
    // The folder setting outlives the instances, so it is cleared for the tests that follow.
    zqs::ZQSpeechSDK::set_module_folder(nullptr);
}

// Run by the test below in a child process whose search path ends in ":" (the working
// directory) and whose working directory holds a planted module library.
TEST(ModuleLibrary, PlantedChild) {
    if (!getenv("ZL_PLANTED_CHILD")) GTEST_SKIP() << "run by PlantedLibraryIsNotLoaded";
    // Each of these values gives no folder or names the working directory, and the library lying
    // there must not be loaded through any of them.
    for (const char* folder : {static_cast<const char*>(nullptr), "", "./", "."}) {
        zqs::ZQSpeechSDK::set_module_folder(folder);
        std::string err;
        EXPECT_EQ(zqs::ZQSpeechSDK::get_instance("TestModule", err), nullptr) << (folder ? folder : "null");
    }
    zqs::ZQSpeechSDK::set_module_folder(nullptr);
}

TEST(ModuleLibrary, PlantedLibraryIsNotLoaded) {
    zltest::TempDir dir;
    const std::string module = std::string(ZL_TEST_MODULE_DIR) + "/libTarvenSpeechTestModule.so";
    // A copy of the real module is used, so that loading it would succeed. A null instance in the
    // child then means that it was not picked up, not that it was broken.
    ASSERT_TRUE(zltest::write_file(dir.file("libTarvenSpeechTestModule.so"), zltest::read_file(module)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new program has to be started because the dynamic loader reads LD_LIBRARY_PATH at
        // process start; setting it in a running process comes too late. The codes 90 and 91 tell
        // a failed chdir from a failed exec, and _exit keeps the forked copy from running the
        // parent's exit handlers.
        if (chdir(dir.path().c_str()) != 0) _exit(90);
        setenv("LD_LIBRARY_PATH", "/nonexistent:", 1);
        setenv("ZL_PLANTED_CHILD", "1", 1);
        execl("/proc/self/exe", "module_tests", "--gtest_filter=ModuleLibrary.PlantedChild", static_cast<char*>(nullptr));
        _exit(91);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
