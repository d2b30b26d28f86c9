// The recognition protocol end to end: what the builder sends is taken apart by fake
// recognition servers, and what they answer is read by the parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"
#include "ASR/Common/Decoder/ASRResponse.h"
#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"
#include "fake_stream_server.h"
#include "asr_test_params.h"
#include "gzip_support.h"
#include "online_support.h"

using namespace zqs;
using namespace zqs::Networking;
using zqs::Memory::zqs_shared_ptr;
using zqs::Memory::zqs_weak_ptr;

namespace {

// The string starts with the line break, and the request body does too, so the same text marks the
// start of both parts.
const std::string kDelimiter = std::string("\r\n--") + ASR_REQUEST_CONTENT_BOUNDARY + "\r\n";


// Runs one whole chunk frame, count and type byte included, through the parser's chunk path. The
// bytes are copied because the parser takes a shared pointer that owns its buffer; malloc here
// must stay paired with free as the deleter below.
zqs_shared_ptr<ASRResult> parseFrame(const std::string& bytes) {
    char* copy = static_cast<char*>(malloc(bytes.size()));
    memcpy(copy, bytes.data(), bytes.size());
    zqs_shared_ptr<char> data(copy, &free);
    ASRResponse response(0, data, static_cast<unsigned int>(bytes.size()));
    zqs_shared_ptr<ASRResult> result(new ASRResult(0));
    response.create_chunk_result(result);
    return result;
}

// Gives an empty string when the member is absent or is not a string: cJSON leaves valuestring
// null for a number, so a numeric idx would come out empty. The result is a copy and outlives the
// tree.
std::string jsonMember(cJSON* tree, const char* name) {
    cJSON* item = cJSON_GetObjectItem(tree, name);
    return item && item->valuestring ? item->valuestring : "";
}

// The qualified call fetches the shared parameters; without the namespace this function would call
// itself. The chunk key set here is what the chunked test expects back as "key" in the parameter
// packet.
ASRParams recognitionParams() {
    ASRParams p = zqsonline::recognitionParams();
    p[ASR_ONLINE_PARAM_KEY_CHUNK_KEY] = std::string("ck");
    p[ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT] = 16000;
    return p;
}

}  // namespace

