/*
 * Prepares the process that the push tests run in. Before the first test, a global environment
 * sends the log to one temporary folder and shortens the reconnection delays; the helpers then
 * read that log back, or point the process-wide parameters at a fake token service.
 */
#include <gtest/gtest.h>

#include "lumo_global.h"
#include "lumo_log.h"
#include "pomelo.h"
#include "push_support.h"

namespace pushtest {

// The folder is never deleted by a destructor, so its path stays valid for code that still logs
// while the process exits.
const zltest::TempDir& folder() {
    static zltest::TempDir* dir = new zltest::TempDir();
    return *dir;
}

std::string log_text() { return zltest::read_file(folder().file("tarven.log")); }

void use_token_service(const zltest::FakeCa& ca, const zltest::FakeServer& tokens) {
    // A failed assertion returns from this function only, leaving the parameters below untouched.
    ASSERT_TRUE(ca.write_ca_file(folder().file("ca.pem")));
    zlumo::Global* g = zlumo::Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_CA_BUNDLE, folder().file("ca.pem"));
    g->set_parameter(zlumo::ZLUMO_REQUEST_LOGIN_TOKEN_URL, tokens.base_url() + "/token");
    g->set_parameter(zlumo::ZLUMO_APPID, std::string("app"));
    g->set_parameter(zlumo::ZLUMO_DEVICEID, std::string("dev"));
    g->set_parameter(zlumo::ZLUMO_USER_ZQUSS, std::string(""));
}

void forget_token_service() {
    zlumo::Global* g = zlumo::Global::get_instance();
    g->set_parameter(zlumo::ZLUMO_CA_BUNDLE, std::string(""));
    g->set_parameter(zlumo::ZLUMO_REQUEST_LOGIN_TOKEN_URL, std::string(""));
}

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

// Registered during static initialisation, ahead of the test run; googletest owns the object and
// deletes it.
const testing::Environment* const env = testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
}  // namespace pushtest
