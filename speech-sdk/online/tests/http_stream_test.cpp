/*
 * Runs upload and download streams against local servers and checks exactly which calls the
 * listener hears. A test scripts the server's reply, starts a task, and lets the recorder collect
 * status, error code, text and data from the transfer's thread. Because those calls arrive at
 * their own pace, tests wait for a condition before they compare, and some sleep a little longer
 * to catch a call too many. Tasks are remembered through weak pointers, so that the end of a
 * transfer shows as a task that can no longer be locked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include <zlib.h>

#include "fake_stream_server.h"
#include "log_capture.h"
#include "fault_server.h"
#include "loopback_socket.h"
#include "online_support.h"

using namespace zqs::Networking;
using zqs::Memory::zqs_shared_ptr;
using zqs::Memory::zqs_weak_ptr;
using zqsonline::Recorder;

namespace {

// Copies the text into an array owned by a shared pointer, with the array deleter that new[] calls
// for. The extra byte is left unset and is not part of the data: callers pass the length to
// send_data themselves.
zqs_shared_ptr<unsigned char> bytesOf(const std::string& text) {
    unsigned char* bytes = new unsigned char[text.size() + 1];
    memcpy(bytes, text.data(), text.size());
    return zqs_shared_ptr<unsigned char>(bytes, &zqs_shared_ptr<unsigned char>::arrayDestructor);
}

// Holds what a streaming test shares: the server, the recorder and the list of started tasks.
// gtest calls TearDown before it destroys the fixture, so the wait for running transfers happens
// while the recorder and the server still exist. A test that starts a task without start() has to
// add it to started_ itself if TearDown is to wait for it.
class Stream : public ::testing::Test {
protected:
    // The limit is static and so applies to tasks the tests create later; TearDown sets it back to
    // 0. A short limit lets the stalled download time out quickly.
    void SetUp() override { zqs_HttpTask_impl::setDownloadInactivityMsForTesting(300); }
    void TearDown() override {
        // Every transfer has left its pool thread: nothing holds the task any more.
        for (const zqs_weak_ptr<zqs_http_request_maker>& task : started_) {
            // The test body's own task pointers are gone by now, so a lock that still succeeds
            // means a transfer has not let go yet.
            EXPECT_TRUE(zqstest::waitFor([&] { return !task.lock(); }));
        }
        zqs_HttpTask_impl::setDownloadInactivityMsForTesting(0);
    }

    // Starts a transfer that reports to the shared recorder. The type and host are set before
    // start_request, which is handed the finished request. Only a weak pointer is stored: a strong
    // one would keep the task alive and the wait in TearDown could not succeed.
    zqs_shared_ptr<zqs_http_request_maker> start(const std::string& url, int32_t type, const std::string& hostUrl = "") {
        zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(url);
        request->_connectionType = type;
        request->_hostUrl = hostUrl;
        task->start_request(request, &Recorder::listener, &recorder_);
        started_.push_back(zqs_weak_ptr<zqs_http_request_maker>(task));
        return task;
    }

    zltest::FakeStreamServer server_;
    zqs_shared_ptr<Recorder> recorder_{new Recorder()};
    std::vector<zqs_weak_ptr<zqs_http_request_maker>> started_;
};

}  // namespace

TEST_F(Stream, UploadSendsItsBytesChunkedAndHearsNothingOnSuccess) {
    server_.reply({200, {{0, "reply body that nobody reads"}}, false});
    std::string payload(100, '\0');
    // Covers bytes that text handling would spoil: i = 0 gives a zero byte at the very start, and
    // i = 19 gives 133, beyond the ASCII range.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    // libcurl writes a reply body to stdout when it has no write callback, so the capture would
    // reveal a body that was not swallowed.
    testing::internal::CaptureStdout();
    {
        // The inner scope drops the test's own pointer to the task, which the wait below depends
        // on.
        zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/up?sn=1", ZQS_HTTP_CONNECTION_UPLOAD_STREAM);
        zqs_shared_ptr<unsigned char> bytes = bytesOf(payload);
        task->send_data(bytes, 100, true);
        ASSERT_TRUE(server_.wait_for_finished(1));
    }
    // Output could still appear until the transfer releases the task, so the capture is read only
    // after that.
    ASSERT_TRUE(zqstest::waitFor([&] { return !started_[0].lock(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    zltest::StreamRequest seen = server_.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/up?sn=1");
    EXPECT_TRUE(seen.chunked);
    EXPECT_EQ(seen.body, payload);
    EXPECT_NE(seen.head.find("Content-Encoding: gzip"), std::string::npos);
    // Nothing libcurl would add on its own: a 100-continue wait, or a form type the stream is not.
    std::string head = seen.head;
    // Header names are case-insensitive, so the head is lowered before the search. The cast to
    // unsigned char keeps tolower defined for negative char values, and the leading line break in
    // each pattern matches only the start of a header line.
    for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const char* absent : {"\r\nexpect:", "\r\ncontent-type:"}) {
        EXPECT_EQ(head.find(absent), std::string::npos) << absent << " in\n" << seen.head;
    }
    // Only the one report that the connection stands.
    ASSERT_EQ(recorder_->size(), 1u);
    EXPECT_EQ(recorder_->heard()[0].errorCode, ZQS_HTTP_STREAM_CONNECTED);
}

TEST_F(Stream, UploadDoesNotFollowRedirects) {
    zltest::FakeStreamServer elsewhere;
    // A 307 keeps the method and the body, so a client that followed it would send the audio to
    // the second server.
    zltest::StreamReply moved{307, {}, false};
    moved.extra_head = "Location: " + elsewhere.base_url() + "/stolen\r\n";
    server_.reply(moved);
    zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/up", ZQS_HTTP_CONNECTION_UPLOAD_STREAM);
    zqs_shared_ptr<unsigned char> bytes = bytesOf("audio");
    task->send_data(bytes, 5, true);
    // One call for the connection and one for the 307. The status arrives as the final answer, so
    // by then a followed redirect would have shown up at the other server.
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder_->size() == 2; }));
    EXPECT_EQ(recorder_->heard()[0].errorCode, ZQS_HTTP_STREAM_CONNECTED);
    EXPECT_EQ(recorder_->heard()[1].httpStatus, 307);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Stream, UploadPiecesArriveInOrderAndAnEmptyLastEndsTheBody) {
    struct Case {
        std::vector<std::string> pieces;
        // The empty piece in the middle must not end the body, although a libcurl read callback
        // that returns 0 bytes does just that. In the second case the only piece is both empty and
        // last, which gives an empty body.
        std::string body;
    } cases[] = {{{"abc", "", "defg"}, "abcdefg"}, {{""}, ""}};
    size_t finished = 0;
    for (const Case& c : cases) {
        zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/up", ZQS_HTTP_CONNECTION_UPLOAD_STREAM);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            zqs_shared_ptr<unsigned char> bytes = bytesOf(c.pieces[i]);
            // The last flag is true only for the final piece: with three pieces, at i = 2.
            task->send_data(bytes, static_cast<long>(c.pieces[i].size()), i + 1 == c.pieces.size());
        }
        // The server counts over both cases, so the loop waits for 1 and then 2; back() is then
        // this case's request.
        ASSERT_TRUE(server_.wait_for_finished(++finished));
        EXPECT_EQ(server_.requests().back().body, c.body);
    }
}

TEST_F(Stream, CancelWakesTheWaitingReaderAndTheStatusCallStillFollows) {
    // A 200 upload reports nothing after the connection, so an error status is needed to see that
    // the status call still comes after a cancel.
    server_.reply({500, {}, false});
    zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/up", ZQS_HTTP_CONNECTION_UPLOAD_STREAM);
    zqs_shared_ptr<unsigned char> bytes = bytesOf("partial");
    // Without the last flag the body stays open and the reader waits for more; here only the
    // cancel can end it.
    task->send_data(bytes, 7, false);
    task->cancel();
    ASSERT_TRUE(server_.wait_for_finished(1));
    // The cancel may win against the reader: the body ended either before or after the piece.
    std::string body = server_.requests().at(0).body;
    EXPECT_TRUE(body.empty() || body == "partial") << body;
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder_->size() == 2; }));
    EXPECT_EQ(recorder_->heard()[0].errorCode, ZQS_HTTP_STREAM_CONNECTED);
    EXPECT_EQ(recorder_->heard()[1].httpStatus, 500);
    EXPECT_EQ(recorder_->heard()[1].errorCode, 0);
}

TEST_F(Stream, DownloadHandsOnEveryBlockAsItArrives) {
    server_.reply({200, {{0, "abc"}, {50, "defg"}}, false});
    zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/down?sn=1", ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM);
    ASSERT_TRUE(server_.wait_for_finished(1));
    // Waits for the joined data and not for a number of calls, because the network decides how the
    // bytes are split into blocks.
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder_->data() == "abcdefg"; }));
    for (const zqsonline::Heard& heard : recorder_->heard()) {
        EXPECT_EQ(heard.httpStatus, 200);
        // Only calls that carry data must have error code 0; the report of the stream's end has a
        // code of its own and no data.
        if (!heard.data.empty()) {
            EXPECT_EQ(heard.errorCode, 0);
        }
    }
    zltest::StreamRequest seen = server_.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    // The request body is a single zero byte. The count constructor is needed, as a string built
    // from the literal "\0" would be empty.
    EXPECT_EQ(seen.body, std::string(1, '\0'));
    EXPECT_NE(seen.head.find("Content-Type: application/octet-stream"), std::string::npos);
}

// A listener that records what it hears and then throws: a std::exception on the first call,
// something else on the second.
static void throwingListener(zqs_shared_ptr<zqs_http_request_maker>& task, zqs_shared_ptr<zqs_HttpResponse>& response,
                      zqs::Memory::zqs_shared_ptr_base* userData) {
    // Recording comes before the throw, so size() already includes this call: it is 1 on the first
    // call and 2 on the second. From the third call on the listener returns normally.
    Recorder::listener(task, response, userData);
    const size_t calls = static_cast<zqs_shared_ptr<Recorder>*>(userData)->getPTR()->size();
    if (calls == 1) throw std::runtime_error("listener broke");
    if (calls == 2) throw 7;
}

TEST_F(Stream, AListenerThatThrowsStillHearsTheRestAndTheEndOnce) {
    zqsonline::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
    server_.reply({200, {{0, "abc"}, {50, "defg"}}, false});
    zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
    HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/down");
    request->_connectionType = ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
    task->start_request(request, &throwingListener, &recorder_);
    started_.push_back(zqs_weak_ptr<zqs_http_request_maker>(task));
    // Two data blocks and the end. An exception that stopped the transfer, or swallowed the end,
    // would leave the count short.
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder_->size() == 3; }));
    // Gives a repeated end report time to arrive before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<zqsonline::Heard> heard = recorder_->heard();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].data + heard[1].data, "abcdefg");
    EXPECT_EQ(heard[2].errorCode, ZQS_HTTP_STREAM_ENDED);
    EXPECT_TRUE(log.contains("a speech transfer's listener threw an exception: listener broke")) << log.text();
    // The second throw is an int, which has no message to log, so it gets the general text.
    EXPECT_TRUE(log.contains("a speech transfer's listener threw an exception of unknown type")) << log.text();
}

namespace {

// `text` compressed as a gzip member (windowBits 31) or a zlib stream (15, HTTP's "deflate").
std::string compressed(const std::string& text, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // One deflate call with Z_FINISH completes only if the whole output fits, so the buffer is
    // sized by deflateBound with 32 bytes to spare.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // avail_out now holds the unused space; taking it off leaves just the compressed bytes.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// The download asks for the encodings libcurl decodes, once, whatever its owner's headers
// say, and hands on the decoded bytes only.
TEST_F(Stream, DownloadDecodesTheEncodingsItAsksFor) {
    std::string plain;
    // The running number makes the frames differ, so a lost, repeated or swapped part shows up in
    // the comparison.
    for (int i = 0; plain.size() < 20000; ++i) plain += "frame " + std::to_string(i) + ";";
    const struct {
        const char* encoding;
        std::string body;
    } cases[] = {{"gzip", compressed(plain, 31)}, {"deflate", compressed(plain, 15)}, {nullptr, plain}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding ? c.encoding : "identity");
        // Each case has its own recorder, so that data and end reports from the case before cannot
        // satisfy its checks.
        zqs_shared_ptr<Recorder> recorder(new Recorder());
        const size_t half = c.body.size() / 2;
        // Cutting the body in the middle makes the decoder carry its state from one network block
        // to the next.
        server_.reply({200, {{0, c.body.substr(0, half)}, {20, c.body.substr(half)}}, false,
                       c.encoding ? std::string("Content-Encoding: ") + c.encoding + "\r\n" : std::string()});
        zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/down");
        request->_connectionType = ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
        // Competes with the header the download sets itself: the server must see one such line,
        // with both encodings, and not this value.
        request->_headers["Accept-Encoding"] = "gzip";
        // The server keeps the requests of earlier cases, so the count before the start is the
        // index of this case's request.
        const size_t before = server_.requests().size();
        task->start_request(request, &Recorder::listener, &recorder);
        started_.push_back(zqs_weak_ptr<zqs_http_request_maker>(task));
        // Waits for the end report, because one compressed block may be handed on as several
        // decoded ones.
        ASSERT_TRUE(zqstest::waitFor([&] {
            for (const zqsonline::Heard& heard : recorder->heard()) {
                if (heard.errorCode == ZQS_HTTP_STREAM_ENDED) return true;
            }
            return false;
        }));
        EXPECT_EQ(plain, recorder->data());
        ASSERT_TRUE(server_.wait_for_requests(before + 1));
        std::string head = server_.requests().at(before).head;
        for (char& ch : head) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        const size_t asked = head.find("accept-encoding: gzip, deflate\r\n");
        EXPECT_NE(asked, std::string::npos) << head;
        // Searching from one place past the first match finds any second header line.
        EXPECT_EQ(head.find("accept-encoding", asked + 1), std::string::npos) << head;
    }
}

// The whole stream has a bound, counted in decoded bytes: a flood of blocks and a small
// compressed bomb end alike, once, with the bound's own error, and nothing after it.
TEST_F(Stream, DownloadEndsOnceAtTheBoundOfTheWholeStream) {
    constexpr int64_t kBound = 64 * 1024;
    // This limit is static as well, so it is put back after the loop; otherwise later downloads
    // would inherit it.
    zqs_HttpTask_impl::setDownloadStreamBoundForTesting(kBound);
    // 64 blocks of 4096 bytes make 262144, four times the bound of 65536.
    std::vector<std::pair<int, std::string>> flood(64, {0, std::string(4096, 'f')});
    std::vector<std::pair<int, std::string>> bomb;
    const std::string& gzipped = zltest::gzipBomb();
    // The compressed data is sent in slices of at most 65536 bytes; substr shortens the last one
    // by itself.
    for (size_t at = 0; at < gzipped.size(); at += 65536) bomb.push_back({0, gzipped.substr(at, 65536)});
    const struct {
        const char* name;
        zltest::StreamReply reply;
    } cases[] = {{"flood", {200, flood, true}}, {"gzip bomb", {200, bomb, true, "Content-Encoding: gzip\r\n"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zqs_shared_ptr<Recorder> recorder(new Recorder());
        server_.reply(c.reply);
        zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/down");
        request->_connectionType = ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
        task->start_request(request, &Recorder::listener, &recorder);
        started_.push_back(zqs_weak_ptr<zqs_http_request_maker>(task));
        // Counts the calls with an error code, each of which adds 1. Plain data calls have code 0
        // and add nothing.
        const auto ends = [&] {
            size_t n = 0;
            for (const zqsonline::Heard& heard : recorder->heard()) n += heard.errorCode != 0;
            return n;
        };
        ASSERT_TRUE(zqstest::waitFor([&] { return ends() >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(1u, ends());
        // back() also shows that no data call came after the error.
        const zqsonline::Heard last = recorder->heard().back();
        EXPECT_EQ(ZQS_HTTP_ERROR_STREAM_TOO_LARGE, last.errorCode);
        EXPECT_NE(last.description.find("longer than 65536 bytes"), std::string::npos) << last.description;
        // How much arrives before the bound is hit depends on the block sizes, so only the upper
        // limit is checked.
        EXPECT_LE(recorder->data().size(), static_cast<size_t>(kBound));
        task->cancel();
    }
    zqs_HttpTask_impl::setDownloadStreamBoundForTesting(0);
}

TEST_F(Stream, StalledDownloadReportsOneTimeOutAndLetsGoOfTheConnection) {
    // The reply is held open after its one byte, so neither an end nor a failure comes from the
    // server and only the inactivity limit can finish the transfer.
    server_.reply({200, {{0, "x"}}, true});
    zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/down", ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM);
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder_->size() == 2; }));
    ASSERT_TRUE(server_.wait_for_finished(1));  // the client closed, though the server never would
    std::vector<zqsonline::Heard> heard = recorder_->heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].data, "x");
    EXPECT_EQ(heard[1].errorCode, ZQS_HTTP_ERROR_DOWNLOAD_TIMEOUT);
    EXPECT_EQ(heard[1].description, "[zqs_httptask_impl] downStream timeout.");
    task->cancel();
}

TEST_F(Stream, ErrorStatusIsOneStatusCallAndItsBodyIsNeverHandedOn) {
    // An error page is not frames: whatever its size, only the status reaches the owner.
    for (int status : {500, 503, 401, 404}) {
        zqs_shared_ptr<Recorder> recorder(new Recorder());
        server_.reply({status, {{0, "<html>oops</html>"}, {0, std::string(200000, 'x')}}, false});
        zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/down");
        request->_connectionType = ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
        task->start_request(request, &Recorder::listener, &recorder);
        ASSERT_TRUE(zqstest::waitFor([&] { return recorder->size() >= 1; }));
        // Lets a late call show up, such as an end report for the error page's body, which would
        // break the count of one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<zqsonline::Heard> heard = recorder->heard();
        ASSERT_EQ(heard.size(), 1u) << status;
        EXPECT_EQ(heard[0].httpStatus, status);
        EXPECT_EQ(heard[0].errorCode, 0);
        EXPECT_EQ(heard[0].data, "");
        started_.push_back(zqs_weak_ptr<zqs_http_request_maker>(task));
    }
}

TEST_F(Stream, DownloadWhoseBodyEndsReportsTheEndOnceAfterItsBlocks) {
    server_.reply({200, {{0, "abc"}}, false});
    zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/down", ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM);
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder_->size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<zqsonline::Heard> heard = recorder_->heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].data, "abc");
    // The end is a call of its own without data, so the owner can tell it from the last block.
    EXPECT_EQ(heard[1].errorCode, ZQS_HTTP_STREAM_ENDED);
    EXPECT_EQ(heard[1].data, "");
}

TEST_F(Stream, CancelledDownloadStopsQuietly) {
    // The second piece is still to come when the cancel happens; it would reach the recorder if
    // the cancel had no effect.
    server_.reply({200, {{0, "first"}, {200, "second"}}, true});
    zqs_shared_ptr<zqs_http_request_maker> task = start(server_.base_url() + "/down", ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM);
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder_->size() == 1; }));
    task->cancel();
    ASSERT_TRUE(server_.wait_for_finished(1));
    // The test's own pointer has to go first, or the lock below would keep succeeding after the
    // transfer is over.
    task = zqs_shared_ptr<zqs_http_request_maker>();
    ASSERT_TRUE(zqstest::waitFor([&] { return !started_[0].lock(); }));
    EXPECT_EQ(recorder_->data(), "first");
    // A cancelled download gives neither an end report nor an error, so the first block remains
    // the only call.
    EXPECT_EQ(recorder_->size(), 1u);
}

TEST_F(Stream, FailedConnectionReportsOneStreamError) {
    zltest::ReservedPort closed;
    std::string url = closed.base_url("http") + "/down";
    for (int32_t type : {ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM, ZQS_HTTP_CONNECTION_UPLOAD_STREAM}) {
        zqs_shared_ptr<Recorder> recorder(new Recorder());
        zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(url);
        request->_connectionType = type;
        task->start_request(request, &Recorder::listener, &recorder);
        // Ends the upload's body at once with an empty last piece, so that the transfer has no
        // more data to wait for.
        if (type == ZQS_HTTP_CONNECTION_UPLOAD_STREAM) {
            zqs_shared_ptr<unsigned char> bytes = bytesOf("");
            task->send_data(bytes, 0, true);
        }
        // Exactly one call: with no connection, the upload must not report
        // ZQS_HTTP_STREAM_CONNECTED before its error.
        ASSERT_TRUE(zqstest::waitFor([&] { return recorder->size() == 1; }));
        // A download that never reached the server says so apart; the upload never connected.
        EXPECT_EQ(recorder->heard()[0].errorCode, type == ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM
                                                      ? ZQS_HTTP_ERROR_STREAM_CONNECT_FAILED
                                                      : ZQS_HTTP_ERROR_STREAM);
        // The layer's own text first, then libcurl's.
        const std::string description = recorder->heard()[0].description;
        // rfind from position 0 that returns 0 is a test for a prefix, so whatever text follows
        // the fixed part does not matter.
        EXPECT_EQ(description.rfind("[zqs_Chunk_Connection]downStream encouter error. Couldn't connect to server", 0), 0u)
            << description;
        started_.push_back(zqs_weak_ptr<zqs_http_request_maker>(task));
    }
}

TEST_F(Stream, OtherConnectionTypesAndEarlyDataStartNothing) {
    zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
    zqs_shared_ptr<unsigned char> bytes = bytesOf("early");
    task->send_data(bytes, 5, true);  // before start_request: ignored
    HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server_.base_url() + "/x");
    // This type is neither of the two streams, so start_request must not begin a transfer.
    request->_connectionType = ZQS_HTTP_CONNECTION_WITH_BODY;
    task->start_request(request, &Recorder::listener, &recorder_);
    // The weak pointer is taken before the only strong one is dropped. The lock is checked at
    // once, without waiting, because no transfer thread should ever have held the task.
    zqs_weak_ptr<zqs_http_request_maker> weak(task);
    task = zqs_shared_ptr<zqs_http_request_maker>();
    EXPECT_FALSE(weak.lock());  // no transfer holds it
    EXPECT_EQ(recorder_->size(), 0u);
}

TEST(StreamTls, PinnedDownloadVerifiesTheHostName) {
    zltest::FakeCa ca({"svc.test"});
    zqsonline::TrustedCa trust(ca);
    zltest::FakeServer server(ca);
    zltest::FakeReply reply(200, "result frame");
    reply.content_type = "application/octet-stream";
    server.reply("/down", reply);
    zqs_shared_ptr<Recorder> recorder(new Recorder());
    zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
    std::string port = std::to_string(server.port());
    HttpRequestPtr request = zqs_HttpRequest::requestWithUrl("https://127.0.0.1:" + port + "/down");
    request->_hostUrl = "https://svc.test:" + port + "/";
    request->_connectionType = ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
    task->start_request(request, &Recorder::listener, &recorder);
    ASSERT_TRUE(zqstest::waitFor([&] { return recorder->data() == "result frame"; }));
    EXPECT_EQ(server.requests().at(0).header("Host"), "svc.test:" + port);
    zqs_weak_ptr<zqs_http_request_maker> weak(task);
    task = zqs_shared_ptr<zqs_http_request_maker>();
    // This test runs outside the fixture, so it waits here itself: the recorder and the server are
    // locals and must outlive the transfer.
    EXPECT_TRUE(zqstest::waitFor([&] { return !weak.lock(); }));
}
