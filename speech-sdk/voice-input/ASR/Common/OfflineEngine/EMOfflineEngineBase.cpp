#include "ASR/Common/OfflineEngine/EMOfflineEngineBase.h"

namespace zqs {

// The base keeps its own copy of the context reference.
EMOfflineEngineBase::EMOfflineEngineBase(ContextWeak context, EventManagerWeak owner)
    : EventManager(context), m_owner(owner) {}

EMOfflineEngineBase::~EMOfflineEngineBase() = default;

}  // namespace zqs
