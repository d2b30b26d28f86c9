#pragma once
// The engines' lines are silent at their default level 0; a test that reads what an engine
// reports raises both levels for its scope.
#include <string>

#include "ravo_log.h"

struct EngineLogOn {
    EngineLogOn() {
        ::SetLogLevel(1);
        ravo_engine::SetLogLevel(1);
    }
    ~EngineLogOn() {
        ::SetLogLevel(0);
        ravo_engine::SetLogLevel(0);
    }
    EngineLogOn(const EngineLogOn&) = delete;
    EngineLogOn& operator=(const EngineLogOn&) = delete;
};

// A line of the engine log as it reaches standard output at a raised level.
inline std::string ravo_line(const std::string& text) { return "RAVO: " + text; }
