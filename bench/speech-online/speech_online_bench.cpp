// Hot paths of the online protocol code: the gzip payload of every recognition package and
// statistics batch (beside zlib's own compress2 on one deflateBound buffer), a package body,
// a result frame, and response growth block by block.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"
#include "ASR/Common/Decoder/ASRResponse.h"
#include "core/utility/Networking/zqs_HttpRequest.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/StatisticUploaders/stat_db_helper.h"
#include "core/utility/zipCompressor.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {

// Times the client's payload compression, package building, frame parsing, reply buffering and
// statistics queue, some of them beside a plain zlib, std::string or SQLite peer doing similar
// work. Inputs are built before each loop, while buffers that a callee takes over are allocated
// anew in every pass and so count in the time. The two compression cases share jsonText, and the
// two database cases share one temporary folder.
std::string jsonText(size_t size) {
    std::string text = "{\"recog_results\":[";
    while (text.size() < size) text += "{\"tts_engine\":\"offline\",\"speaker\":3,\"chars\":128,\"ms\":731},";
    // Turns the comma after the last record into the closing bracket. Records are 58 characters
    // long, so a request for 1024 gives 18 + 18 * 58 = 1062 characters, and 1063 with the final
    // brace.
    text.back() = ']';
    return text + "}";
}

void BM_GzipPayload(benchmark::State& state) {
    std::string input = jsonText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint64_t length = 0;
        CompressError error;
        zqs_shared_ptr<unsigned char> out = zipCompressor::compressPayload(
            reinterpret_cast<const unsigned char*>(input.data()), input.size(), length, error);
        benchmark::DoNotOptimize(out.getPTR());
    }
    // Throughput counts the real input length, which runs slightly past the requested size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_GzipPayload)->Arg(1024)->Arg(4096)->Arg(65536);

// The peer: one gzip member into a buffer sized by deflateBound.
void BM_ZlibDeflateBound(benchmark::State& state) {
    std::string input = jsonText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        z_stream stream{};
        // Window bits of 31 mean 15, the largest window, plus 16, which selects a gzip header and
        // trailer instead of zlib's.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // The bound depends on the stream's settings, so it is asked for after the init. A buffer
        // this large lets a single Z_FINISH call complete the stream.
        std::vector<unsigned char> out(deflateBound(&stream, input.size()));
        stream.next_in = reinterpret_cast<Bytef*>(&input[0]);
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        // Frees the compressor's internal state, which each pass allocates again.
        deflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_ZlibDeflateBound)->Arg(1024)->Arg(4096)->Arg(65536);

void BM_PackageBody(benchmark::State& state) {
    ASRParams params;
    params[ASR_ONLINE_PARAM_KEY_NET_INT] = 4;
    params[ASR_ONLINE_PARAM_KEY_PLATFORM_STRING] = std::string("linux");
    params[ASR_ONLINE_PARAM_KEY_VER_STRING] = std::string("1.0:Core_3.0.0");
    params[ASR_ONLINE_PARAM_KEY_PDT_STRING] = std::string("1536");
    params[ASR_ONLINE_PARAM_KEY_PTC_STRING] = std::string("302");
    params[ASR_ONLINE_PARAM_KEY_SN_STRING] = std::string("sn");
    params[ASR_ONLINE_PARAM_KEY_UID_STRING] = std::string("uid");
    std::string audio(640, 'a');  // one 20 ms package of BV32 frames and then some
    // This handle and the index outlive the passes, so the loop builds packages 1, 2, 3 and onward
    // with the same kept object rather than the first package over and over.
    zqs_shared_ptr<cJSON> kept;
    int index = 0;
    for (auto _ : state) {
        unsigned int length = 0;
        short domain, code;
        std::string text;
        zqs_shared_ptr<unsigned char> body = ASRRequestBuilder::buildRequest(
            reinterpret_cast<const unsigned char*>(audio.data()), 640, length, ++index, &params, kept, domain, code,
            text, nullptr);
        benchmark::DoNotOptimize(body.getPTR());
    }
}
BENCHMARK(BM_PackageBody);

