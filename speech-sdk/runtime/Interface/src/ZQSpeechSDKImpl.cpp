/*
 * Creates, feeds and releases speech instances, keeping one live instance per type in a
 * process-wide registry. An instance is built from a context, an observer and the main event
 * manager that the module loader returns. A post converts the public message and queues it at that
 * manager; results come back through the observer's send, which converts them and calls the
 * listener. Release takes the instance out of the registry, waits for its running posts and drops
 * its parts, while the empty shell stays until do_cleanup. The registry lock covers creation and
 * release; posting and the listener have locks of their own in each instance.
 */
#include "Interface/src/ZQSpeechSDKImpl.h"

#include <list>
#include <new>
#include <map>
#include <string>
#include <vector>

#include "Interface/src/ASR_INTERFACE/zqspeechasrimpl.h"
#include "Interface/src/ASR_INTERFACE/zqswakeupimpl.h"
#include "Interface/src/TTS_INTERFACE/ZQSpeechTTSImpl.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/OpensslThreadLock.h"
#include "core/utility/Threads/DispatchQueue.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

// These strings choose the classes in get_impl_instance and also go to the module loader as the
// type, so both must agree on them.
const char SDK_TYPE_TTS[] = "TTSCore";
const char SDK_TYPE_ASR[] = "ASRCore";
const char SDK_TYPE_WAKEUP[] = "WakeupCore";

namespace {

struct RegistryEntry {
    InstancePtr instance;
    // An existing instance is handed out again only when this is true, the value get_impl_instance
    // stores for a new one.
    bool shared;
};

// The mutex guards the other members. It is not recursive, so code that runs with it held must not
// come back into get_instance or release_instance.
struct Registry {
    AppMutex _instanceMapMutex{false};
    std::map<std::string, std::list<RegistryEntry>> _instanceMap;
    // Released instances: the application may still hold their pointers, so their shells
    // stay until do_cleanup and a late post or a second release finds them intact.
    std::list<InstancePtr> released;
    bool modules_registered = false;
};

// Never destroyed: pool threads may still deliver results while the process exits.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// Compares addresses and never reads through the argument, which may point to freed memory. The
// caller must hold the registry lock.
std::list<InstancePtr>::iterator findReleased(const ZQSpeechSDK* instance) {
    Registry& r = registry();
    for (auto it = r.released.begin(); it != r.released.end(); ++it) {
        if (it->getPTR() == instance) return it;
    }
    return r.released.end();
}

}  // namespace

ZQSpeechSDK::~ZQSpeechSDK() = default;

ZQSpeechSDK* ZQSpeechSDK::get_instance(const std::string& type, std::string& err) {
    return ZQSpeechSDKImpl::get_impl_instance(type, err);
}

void ZQSpeechSDK::release_instance(ZQSpeechSDK* instance) { ZQSpeechSDKImpl::release_impl_instance(instance); }

void ZQSpeechSDK::do_cleanup() {
    Memory::zqs_shared_ptr<Threads::GlobalThreadPool> pool = Threads::GlobalThreadPool::instance();
    // The pool is reset before the instances are freed, because work on its threads may still use
    // them. Instances not yet released stay in the registry; a pointer already released must not
    // be used after this.
    pool->reset();
    ZQSpeechSDKImpl::free_released_instances();
}

void ZQSpeechSDK::open_log_file(const char* path, int size) { LogFile::open_log_file(path, size); }
void ZQSpeechSDK::set_module_folder(const char* folder) {
    // A null folder becomes an empty path, since a std::string must not be built from a null
    // pointer.
    SpeechSDKModuleLoader::setDynLibBasePath(folder ? folder : "");
}
void ZQSpeechSDK::close_log_file() { LogFile::close_log_file(); }
std::string ZQSpeechSDK::get_sdk_version() { return "3.0.6.15c6ba8"; }

ZQSpeechSDKImpl::ZQSpeechSDKImpl() = default;

// Drops the parts in the same order as retire. After a release they are empty already; an instance
// that build gave up halfway gets here without retire.
ZQSpeechSDKImpl::~ZQSpeechSDKImpl() {
    observer.releaseManagedPointer();
    context.releaseManagedPointer();
    mainEventManager.releaseManagedPointer();
}

