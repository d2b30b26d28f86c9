#pragma once
// Lazily created process singletons on the speech SDK's pointers. T derives from
// Singleton<T>; childInit() runs once, after the instance is reachable, so it may call
// instance() again on the same thread.
#include <cassert>

#include "core/utility/Memory/zqs_shared_ptr.h"

namespace zqs {
namespace Memory {

template <typename T>
class Singleton {
public:
    virtual void childInit() {}
    virtual ~Singleton() = default;

    static zqs_shared_ptr<T> instance() {
        State& s = state();
        Threads::Synchronization::AppLock lock(&s.mutex_);
        zqs_shared_ptr<T> result(s.instanceWeakRef);
        if (!result.getPTR()) {
            s.instanceStrongRef = new T();
            s.instanceWeakRef = s.instanceStrongRef;
            result = s.instanceWeakRef;
            result->childInit();
        }
        if (!s.instanceStrongRef.getPTR()) s.instanceStrongRef = s.instanceWeakRef;
        assert(result.getPTR() != nullptr);
        return result;
    }

protected:
    Singleton() = default;

private:
    struct State {
        zqs_shared_ptr<T> instanceStrongRef;
        zqs_weak_ptr<T> instanceWeakRef;
        Threads::Synchronization::AppMutex mutex_{true};
    };
    // Built on first use, so a singleton used from another static constructor works, and
    // never destroyed, so pool threads still running while the process exits find it intact.
    static State& state() {
        static State* s = new State();
        return *s;
    }
};

}  // namespace Memory
}  // namespace zqs
