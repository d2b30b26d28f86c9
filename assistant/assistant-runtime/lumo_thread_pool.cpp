#include "lumo_thread_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "core/utility/Threads/ThreadName.h"
#include "lumo_log.h"

namespace zlumo {

// ---- Thread

int Thread::start() {
    const bool auto_delete = m_auto_delete;
    pthread_t handle;
    int result = pthread_create(&handle, nullptr, &Thread::thread_routine, this);
    // A self-deleting object may already be gone: touch nothing of it.
    if (auto_delete && result == 0) return result;
    m_has_handle = (result == 0);
    if (m_has_handle) m_handle = handle;
    return result;
}

void* Thread::thread_routine(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    // Naming and logging allocate: guarded too, so that nothing throws out of the thread.
    run_guarded("a thread", [thread] {
        if (!thread->m_thread_name.empty()) zqs::Threads::setCurrentThreadName(thread->m_thread_name);
        LumoLog::print_log("ready,ThreadRuntime...");
    });
    run_guarded("a thread", [thread] { thread->run(); });
    if (thread->m_auto_delete) {
        // Nobody can join a thread whose object is gone: let the system reclaim it.
        pthread_detach(pthread_self());
        delete thread;
    }
    return nullptr;
}

void Thread::join() {
    if (!m_has_handle) return;
    int result = pthread_join(m_handle, nullptr);
    m_has_handle = false;
    LumoLog::log_info("join:%d", result);
}

void Thread::detach() {
    if (!m_has_handle) return;
    pthread_detach(m_handle);
    m_has_handle = false;
}

void Thread::exit() { pthread_exit(nullptr); }

// ---- JoinableThread

bool JoinableThread::start(std::function<void()> body, const char* what) {
    if (m_started) return false;
    try {
        m_body = std::move(body);
    } catch (...) {
        LumoLog::log_unallocated(LumoLog::LOG_LEVEL_ERROR, "no memory to start a thread");
        return false;
    }
    const int result = pthread_create(&m_handle, nullptr, &JoinableThread::routine, this);
    if (result != 0) {
        m_body = nullptr;
        // Often memory that ran out: the line is made without allocating.
        char line[160];
        snprintf(line, sizeof line, "%s create failed (%d).", what ? what : "thread", result);
        LumoLog::log_unallocated(LumoLog::LOG_LEVEL_ERROR, line);
        return false;
    }
    m_started = true;
    return true;
}

void* JoinableThread::routine(void* self) {
    JoinableThread* thread = static_cast<JoinableThread*>(self);
    run_guarded("a thread", [thread] { thread->m_body(); });
    return nullptr;
}

void JoinableThread::join() {
    if (!m_started) return;
    pthread_join(m_handle, nullptr);
    m_started = false;
    m_body = nullptr;
}

// ---- ordering

bool compare::operator()(const Task* a, const Task* b) const {
    if (a->get_priority() != b->get_priority()) return a->get_priority() < b->get_priority();
    return a->get_sequence() > b->get_sequence();
}

// ---- Worker

long clamp_alive_time(long seconds) { return std::min(std::max(seconds, 0L), kMaxAliveSeconds); }

Worker::Worker(long alive_seconds, std::condition_variable* condition, std::mutex* queue_mutex)
    : m_alive_time(clamp_alive_time(alive_seconds)), m_condition(condition), m_queue_mutex(queue_mutex) {
    set_auto_delete(true);
}

int Worker::start() {
    pthread_t handle;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody would join a worker of no pool: it starts detached, as detaching it afterwards
    // could race with its end.
    if (!m_pool) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int result = pthread_create(&handle, &attr, &Worker::thread_routine, this);
    pthread_attr_destroy(&attr);
    if (result != 0) LumoLog::log_unallocated(LumoLog::LOG_LEVEL_ERROR, "pthread_create() failed.");
    // A pool's worker is joined by the pool once it has ended (ThreadPool::reap).
    m_has_handle = false;
    return result;
}

namespace {
// The pool whose worker runs on this thread, so that a stop asked by its own task does not
// wait for itself.
thread_local ThreadPool* t_worker_pool = nullptr;
}  // namespace

void Worker::run() {
    while (m_running.load()) {
        std::unique_lock<std::mutex> lock(*m_queue_mutex);
        while (m_queue->empty()) {
            if (!m_running.load()) return;
            m_idle = true;
            // The monotonic clock: a wall-clock step neither ends nor stretches the idle time.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_alive_time.load());
            if (m_condition->wait_until(lock, deadline) == std::cv_status::timeout &&
                m_queue->empty()) {
                lock.unlock();
                // The pool decides under its own locks, so a task queued meanwhile is not lost.
                if (!m_listener || m_listener->thread_over(this)) {
                    m_running = false;
                    m_timed_out = true;
                    return;
                }
                lock.lock();
            }
        }
        if (!m_running.load()) return;
        Task* task = m_queue->top();
        m_queue->pop();
        m_idle = false;
        m_current = task;
        lock.unlock();
        // A task that throws is over; the worker goes on with the next one.
        run_guarded("a thread pool task", [task] { task->run(); });
        lock.lock();
        m_current = nullptr;
        lock.unlock();
        delete task;
    }
}

void* Worker::thread_routine(void* self) {
    Worker* worker = static_cast<Worker*>(self);
    ThreadPool* pool = worker->m_pool;
    t_worker_pool = pool;
    run_guarded("a thread pool worker", [worker] {
        if (!worker->m_thread_name.empty()) zqs::Threads::setCurrentThreadName(worker->m_thread_name);
    });
    // The loop itself allocates nothing outside its guarded tasks.
    worker->run();
    delete worker;
    if (pool) pool->worker_ended(pthread_self());
    return nullptr;
}

// ---- ThreadPool

ThreadPool::~ThreadPool() {
    // As a stop: running tasks are canceled too, so the wait below does not hang on their end.
    begin_stop();
    // Workers still finishing a task hold the pool's mutex and condition: wait for them.
    {
        std::unique_lock<std::mutex> queue(m_queue_mutex);
        m_gone.wait(queue, [this] { return m_live.load() == 0; });
    }
    reap();
}

void ThreadPool::worker_ended(pthread_t thread) {
    std::lock_guard<std::mutex> queue(m_queue_mutex);
    // A worker later than its stop's bound belongs to a pool that is kept but never reaped
    // again: joined by nobody, its thread (and its stack) would stay for the process's life.
    if (m_detach_ended) {
        pthread_detach(thread);
    } else {
        m_ended.push_back(thread);
    }
    --m_live;
    m_gone.notify_all();
}

void ThreadPool::reap() {
    std::vector<pthread_t> ended;
    {
        std::lock_guard<std::mutex> queue(m_queue_mutex);
        ended.swap(m_ended);
    }
    // Each has told its end as its last step: the joins wait only for the threads' exit.
    for (pthread_t thread : ended) pthread_join(thread, nullptr);
}

void ThreadPool::cancel_and_stop(Worker* worker) {
    // Canceled first: a worker told to stop may end and delete itself at once, while one still
    // running cannot get past the locks its pool holds here.
    if (Task* task = worker->current_task()) task->set_canceled(true);
    worker->stop_running();
}

void ThreadPool::begin_stop() {
    std::vector<Task*> dropped;
    {
        std::lock_guard<std::mutex> workers(m_worker_mutex);
        std::lock_guard<std::mutex> queue(m_queue_mutex);
        m_stopped = true;
        while (!m_queue.empty()) {
            dropped.push_back(m_queue.top());
            m_queue.pop();
        }
        for (Worker* worker : m_workers) cancel_and_stop(worker);
        m_workers.clear();
        m_condition.notify_all();
    }
    // Deleted with no lock held: a dropped task's destructor may tell its owner, who may post.
    for (Task* task : dropped) delete task;
}

bool ThreadPool::finish_stop(std::chrono::steady_clock::time_point deadline) {
    // A task of this pool that stops it cannot wait for its own thread.
    const int own = t_worker_pool == this ? 1 : 0;
    bool ended;
    {
        std::unique_lock<std::mutex> queue(m_queue_mutex);
        ended = m_gone.wait_until(queue, deadline, [this, own] { return m_live.load() <= own; });
        if (!ended || own != 0) m_detach_ended = true;
    }
    reap();
    if (!ended) LumoLog::log_error("thread pool: %d worker(s) still busy at the stop", m_live.load());
    return ended && own == 0;
}

bool ThreadPool::stop(int bound_ms) {
    begin_stop();
    return finish_stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms));
}

