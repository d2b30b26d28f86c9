#pragma once
// Messages of the voice-activity detector. Errors and the detector's own debug lines (which
// only its log level switches on) go to the speech SDK's log (its file, or standard error
// before one is open, at the log level the application set), never to the application's
// standard output; debug lines keep the statement's source file and line in front.
#include <cstdio>
#include <cstring>

#include "core/utility/log.h"

namespace zq_dnnvad {

inline const char* vad_base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace zq_dnnvad

#define ZQ_VAD_ERROR(fmt, ...) ZQS_LOG_ERROR("[VAD] " fmt, ##__VA_ARGS__)
#define ZQ_VAD_DEBUG(fmt, ...) \
    ZQS_LOG_DEBUG("DEBUG:[%s:%d]" fmt, ::zq_dnnvad::vad_base_name(__FILE__), __LINE__, ##__VA_ARGS__)
