#include "core/utility/Memory/zqs_shared_ptr.h"

namespace zqs {
namespace Memory {

zqs_shared_ptr_base* zqs_shared_ptr_base::getRefPtr() const {
    zqs_shared_ptr_base* copy = new zqs_shared_ptr_base(isStrong);
    copy->copyControlObject_base(this);
    return copy;
}

zqs_shared_ptr_base::~zqs_shared_ptr_base() { releaseManagedPointer(); }

void zqs_shared_ptr_base::adoptRaw(void* raw, void (*freeFunction)(void*)) {
    if (!raw) return;
    // The object is the pointer's from here: freed when its count block cannot be had.
    try {
        controlObject = new zqs_shared_ptr_control_object();
    } catch (...) {
        if (freeFunction) {
            freeFunction(raw);
        } else if (deleter) {
            deleter(nullptr, raw);
        }
        throw;
    }
    controlObject->managedPointer = raw;
    controlObject->freeFunction = freeFunction;
    controlObject->strongCount = isStrong ? 1 : 0;
    controlObject->totalCount = 1;
}

void* zqs_shared_ptr_base::lockedRawPointer() const {
    if (!controlObject) return nullptr;
    Threads::Synchronization::AppLock lock(controlObject);
    return controlObject->managedPointer;
}

// The control object's lock is held only around counts and pointer copies, never around an
// allocation or the deleter (which runs unlocked): nothing between a Lock and its Unlock here
// can throw, and the locking stays by hand where the release must let go and take it again.
void zqs_shared_ptr_base::releaseManagedPointer() {
    zqs_shared_ptr_control_object* control = controlObject;
    if (!control) return;
    // This pointer is empty before the object can go: it may be a member of that object, whose
    // destruction then finds it empty. Past the deleter only locals are used.
    controlObject = nullptr;
    control->Lock();
    if (isStrong) {
        --control->strongCount;
        if (control->strongCount == 0 && control->managedPointer) {
            void* raw = control->managedPointer;
            control->managedPointer = nullptr;
            // The last pointer of either kind: nobody else can reach the control object, not
            // even the dying object's own code, so its count drops in this same lock.
            const bool last = control->totalCount == 1;
            if (last) control->totalCount = 0;
            const Deleter release = deleter;
            control->Unlock();
            if (release) release(control, raw);
            if (last) {
                delete control;
                return;
            }
            control->Lock();
        }
    }
    const int32_t total = --control->totalCount;
    control->Unlock();
    if (total == 0) delete control;
}

void zqs_shared_ptr_base::copyControlObject_base(const zqs_shared_ptr_base* source) {
    zqs_shared_ptr_control_object* control = source ? source->controlObject : nullptr;
    if (control) {
        control->Lock();
        ++control->totalCount;
        if (isStrong) {
            if (source->deleter) deleter = source->deleter;
            ++control->strongCount;
        }
        control->Unlock();
    }
    releaseManagedPointer();
    controlObject = control;
}

void zqs_shared_ptr_base::takeControlObject(zqs_shared_ptr_base& source) {
    if (&source == this) return;
    releaseManagedPointer();
    controlObject = source.controlObject;
    if (source.deleter) deleter = source.deleter;
    source.controlObject = nullptr;
}

bool zqs_shared_ptr_base::isEqualToRawPtr(const void* p) const { return rawPointer() == p; }

bool zqs_shared_ptr_base::isEqualToManagedPtr(const zqs_shared_ptr_base* other) const {
    return rawPointer() == (other ? other->rawPointer() : nullptr);
}

void zqs_shared_ptr_base::enable_reference_trace() {
    if (!controlObject) return;
    Threads::Synchronization::AppLock lock(controlObject);
    controlObject->referenceTrace = true;
}

}  // namespace Memory
}  // namespace zqs