bool ThreadPool::add_task(Task* task) {
    if (!task) return false;
    switch (offer(task)) {
        case Queued::Yes: return true;
        case Queued::Dropped: return false;
        case Queued::Refused: break;
    }
    refuse(task);
    return false;
}

ThreadPool::Queued ThreadPool::offer(Task* task) noexcept {
    // Memory or threads may run out here: nothing throws out, and a task no worker can take is
    // handed back to be refused instead of waiting in the queue for ever.
    try {
        return queue_task(task);
    } catch (...) {
        log_caught_exception("a thread pool's add_task");
    }
    return Queued::Refused;
}

void ThreadPool::refuse(Task* task) noexcept {
    // Told with no lock of the pools held: the notice may post again.
    run_guarded("a refused task's failure notice", [task] { task->refuse(); });
    delete task;
}

ThreadPool::Queued ThreadPool::queue_task(Task* task) {
    reap();
    std::unique_lock<std::mutex> workers(m_worker_mutex);
    size_t waiting;
    {
        std::unique_lock<std::mutex> queue(m_queue_mutex);
        if (m_stopped) {
            // Nothing starts once the pool has been stopped.
            queue.unlock();
            workers.unlock();
            delete task;
            return Queued::Dropped;
        }
        waiting = m_queue.size();
    }
    bool make = m_workers.empty();
    if (!make && static_cast<int>(m_workers.size()) < m_max_size.load()) {
        // An idle worker already woken for a task queued before this one is no free worker:
        // below the maximum, a task never waits behind one that is running.
        const size_t idle = static_cast<size_t>(std::count_if(m_workers.begin(), m_workers.end(),
                                                              [](const Worker* w) { return w->is_idle(); }));
        make = idle <= waiting;
    }
    if (make) {
        std::unique_ptr<Worker> worker(new Worker(m_alive_time.load(), &m_condition, &m_queue_mutex));
        worker->setQueue(&m_queue);
        worker->set_callback(this);
        worker->m_pool = this;
        worker->set_thread_name(zqs::Threads::makeThreadName("zlumo", m_name.empty() ? "pool" : m_name, ++m_workers_made));
        // Room first: a worker that has started is always in the list.
        m_workers.reserve(m_workers.size() + 1);
        ++m_live;
        if (worker->start() == 0) {
            m_workers.push_back(worker.release());
        } else {
            // A worker without a thread would count against the maximum for ever.
            --m_live;
        }
    }
    std::lock_guard<std::mutex> queue(m_queue_mutex);
    if (m_workers.empty()) {
        // No worker could be started and none is left to take the task later.
        LumoLog::log_unallocated(LumoLog::LOG_LEVEL_ERROR, "thread pool: no worker could be started, the task is refused");
        return Queued::Refused;
    }
    m_queue.push(task);
    m_condition.notify_one();
    return Queued::Yes;
}