// Function and data change together under the lock makeCallback holds during a callback, so
// another thread that replaces the listener waits for a running callback to return. A null
// function turns callbacks off.
void ZQSpeechSDKImpl::set_event_listener(ZQSpeechSDKEventListener fn, void* data) {
    AppLock lock(&listenerLock);
    listener = fn;
    listenerData = data;
}

// Repairs the texts in the message itself, then calls the listener with the lock held, so two
// threads cannot be in one instance's listener at once. True means the listener was called, even
// if it threw.
bool ZQSpeechSDKImpl::makeCallback(ZQSSDKMessage& message) {
    AppLock lock(&listenerLock);
    // retire sets callbacksOff without this lock, so a callback already past this check still runs
    // to its end.
    if (!listener || callbacksOff.load()) return false;
    // What the application is handed as text is UTF-8: a service's bytes that are not (in a
    // recognition result, say) reach it as U+FFFD. Byte parameters (audio) stay as they came.
    for (const std::string& key : message.string_param_keys()) {
        std::string text;
        if (message.get_parameter(key, text) && !isValidUTF8(text.data(), text.size()))
            message.set_parameter(key, validUTF8(text));
    }
    for (const std::string& key : message.vector_param_keys()) {
        std::vector<std::string> texts;
        if (!message.get_parameter(key, texts)) continue;
        // The list is a copy taken out of the message, so repaired texts have to be written back;
        // a list with nothing to repair is left alone.
        bool changed = false;
        for (std::string& text : texts) {
            if (isValidUTF8(text.data(), text.size())) continue;
            text = validUTF8(text);
            changed = true;
        }
        if (changed) message.set_parameter(key, texts);
    }
    // The application's listener throwing must not unwind through the speech threads.
    try {
        listener(message, listenerData);
    } catch (...) {
        Threads::logCaughtException("the application's event listener");
    }
    return true;
}

