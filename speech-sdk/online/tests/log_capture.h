#pragma once
// Sends the speech SDK's log to a private file for one test and reads it back.
#include <string>

#include "core/utility/log.h"
#include "temp_dir.h"

namespace zqsonline {

class LogCapture {
public:
    explicit LogCapture(int level = zqs::ZQS_LOG_LEVEL_TRACE) : path_(dir_.file("speechsdk.log")) {
        zqs::LogFile::close_log_file();
        zqs::LogFile::open_log_file(path_.c_str(), 0);
        zqs::set_log_level(level);
    }
    ~LogCapture() {
        zqs::set_log_level(0);
        zqs::LogFile::close_log_file();
    }
    std::string text() const { return zltest::read_file(path_); }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    zltest::TempDir dir_;
    std::string path_;
};

}  // namespace zqsonline