void ThreadPool::cancel_task(Task* task) {
    if (task) task->set_canceled(true);
}

void ThreadPool::cancel_all_tasks() {
    std::lock_guard<std::mutex> queue(m_queue_mutex);
    if (!m_queue.empty()) m_queue.top()->set_canceled(true);
}

bool ThreadPool::thread_over(void* worker) {
    std::lock_guard<std::mutex> workers(m_worker_mutex);
    std::lock_guard<std::mutex> queue(m_queue_mutex);
    if (!m_queue.empty()) return false;
    auto it = std::find(m_workers.begin(), m_workers.end(), static_cast<Worker*>(worker));
    if (it != m_workers.end()) m_workers.erase(it);
    return true;
}

void ThreadPool::set_thread_pool_alive_time(long seconds) {
    seconds = clamp_alive_time(seconds);
    m_alive_time = seconds;
    std::lock_guard<std::mutex> workers(m_worker_mutex);
    for (Worker* worker : m_workers) worker->set_alive_time(seconds);
}

size_t ThreadPool::threads_held() {
    std::lock_guard<std::mutex> queue(m_queue_mutex);
    return static_cast<size_t>(m_live.load()) + m_ended.size();
}

size_t ThreadPool::worker_count() const {
    std::lock_guard<std::mutex> workers(m_worker_mutex);
    return m_workers.size();
}

