#pragma once
// Tasks with priorities, self-ending workers and the named pools of the assistant client
// ("HTTP", "PRIOR_HTTP", "SERIAL_HTTP").
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

namespace zlumo {

// Thin wrapper of one POSIX thread.
class Thread {
public:
    Thread() = default;
    virtual ~Thread() = default;
    virtual void run() = 0;

    int start();
    static void* thread_routine(void* self);
    void join();
    void detach();
    void exit();
    void cancel() {}
    // With auto-delete set, the thread deletes the object (and detaches itself) after run();
    // the creator must not touch the object once start() succeeded.
    void set_auto_delete(bool value) { m_auto_delete = value; }
    // The name the thread gives itself at its start (zqs::Threads::makeThreadName); before start().
    void set_thread_name(const std::string& name) { m_thread_name = name; }

protected:
    pthread_t m_handle{};
    bool m_has_handle = false;
    bool m_auto_delete = false;
    std::string m_thread_name;
};

// A joinable thread that runs one function, for a member thread its owner stops and joins.
// Unlike std::thread its start never throws: it answers false (and logs) when no thread, or
// no memory for the function, can be had; joining one that never started does nothing.
class JoinableThread {
public:
    JoinableThread() = default;
    // Joins a thread its owner left running.
    ~JoinableThread() { join(); }
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    // what names the thread in the failure's log line. False when one is already running.
    bool start(std::function<void()> body, const char* what);
    bool joinable() const { return m_started; }
    void join();

private:
    static void* routine(void* self);
    std::function<void()> m_body;
    pthread_t m_handle{};
    bool m_started = false;
};

enum Priority : int32_t { PRIORITY_LOW = 1, PRIORITY_NORMAL = 2, PRIORITY_HIGH = 3 };

class Task {
public:
    virtual ~Task() = default;
    virtual void run() = 0;

    // Told instead of run() when no worker can take the task (no thread could be started, or
    // memory ran out while it was queued), on the thread that posted it: a task whose end
    // someone waits for tells its failure here. The task is deleted afterwards.
    virtual void refuse() {}

    Priority get_priority() const { return m_priority; }
    void set_priority(Priority priority) { m_priority = priority; }
    int get_sequence() const { return m_sequence; }
    void set_sequence(int sequence) { m_sequence = sequence; }
    // Read by the worker running the task, set from any thread.
    bool get_canceled() const { return m_canceled.load(); }
    void set_canceled(bool canceled) { m_canceled = canceled; }

private:
    Priority m_priority = PRIORITY_LOW;
    int m_sequence = 0;
    std::atomic<bool> m_canceled{false};
};

// True when a runs after b: lower priority, or equal priority and greater sequence.
struct compare {
    bool operator()(const Task* a, const Task* b) const;
};

using TaskQueue = std::priority_queue<Task*, std::vector<Task*>, compare>;

class ThreadPool;

class WorkerTimeoutCallback {
public:
    // Called by a worker whose wait for work timed out. True: the worker has left the pool
    // and ends; false: work arrived meanwhile and the worker goes on.
    virtual bool thread_over(void* worker) = 0;

protected:
    ~WorkerTimeoutCallback() = default;
};

// Alive times are whole seconds in 0 .. kMaxAliveSeconds (68 years); values outside are
// clamped, since a wait deadline is counted in nanoseconds and a larger value overflows it.
constexpr long kMaxAliveSeconds = 2147483647L;
long clamp_alive_time(long seconds);

class Worker : public Thread {
public:
    Worker(long alive_seconds, std::condition_variable* condition, std::mutex* queue_mutex);
    ~Worker() override = default;
    void run() override;

    void setQueue(TaskQueue* queue) { m_queue = queue; }
    void set_callback(WorkerTimeoutCallback* callback) { m_listener = callback; }
    int start();
    static void* thread_routine(void* self);

    void set_alive_time(long seconds) { m_alive_time = clamp_alive_time(seconds); }
    bool is_idle() const { return m_idle.load(); }
    // Asks the loop to end once the queue is empty (with the queue mutex held).
    void stop_running() { m_running = false; }
    // The task this worker is running, or null (read and written with the queue mutex held).
    Task* current_task() const { return m_current; }

private:
    std::atomic<long> m_alive_time;
    std::condition_variable* m_condition;
    std::mutex* m_queue_mutex;
    std::atomic<bool> m_idle{false};
    std::atomic<bool> m_running{true};
    bool m_timed_out = false;
    WorkerTimeoutCallback* m_listener = nullptr;
    TaskQueue* m_queue = nullptr;
    Task* m_current = nullptr;

