// Every transfer of the speech SDK (blocking requests, both halves of a recognition stream)
// refuses a server that offers nothing newer than TLS 1.1, even where the board's OpenSSL
// would still speak it: this program runs under such a configuration (legacy_tls.h).
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"
#include "fake_stream_server.h"
#include "legacy_tls.h"
#include "online_support.h"

using namespace zqs::Networking;
using zqs::Memory::zqs_shared_ptr;

namespace {

class TlsFloor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca_.write_ca_file(dir_.file("ca.pem")));
        ASSERT_TRUE(zqs_network_settings::setCABundlePath(dir_.file("ca.pem")));
        for (zltest::FakeStreamServer* server : {&old_, &current_}) server->reply({200, {{0, "answer"}}, false});
        // The old server is reachable here at all: the refusals below are the client's own.
        const std::string failure = zltest::bareLibcurlFailure(old_.base_url() + "/probe", dir_.file("ca.pem"));
        if (!failure.empty()) {
            GTEST_SKIP() << "OpenSSL does not speak TLS 1.1 here (run under OPENSSL_CONF=testing/tls-legacy.cnf), "
                            "so the client's floor cannot be told apart: " << failure;
        }
        probes_ = old_.requests().size();
    }
    void TearDown() override { zqs_network_settings::setCABundlePath(""); }

    zltest::TempDir dir_;
    zltest::FakeCa ca_;
    zltest::FakeStreamServer old_{ca_, TLS1_1_VERSION};
    zltest::FakeStreamServer current_{ca_};
    size_t probes_ = 0;
};

}  // namespace

TEST_F(TlsFloor, BlockingRequestsRefuseTls11AndTakeTls12) {
    for (zltest::FakeStreamServer* server : {&old_, &current_}) {
        const bool old = server == &old_;
        SCOPED_TRACE(old ? "TLS 1.1" : "TLS 1.2 and newer");
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server->base_url() + "/token");
        request->_timeout = 10000;
        HttpResponsePtr response = zqs_http_request_maker::execute(request);
        ASSERT_TRUE(response);
        if (old) {
            EXPECT_EQ(ZQS_HTTP_ERROR_TRANSPORT, response->_errorCode);
            EXPECT_EQ(0, response->_httpStatus);
            EXPECT_FALSE(response->_errorDescription.empty());
        } else {
            EXPECT_EQ(0, response->_errorCode) << response->_errorDescription;
            EXPECT_EQ(200, response->_httpStatus);
        }
    }
    // Nothing reached the old server beyond the probe.
    EXPECT_EQ(probes_, old_.requests().size());
}

TEST_F(TlsFloor, BothHalvesOfAStreamRefuseTls11) {
    for (int32_t type : {ZQS_HTTP_CONNECTION_UPLOAD_STREAM, ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM}) {
        SCOPED_TRACE(type == ZQS_HTTP_CONNECTION_UPLOAD_STREAM ? "upload" : "download");
        zqs_shared_ptr<zqsonline::Recorder> recorder(new zqsonline::Recorder());
        zqs_shared_ptr<zqs_http_request_maker> task = zqs_http_request_maker::get_instance();
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(old_.base_url() + "/stream?sn=1");
        request->_connectionType = type;
        task->start_request(request, &zqsonline::Recorder::listener, &recorder);
        zqs_shared_ptr<unsigned char> none;
        task->send_data(none, 0, true);
        ASSERT_TRUE(zqstest::waitFor([&] { return recorder->size() >= 1; }));
        const zqsonline::Heard heard = recorder->heard().at(0);
        EXPECT_EQ(type == ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM ? ZQS_HTTP_ERROR_STREAM_CONNECT_FAILED : ZQS_HTTP_ERROR_STREAM,
                  heard.errorCode)
            << heard.description;
        EXPECT_NE(heard.description.find("SSL"), std::string::npos) << heard.description;
        task->cancel();
    }
    EXPECT_EQ(probes_, old_.requests().size());
}
