#pragma once
// Every speech module is an event manager: it receives internal messages through send().
// Managers post messages to each other through their speech instance's context, which
// delivers them one at a time, in posting order, on the global thread pool. A queued
// message holds its target weakly: a target that is gone by its turn gets nothing.
#include <cstdint>

#include "core/utility/Message/Message.h"
#include "core/utility/Threads/DispatchQueue.h"
#include "zqs/zqs_export.h"

namespace zqs {

class Context;
class EventManager;

typedef Memory::zqs_shared_ptr<EventManager> EventManagerPtr;
typedef Memory::zqs_weak_ptr<EventManager> EventManagerWeak;
typedef Memory::zqs_shared_ptr<Context> ContextPtr;
typedef Memory::zqs_weak_ptr<Context> ContextWeak;

class ZQS_EXPORT EventManager {
public:
    explicit EventManager(ContextWeak& context);
    virtual ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Runs on the delivering thread (a pool thread for posted messages).
    virtual void send(MessagePtr& message) = 0;
    // Whether the manager does anything with a message of this name, as the facade asks before
    // queueing an application's message. A manager that does not say takes every name.
    virtual bool handlesName(const std::string& name) const {
        (void)name;
        return true;
    }
    // Queues the message for the target on this manager's context; dropped when the
    // context is gone.
    void post(EventManagerWeak& target, MessagePtr& message, uint8_t priority);

    // Set by whoever wraps the manager in a strong pointer for others.
    void setSelf(const EventManagerPtr& self) { selfPtr = self; }
    EventManagerWeak getSelf() const { return selfPtr; }
    ContextWeak getContext() const { return context; }

protected:
    ContextWeak context;
    EventManagerWeak selfPtr;
};

// The unit of one delivery: the target (weak) and the message.
class ZQS_EXPORT Task {
public:
    EventManagerWeak target;
    MessagePtr message;
};

class ZQS_EXPORT Context {
public:
    // Empty when the serial queue cannot be made.
    static ContextPtr newContext();
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Sender and priority are accepted and not used: messages go in posting order.
    void post(EventManagerWeak& sender, EventManagerWeak& target, MessagePtr& message, uint8_t priority);
    // One delivery; only the context's own queue task calls it.
    virtual void run(Memory::zqs_shared_ptr_base* argument);

private:
    Context() = default;
    Memory::zqs_shared_ptr<Threads::DispatchQueue> queue;
    ContextWeak self;
};

}  // namespace zqs