void BM_ChunkResultFrame(benchmark::State& state) {
    std::string payload = "{\"err_no\":0,\"result\":{\"word\":[\"turn on the light in the kitchen\"]},\"sn\":\"x\"}";
    std::string bytes(4, '\0');
    // The length covers the type byte as well as the payload, hence the 1. The whole buffer is
    // five bytes longer than the payload: four of length and one of type.
    uint32_t counted = static_cast<uint32_t>(payload.size()) + 1;
    // Copies the length in the machine's own byte order.
    memcpy(&bytes[0], &counted, 4);
    bytes += static_cast<char>(0xF0);
    bytes += payload;
    for (auto _ : state) {
        // The handle below releases its buffer with free, so each pass needs a malloc'd copy of
        // its own.
        char* copy = static_cast<char*>(malloc(bytes.size()));
        memcpy(copy, bytes.data(), bytes.size());
        zqs_shared_ptr<char> data(copy, &free);
        ASRResponse response(0, data, static_cast<unsigned int>(bytes.size()));
        zqs_shared_ptr<ASRResult> result(new ASRResult(0));
        response.create_chunk_result(result);
        benchmark::DoNotOptimize(result->_response_type);
    }
}
BENCHMARK(BM_ChunkResultFrame);

// 1 MB of reply in 1 kB blocks: every block regrows the buffer to its exact size.
void BM_ResponseGrowth(benchmark::State& state) {
    std::string block(1024, 'r');
    for (auto _ : state) {
        // A new response per pass makes the growth start from empty each time.
        Networking::HttpResponsePtr response = Networking::zqs_HttpResponse::alloc();
        for (int i = 0; i < 1024; ++i) response->receive_new_data(block.data(), 1024);
        benchmark::DoNotOptimize(response->_dataSize);
    }
}
BENCHMARK(BM_ResponseGrowth);

// The peer: std::string's amortised growth.
void BM_StringGrowth(benchmark::State& state) {
    std::string block(1024, 'r');
    for (auto _ : state) {
        std::string all;
        // Nothing is reserved up front. A string that doubles its capacity from 1024 bytes reaches
        // 1 MB after ten reallocations, however many appends there are.
        for (int i = 0; i < 1024; ++i) all.append(block);
        benchmark::DoNotOptimize(all.data());
    }
}
BENCHMARK(BM_StringGrowth);

// One statistics record queued: one row inserted on its own (as the queue does), against the
// peer of the same rows inserted by SQLite inside one transaction.
std::string benchFolder() {
    // A static initializer runs once per process, so every caller gets the same folder.
    static std::string folder = [] {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a
        // literal.
        char pattern[] = "/tmp/zl_stat_bench_XXXXXX";
        const char* made = mkdtemp(pattern);
        // Falls back to /tmp if no folder could be made. The slash is added because callers append
        // a file name directly.
        return std::string(made ? made : "/tmp") + "/";
    }();
    return folder;
}

void BM_StatQueueInsert(benchmark::State& state) {
    // The path is set before the database is requested.
    PlatformPaths::setWriteableLibraryDataPath(benchFolder());
    int code = 0;
    std::string description;
    zqs_shared_ptr<stat_db_helper> db = stat_db_helper::getDbForStatClass("bench", code, description);
    std::string record = "{\"tts_engine\":\"offline\",\"speaker\":3,\"chars\":128,\"ms\":731}";
    for (auto _ : state) {
        stat_db_node node;
        // The node's handle frees this buffer, so each record gets its own allocation, and that
        // cost is part of the timing.
        unsigned char* bytes = static_cast<unsigned char*>(malloc(record.size()));
        memcpy(bytes, record.data(), record.size());
        node.requestBody = zqs_shared_ptr<unsigned char>(bytes, &free);
        node.bodyLength = static_cast<uint32_t>(record.size());
        // With a null database the pass only builds the node.
        if (db) db->addStatTask(node);
    }
}
BENCHMARK(BM_StatQueueInsert);

void BM_SqliteInsertInTransaction(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open((benchFolder() + "peer.sqlite3").c_str(), &db);
    // The library may call this function several times while it settles on an iteration count; the
    // file stays between calls, so the table may already exist.
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS T(ID INTEGER PRIMARY KEY, BODY TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO T (BODY) VALUES (?)", -1, &insert, nullptr);
    // One transaction spans the whole loop, so no row pays for a commit of its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        // SQLITE_STATIC promises that the text outlives the statement's use of it, which holds for
        // a literal, so SQLite makes no copy. The -1 makes it read up to the terminating zero.
        sqlite3_bind_text(insert, 1, "eyJ0dHNfZW5naW5lIjoib2ZmbGluZSJ9", -1, SQLITE_STATIC);
        sqlite3_step(insert);
        // A stepped statement must be reset before it can be bound and run again.
        sqlite3_reset(insert);
    }
    // The commit comes after the loop, so its disk write is not timed.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Finalized first, because sqlite3_close refuses to close a connection that still has a
    // prepared statement.
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteInsertInTransaction);

}  // namespace
