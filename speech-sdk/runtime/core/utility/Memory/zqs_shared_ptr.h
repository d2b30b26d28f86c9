#pragma once
// The speech SDK's reference-counted pointers. One control object per managed object holds
// the strong and total counts under its own mutex (no atomics). The base class is also the
// type-erased argument of every runtime task: a task keeps a heap copy from getRefPtr().
#include <cstdint>
#include <type_traits>

#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "zqs/zqs_export.h"

namespace zqs {
namespace Memory {

class ZQS_EXPORT zqs_shared_ptr_control_object : public Threads::Synchronization::AppMutex {
public:
    zqs_shared_ptr_control_object() : AppMutex(false) {}

    int32_t strongCount = 0;
    int32_t totalCount = 0;
    void* managedPointer = nullptr;        // null once the object has been freed
    void (*freeFunction)(void*) = nullptr;  // frees the object instead of the typed delete
    bool referenceTrace = false;
};

class ZQS_EXPORT zqs_shared_ptr_base {
public:
    typedef void (*Deleter)(zqs_shared_ptr_control_object*, void*);

    explicit zqs_shared_ptr_base(bool strong) : isStrong(strong) {}
    // A heap pointer of the same kind and type sharing the same object; the caller deletes
    // it through the base, which drops its reference.
    virtual zqs_shared_ptr_base* getRefPtr() const;
    virtual ~zqs_shared_ptr_base();

    // Shares the source's object; this pointer keeps its own kind.
    void copyControlObject_base(const zqs_shared_ptr_base* source);
    // Drops this pointer's reference and empties it.
    void releaseManagedPointer();
    bool isEqualToRawPtr(const void* p) const;
    bool isEqualToManagedPtr(const zqs_shared_ptr_base* other) const;
    void enable_reference_trace();
    bool isStrongPointer() const { return isStrong; }
    static void emptyDestructor(void*) {}

protected:
    zqs_shared_ptr_base(const zqs_shared_ptr_base&) = delete;
    zqs_shared_ptr_base& operator=(const zqs_shared_ptr_base&) = delete;

    // Starts managing a new object (counts 1 and 1); null leaves the pointer empty.
    void adoptRaw(void* raw, void (*freeFunction)(void*));
    // While a strong pointer holds its reference, strongCount stays above 0, so nobody clears
    // managedPointer: it is read without the lock. The lock taken when this pointer shared the
    // object (or this thread's own adoptRaw) already orders the read after the write that set
    // it. A weak pointer holds no such guarantee and reads under the lock.
    void* rawPointer() const {
        if (controlObject && isStrong) return controlObject->managedPointer;
        return lockedRawPointer();
    }
    void* lockedRawPointer() const;
    // Takes over the source's reference without counting (both pointers are of one kind);
    // the source is left empty.
    void takeControlObject(zqs_shared_ptr_base& source);

    zqs_shared_ptr_control_object* controlObject = nullptr;
    Deleter deleter = nullptr;
    bool isStrong;
};

template <typename T>
class zqs_weak_ptr;

template <typename T>
class zqs_shared_ptr : public zqs_shared_ptr_base {
public:
    zqs_shared_ptr() : zqs_shared_ptr_base(true) { deleter = &deleteManagedPointer; }
    // Takes ownership; freeFunction (free, arrayDestructor, emptyDestructor) replaces delete.
    explicit zqs_shared_ptr(T* raw, void (*freeFunction)(void*) = nullptr) : zqs_shared_ptr() {
        adoptRaw(raw, freeFunction);
    }
    zqs_shared_ptr(const zqs_shared_ptr& other) : zqs_shared_ptr() { share(other); }
    // A move hands the reference over: no count changes, so no lock is taken.
    zqs_shared_ptr(zqs_shared_ptr&& other) noexcept : zqs_shared_ptr() { takeControlObject(other); }
    zqs_shared_ptr(const zqs_weak_ptr<T>& other) : zqs_shared_ptr() { share(other); }  // upgrade
    // Shares an object of a derived class. The object keeps the deleter of its own type, so
    // the last holder frees it correctly whichever type it is held as. The base must sit at
    // the start of the derived object (single inheritance), as the stored pointer is untyped.
    template <typename U, typename = typename std::enable_if<std::is_base_of<T, U>::value &&
                                                             !std::is_same<T, U>::value>::type>
    zqs_shared_ptr(const zqs_shared_ptr<U>& other) : zqs_shared_ptr() {
        copyControlObject_base(&other);
    }
    ~zqs_shared_ptr() override { releaseManagedPointer(); }

    zqs_shared_ptr& operator=(const zqs_shared_ptr& other) {
        share(other);
        return *this;
    }
    zqs_shared_ptr& operator=(zqs_shared_ptr&& other) noexcept {
        takeControlObject(other);
        return *this;
    }
    zqs_shared_ptr& operator=(const zqs_weak_ptr<T>& other) {
        share(other);
        return *this;
    }
    zqs_shared_ptr& operator=(T* raw) {
        releaseManagedPointer();
        // The type's deleter first: it frees the object if its count block cannot be had.
        deleter = &deleteManagedPointer;
        adoptRaw(raw, nullptr);
        return *this;
    }

    T* getPTR() const { return static_cast<T*>(rawPointer()); }
    T* operator->() const { return getPTR(); }
    T& operator*() const { return *getPTR(); }
    explicit operator bool() const { return getPTR() != nullptr; }

    zqs_shared_ptr_base* getRefPtr() const override { return new zqs_shared_ptr(*this); }

    static void deleteManagedPointer(zqs_shared_ptr_control_object* control, void* raw) {
        if (control && control->freeFunction) {
            control->freeFunction(raw);
        } else if (raw) {
            delete static_cast<T*>(raw);
        }
    }
    static void arrayDestructor(void* raw) {
        if (raw) delete[] static_cast<T*>(raw);
    }

private:
    // A strong source hands over the deleter of the type the object was created as.
    void share(const zqs_shared_ptr_base& other) {
        copyControlObject_base(&other);
        if (!other.isStrongPointer()) deleter = &deleteManagedPointer;
    }
};

template <typename T>
class zqs_weak_ptr : public zqs_shared_ptr_base {
public:
    zqs_weak_ptr() : zqs_shared_ptr_base(false) {}
    zqs_weak_ptr(const zqs_shared_ptr<T>& strong) : zqs_shared_ptr_base(false) { copyControlObject_base(&strong); }
    zqs_weak_ptr(const zqs_weak_ptr& other) : zqs_shared_ptr_base(false) { copyControlObject_base(&other); }
    ~zqs_weak_ptr() override { releaseManagedPointer(); }

    zqs_weak_ptr& operator=(const zqs_weak_ptr& other) {
        copyControlObject_base(&other);
        return *this;
    }
    zqs_weak_ptr& operator=(const zqs_shared_ptr<T>& strong) {
        copyControlObject_base(&strong);
        return *this;
    }

    // A strong copy; empty when the object is gone.
    zqs_shared_ptr<T> lock() const { return zqs_shared_ptr<T>(*this); }

    zqs_shared_ptr_base* getRefPtr() const override {
        zqs_shared_ptr<T> temporary(*this);
        zqs_weak_ptr* copy = new zqs_weak_ptr();
        copy->copyControlObject_base(&temporary);
        return copy;
    }
};

}  // namespace Memory
}  // namespace zqs
