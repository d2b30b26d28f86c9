#include <gtest/gtest.h>

#include "lumo_log.h"
#include "pomelo.h"
#include "push_support.h"

namespace pushtest {

const zltest::TempDir& folder() {
    static zltest::TempDir* dir = new zltest::TempDir();
    return *dir;
}

std::string log_text() { return zltest::read_file(folder().file("tarven.log")); }

namespace {

// Logs go to a file the tests read; reconnection delays are shortened (one "second" is
// 20 ms) so that a refused server is given up on quickly.
class Environment : public testing::Environment {
public:
    void SetUp() override {
        zlumo::LumoLog::get_instance()->set_write_folder(folder().path() + "/", "");
        zlumo::LumoLog::m_bSupport_DebugLog = true;
        zlumo::LumoLog::m_bWriteToConsole = false;
        pc_lib_set_delay_unit_ms(20);
    }
};

const testing::Environment* const env = testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
}  // namespace pushtest
