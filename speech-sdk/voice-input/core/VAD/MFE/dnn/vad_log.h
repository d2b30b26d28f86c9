#pragma once
// Messages of the voice-activity detector go to standard output with the statement's source
// file (base name) and line in front.
#include <cstdio>
#include <cstring>

namespace zq_dnnvad {

inline const char* vad_base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace zq_dnnvad

#define ZQ_VAD_ERROR(fmt, ...) \
    std::printf("ERROR:[%s:%d]" fmt, ::zq_dnnvad::vad_base_name(__FILE__), __LINE__, ##__VA_ARGS__)
#define ZQ_VAD_DEBUG(fmt, ...) \
    std::printf("DEBUG:[%s:%d]" fmt, ::zq_dnnvad::vad_base_name(__FILE__), __LINE__, ##__VA_ARGS__)