size_t ThreadPool::idle_count() const {
    std::lock_guard<std::mutex> workers(m_worker_mutex);
    return static_cast<size_t>(std::count_if(m_workers.begin(), m_workers.end(),
                                             [](const Worker* w) { return w->is_idle(); }));
}

// ---- ThreadPoolDispatcher

namespace {
std::mutex g_dispatcher_lock;
ThreadPoolDispatcher* g_dispatcher = nullptr;
// Set while a registry is being stopped and for good once the process exits: pools made
// then are stopped from the start.
bool g_closing = false;
bool g_exiting = false;
// Set by close until reopen: a released client's pools take no work.
bool g_closed = false;
}  // namespace

ThreadPoolDispatcher* ThreadPoolDispatcher::get_instance() {
    std::lock_guard<std::mutex> lock(g_dispatcher_lock);
    if (!g_dispatcher) g_dispatcher = new ThreadPoolDispatcher();
    return g_dispatcher;
}

ThreadPoolDispatcher::~ThreadPoolDispatcher() {
    for (auto& entry : thread_pool_map) delete entry.second;
    thread_pool_map.clear();
}

ThreadPool* ThreadPoolDispatcher::get_thread_pool(const char* name) {
    std::string key = name ? name : "";
    std::lock_guard<std::mutex> lock(g_dispatcher_lock);
    const bool closed = g_closing || g_exiting || g_closed;
    // A caller may hold the registry a stop_all has deleted since it asked (a delivery that ends
    // while the client is released): nothing of that one is touched, the current one serves.
    ThreadPoolDispatcher* self = this;
    if (self != g_dispatcher) {
        if (!g_dispatcher) g_dispatcher = new ThreadPoolDispatcher();
        self = g_dispatcher;
    }
    std::lock_guard<std::mutex> pools_lock(self->m_mutex);
    return self->find_or_make_locked(key, closed);
}

ThreadPool* ThreadPoolDispatcher::find_or_make_locked(const std::string& key, bool closed) {
    auto it = thread_pool_map.find(key);
    if (it != thread_pool_map.end()) return it->second;
    ThreadPool* pool = new ThreadPool();
    pool->set_name(key);
    if (key == "SERIAL_HTTP") pool->set_max_pool_size(1);
    if (closed) pool->begin_stop();
    thread_pool_map.emplace(key, pool);
    return pool;
}

void ThreadPoolDispatcher::set_thread_pool_size(const char* name, int size) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = thread_pool_map.find(name);
    if (it != thread_pool_map.end()) it->second->set_thread_pool_size(size);
}

void ThreadPoolDispatcher::set_thread_pool_alive_time(const char* name, long seconds) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = thread_pool_map.find(name);
    if (it != thread_pool_map.end()) it->second->set_thread_pool_alive_time(seconds);
}

