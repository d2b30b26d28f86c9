/*
 * Turns a post between managers into a task on the context's queue. The sending manager locks its
 * weak context, the context packs target and message into a Task and queues it, and run() later
 * unpacks it and calls the target's send(). Managers and context refer to each other weakly here,
 * so a pending post to a manager does not keep that manager alive.
 */
#include "core/EventManager.h"

#include <memory>

namespace zqs {

using Memory::zqs_shared_ptr;

EventManager::EventManager(ContextWeak& context) : context(context) {}

EventManager::~EventManager() {
    selfPtr.releaseManagedPointer();
    context.releaseManagedPointer();
}

void EventManager::post(EventManagerWeak& target, MessagePtr& message, uint8_t priority) {
    ContextPtr strong = context.lock();
    if (!strong) return;
    strong->post(selfPtr, target, message, priority);
}

ContextPtr Context::newContext() {
    ContextPtr context(new Context());
    context->queue = Threads::DispatchQueue::alloc(1);
    if (!context->queue) return ContextPtr();
    // Weak, since a strong pointer to itself would keep the context alive forever. post() needs it
    // to get an owner for the queued task.
    context->self = context;
    return context;
}

Context::~Context() {
    if (queue) queue->cancel();
    queue.releaseManagedPointer();
    self.releaseManagedPointer();
}

void Context::post(EventManagerWeak&, EventManagerWeak& target, MessagePtr& message, uint8_t) {
    zqs_shared_ptr<Task> task(new Task());
    task->target = target;
    task->message = message;
    ContextPtr owner = self.lock();
    if (!owner || !queue) return;
    // Each piece is owned until the next holds it: a failed allocation (thrown on to the post)
    // leaks nothing.
    std::unique_ptr<Memory::zqs_shared_ptr_base> argument(task.getRefPtr());
    std::unique_ptr<Threads::ASRDispatchTaskBase> delivery(
        new Threads::ASRDispatchTaskWithResPointer<Context>(owner, &Context::run, argument.get()));
    argument.release();
    delivery->releaseAfterRun = true;
    // A refused task (the queue has stopped) stays ours to free.
    if (queue->runTaskAsync(delivery.get())) delivery.release();
}

void Context::run(Memory::zqs_shared_ptr_base* argument) {
    if (!argument) return;
    // The cast relies on post() having made the argument with getRefPtr() of a
    // zqs_shared_ptr<Task>.
    Task* task = static_cast<zqs_shared_ptr<Task>*>(argument)->getPTR();
    if (!task) return;
    // The strong copy keeps the target alive until send() returns.
    EventManagerPtr target = task->target.lock();
    if (target) target->send(task->message);
}

}  // namespace zqs
