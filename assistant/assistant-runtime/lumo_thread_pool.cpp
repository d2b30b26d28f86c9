#include "lumo_thread_pool.h"

#include <algorithm>
#include <chrono>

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
    LumoLog::print_log("ready,ThreadRuntime...");
    thread->run();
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
    int result = pthread_create(&handle, nullptr, &Worker::thread_routine, this);
    if (result == 0) {
        result = pthread_detach(handle);
    } else {
        LumoLog::print_log("pthread_create() failed.\n");
    }
    m_has_handle = false;
    return result;
}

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
        Task* task = m_queue->top();
        m_queue->pop();
        m_idle = false;
        lock.unlock();
        task->run();
        delete task;
    }
}

void* Worker::thread_routine(void* self) {
    Worker* worker = static_cast<Worker*>(self);
    worker->run();
    if (worker->m_live_count) {
        std::lock_guard<std::mutex> lock(*worker->m_queue_mutex);
        --*worker->m_live_count;
        worker->m_gone->notify_all();
    }
    delete worker;
    return nullptr;
}

// ---- ThreadPool

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> workers(m_worker_mutex);
        std::lock_guard<std::mutex> queue(m_queue_mutex);
        while (!m_queue.empty()) {
            delete m_queue.top();
            m_queue.pop();
        }
        for (Worker* worker : m_workers) worker->stop_running();
        m_workers.clear();
        m_condition.notify_all();
    }
    // Workers still finishing a task hold the pool's mutex and condition: wait for them.
    std::unique_lock<std::mutex> queue(m_queue_mutex);
    m_gone.wait(queue, [this] { return m_live.load() == 0; });
}

void ThreadPool::add_task(Task* task) {
    if (!task) return;
    std::lock_guard<std::mutex> workers(m_worker_mutex);
    bool make = m_workers.empty();
    if (!make && static_cast<int>(m_workers.size()) < m_max_size.load()) {
        make = std::none_of(m_workers.begin(), m_workers.end(),
                            [](const Worker* w) { return w->is_idle(); });
    }
    if (make) {
        Worker* worker = new Worker(m_alive_time.load(), &m_condition, &m_queue_mutex);
        worker->setQueue(&m_queue);
        worker->set_callback(this);
        worker->m_live_count = &m_live;
        worker->m_gone = &m_gone;
        ++m_live;
        if (worker->start() == 0) {
            m_workers.push_back(worker);
        } else {
            // A worker without a thread would count against the maximum for ever.
            --m_live;
            delete worker;
        }
    }
    std::lock_guard<std::mutex> queue(m_queue_mutex);
    m_queue.push(task);
    m_condition.notify_one();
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
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = thread_pool_map.find(key);
    if (it != thread_pool_map.end()) return it->second;
    ThreadPool* pool = new ThreadPool();
    if (key == "SERIAL_HTTP") pool->set_max_pool_size(1);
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

void ThreadPoolDispatcher::destory() {
    std::lock_guard<std::mutex> lock(g_dispatcher_lock);
    delete g_dispatcher;
    g_dispatcher = nullptr;
}

}  // namespace zlumo
