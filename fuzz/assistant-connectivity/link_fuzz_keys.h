#pragma once
// The hand-over IV and key the fuzz targets and their seed writer share (test values).
namespace linkfuzz {
constexpr const char* kIv = "fuzz-iv-16-bytes";
constexpr const char* kKey = "fuzz-key-16bytes";
}  // namespace linkfuzz
