#pragma once
// Runs a call with the process's standard output and error captured at the descriptor level,
// so a test can show that the library wrote nothing to either (printf, puts, streams and
// write(2) alike).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace zltest {

struct CapturedOutput {
    std::string out;
    std::string err;
};

inline CapturedOutput capture_output(const std::function<void()>& call) {
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    CapturedOutput c;
    c.err = testing::internal::GetCapturedStderr();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

}  // namespace zltest
