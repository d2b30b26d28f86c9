#pragma once
// Shared by the link tests: the log file they read, the hand-over key and IV they use, and
// hand-over records sealed the way the companion app seals them.
#include <string>

#include "handover_record.h"
#include "temp_dir.h"

namespace linktest {

const zltest::TempDir& folder();
// The main log so far.
std::string log_text();
// Sends logs to folder() and switches them on; called once by each test program.
void route_logs();

extern const char* const kIv;
extern const char* const kKey;

// 8 unread bytes, then the id and the cookie with their length bytes, then `tail`.
std::string record(const std::string& id, const std::string& zquss, const std::string& tail = std::string());
// Base64(AES-128-CBC(bytes)) with kKey and kIv, written by the hand-over writer; `bytes` is
// zero-padded to whole blocks unless told otherwise.
std::string seal(const std::string& bytes, linkwriter::Padding padding = linkwriter::Padding::kZeros);

}  // namespace linktest
