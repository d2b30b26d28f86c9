// Work that throws on the assistant client's threads (pool workers, plain threads, the timer
// thread): the process lives, the exception is logged, and the thread goes on serving.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventually.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "lumo_timer.h"
#include "temp_dir.h"

namespace {

using zlumo::LumoLog;
using zltest::eventually;

struct Raise {
    const char* name;
    std::function<void()> raise;
    const char* logged;
};

const std::vector<Raise>& raisers() {
    static const std::vector<Raise> all = {
        {"std", [] { throw std::runtime_error("work broke"); }, "threw an exception: work broke"},
        {"other", [] { throw 7; }, "threw an exception of unknown type"},
    };
    return all;
}

// The client's main log in a folder of the test's own.
class BoundaryLog : public ::testing::Test {
protected:
    void SetUp() override {
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        LumoLog::m_bSupport_DebugLog = true;
        LumoLog::m_bWriteToConsole = false;
        LumoLog::set_log_level(LumoLog::LOG_LEVEL_DEBUG);
    }
    void TearDown() override {
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_write_folder("", "");
    }
    std::string main_log() const { return zltest::read_file(dir.file("tarven.log")); }
    bool logged(const std::string& text) const {
        return eventually([&] { return main_log().find(text) != std::string::npos; });
    }
    zltest::TempDir dir;
};

class WorkTask : public zlumo::Task {
public:
    WorkTask(std::function<void()> work, std::atomic<int>& deleted) : work_(std::move(work)), deleted_(deleted) {}
    ~WorkTask() override { ++deleted_; }
    void run() override { work_(); }

private:
    std::function<void()> work_;
    std::atomic<int>& deleted_;
};

TEST_F(BoundaryLog, AOneWorkerPoolLogsAThrowingTaskFreesItAndRunsTheNext) {
    zlumo::ThreadPool pool;
    pool.set_max_pool_size(1);
    for (const Raise& r : raisers()) {
        SCOPED_TRACE(r.name);
        std::atomic<int> deleted{0}, after{0};
        ASSERT_TRUE(pool.add_task(new WorkTask(r.raise, deleted)));
        ASSERT_TRUE(pool.add_task(new WorkTask([&] { ++after; }, deleted)));
        ASSERT_TRUE(eventually([&] { return deleted.load() == 2; }));
        EXPECT_EQ(after.load(), 1);
        EXPECT_TRUE(logged(std::string("[ERROR]")));
        EXPECT_TRUE(logged(std::string("a thread pool task ") + r.logged)) << main_log();
        EXPECT_EQ(pool.worker_count(), 1u);
    }
    EXPECT_TRUE(pool.stop(3000));
}

TEST_F(BoundaryLog, AThreadWhoseRunThrowsEndsAndDeletesItself) {
    struct Thrower : zlumo::Thread {
        Thrower(std::function<void()> f, std::atomic<int>& d) : raise(std::move(f)), deleted(d) {}
        ~Thrower() override { ++deleted; }
        void run() override { raise(); }
        std::function<void()> raise;
        std::atomic<int>& deleted;
    };
    for (const Raise& r : raisers()) {
        SCOPED_TRACE(r.name);
        std::atomic<int> deleted{0};
        Thrower joined(r.raise, deleted);
        ASSERT_EQ(joined.start(), 0);
        joined.join();
        Thrower* self_deleting = new Thrower(r.raise, deleted);
        self_deleting->set_auto_delete(true);
        ASSERT_EQ(self_deleting->start(), 0);
        EXPECT_TRUE(eventually([&] { return deleted.load() == 1; }));
        EXPECT_TRUE(logged(std::string("a thread ") + r.logged)) << main_log();
    }
}

class ThrowingNotify : public LumoTimerNotify {
public:
    explicit ThrowingNotify(std::function<void()> raise) : raise_(std::move(raise)) { m_tag = 7; }
    void time_is_up(LumoTimer*) override {
        // Counted as the call's very last touch of this object, also when it throws: a test
        // that has seen the count may let the object go.
        struct Count {
            std::atomic<int>& calls;
            ~Count() { ++calls; }
        } count{fired};
        raise_();
    }
    std::atomic<int> fired{0};

private:
    std::function<void()> raise_;
};

TEST_F(BoundaryLog, ATimerListenerThatThrowsLeavesTheTimersFiring) {
    LumoTimerManager* timers = LumoTimerManager::get_instance();
    for (const Raise& r : raisers()) {
        SCOPED_TRACE(r.name);
        ThrowingNotify thrower(r.raise), next([] {});
        LumoTimer* repeating = timers->timer_create(0.001, &thrower, true, true);
        timers->timer_create(0.002, &next, false, true);
        // The repeating timer keeps firing after it threw, and the other one fires too.
        ASSERT_TRUE(eventually([&] { return thrower.fired.load() >= 3 && next.fired.load() == 1; }));
        timers->timer_delete(repeating);
        // The thread calls one listener at a time: once a later timer has fired, the deleted
        // one's last call has returned and the listeners may go.
        ThrowingNotify probe([] {});
        timers->timer_create(0, &probe, false, true);
        ASSERT_TRUE(eventually([&] { return probe.fired.load() == 1; }));
        EXPECT_TRUE(logged(std::string("a timer's listener ") + r.logged)) << main_log();
    }
}

}  // namespace
