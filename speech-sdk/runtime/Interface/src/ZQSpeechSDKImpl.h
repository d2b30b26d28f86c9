#pragma once
// A speech instance: its context (one delivery at a time on the pool), its observer (turns
// module results into public messages for the listener) and its main event manager (from the
// module loader under the instance's SDK type). The registry keeps one per type.
//
// Lock order: the registry lock (not recursive, held while modules load and instances are
// destroyed), then the module loader's lock. An instance's listener lock is taken on pool
// threads only while no registry lock is held by that thread.
#include <atomic>
#include <string>

#include "Interface/src/ZQSSDKMessageImpl.h"
#include "core/EventManager.h"
#include "zqs/ZQSpeechSDK.h"

namespace zqs {

class ZQSpeechSDKImpl;
typedef Memory::zqs_shared_ptr<ZQSpeechSDKImpl> InstancePtr;
typedef Memory::zqs_weak_ptr<ZQSpeechSDKImpl> InstanceWeak;

extern const char SDK_TYPE_TTS[];
extern const char SDK_TYPE_ASR[];
extern const char SDK_TYPE_WAKEUP[];

class ZQSpeechSDKImpl : public ZQSpeechSDK {
public:
    ZQSpeechSDKImpl();
    ~ZQSpeechSDKImpl() override;

    void set_event_listener(ZQSpeechSDKEventListener listener, void* data) override;
    bool post(ZQSSDKMessage& message, std::string& err) override;
    // Calls the listener under the listener lock; false when none is set.
    virtual bool makeCallback(ZQSSDKMessage& message);

    static ZQSpeechSDK* get_impl_instance(const std::string& type, std::string& err);
    static void release_impl_instance(ZQSpeechSDK* instance);
    // Frees the instances released so far (none may be in use any more).
    static void free_released_instances();

    // Steps shared by every instance class: context, observer, main event manager.
    template <typename Instance, typename Observer>
    static InstancePtr build(const std::string& type, std::string& err);

    const std::string& getType() const { return sdkType; }

    friend class ZQSpeechSDKObserver;
    friend class ZQSpeechTTSObserver;
    friend class ZQSpeechASRObserver;

protected:
    typedef ZQSSDKMessageImpl Impl;
    // The common road of post: conversion (with the class's converters), an optional
    // adjustment of the internal message, then the queueing.
    bool postConverted(ZQSSDKMessage& message, std::string& err, Impl::StringConverter stringConverter,
                       Impl::IntConverter intConverter, Impl::FloatConverter floatConverter,
                       Impl::ByteArrayConverter byteArrayConverter, void (*adjust)(Message& message));

    // Lets running posts finish, then drops observer, context and main manager; later posts
    // find no main manager.
    void retire();
    // Inside a catch block of a post: logs what was caught and sets err to the failure, neither
    // allocating nor throwing (memory may have run out); false, the post's answer.
    static bool postFailed(std::string& err) noexcept;

    std::string sdkType;
    Threads::Synchronization::AppMutex listenerLock{true};
    ZQSpeechSDKEventListener listener = nullptr;
    void* listenerData = nullptr;
    EventManagerPtr mainEventManager;
    ContextPtr context;
    EventManagerPtr observer;

private:
    // Counts posts in flight (value) and guards the three pointers above against retire.
    Threads::Synchronization::AppConditionMutex postState{0};
    bool retired = false;
    // Set on release: results still on their way are no longer handed to the listener.
    std::atomic<bool> callbacksOff{false};
};

// Forwards every module result to the instance's listener as a public message.
class ZQSpeechSDKObserver : public EventManager {
public:
    explicit ZQSpeechSDKObserver(ContextWeak context);
    void send(MessagePtr& message) override;
    void setInstance(const InstanceWeak& owner) { instance = owner; }

protected:
    InstanceWeak instance;
};

}  // namespace zqs
