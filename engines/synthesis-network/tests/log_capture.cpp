#include "log_capture.h"

#include <unistd.h>

#include <climits>

#include "Log.h"

namespace sntest {
namespace {
// These tests read the runtime's console copies, so they run with them switched on; the library
// starts silent, and the test of that switches them off for its scope.
const int kConsoleOn = ::SPEECH::set_console_level(1);
}  // namespace

void LogDirTest::SetUp() {
    char buf[PATH_MAX];
    old_ = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
}

void LogDirTest::TearDown() { (void)!chdir(old_.c_str()); }

std::string LogDirTest::errorLog() const { return zltest::read_file(tmp_.file("ERROR_LOG")); }
std::string LogDirTest::infoLog() const { return zltest::read_file(tmp_.file("INFO_LOG")); }

int LogDirTest::countRecords(const std::string& log, const std::string& text) {
    const std::string needle = "] == " + text;
    int n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) {
        size_t end = p + needle.size();
        // The message must end the record: a newline or the next record follows.
        if (end == log.size() || log[end] == '\n' || log.compare(end, 5, "ERROR") == 0 ||
            log.compare(end, 8, "INTERNAL") == 0)
            ++n;
    }
    return n;
}

}  // namespace sntest
