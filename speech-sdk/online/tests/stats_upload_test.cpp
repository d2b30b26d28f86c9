/*
 * Checks how queued statistics records travel from the local SQLite store to an HTTP service, and
 * when their rows are deleted. The fixture opens an uploader on a temporary folder; its tests
 * start a local server, add JSON records, ask for an upload, and compare the requests the server
 * saw with the rows left in the file. An upload is over when the call returns, so both can be read
 * straight after it. An unexpired record leaves the store only with an accepted batch, so a lost
 * answer leads to a second sending and not to a lost record.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/StatisticUploaders/base64.h"
#include "alloc_failure.h"
#include "core/utility/StatisticUploaders/genericStatBatchUploader.h"
#include "core/utility/utilities.h"
#include "fault_server.h"
#include "fake_server.h"
#include "gzip_support.h"
#include "log_capture.h"
#include "online_support.h"

using namespace zqs;

namespace {

// Reads the file over a connection of its own, beside the uploader's. -1 means the table could not
// be read, which keeps that case apart from an empty table; finalize and close both accept the
// null pointers an early failure can leave.
int rowCount(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM STAT_TASKS", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// What the statistics service does with a body: the form field, Base64, "u{" back to the
// gzip magic, inflate.
std::string decodeBatch(const std::string& body) {
    if (body.compare(0, 8, "records=") != 0) return "<no records field>";
    // The 8 characters skipped are "records=". A shorter body has already failed the comparison
    // above, so the subtraction cannot wrap.
    std::string base64 = URLDecode(body.data() + 8, body.size() - 8);
    return zqsonline::inflateGzip(base64Decode(base64), true);
}

int recordsIn(const std::string& batch) {
    cJSON* tree = cJSON_Parse(batch.c_str());
    // -1 stands for text that does not parse, so it cannot pass for a batch without records.
    int n = tree ? cJSON_GetArraySize(cJSON_GetObjectItem(tree, "recog_results")) : -1;
    cJSON_Delete(tree);
    return n;
}

class StatsUpload : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = PlatformPaths::getWriteableLibraryDataPath();
        PlatformPaths::setWriteableLibraryDataPath(dir_.path() + "/");
        int code = 0;
        std::string description;
        uploader_ = genericStatBatchUploader::alloc("offline_engine_stat", code, description);
        ASSERT_NE(uploader_, nullptr) << description;
    }
    void TearDown() override {
        // The uploader goes before the folder is switched back and the temporary directory
        // removed. Deleting null does nothing, which covers a failed alloc in SetUp.
        delete uploader_;
        PlatformPaths::setWriteableLibraryDataPath(saved_);
    }
    // added_ runs on across calls, so each record of a test has its own number and the order
    // inside a batch can be checked: add(1) twice gives n 0 and then n 1.
    void add(int count, const std::string& expiry = "9999-12-31") {
        for (int i = 0; i < count; ++i) {
            std::string record = "{\"n\":" + std::to_string(added_++) + "}";
            uploader_->addStatTask(record.data(), static_cast<unsigned>(record.size()), expiry);
        }
    }
    void upload(zltest::FakeServer& server) {
        uploader_->tryUploadStats(server.base_url() + "/stat",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}});
    }
    int rows() { return rowCount(dir_.path() + "/zqs_stat_db_offline_engine_stat.sqlite3"); }

    zltest::TempDir dir_;
    std::string saved_;
    genericStatBatchUploader* uploader_ = nullptr;
    int added_ = 0;
    zltest::FakeCa ca_;
    // Built from ca_. Members are constructed in the order they are declared, so ca_ has to stay
    // above this line.
    zqsonline::TrustedCa trust_{ca_};
};

}  // namespace

TEST_F(StatsUpload, AcceptedBatchIsOnePostAndItsRowsGo) {
    zltest::FakeServer server(ca_);
    server.reply("/stat", {200, "{\"errno\":0}"});
    add(3);
    upload(server);
    ASSERT_EQ(server.count("/stat"), 1u);
    zltest::FakeRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // "dXsI" is Base64 for the bytes 'u', '{' and 8: the two that stand in for the gzip magic,
    // then gzip's method byte for deflate.
    EXPECT_EQ(request.body.substr(0, 12), "records=dXsI");
    // The search starts behind the field name. The Base64 characters +, / and = have to arrive
    // percent-escaped, because a bare + reads as a space in a form body.
    EXPECT_EQ(request.body.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%", 8), std::string::npos);
    EXPECT_EQ(decodeBatch(request.body), "{\"recog_results\":[{\"n\":0},{\"n\":1},{\"n\":2}]}");
    EXPECT_EQ(rows(), 0);
}

// An upload while allocations fail (once, or a spell, from the nth on): it ends (no throw out
// of it), keeps every row it did not see accepted, and leaves the uploader idle: with memory
// back the next upload sends what is left and empties the store.
TEST_F(StatsUpload, AllocationsThatFailEndTheUploadAndTheNextOneSendsTheRest) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    zltest::FakeServer server(ca_);
    server.reply("/stat", {200, "{\"errno\":0}"});
    const long spread[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};
    for (long spell : {1L, 300L}) {
        for (long nth : spread) {
            SCOPED_TRACE("allocation " + std::to_string(nth) + ", spell " + std::to_string(spell));
            add(3);
            // The server lives through all the rounds, so a request of this round is recognised by
            // the count going up.
            const size_t before = server.count("/stat");
            bool thrown = false;
            zltest::failAllocation(nth, spell);
            const std::string url = server.base_url() + "/stat";
            const std::map<std::string, std::string> headers{{"Content-Type", "application/x-www-form-urlencoded"}};
            try {
                zltest::LibraryCall call;
                uploader_->tryUploadStats(url, headers);
            } catch (...) {
                thrown = true;
            }
            zltest::stopFailingAllocations();
            EXPECT_FALSE(thrown);
            // Rows go only with a batch the service accepted (and may stay when their removal
            // failed: sent again, never lost).
            const bool sent = server.count("/stat") > before;
            const int left = rows();
            // Three records fit in one batch, so they go together or stay together. The store was
            // emptied at the end of the previous round, which makes 3 the exact number to expect.
            EXPECT_TRUE(left == 3 || (sent && left == 0)) << left << (sent ? " after a send" : " without a send");
            upload(server);
            EXPECT_EQ(rows(), 0);
        }
    }
}

TEST_F(StatsUpload, BatchesOfFiveHundredAndAFailedSendStopsTheWalk) {
    add(1200);
    {
        zltest::FakeServer server(ca_);
        // The first 500 rows are accepted and deleted, leaving 700. The status 500 then ends the
        // walk, so the third scripted answer is not asked for and the count stays at 2.
        server.script("/stat", {{200, "{\"errno\":0}"}, {500, "busy"}, {200, "{\"errno\":0}"}});
        upload(server);
        ASSERT_EQ(server.count("/stat"), 2u);
        EXPECT_EQ(recordsIn(decodeBatch(server.requests()[0].body)), 500);
        EXPECT_EQ(rows(), 700);
    }
    zltest::FakeServer server(ca_);
    server.reply("/stat", {200, "{\"errno\":0}"});
    // The 700 rows left, the refused ones among them, go out as batches of 500 and 200.
    upload(server);
    ASSERT_EQ(server.count("/stat"), 2u);
    EXPECT_EQ(recordsIn(decodeBatch(server.requests()[0].body)), 500);
    EXPECT_EQ(recordsIn(decodeBatch(server.requests()[1].body)), 200);
    EXPECT_EQ(rows(), 0);
}

TEST_F(StatsUpload, RefusedRepliesKeepTheRowsAndSayWhy) {
    // Acceptance takes a JSON reply whose errno is 0. Another value, a missing errno, text that is
    // not JSON, and an empty body even under status 200 are all refusals.
    struct Case {
        zltest::FakeReply reply;
        const char* logged;
    } cases[] = {
        {{200, "{\"errno\":1}"}, "Stat upload error response from server: {\"errno\":1}"},
        {{200, "{\"error\":0}"}, "Stat upload error response from server: {\"error\":0}"},
        {{200, "not json"}, "Failed parse stat upload response: not json"},
        {{200, ""}, "Failed upload stat: err = 0, (http: 200)"},
    };
    add(2);
    for (const Case& c : cases) {
        // A new capture for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        zqsonline::LogCapture log;
        zltest::FakeServer server(ca_);
        server.reply("/stat", c.reply);
        upload(server);
        EXPECT_EQ(server.count("/stat"), 1u);
        EXPECT_EQ(rows(), 2) << c.logged;
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
}

TEST_F(StatsUpload, EveryFaultOfTheServiceIsAFailureThatKeepsTheRowsAndEndsInBoundedTime) {
    using zltest::Fault;
    // These settings belong to the process and not to the uploader. They are tightened so that a
    // silent or trickling server is given up well inside the 20 second guard, and set again at the
    // end for the tests that follow.
    zqs::Networking::zqs_network_settings::setLowSpeedLimit(16, 2);
    zqs::Networking::zqs_network_settings::setConnectTimeoutMs(2000);
    // Used for the TlsUntrusted server alone. The client was given ca_ and not this authority, so
    // that connection has to fail on its certificate.
    zltest::FakeCa untrusted;
    add(3);
    for (Fault fault : {Fault::Refused, Fault::NoAnswer, Fault::StalledHeaders, Fault::Reset, Fault::MidBodyClose,
                        Fault::Drip, Fault::Status500, Fault::Status503, Fault::Status401, Fault::Status204,
                        Fault::NotJson, Fault::Truncated, Fault::Oversized, Fault::TlsUntrusted}) {
        SCOPED_TRACE(zltest::faultName(fault));
        zqsonline::LogCapture log;
        zltest::FaultServer server(fault, "{\"errno\":0}", [](const std::string&) { return true; },
                                   fault == Fault::TlsUntrusted ? &untrusted : &ca_);
        const auto began = std::chrono::steady_clock::now();
        uploader_->tryUploadStats(server.base_url() + "/stat", {{"Content-Type", "application/x-www-form-urlencoded"}});
        // A hang guard: the low-speed limit and connect time-out end every fault.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        EXPECT_EQ(rows(), 3);
        EXPECT_TRUE(log.contains("Failed upload stat") || log.contains("Stat upload error response") ||
                    log.contains("Failed parse stat upload response"))
            << log.text();
        // A logged reply is cut to a few hundred bytes.
        EXPECT_LT(log.text().size(), 16u * 1024u);
    }
    {
        // The same reply text as the faulty servers were given, now without a fault, is accepted.
        // So the refusals came from the faults, and 14 failed uploads in a row have not left the
        // uploader stuck.
        zltest::FaultServer good(Fault::None, "{\"errno\":0}", [](const std::string&) { return true; }, &ca_);
        uploader_->tryUploadStats(good.base_url() + "/stat", {{"Content-Type", "application/x-www-form-urlencoded"}});
        EXPECT_EQ(rows(), 0);
    }
    zqs::Networking::zqs_network_settings::setLowSpeedLimit(-1, -1);
    zqs::Networking::zqs_network_settings::setConnectTimeoutMs(0);
}

TEST_F(StatsUpload, ExpiredRecordsGoWhateverTheOutcomeAndBadBodiesGoWithTheirBatch) {
    add(1, get_gmt_date());  // expires today: sent once more, then dropped
    add(1);
    std::string bad = "{broken";
    // This body is not valid JSON. It is taken into the store like any other and left out only
    // when a batch is put together.
    uploader_->addStatTask(bad.data(), static_cast<unsigned>(bad.size()), "9999-12-31");
    {
        zltest::FakeServer server(ca_);
        server.reply("/stat", {500, ""});
        upload(server);
        ASSERT_EQ(server.count("/stat"), 1u);
        EXPECT_EQ(decodeBatch(server.requests()[0].body), "{\"recog_results\":[{\"n\":0},{\"n\":1}]}");
        // Three rows were walked. n 0 expires today and goes in spite of the status 500; n 1 and
        // the broken row stay, which makes 2.
        EXPECT_EQ(rows(), 2);
    }
    zltest::FakeServer server(ca_);
    server.reply("/stat", {200, "{\"errno\":0}"});
    upload(server);
    EXPECT_EQ(decodeBatch(server.requests()[0].body), "{\"recog_results\":[{\"n\":1}]}");
    // The broken row is deleted along with the accepted batch although it was not part of the
    // request; otherwise it would be walked again at each upload.
    EXPECT_EQ(rows(), 0);
}

TEST_F(StatsUpload, SecondUploadWhileOneRunsReturnsAtOnce) {
    zltest::FakeServer server(ca_);
    zltest::FakeReply slow(200, "{\"errno\":0}");
    slow.delay_ms = 800;
    server.reply("/stat", slow);
    add(1);
    std::thread first([&] { upload(server); });
    // Once the request has arrived, the first upload is in the middle of its exchange, and the 800
    // ms delay keeps it there while the second call is made.
    ASSERT_TRUE(server.wait_for_requests(1));
    upload(server);  // returns without a request of its own
    first.join();
    EXPECT_EQ(server.count("/stat"), 1u);
    EXPECT_EQ(rows(), 0);
}

// The device side of the power-cut test, run as a process of its own by the test below.
TEST(StatsUploadDevice, UploadsWhenAsked) {
    const char* folder = getenv("ZQS_STAT_DEVICE_FOLDER");
    const char* url = getenv("ZQS_STAT_DEVICE_URL");
    if (!folder || !url) GTEST_SKIP() << "only run by ProcessKilledBeforeTheDeleteLosesNoRecord";
    PlatformPaths::setWriteableLibraryDataPath(folder);
    int code = 0;
    std::string description;
    genericStatBatchUploader* uploader = genericStatBatchUploader::alloc("offline_engine_stat", code, description);
    ASSERT_NE(uploader, nullptr);
    uploader->tryUploadStats(url, {});
    delete uploader;
}

TEST_F(StatsUpload, ProcessKilledBeforeTheDeleteLosesNoRecord) {
    add(3);
    delete uploader_;  // the device process opens the database itself
    uploader_ = nullptr;
    zltest::FakeServer server;
    zltest::FakeReply accepted(200, "{\"errno\":0}");
    accepted.delay_ms = 10000;  // the service took the batch; the device dies before the answer
    server.reply("/stat", accepted);
    std::string folder = dir_.path() + "/";
    std::string url = server.base_url() + "/stat";
    // Everything the child needs is made before fork: between fork and exec it only calls exec.
    std::string folderVariable = "ZQS_STAT_DEVICE_FOLDER=" + folder;
    std::string urlVariable = "ZQS_STAT_DEVICE_URL=" + url;
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    // The vector holds pointers into both strings, so they must stay alive and unchanged until
    // execve has read them. The closing null is how execve finds the end.
    environment.push_back(&folderVariable[0]);
    environment.push_back(&urlVariable[0]);
    environment.push_back(nullptr);
    char name[] = "stat-device";
    // Has to match the test above letter for letter. If the filter selected nothing, the child
    // would send no request and the wait below would run out.
    char filter[] = "--gtest_filter=StatsUploadDevice.UploadsWhenAsked";
    char* arguments[] = {name, filter, nullptr};
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fresh process image: nothing of this one's threads or locks comes along.
        execve("/proc/self/exe", arguments, environment.data());
        // Reached only if execve failed. _exit skips the exit handlers and buffered output copied
        // from the parent, which exit would run a second time.
        _exit(127);
    }
    ASSERT_TRUE(server.wait_for_requests(1, 30000));
    // The answer is held back for 10 seconds, so the kill falls after the sending and before the
    // delete. SIGKILL cannot be caught, so the child gets no chance to finish.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that had ended by itself would not be signalled, and the case would then say nothing
    // about an interrupted upload.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(rows(), 3);

    int code = 0;
    std::string description;
    uploader_ = genericStatBatchUploader::alloc("offline_engine_stat", code, description);
    ASSERT_NE(uploader_, nullptr);
    server.reply("/stat", {200, "{\"errno\":0}"});
    uploader_->tryUploadStats(url, {});
    // The server outlived the child, so its count includes the child's request: one from there and
    // one from this upload.
    ASSERT_EQ(server.count("/stat"), 2u);
    EXPECT_EQ(decodeBatch(server.requests()[1].body), decodeBatch(server.requests()[0].body));  // sent twice
    EXPECT_EQ(rows(), 0);
}
