#pragma once
// A stand-in for the main object: records what the facade hands it.
#include <string>
#include <vector>

#include "ZLumoSDK.h"

namespace zlumo_test {

struct EngineRecord {
    zlumo::IZLumoSDKCallback* callback = nullptr;
    std::vector<std::string> posted;  // message names, in order
    std::vector<std::string> logins;  // tokens
    int releases = 0;
    int refuse_next = 0;  // posts to refuse with -1
};

EngineRecord& engine_record();

}  // namespace zlumo_test