    friend class ThreadPool;
    // The pool told of the thread's end, as the thread's very last touch of it.
    ThreadPool* m_pool = nullptr;
};

// Lock order: worker-list mutex, then queue mutex.
class ThreadPool final : public WorkerTimeoutCallback {
public:
    ThreadPool() = default;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Takes ownership of the task; false when the pool was stopped and the task deleted unrun,
    // or when no worker could take it (Task::refuse told, then deleted). Never throws.
    bool add_task(Task* task);
    // Tells the task it will not run (Task::refuse) and deletes it.
    static void refuse(Task* task) noexcept;
    // add_task without the refusal: Yes, queued; Dropped, the pool was stopped and the task
    // deleted; Refused, no worker can take it and the caller still owns it. Never throws.
    enum class Queued { Yes, Dropped, Refused };
    Queued offer(Task* task) noexcept;
    void cancel_task(Task* task);
    void cancel_all_tasks();
    bool thread_over(void* worker) override;
    void set_thread_pool_size(int size) { m_max_size = size; }
    void set_max_pool_size(int size) { m_max_size = size; }
    void set_thread_pool_alive_time(long seconds);

    // Ends the pool's work: queued tasks are dropped, running ones are canceled (a transfer
    // aborts at its next progress call) and every worker thread is joined. True when all of
    // them ended within the bound; false leaves the late ones running, and the pool must then
    // be kept; each late one lets itself go when it ends, since nothing would join it. Tasks
    // added afterwards are dropped. Not for a task of this pool to call.
    bool stop(int bound_ms);
    // The two halves of stop: begin_stop drops, cancels and asks the workers to end;
    // finish_stop waits for them until the deadline and joins them.
    void begin_stop();
    bool finish_stop(std::chrono::steady_clock::time_point deadline);

    // Its workers are named "zlumo-", the name and an index no other worker of the pool has had
    // ("zlumo-http-1"); before the first task.
    void set_name(const std::string& name) { m_name = name; }

    int get_max_pool_size() const { return m_max_size.load(); }
    long get_alive_time() const { return m_alive_time.load(); }
    // Workers currently in the pool, and those of them waiting for work.
    size_t worker_count() const;
    size_t idle_count() const;
    // Threads the pool has not let go of: still running, or ended and not yet joined.
    size_t threads_held();

private:
    std::mutex m_queue_mutex;
    mutable std::mutex m_worker_mutex;
    std::condition_variable m_condition;
    TaskQueue m_queue;
    std::vector<Worker*> m_workers;
    std::atomic<int> m_max_size{4};
    std::atomic<long> m_alive_time{600};
    // Threads that have not yet finished with the pool; the destructor waits for zero.
    std::atomic<int> m_live{0};
    std::condition_variable m_gone;
    // Threads that finished and wait to be joined (with the queue mutex held).
    std::vector<pthread_t> m_ended;
    // Set once a stop gave up waiting: workers that end later detach themselves (queue mutex).
    bool m_detach_ended = false;
    bool m_stopped = false;
    std::string m_name;
    long m_workers_made = 0;  // with the worker-list mutex held

    Queued queue_task(Task* task);

    friend class Worker;
    // A worker's last touch of the pool: counted out and handed over to be joined.
    void worker_ended(pthread_t thread);
    // Joins the threads that have ended; called with neither mutex held.
    void reap();
    // Cancels the worker's running task, then asks it to end (both mutexes held).
    static void cancel_and_stop(Worker* worker);
};

// The pool of the logins and their tokens (the account-cookie exchange, the push token): its
// own workers, so that a login never waits behind statistics uploads or slow text queries.
constexpr const char kLoginPool[] = "LOGIN_HTTP";

// Process-wide registry of named pools, created on first request.
class ThreadPoolDispatcher {
public:
    static ThreadPoolDispatcher* get_instance();
    // Never null; a new "SERIAL_HTTP" pool gets one worker at most. The pool lives until the
    // next stop_all, close or destory, which another thread may run at any time: work is
    // posted with post, never through a pool pointer kept from here.
    ThreadPool* get_thread_pool(const char* name);
    // Queues the task on the named pool of the current registry (made on first use), the pool
    // looked up and given the task under the registry's lock, so that no stop or destruction
    // frees it in between. max_size > 0 sets the pool's maximum first. A task posted while the
    // pools are closed or stopping is deleted unrun (its destructor runs, never run()): false.
    static bool post(const char* name, Task* task, int max_size = 0);
    void set_thread_pool_size(const char* name, int size);
    void set_thread_pool_alive_time(const char* name, long seconds);
    // Deletes every pool and the registry; the next get_instance builds a fresh one.
    static void destory();
    // Stops every pool (ThreadPool::stop) within one bound and deletes the registry; a pool
    // whose workers did not all end in time is kept, so they never touch freed memory. True
    // when every worker ended. The next get_instance builds a fresh registry.
    static bool stop_all(int bound_ms);
    // stop_all for a process that exits: pools asked for afterwards take no work.
    static void close_for_exit(int bound_ms);
    // stop_all for a released client: until reopen, posts are dropped and pools asked for take
    // no work, so a late delivery of a layer below starts nothing once the client has gone.
    static bool close(int bound_ms);
    // Pools take work again (a client is made anew), in a fresh registry; an exiting process
    // stays closed.
    static void reopen();

private:
    // The named pool, made on first use; stopped from the start when the registry is closed
    // (m_mutex held).
    ThreadPool* find_or_make_locked(const std::string& key, bool closed);
    ThreadPoolDispatcher() = default;
    ~ThreadPoolDispatcher();
    std::mutex m_mutex;
    std::map<std::string, ThreadPool*> thread_pool_map;
};

}  // namespace zlumo
