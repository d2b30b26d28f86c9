#pragma once
// The unit of work of every run loop, pool, dispatch queue and timer: a function with one
// type-erased pointer argument, or a member function of an owner held strongly.
#include <cstdint>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {
namespace Threads {

// Values of a synchronous caller's completion.
enum : int32_t {
    kTaskPending = 1,  // set by the waiting caller
    kTaskDone = 2,     // the task executed
    kTaskRemoved = 4,  // the task was dropped unexecuted
};

class ASRDispatchTaskBase {
public:
    typedef void (*TaskFunction)(Memory::zqs_shared_ptr_base* argument);

    // The task owns argument (a heap copy, normally from getRefPtr) and deletes it.
    explicit ASRDispatchTaskBase(TaskFunction function = nullptr, Memory::zqs_shared_ptr_base* argument = nullptr);
    virtual ~ASRDispatchTaskBase();
    ASRDispatchTaskBase(const ASRDispatchTaskBase&) = delete;
    ASRDispatchTaskBase& operator=(const ASRDispatchTaskBase&) = delete;

    virtual void execute();
    // Deletes the argument copy.
    virtual void releaseResource();

    // Wakes a synchronous caller, if there is one, with the given completion value.
    void complete(int32_t value);

    bool releaseAfterRun = true;
    Synchronization::AppConditionMutex* completion = nullptr;
    TaskFunction function;
    Memory::zqs_shared_ptr_base* argument;
};

typedef Memory::zqs_shared_ptr<ASRDispatchTaskBase> TaskPtr;

// Submits the task with a completion in this frame and waits for it: true when the task
// ran, false when the submission was refused or the task was dropped unexecuted.
template <typename Submit>
bool runAndWait(const TaskPtr& task, Submit submit) {
    Synchronization::AppConditionMutex done(kTaskPending);
    task->completion = &done;
    if (!submit(task)) {
        task->completion = nullptr;
        return false;
    }
    done.lockWhenNotFlags(kTaskPending);
    int32_t result = done.value();
    done.Unlock();
    return result == kTaskDone;
}

// Runs the task's work on the calling thread. Whatever the work throws stops here and is
// logged with `where`, so that no exception leaves a library thread and the run loop, pool or
// queue that runs it goes on with its next task. True when the work returned normally.
bool executeGuarded(ASRDispatchTaskBase& task, const char* where);
// The same for a thread's own function.
bool callGuarded(ASRDispatchTaskBase::TaskFunction function, Memory::zqs_shared_ptr_base* argument, const char* where);
// Logs the exception being handled (inside a catch block only), allocating nothing; never throws.
void logCaughtException(const char* where) noexcept;

// A function task as every runtime entry point builds it: the argument is a heap copy of
// the caller's pointer (none for null), freed after the run.
TaskPtr makeFunctionTask(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument);

// Calls a member function of an owner that the task keeps alive.
template <typename T>
class ASRDispatchTaskWithResPointer : public ASRDispatchTaskBase {
public:
    typedef void (T::*MemberFunction)(Memory::zqs_shared_ptr_base* argument);

    ASRDispatchTaskWithResPointer(const Memory::zqs_shared_ptr<T>& owner, MemberFunction memberFunction,
                                  Memory::zqs_shared_ptr_base* argument)
        : ASRDispatchTaskBase(nullptr, argument), owner(owner), memberFunction(memberFunction) {}

    void execute() override {
        T* object = owner.getPTR();
        if (object && memberFunction) (object->*memberFunction)(argument);
        if (releaseAfterRun) releaseResource();
    }

    Memory::zqs_shared_ptr<T> owner;
    MemberFunction memberFunction;
};

}  // namespace Threads
}  // namespace zqs
