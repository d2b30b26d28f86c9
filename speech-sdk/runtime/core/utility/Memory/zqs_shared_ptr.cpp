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
    controlObject = new zqs_shared_ptr_control_object();
    controlObject->managedPointer = raw;
    controlObject->freeFunction = freeFunction;
    controlObject->strongCount = isStrong ? 1 : 0;
    controlObject->totalCount = 1;
}

void* zqs_shared_ptr_base::rawPointer() const {
    if (!controlObject) return nullptr;
    // A strong pointer keeps managedPointer stable while it holds its reference; the lock
    // orders this read after the write that made it so.
    Threads::Synchronization::AppLock lock(controlObject);
    return controlObject->managedPointer;
}

void zqs_shared_ptr_base::releaseManagedPointer() {
    zqs_shared_ptr_control_object* control = controlObject;
    if (!control) return;
    control->Lock();
    if (isStrong) {
        --control->strongCount;
        if (control->strongCount == 0 && control->managedPointer) {
            void* raw = control->managedPointer;
            control->managedPointer = nullptr;
            control->Unlock();
            if (deleter) deleter(control, raw);
            control->Lock();
        }
    }
    int32_t total = --control->totalCount;
    control->Unlock();
    if (total == 0) delete control;
    controlObject = nullptr;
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
