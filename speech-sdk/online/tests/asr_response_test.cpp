/*
 * Feeds hand-built replies to the recognition response parser and checks the fields left in an
 * ASRResult. Binary frames go to create_chunk_result, while bare JSON texts go to one of four
 * other creators picked by a mode number. The helpers build a frame, run one creator on a private
 * copy of the bytes, and read one member back from the resulting JSON. The last test leaves the
 * parser out and checks how the result record owns its binary buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ASR/Common/Decoder/ASRResponse.h"
#include "log_capture.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {

// Lays out a four-byte little-endian length, the type byte, then the payload. The length counts
// the type byte but not itself, so frame(0xF2, "abc") starts with 04 00 00 00 F2 and is 8 bytes
// long.
std::string frame(unsigned char type, const std::string& payload) {
    uint32_t counted = static_cast<uint32_t>(payload.size()) + 1;
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((counted >> (8 * i)) & 0xFF);
    bytes += static_cast<char>(type);
    return bytes + payload;
}

// The buffer comes from malloc, so the shared pointer gets free as its deleter. The extra byte is
// left unset and is not counted in the length passed on. When chunk is true the mode is ignored; a
// mode other than 2, 4 or 5 ends in create_cn_result.
zqs_shared_ptr<ASRResult> parse(const std::string& bytes, bool chunk, int mode = 0) {
    char* copy = static_cast<char*>(malloc(bytes.size() + 1));
    memcpy(copy, bytes.data(), bytes.size());
    zqs_shared_ptr<char> data(copy, &free);
    ASRResponse response(7, data, static_cast<unsigned int>(bytes.size()));
    // The record starts with index 7, so a test that expects 2, 3, 4 or 9 also proves that the
    // parser replaced it.
    zqs_shared_ptr<ASRResult> result(new ASRResult(7));
    if (chunk) {
        response.create_chunk_result(result);
    } else if (mode == 2) {
        response.create_nbest_result(result);
    } else if (mode == 4) {
        response.create_json_res_result(result);
    } else if (mode == 5) {
        response.create_talk_result(result);
    } else {
        response.create_cn_result(result);
    }
    return result;
}

// Gives "<absent>" both for a missing member and for a text that does not parse. cJSON matches the
// name without regard to case. The printed text belongs to the caller, so it is freed here once
// value holds a copy.
std::string member_json(const std::string& json, const char* name) {
    cJSON* tree = cJSON_Parse(json.c_str());
    cJSON* item = cJSON_GetObjectItem(tree, name);
    char* text = item ? cJSON_PrintUnformatted(item) : nullptr;
    std::string value = text ? text : "<absent>";
    free(text);
    cJSON_Delete(tree);
    return value;
}

}  // namespace

TEST(ASRResponseParser, ChunkFrames) {
    struct Case {
        std::string bytes;
        // -1000 marks a reply that cannot be used, while the server's own number, such as -3006,
        // is passed on. A 0xF1 frame without payload is an error that leaves the response type at
        // 0; the other failures in the table set -1.
        int errNo, resType, responseType;
        const char* desc;
        size_t dataLen;
    } cases[] = {
        {"", 0, 0, 0, "", 0},
        {std::string("\x01\x00\x00", 3), 0, 0, 0, "", 0},
        {frame(0xF0, ""), 0, 0, 0, "", 0},
        {frame(0xF1, ""), -1000, 0, 0, "[ASRResponse::create_chunk_result]not enough response data", 0},
        {frame(0xF2, std::string(100, 'd')), 0, 2, 5, "", 100},
        {frame(0xF3, ""), 0, 7, 8, "", 0},
        {frame(0xF4, "x"), 0, 0, 0, "", 0},
        {frame(0xF5, "nlu"), 0, 6, 7, "", 3},
        {frame(0xF0, "not json"), -1000, 1, -1, "[ASRResponse::create_result] parse json failed", 0},
        {frame(0xF1, "{\"result\":{}}"), -1000, 3, -1, "[ASRResponse::create_chunk_result]err_no item not found", 0},
        {frame(0xF1, "{\"err_no\":-3006}"), -3006, 3, -1, "Server speech too long.", 0},
        {frame(0xF0, "{\"ERR_NO\":0}"), 0, 1, 1, "Server response ok.", 0},
        // A prefix that disagrees with what arrived is never trusted.
        {frame(0xF2, "abc").substr(0, 7), -1000, 0, -1, "[ASRResponse::create_chunk_result]frame length does not match the data", 0},
        {frame(0xF2, "abc") + "zz", -1000, 0, -1, "[ASRResponse::create_chunk_result]frame length does not match the data", 0},
    };
    for (const Case& c : cases) {
        zqs_shared_ptr<ASRResult> r = parse(c.bytes, true);
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(r->_err_no, c.errNo);
        EXPECT_EQ(r->_res_type, c.resType);
        EXPECT_EQ(r->_response_type, c.responseType);
        EXPECT_EQ(r->_err_desc, c.desc);
        EXPECT_EQ(r->_data_len, c.dataLen);
    }
    zqs_shared_ptr<ASRResult> binary = parse(frame(0xF2, "piece"), true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(binary->_data.getPTR()), binary->_data_len), "piece");
}

TEST(ASRResponseParser, FinalChunkTextWrapsTheWholeReply) {
    zqs_shared_ptr<ASRResult> r = parse(frame(0xF1, "{\"err_no\":0,\"result\":{\"word\":[\"hello\"]},\"sn\":\"S\"}"), true);
    EXPECT_EQ(r->_res_type, 3);
    EXPECT_EQ(r->_response_type, ASR_RESPONSE_CHUNK_FINAL);
    EXPECT_EQ(member_json(r->_result, "results_recognition"), "[\"hello\"]");
    EXPECT_EQ(member_json(r->_result, "origin_result"), "{\"err_no\":0,\"result\":{\"word\":[\"hello\"]},\"sn\":\"S\"}");
    // A reply without words still gets the member, as an empty array.
    zqs_shared_ptr<ASRResult> noWords = parse(frame(0xF0, "{\"err_no\":0}"), true);
    EXPECT_EQ(member_json(noWords->_result, "results_recognition"), "[]");
}

TEST(ASRResponseParser, SearchShapeReplies) {
    const std::string ok = "{\"result\":{\"err_no\":0,\"idx\":3,\"res_type\":1}}";
    struct Case {
        std::string reply;
        int mode;
        // The response type depends on the creator as well as on res_type: 3 becomes 2 through
        // create_nbest_result but 4 through create_talk_result. A server error turns it to -1, yet
        // the index and res_type that came with the error are kept.
        int errNo, idx, resType, responseType;
    } cases[] = {
        {ok, 0, 0, 3, 1, 1},
        {"{\"result\":{\"err_no\":0,\"idx\":3,\"res_type\":3}}", 2, 0, 3, 3, 2},
        {"{\"result\":{\"err_no\":0,\"idx\":3,\"res_type\":5}}", 4, 0, 3, 5, 4},
        {"{\"result\":{\"err_no\":0,\"idx\":3,\"res_type\":3}}", 5, 0, 3, 3, 4},
        {"{\"result\":{\"err_no\":0,\"idx\":3,\"res_type\":1}}", 2, 0, 3, 1, 1},
        {"{\"result\":{\"err_no\":0,\"idx\":4}}", 2, 0, 4, 0, 0},
        {"{\"result\":{\"err_no\":-3003,\"idx\":2,\"res_type\":3}}", 2, -3003, 2, 3, -1},
        {"{\"RESULT\":{\"Err_No\":0,\"IDX\":9,\"res_type\":1}}", 0, 0, 9, 1, 1},
    };
    for (const Case& c : cases) {
        zqs_shared_ptr<ASRResult> r = parse(c.reply, false, c.mode);
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(r->_err_no, c.errNo);
        EXPECT_EQ(r->_idx, c.idx);
        EXPECT_EQ(r->_res_type, c.resType);
        EXPECT_EQ(r->_response_type, c.responseType);
    }
    zqs_shared_ptr<ASRResult> r = parse(ok, false);
    EXPECT_EQ(member_json(r->_result, "results_recognition"), "[]");
    zqs_shared_ptr<ASRResult> missing = parse("{\"result\":{\"idx\":1}}", false, 2);
    EXPECT_EQ(missing->_err_no, -1000);
    EXPECT_EQ(missing->_response_type, -1);
    EXPECT_EQ(missing->_err_desc,
              "[ASRResponse::get_err_no_in_search_mode]err_no item not found, response: {\"result\":{\"idx\":1}}");
    zqs_shared_ptr<ASRResult> noIdx = parse("{\"result\":{\"err_no\":0}}", false, 2);
    EXPECT_EQ(noIdx->_err_desc, "[ASRResponse::parse_partial_result] idx item not found:{\"result\":{\"err_no\":0}}");
}

TEST(ASRResponseParser, InputShapeAssemblesTheText) {
    std::string reply =
        "{\"idxs\":[{\"result\":{\"err_no\":0,\"idx\":2,\"res_type\":3},"
        "\"content\":[[{\"hel\":1}],[{\"lo\":2},{\"x\":3}],[{}],[]]}]}";
    // Each inner list of content adds the key of its first object: "hel", then "lo", where "x" is
    // passed over. The list with an empty object and the empty list add nothing, which leaves
    // "hello".
    zqs_shared_ptr<ASRResult> r = parse(reply, false);
    EXPECT_EQ(r->_err_no, 0);
    EXPECT_EQ(r->_idx, 2);
    EXPECT_EQ(r->_res_type, 3);
    EXPECT_EQ(r->_response_type, ASR_RESPONSE_FINAL);
    EXPECT_EQ(member_json(r->_result, "results_recognition"), "[\"hello\"]");

    struct Case {
        const char* reply;
        // A missing err_no quotes the whole reply, whereas a missing idx or res_type quotes just
        // the inner result object.
        const char* desc;
    } failures[] = {
        {"{\"idxs\":[{\"result\":{\"idx\":1}}]}",
         "[ASRResponse::get_err_no_in_input_mode]err_no item not found, response: {\"idxs\":[{\"result\":{\"idx\":1}}]}"},
        {"{\"idxs\":[{\"result\":{\"err_no\":0,\"res_type\":3}}]}",
         "[ASRResponse::create_cn_result] idx item not found: {\"err_no\":0,\"res_type\":3}"},
        {"{\"idxs\":[{\"result\":{\"err_no\":0,\"idx\":1}}]}",
         "[ASRResponse::create_cn_result] res_type item not found: {\"err_no\":0,\"idx\":1}"},
        {"", "[ASRResponse::create_cn_result] parse json failed"},
    };
    for (const auto& f : failures) {
        zqs_shared_ptr<ASRResult> bad = parse(f.reply, false);
        EXPECT_EQ(bad->_err_no, -1000) << f.reply;
        EXPECT_EQ(bad->_response_type, -1) << f.reply;
        EXPECT_EQ(bad->_err_desc, f.desc);
    }
    // Without "idxs" the search shape is read.
    zqs_shared_ptr<ASRResult> search = parse("{\"result\":{\"err_no\":0,\"idx\":3,\"res_type\":1}}", false);
    EXPECT_EQ(search->_response_type, ASR_RESPONSE_PARTIAL);
}

TEST(ASRResponseParser, EmptyResponseIsAnEmptyText) {
    zqs_shared_ptr<char> nothing;
    ASRResponse response(1, nothing, 0);
    zqs_shared_ptr<ASRResult> result(new ASRResult(1));
    // A null buffer of length 0 is a parse failure here, but a plain empty result for
    // create_chunk_result below.
    response.create_nbest_result(result);
    EXPECT_EQ(result->_err_no, -1000);
    EXPECT_EQ(result->_err_desc, "[ASRResponse::create_result] parse json failed");
    ASRResponse chunk(0, nothing, 0);
    zqs_shared_ptr<ASRResult> empty(new ASRResult(0));
    chunk.create_chunk_result(empty);
    EXPECT_EQ(empty->_response_type, 0);
    EXPECT_EQ(empty->_err_no, 0);
}

TEST(ASRResultRecord, BinaryDataReplacesTheBufferAndRefusesEmptyInput) {
    zqsonline::LogCapture log;
    ASRResult result(4);
    EXPECT_EQ(result._idx, 4);
    EXPECT_EQ(result._response_type, 0);
    result.set_binary_data("first", 5);
    // This second owner keeps the first buffer alive. It can still read "first" later only if
    // set_binary_data installs a new buffer and does not write over the old one.
    zqs_shared_ptr<unsigned char> held = result._data;
    result.set_binary_data("second!", 7);
    EXPECT_EQ(result._data_len, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(held.getPTR()), 5), "first");
    // Zero length and a null pointer are each turned down, so the second buffer and its length of
    // 7 stay.
    result.set_binary_data("x", 0);
    result.set_binary_data(nullptr, 3);
    EXPECT_EQ(result._data_len, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result._data.getPTR()), 7), "second!");
    EXPECT_TRUE(log.contains("[ASRResult::set_binary_data] data is NULL or len is 0"));
}