bool ZQSpeechSDKImpl::post(ZQSSDKMessage& message, std::string& err) {
    return postConverted(message, err, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Call it only while an exception is being handled: the bare throw below raises that exception
// again to sort it by type, and with none in flight it would end the program.
bool ZQSpeechSDKImpl::postFailed(std::string& err) noexcept {
    Threads::logCaughtException("ZQSpeechSDK::post");
    // Texts of up to 15 bytes fit the string's own storage: assigning them allocates nothing.
    try {
        try {
            throw;
        } catch (const Threads::PoolRefusal&) {
            try {
                // These 26 characters exceed the 15 that need no allocation, so the assignment may
                // itself throw; the handler then falls back to a text of 13.
                err = "No thread or memory for it";
            } catch (...) {
                err = "Out of memory";
            }
        } catch (const std::bad_alloc&) {
            err = "Out of memory";
        } catch (...) {
            err = "Post failed";
        }
    } catch (...) {
    }
    return false;
}

// Converts, checks and queues one message. On success err stays "OK"; each refusal puts its own
// text there and answers false.
bool ZQSpeechSDKImpl::postConverted(ZQSSDKMessage& message, std::string& err, Impl::StringConverter stringConverter,
                                    Impl::IntConverter intConverter, Impl::FloatConverter floatConverter,
                                    Impl::ByteArrayConverter byteArrayConverter, void (*adjust)(Message& message)) {
    EventManagerPtr target;
    {
        // Taking the target and raising the count under one lock leaves retire no gap: either it
        // sees this post in the count and waits, or the post sees retired and gets no target. A
        // post without a target is counted too, because Counted takes one off in either case.
        Threads::Synchronization::AppLock lock(&postState);
        target = retired ? EventManagerPtr() : mainEventManager;
        postState.setValue(postState.value() + 1);
    }
    // The post is counted out however it ends, so that a release never waits for one that threw.
    struct Counted {
        Threads::Synchronization::AppConditionMutex& state;
        ~Counted() {
            Threads::Synchronization::AppConditionLock lock(&state);
            // With two posts running, the first to end turns 2 into 1 and the second 1 into 0, the
            // value retire waits for.
            lock.setExitValue(state.value() - 1);
        }
    } counted{postState};

    // No exception leaves the entry point: a failed allocation (or a converter's throw) fails
    // this post, and the caller hears it through the answer and err.
    try {
        err = "OK";
        MessagePtr internal =
            ZQSSDKMessageImpl::toInternal(message, stringConverter, intConverter, floatConverter, byteArrayConverter);
        if (!internal) {
            err = "Preprocessing message failed!";
            return false;
        }
        // The target is empty once the instance is retired, so a late post on a released instance
        // is answered with an error here.
        if (!target) {
            err = "No main engine for SDK!";
            return false;
        }
        if (!target->handlesName(internal->name)) {
            // Queued, it would be dropped without a word: the caller learns it now.
            err = "No module handles message " + internal->name;
            return false;
        }
        // Runs after the conversion and the checks, so it sees the complete parameter map and is
        // not run for a refused message.
        if (adjust) adjust(*internal);
        EventManagerWeak weakTarget = target;
        target->post(weakTarget, internal, 0);
        return true;
    } catch (...) {
        return postFailed(err);
    }
}

void ZQSpeechSDKImpl::retire() {
    EventManagerPtr oldObserver, oldMain;
    ContextPtr oldContext;
    // Set before the wait below, so results that arrive during it start no new callback.
    callbacksOff = true;
    {
        // Only pointer copies under the lock; what they held goes after it is let go.
        Threads::Synchronization::AppLock lock(&postState);
        // Set before waiting, so a post that arrives meanwhile gets no target and queues nothing
        // new.
        retired = true;
        while (postState.value() != 0) postState.wait();
        oldObserver = observer;
        oldContext = context;
        oldMain = mainEventManager;
        observer.releaseManagedPointer();
        context.releaseManagedPointer();
        mainEventManager.releaseManagedPointer();
    }
    // The observer goes first, then the context, then the main manager.
    oldObserver.releaseManagedPointer();
    oldContext.releaseManagedPointer();
    oldMain.releaseManagedPointer();
}

// The context comes first because the observer and the modules are given it, and the observer
// comes before the loader, which is given the observer. A failed step sets err and returns an
// empty pointer, and the half-built instance goes with the local pointers.
template <typename Instance, typename Observer>
InstancePtr ZQSpeechSDKImpl::build(const std::string& type, std::string& err) {
    Memory::zqs_shared_ptr<Instance> typed(new Instance());
    InstancePtr instance(typed);
    instance->sdkType = type;
    instance->context = Context::newContext();
    if (!instance->context) {
        err = "Failed to create context for module " + type;
        return InstancePtr();
    }
    ContextWeak weakContext = instance->context;
    Memory::zqs_shared_ptr<Observer> observer(new Observer(weakContext));
    // The observer keeps only a weak pointer back. A strong one would close a ring with the
    // instance's own pointer to the observer, and neither would be freed.
    observer->setInstance(instance);
    instance->observer = EventManagerPtr(observer);
    instance->observer->setSelf(instance->observer);
    EventManagerWeak owner = instance->observer;
    std::string loaderErr;
    instance->mainEventManager = SpeechSDKModuleLoader::loadModule(type, weakContext, owner, loaderErr);
    if (!instance->mainEventManager) {
        err = loaderErr.empty() ? "Module loader for module " + type + " gave no event manager" : loaderErr;
        return InstancePtr();
    }
    return instance;
}

// The template's body is in this source file, so code that sees only the header can link just the
// pairs instantiated here. A new pair of instance and observer classes used elsewhere needs its
// own line.
template InstancePtr ZQSpeechSDKImpl::build<ZQSpeechSDKImpl, ZQSpeechSDKObserver>(const std::string&, std::string&);
template InstancePtr ZQSpeechSDKImpl::build<ZQSpeechTTSImpl, ZQSpeechTTSObserver>(const std::string&, std::string&);
template InstancePtr ZQSpeechSDKImpl::build<zqspeechasrimpl, ZQSpeechASRObserver>(const std::string&, std::string&);
template InstancePtr ZQSpeechSDKImpl::build<zqswakeupimpl, ZQSpeechSDKObserver>(const std::string&, std::string&);

// Returns the live instance of the type or builds one. The registry lock is held throughout, so
// two threads asking for the same type cannot both build it. When an instance exists already, err
// is left as it was.
ZQSpeechSDK* ZQSpeechSDKImpl::get_impl_instance(const std::string& type, std::string& err) {
    Registry& r = registry();
    AppLock lock(&r._instanceMapMutex);
    // Runs on every call, before the lookup, so it has to tolerate being repeated.
    Networking::OpensslThreadLock::init_locks();
    if (!r.modules_registered) {
        // Raised before the call, so registration is not tried a second time even if it throws.
        r.modules_registered = true;
        register_modules();
    }
    auto found = r._instanceMap.find(type);
    if (found != r._instanceMap.end() && !found->second.empty() && found->second.front().shared) {
        return found->second.front().instance.getPTR();
    }
    InstancePtr instance;
    if (type == SDK_TYPE_TTS) {
        instance = build<ZQSpeechTTSImpl, ZQSpeechTTSObserver>(type, err);
    } else if (type == SDK_TYPE_ASR) {
        instance = zqspeechasrimpl::getASRInstance(err, type);
    } else if (type == SDK_TYPE_WAKEUP) {
        instance = zqswakeupimpl::getWakeUpInstance(err, type);
    } else {
        // An unlisted type gets the plain classes, and the loader decides whether there is a
        // module for it.
        instance = build<ZQSpeechSDKImpl, ZQSpeechSDKObserver>(type, err);
    }
    // A failed build leaves no entry behind, so the next call for this type tries again.
    if (!instance) return nullptr;
    r._instanceMap[type] = std::list<RegistryEntry>{RegistryEntry{instance, true}};
    return instance.getPTR();
}

// Ignores null, and only logs a pointer the registry does not hold, so a second release does no
// harm to the first.
void ZQSpeechSDKImpl::release_impl_instance(ZQSpeechSDK* instance) {
    if (!instance) return;
    Registry& r = registry();
    AppLock lock(&r._instanceMapMutex);
    for (auto type = r._instanceMap.begin(); type != r._instanceMap.end(); ++type) {
        // Works on a copy of the list, which is written back only if entries remain after the
        // erase.
        std::list<RegistryEntry> entries = type->second;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->instance.getPTR() != instance) continue;
            InstancePtr held = it->instance;
            entries.erase(it);
            if (entries.empty()) {
                // This erase invalidates the loop's iterator, so the function has to return
                // without advancing it.
                r._instanceMap.erase(type);
                if (r._instanceMap.empty()) Networking::OpensslThreadLock::clean_locks();
            } else {
                type->second = entries;
            }
            // Waits for running posts with the registry lock held, so a converter or adjust step
            // must not get or release an instance: it would wait for the lock while retire waits
            // for it.
            held->retire();
            r.released.push_back(held);
            return;
        }
    }
    // Never read or free a pointer the registry does not hold: it may be freed already.
    auto old = findReleased(instance);
    ZQS_LOG_ERROR("Attempting to release unknown instance of type %s (%p)",
                  old != r.released.end() ? (*old)->getType().c_str() : "?", static_cast<void*>(instance));
}

void ZQSpeechSDKImpl::free_released_instances() {
    // Declared outside the locked block, so the list is destroyed after the lock is let go and the
    // destructors run without it.
    std::list<InstancePtr> doomed;
    {
        AppLock lock(&registry()._instanceMapMutex);
        doomed.swap(registry().released);
    }
}

ZQSpeechSDKObserver::ZQSpeechSDKObserver(ContextWeak context) : EventManager(context) {}

void ZQSpeechSDKObserver::send(MessagePtr& message) {
    ZQSSDKMessage result = ZQSSDKMessageImpl::fromInternal(message.getPTR());
    // Holding a strong pointer keeps the instance alive through the callback. If it is gone
    // already, the result is dropped.
    InstancePtr owner = instance.lock();
    if (owner) owner->makeCallback(result);
}

}  // namespace zqs

// Lets code written for Android's log link on Linux; it writes nothing.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int, const char*, const char*, ...) {
    return 0;
}