// Sends three packages one by one and has the server echo index and audio, so a value lost or
// changed by the builder, the transfer or the parser shows up in the parsed result.
TEST(RecognitionRoundTrip, PerPackageRequestWithToken) {
    zltest::FakeCa ca;
    zqsonline::TrustedCa trust(ca);
    zltest::FakeServer server(ca);
    server.reply("/oauth/2.0/token", {200, "{\"access_token\":\"TOKEN\"}"});
    // The fake service reads the multipart body the way the real one does: JSON part, audio part.
    server.on("/echo.fcgi", [](const zltest::FakeRequest& request) {
        const std::string& body = request.body;
        if (body.compare(0, kDelimiter.size(), kDelimiter) != 0) return zltest::FakeReply(400, "layout");
        // The search starts behind the first delimiter, otherwise it would find that one again at
        // offset 0.
        size_t second = body.find(kDelimiter, kDelimiter.size());
        std::string json = zqsonline::inflateGzip(body.substr(kDelimiter.size(), second - kDelimiter.size()), true);
        // The body closes with a delimiter two bytes longer than kDelimiter, and that tail has to
        // be cut off. With a delimiter of 30 bytes, the second one at 100 and 4 bytes of audio,
        // the body has 100 + 30 + 4 + 32 = 166 bytes, and 166 - 100 - 60 - 2 gives 4.
        std::string audio = body.substr(second + kDelimiter.size(), body.size() - second - 2 * kDelimiter.size() - 2);
        cJSON* tree = cJSON_Parse(json.c_str());
        if (!tree || jsonMember(tree, "tok") != "TOKEN") {
            // The tree may be null here, when the JSON did not parse; cJSON_Delete accepts that.
            cJSON_Delete(tree);
            return zltest::FakeReply(401, "token");
        }
        std::string idx = jsonMember(tree, "idx");
        cJSON_Delete(tree);
        // idx arrives as a string and is put in without quotes, so it goes back as a number: "-3"
        // becomes "idx":-3.
        return zltest::FakeReply(200, "{\"result\":{\"err_no\":0,\"idx\":" + idx +
                                          ",\"res_type\":3},\"content\":{\"item\":[\"heard " + audio + "\"]}}");
    });
    // The setting is static and has to point at the fake before the first request needs a token;
    // the end of the test sets it to a value without this server.
    zqs_AccessToken::setServiceBaseUrl(server.base_url());
    zqs_shared_ptr<zqs_AccessToken> token = zqs_AccessToken::alloc();
    // Allocated with new[], so the shared pointers below need the array destructor.
    char* api = new char[2]{'K', 0};
    char* secret = new char[2]{'S', 0};
    token->setKeys(zqs_shared_ptr<char>(api, &zqs_shared_ptr<char>::arrayDestructor),
                   zqs_shared_ptr<char>(secret, &zqs_shared_ptr<char>::arrayDestructor));

    ASRParams params = recognitionParams();
    params[ASR_ONLINE_PARAM_KEY_TOK] = param<zqs_shared_ptr<zqs_AccessToken>>(token);
    // Declared outside the loop so that the three builder calls share it, as they share the
    // parameters and the token.
    zqs_shared_ptr<cJSON> kept;
    for (int index : {1, 2, -3}) {
        std::string audio = "pkg" + std::to_string(index);
        unsigned int length = 0;
        short domain = 0, code = 0;
        std::string text;
        bool cancel = false;
        zqs_shared_ptr<unsigned char> body =
            ASRRequestBuilder::buildRequest(reinterpret_cast<const unsigned char*>(audio.data()),
                                            static_cast<int>(audio.size()), length, index, &params, kept, domain,
                                            code, text, &cancel);
        ASSERT_TRUE(body) << text;
        HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(server.base_url() + "/echo.fcgi");
        request->_body = body;
        request->_bodyLength = static_cast<int32_t>(length);
        // The decoder names the body multipart; the parts have no header lines, which the fake's
        // own multipart reader would refuse, so the fake gets it under a neutral type.
        request->_headers["Content-Type"] = "application/octet-stream";
        HttpResponsePtr reply = zqs_http_request_maker::execute(request);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->_httpStatus, 200);
        // _dataSize counts one byte more than the content, which the parser must not see.
        ASRResponse response(index, reply->_data, static_cast<unsigned int>(reply->_dataSize - 1));
        zqs_shared_ptr<ASRResult> result(new ASRResult(index));
        response.create_nbest_result(result);
        EXPECT_EQ(result->_err_no, 0);
        EXPECT_EQ(result->_idx, index);
        EXPECT_EQ(result->_response_type, ASR_RESPONSE_NBEST);
        EXPECT_NE(result->_result.find("\"results_recognition\":[\"heard " + audio + "\"]"), std::string::npos)
            << result->_result;
    }
    // Three packages but one token request: the token object has to reuse what it fetched for the
    // first.
    EXPECT_EQ(server.count("/oauth/2.0/token"), 1u);
    zqs_AccessToken::setServiceBaseUrl("https://");
}

