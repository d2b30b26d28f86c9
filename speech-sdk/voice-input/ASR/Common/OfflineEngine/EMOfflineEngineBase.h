#pragma once
// Base of the event managers that own an offline engine: the owner of their callbacks, the
// engine's resource path, and whether the engine is loaded (initialised by this manager and
// not yet freed) and started (audio is accepted; only ever true while loaded).
#include <string>

#include "core/EventManager.h"

namespace zqs {

class EMOfflineEngineBase : public EventManager {
public:
    EMOfflineEngineBase(ContextWeak context, EventManagerWeak owner);
    ~EMOfflineEngineBase() override;

    void send(MessagePtr& message) override = 0;
    virtual void load_engine(MessagePtr& message) = 0;
    virtual void unload_engine(MessagePtr& message) = 0;

protected:
    EventManagerWeak m_owner;
    std::string m_dat_file_path;
    bool m_is_started = false;
    bool m_is_loaded = false;
};

}  // namespace zqs
