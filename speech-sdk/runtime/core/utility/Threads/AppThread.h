#pragma once
// Every thread the speech SDK starts: a POSIX thread with at least 1 MiB of stack that keeps
// its object alive while its body runs.
#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {
namespace Threads {

// Stack every runtime thread gets at least.
constexpr size_t kMinimumThreadStackBytes = 1048576;

// Raises the stack size of attr to kMinimumThreadStackBytes when its default is smaller,
// with the runtime's log lines; false (after a FATAL line) when the size cannot be read or set.
bool ensureMinimumStackSize(pthread_attr_t* attr);

class AppThread {
public:
    // The thread runs function(argument) and then deletes argument (a heap copy it owns).
    explicit AppThread(ASRDispatchTaskBase::TaskFunction function = nullptr,
                       Memory::zqs_shared_ptr_base* argument = nullptr);
    virtual ~AppThread();
    AppThread(const AppThread&) = delete;
    AppThread& operator=(const AppThread&) = delete;

    // Whoever wraps the object in a strong pointer hands it here before run().
    void setSelf(const Memory::zqs_shared_ptr<AppThread>& self);
    // The name the thread gives itself at its start (makeThreadName); before run().
    void setThreadName(const std::string& name) { threadName = name; }

    // False when already started or the thread could not be started.
    bool run();
    bool detach();
    // Waits for the thread unless it was detached, never started or already joined.
    void join();
    bool isCurrentThread() const;

    static void sleep(int milliseconds);
    // Waits (at most bound_ms) until no thread started here is still running, OpenSSL's
    // per-thread state included; true when none is. For the process's exit, which must not
    // free what such a thread still uses.
    static bool waitForAllEnded(int bound_ms);
    static std::string getCurrentThreadIdentifier();

protected:
    virtual void threadMain();

private:
    // Shared with the thread itself, which outlives the object when detached.
    struct ExitState {
        std::mutex lock;
        bool ended = false;            // the thread has nothing left to run but its return
        bool detachRequested = false;  // nobody will join it: it detaches itself at its end
    };
    static void* threadLauncher(void* object);
    // For a started thread nobody will join.
    void letGo();

    Memory::zqs_weak_ptr<AppThread> selfWeak;
    bool started = false;
    bool detached = false;
    bool joinable = false;
    pthread_t threadId{};
    std::shared_ptr<ExitState> exitState;
    mutable Synchronization::AppMutex stateMutex{false};
    ASRDispatchTaskBase::TaskFunction function;
    Memory::zqs_shared_ptr_base* argument;
    Memory::zqs_shared_ptr<AppThread> selfStrong;
    std::string threadName;
};

}  // namespace Threads
}  // namespace zqs