// Uploads a parameter, an audio and a finish frame on one streaming task, compares them with what
// the server received, then streams result frames back through a second task and parses them.
TEST(RecognitionRoundTrip, ChunkedUploadAndDownload) {
    zltest::FakeStreamServer server;
    ASRParams params = recognitionParams();
    unsigned int length = 0;
    short domain = 0, code = 0;
    std::string text;
    zqs_shared_ptr<unsigned char> first = ASRRequestBuilder::buildChunkUpParams(&params, length, domain, code, text);
    ASSERT_TRUE(first) << text;
    // Collects each frame as it is built. The builder calls share length, so a frame must be
    // copied and sent before the next call overwrites it.
    std::string sent(reinterpret_cast<char*>(first.getPTR()), length);

    zqs_shared_ptr<zqsonline::Recorder> upRecorder(new zqsonline::Recorder());
    zqs_shared_ptr<zqs_http_request_maker> up = zqs_http_request_maker::get_instance();
    HttpRequestPtr upRequest = zqs_HttpRequest::requestWithUrl(server.base_url() + "/up?sn=1");
    upRequest->_connectionType = ZQS_HTTP_CONNECTION_UPLOAD_STREAM;
    // The listener casts its user data to a pointer to a shared pointer, so the address of
    // upRecorder is passed and not the Recorder itself.
    up->start_request(upRequest, &zqsonline::Recorder::listener, &upRecorder);
    up->send_data(first, length, false);
    std::string audio(640, 'p');
    zqs_shared_ptr<unsigned char> audioFrame = ASRRequestBuilder::buildChunkData(
        reinterpret_cast<const unsigned char*>(audio.data()), 640, TYPE_UPLOAD_AUDIO, length);
    sent.append(reinterpret_cast<char*>(audioFrame.getPTR()), length);
    up->send_data(audioFrame, length, false);
    zqs_shared_ptr<unsigned char> finish = ASRRequestBuilder::buildChunkData(nullptr, 0, TYPE_UPLOAD_FINISH, length);
    sent.append(reinterpret_cast<char*>(finish.getPTR()), length);
    // The last argument is true with the finish frame alone, since nothing follows it.
    up->send_data(finish, length, true);
    // The body is complete only once the request has finished, so this wait must come before it is
    // read.
    ASSERT_TRUE(server.wait_for_finished(1));

    std::string received = server.requests().at(0).body;
    EXPECT_EQ(received, sent);
    std::vector<std::string> upFrames = zqsonline::chunkFrames(received);
    ASSERT_EQ(upFrames.size(), 3u);
    // Bytes 0 to 3 hold the count and byte 4 the type, so the payload starts at 5; for this frame
    // it is gzipped JSON.
    EXPECT_EQ(upFrames[0][4], TYPE_UPLOAD_PARAM);
    cJSON* packet = cJSON_Parse(zqsonline::inflateGzip(upFrames[0].substr(5), true).c_str());
    ASSERT_TRUE(packet);
    EXPECT_EQ(cJSON_GetObjectItem(packet, "pid")->valueint, 1536);
    EXPECT_EQ(jsonMember(packet, "key"), "ck");
    cJSON_Delete(packet);
    EXPECT_EQ(upFrames[1].substr(5), audio);
    // The count is 1 because the type byte is counted and there is no payload. The explicit length
    // 5 is needed, as the string would otherwise end at the first zero byte.
    EXPECT_EQ(upFrames[2], std::string("\x01\x00\x00\x00\x03", 5));

    // The results come back as frames that the blocks of the reply cut anywhere.
    std::string results = zqsonline::chunkFrame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"hel\"]}}") +
                          zqsonline::chunkFrame(0xF1, "{\"err_no\":0,\"result\":{\"word\":[\"hello\"]}}") + zqsonline::chunkFrame(0xF2, "answer") +
                          zqsonline::chunkFrame(0xF3, "");
    // The first frame is 43 bytes long: 4 of count, 1 of type, 38 of JSON. The cut at 7 falls two
    // bytes into its payload, the one at 47 between the count and the type of the second frame.
    server.reply({200, {{0, results.substr(0, 7)}, {20, results.substr(7, 40)}, {20, results.substr(47)}}, false});
    zqs_shared_ptr<zqsonline::Recorder> downRecorder(new zqsonline::Recorder());
    zqs_shared_ptr<zqs_http_request_maker> down = zqs_http_request_maker::get_instance();
    HttpRequestPtr downRequest = zqs_HttpRequest::requestWithUrl(server.base_url() + "/down?sn=1");
    downRequest->_connectionType = ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
    down->start_request(downRequest, &zqsonline::Recorder::listener, &downRecorder);
    // data() joins the reports in order, which makes the frames whole again wherever they were
    // cut.
    ASSERT_TRUE(zqstest::waitFor([&] { return downRecorder->data() == results; }));
    std::vector<std::string> downFrames = zqsonline::chunkFrames(downRecorder->data());
    ASSERT_EQ(downFrames.size(), 4u);
    std::vector<int> kinds;
    for (const std::string& f : downFrames) kinds.push_back(parseFrame(f)->_response_type);
    EXPECT_EQ(kinds, (std::vector<int>{ASR_RESPONSE_PARTIAL, ASR_RESPONSE_CHUNK_FINAL, ASR_RESPONSE_THIRD_DATA,
                                       ASR_RESPONSE_CHUNK_END}));
    EXPECT_NE(parseFrame(downFrames[1])->_result.find("[\"hello\"]"), std::string::npos);
    // The upload reports only that it connected.
    ASSERT_EQ(upRecorder->size(), 1u);
    EXPECT_EQ(upRecorder->heard()[0].errorCode, ZQS_HTTP_STREAM_CONNECTED);
    // The download's last report is that the server closed it; the task then lets go.
    ASSERT_TRUE(zqstest::waitFor([&] {
        std::vector<zqsonline::Heard> heard = downRecorder->heard();
        return !heard.empty() && heard.back().errorCode == ZQS_HTTP_STREAM_ENDED;
    }));
    zqs_weak_ptr<zqs_http_request_maker> downTask(down);
    // The weak pointer does not keep the task alive, but this reference does: it has to go first,
    // or the wait below could not succeed.
    down = zqs_shared_ptr<zqs_http_request_maker>();
    EXPECT_TRUE(zqstest::waitFor([&] { return !downTask.lock(); }));
}
