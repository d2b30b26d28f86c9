#include "core/utility/Threads/AppThread.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/utility/Threads/ThreadName.h"
#include "core/utility/log.h"

namespace zqs {
namespace Threads {

namespace {

// Threads started and not yet ended; never destroyed, since threads may end during the exit.
struct LiveThreads {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

LiveThreads& live() {
    static LiveThreads* threads = new LiveThreads();
    return *threads;
}

void countThread(int delta) {
    LiveThreads& threads = live();
    std::lock_guard<std::mutex> g(threads.lock);
    threads.count += delta;
    threads.changed.notify_all();
}

}  // namespace

bool AppThread::waitForAllEnded(int bound_ms) {
    LiveThreads& threads = live();
    std::unique_lock<std::mutex> g(threads.lock);
    return threads.changed.wait_for(g, std::chrono::milliseconds(bound_ms), [&] { return threads.count == 0; });
}

bool ensureMinimumStackSize(pthread_attr_t* attr) {
    size_t size = 0;
    if (pthread_attr_getstacksize(attr, &size) != 0) {
        ZQS_LOG_FATAL("Failed get stack size!");
        return false;
    }
    ZQS_LOG_TRACE("Default thread stack size: %ld", static_cast<long>(size));
    if (size < kMinimumThreadStackBytes) {
        ZQS_LOG_WARN("Default thread stack is too small, trying to increase size");
        int rc = pthread_attr_setstacksize(attr, kMinimumThreadStackBytes);
        if (rc != 0) {
            ZQS_LOG_FATAL("Failed increase stack size! %d", rc);
            return false;
        }
    }
    return true;
}

AppThread::AppThread(ASRDispatchTaskBase::TaskFunction function, Memory::zqs_shared_ptr_base* argument)
    : function(function), argument(argument) {}

AppThread::~AppThread() {
    ZQS_LOG_TRACE("============================================= AppThread::~AppThread() ====================================");
    if (joinable) letGo();
    delete argument;
}

// Detaching a thread from another one while it exits races inside the C library, which may
// free the exiting thread's stack under the detaching call: a thread still running detaches
// itself at its end; one that has already ended is joined, which returns at once.
void AppThread::letGo() {
    bool ended;
    {
        std::lock_guard<std::mutex> g(exitState->lock);
        ended = exitState->ended;
        if (!ended) exitState->detachRequested = true;
    }
    if (ended) pthread_join(threadId, nullptr);
}

void AppThread::setSelf(const Memory::zqs_shared_ptr<AppThread>& self) { selfWeak = self; }

bool AppThread::run() {
    Synchronization::AppLock lock(&stateMutex);
    if (started) return false;
    // Made first: when memory runs out here the object holds no reference to itself.
    exitState = std::make_shared<ExitState>();
    selfStrong = selfWeak;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        ZQS_LOG_FATAL("Failed init pthread attrs!");
        selfStrong.releaseManagedPointer();
        return false;
    }
    if (!ensureMinimumStackSize(&attr)) {
        selfStrong.releaseManagedPointer();
        pthread_attr_destroy(&attr);
        return false;
    }
    countThread(1);
    int rc = pthread_create(&threadId, &attr, &AppThread::threadLauncher, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        countThread(-1);
        selfStrong.releaseManagedPointer();
        return false;
    }
    joinable = true;
    started = true;
    return true;
}

bool AppThread::detach() {
    Synchronization::AppLock lock(&stateMutex);
    if (detached || !started || !joinable) return true;
    joinable = false;
    detached = true;
    letGo();
    return true;
}

void AppThread::join() {
    bool wait = false;
    {
        Synchronization::AppLock lock(&stateMutex);
        if (joinable) {
            joinable = false;
            wait = true;
        }
    }
    if (wait) pthread_join(threadId, nullptr);
}

bool AppThread::isCurrentThread() const {
    Synchronization::AppLock lock(&stateMutex);
    return started && pthread_equal(threadId, pthread_self());
}

void AppThread::sleep(int milliseconds) {
    if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

std::string AppThread::getCurrentThreadIdentifier() {
    return std::to_string(static_cast<unsigned long>(pthread_self()));
}

void AppThread::threadMain() {
    callGuarded(function, argument, "a thread function");
    delete argument;
    argument = nullptr;
}

void* AppThread::threadLauncher(void* object) {
    int stackMarker = 0;
    AppThread* self = static_cast<AppThread*>(object);
    // Set before run(), never changed while the thread runs.
    if (!self->threadName.empty()) setCurrentThreadName(self->threadName);
    ZQS_LOG_TRACE("Thread start (SP ~ %p, threadID: %s\n", static_cast<void*>(&stackMarker),
                  getCurrentThreadIdentifier().c_str());
    Memory::zqs_shared_ptr<AppThread> keepAlive;
    std::shared_ptr<ExitState> exit;
    {
        // run() may still be finishing under the mutex; the hand-over happens after it.
        Synchronization::AppLock lock(&self->stateMutex);
        keepAlive = self->selfStrong;
        self->selfStrong.releaseManagedPointer();
        exit = self->exitState;
    }
    self->threadMain();
    ZQS_LOG_TRACE("Thread end (SP ~ %p, threadID: %s\n", static_cast<void*>(&stackMarker),
                  getCurrentThreadIdentifier().c_str());
    keepAlive.releaseManagedPointer();
    // OpenSSL's state of this thread goes now, not in a thread-exit handler that could run
    // after OpenSSL's own exit-time clean-up.
    OPENSSL_thread_stop();
    {
        std::lock_guard<std::mutex> g(exit->lock);
        exit->ended = true;
        if (exit->detachRequested) pthread_detach(pthread_self());
    }
    exit.reset();
    countThread(-1);
    return nullptr;
}

}  // namespace Threads
}  // namespace zqs
