#include "core/utility/Threads/ASRDispatchTask.h"

#include <exception>

#include "core/utility/log.h"

namespace zqs {
namespace Threads {

ASRDispatchTaskBase::ASRDispatchTaskBase(TaskFunction function, Memory::zqs_shared_ptr_base* argument)
    : function(function), argument(argument) {}

ASRDispatchTaskBase::~ASRDispatchTaskBase() { delete argument; }

void ASRDispatchTaskBase::execute() {
    if (function) function(argument);
}

void ASRDispatchTaskBase::releaseResource() {
    delete argument;
    argument = nullptr;
}

void ASRDispatchTaskBase::complete(int32_t value) {
    Synchronization::AppConditionMutex* waiter = completion;
    if (!waiter) return;
    // Only a pointer and the condition change under the lock: nothing here can throw.
    waiter->Lock();
    // The waiter may destroy its completion as soon as it wakes: never touch it afterwards.
    completion = nullptr;
    waiter->unlockWithCondition(value);
}

void logCaughtException(const char* where) noexcept {
    // The log line is formatted in fixed buffers (log_line allocates nothing): a guard that
    // handles a failed allocation must not fail again. Whatever goes wrong here is dropped.
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            ZQS_LOG_ERROR("%s threw an exception: %s", where ? where : "?", e.what());
        } catch (...) {
            ZQS_LOG_ERROR("%s threw an exception of unknown type", where ? where : "?");
        }
    } catch (...) {
    }
}

bool executeGuarded(ASRDispatchTaskBase& task, const char* where) {
    try {
        task.execute();
        return true;
    } catch (...) {
        logCaughtException(where);
    }
    return false;
}

bool callGuarded(ASRDispatchTaskBase::TaskFunction function, Memory::zqs_shared_ptr_base* argument, const char* where) {
    if (!function) return true;
    try {
        function(argument);
        return true;
    } catch (...) {
        logCaughtException(where);
    }
    return false;
}

TaskPtr makeFunctionTask(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument) {
    return TaskPtr(new ASRDispatchTaskBase(function, argument ? argument->getRefPtr() : nullptr));
}

}  // namespace Threads
}  // namespace zqs
