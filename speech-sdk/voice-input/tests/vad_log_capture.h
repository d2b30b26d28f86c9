#pragma once
// What the voice-activity detector says while a test step runs: its debug lines (standard
// output) and its errors (the speech SDK's log, on standard error while no log file is open,
// switched on to errors for the step).
#include <gtest/gtest.h>

#include <string>

#include "core/utility/log.h"

namespace vadtest {

class VadLog {
public:
    VadLog() : m_level(zqs::get_current_log_level()) {
        if (m_level < zqs::ZQS_LOG_LEVEL_ERROR) zqs::set_log_level(zqs::ZQS_LOG_LEVEL_ERROR);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~VadLog() { text(); }
    VadLog(const VadLog&) = delete;
    VadLog& operator=(const VadLog&) = delete;
    // Both streams, once; the level is back as it was.
    std::string text() {
        if (m_done) return m_text;
        m_done = true;
        m_text = testing::internal::GetCapturedStdout();
        m_text += testing::internal::GetCapturedStderr();
        zqs::set_log_level(m_level);
        return m_text;
    }

private:
    int m_level;
    bool m_done = false;
    std::string m_text;
};

}  // namespace vadtest
