/*
 * Gives the link tests one shared folder for their log, and wraps the hand-over writer so that
 * sealed messages use one fixed key and IV.
 */
#include "link_support.h"

#include "handover_record.h"
#include "lumo_log.h"
#include "zlumo_link_util.h"

namespace linktest {

const char* const kIv = "fedcba9876543210";
const char* const kKey = "0123456789abcdef";

const zltest::TempDir& folder() {
    // The object is never deleted, so the folder stays usable while other statics are destroyed.
    static zltest::TempDir* dir = new zltest::TempDir();
    return *dir;
}

std::string log_text() { return zltest::read_file(folder().file("tarven.log")); }

void route_logs() {
    zlumo::LumoLog::get_instance()->set_write_folder(folder().path() + "/", "");
    zlumo::LumoLog::m_bSupport_DebugLog = true;
    zlumo::LumoLog::m_bWriteToConsole = false;
}

std::string record(const std::string& id, const std::string& zquss, const std::string& tail) {
    return linkwriter::handover_record(id, zquss) + tail;
}

std::string seal(const std::string& bytes, linkwriter::Padding padding) {
    return linkwriter::handover_message(bytes, kKey, kIv, padding);
}

}  // namespace linktest