bool ThreadPoolDispatcher::post(const char* name, Task* task, int max_size) {
    if (!task) return false;
    // Memory may run out before the pool has the task (its name, the registry, the pool): the
    // task is then refused with its notice, and nothing throws out.
    try {
        const std::string key = name ? name : "";
        std::unique_lock<std::mutex> lock(g_dispatcher_lock);
        if (g_closing || g_exiting || g_closed) {
            lock.unlock();
            delete task;
            return false;
        }
        if (!g_dispatcher) g_dispatcher = new ThreadPoolDispatcher();
        ThreadPoolDispatcher* self = g_dispatcher;
        std::lock_guard<std::mutex> pools_lock(self->m_mutex);
        ThreadPool* pool = self->find_or_make_locked(key, false);
        if (max_size > 0) pool->set_max_pool_size(max_size);
        // Queued with the registry held: a stop or destory waits for it, and finds the task
        // queued. A refusal is told once the registry is let go (the notice may post again).
        switch (pool->offer(task)) {
            case ThreadPool::Queued::Yes: return true;
            case ThreadPool::Queued::Dropped: return false;
            case ThreadPool::Queued::Refused: break;
        }
    } catch (...) {
        log_caught_exception("ThreadPoolDispatcher::post");
    }
    ThreadPool::refuse(task);
    return false;
}

void ThreadPoolDispatcher::destory() {
    ThreadPoolDispatcher* dispatcher;
    {
        std::lock_guard<std::mutex> lock(g_dispatcher_lock);
        dispatcher = g_dispatcher;
        g_dispatcher = nullptr;
    }
    // Deleted without the registry's lock: a task ending meanwhile may still post (to a fresh
    // registry) instead of waiting for the lock this waits with.
    delete dispatcher;
}

bool ThreadPoolDispatcher::stop_all(int bound_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    ThreadPoolDispatcher* dispatcher;
    std::vector<ThreadPool*> pools;
    {
        // Every pool stops taking work before any is waited for, so the bound is shared.
        std::lock_guard<std::mutex> lock(g_dispatcher_lock);
        dispatcher = g_dispatcher;
        if (!dispatcher) return true;
        g_closing = true;
        std::lock_guard<std::mutex> pools_lock(dispatcher->m_mutex);
        for (auto& entry : dispatcher->thread_pool_map) {
            entry.second->begin_stop();
            pools.push_back(entry.second);
        }
    }
    // Waited for without the registry's lock: a task that ends meanwhile may still ask for a
    // pool (and finds it stopped).
    bool all = true;
    std::vector<ThreadPool*> late;
    for (ThreadPool* pool : pools) {
        if (!pool->finish_stop(deadline)) {
            late.push_back(pool);
            all = false;
        }
    }
    std::lock_guard<std::mutex> lock(g_dispatcher_lock);
    {
        // A pool with a late worker is kept (never freed under it); the rest go with the registry.
        std::lock_guard<std::mutex> pools_lock(dispatcher->m_mutex);
        for (auto it = dispatcher->thread_pool_map.begin(); it != dispatcher->thread_pool_map.end();) {
            if (std::find(late.begin(), late.end(), it->second) != late.end()) {
                it = dispatcher->thread_pool_map.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (g_dispatcher == dispatcher) g_dispatcher = nullptr;
    g_closing = false;
    delete dispatcher;
    return all;
}

bool ThreadPoolDispatcher::close(int bound_ms) {
    {
        std::lock_guard<std::mutex> lock(g_dispatcher_lock);
        g_closed = true;
    }
    return stop_all(bound_ms);
}

void ThreadPoolDispatcher::reopen() {
    ThreadPoolDispatcher* stale = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_dispatcher_lock);
        if (!g_closed) return;
        g_closed = false;
        // Pools asked for while closed were stopped from the start and would drop every task
        // for good: the registry that holds them goes (none of them has a worker).
        stale = g_dispatcher;
        g_dispatcher = nullptr;
    }
    delete stale;
}

void ThreadPoolDispatcher::close_for_exit(int bound_ms) {
    {
        std::lock_guard<std::mutex> lock(g_dispatcher_lock);
        g_exiting = true;
    }
    stop_all(bound_ms);
}

}  // namespace zlumo
