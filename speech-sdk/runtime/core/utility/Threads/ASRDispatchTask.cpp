#include "core/utility/Threads/ASRDispatchTask.h"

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
    waiter->Lock();
    // The waiter may destroy its completion as soon as it wakes: never touch it afterwards.
    completion = nullptr;
    waiter->unlockWithCondition(value);
}

TaskPtr makeFunctionTask(ASRDispatchTaskBase::TaskFunction function, const Memory::zqs_shared_ptr_base* argument) {
    return TaskPtr(new ASRDispatchTaskBase(function, argument ? argument->getRefPtr() : nullptr));
}

}  // namespace Threads
}  // namespace zqs
