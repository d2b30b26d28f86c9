// The SDK's JSON tree beside Debian's cJSON in the same binary: parse and print of a
// recognition-result-sized document and of a 1 MB document.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <string>

#include "core/utility/zqs_cJSON.h"

namespace {

// Besides plain fields, this document has non-ASCII bytes, negative and fractional numbers, and a
// json_res string that itself contains escaped JSON, so a parser has to undo a backslash before
// each inner quote.
std::string recognitionResult() {
    return "{\"err_no\":0,\"err_msg\":\"success.\",\"corpus_no\":\"6433214037620997779\",\"sn\":"
           "\"371191073711497849365\",\"result\":[\"\xe4\xbb\x8a\xe5\xa4\xa9\xe5\xa4\xa9\xe6\xb0\x94\xe6\x80\x8e"
           "\xe4\xb9\x88\xe6\xa0\xb7\"],\"content\":{\"item\":[\"\xe4\xbb\x8a\xe5\xa4\xa9\",\"\xe5\xa4\xa9\xe6\xb0\x94"
           "\"],\"json_res\":\"{\\\"parsed_text\\\":\\\"today\\\",\\\"raw_text\\\":\\\"today weather\\\",\\\"results"
           "\\\":[{\\\"domain\\\":\\\"weather\\\",\\\"intent\\\":\\\"query\\\",\\\"score\\\":0.987654}]}\"},"
           "\"index\":-1,\"begin_time\":1500,\"end_time\":2840,\"confidence\":0.93,\"sentence_end\":true}";
}

// Appends numbered objects until the text reaches 1,000,000 bytes, then closes the array, so the
// result overshoots by at most one object and the bracket.
std::string megabyteDocument() {
    std::string doc = "[";
    int i = 0;
    while (doc.size() < 1000000) {
        // The comma goes before each element but the first, which leaves no trailing comma to
        // remove.
        if (i) doc += ",";
        // std::to_string prints a double with six decimals, so element 3 gets the score 0.375000.
        doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
               "\",\"score\":" + std::to_string(i * 0.125) + ",\"tags\":[\"a\",\"b\",true,null]}";
        ++i;
    }
    return doc + "]";
}

// Both documents are built on the first call and live until the program ends, so the returned
// reference and its c_str() stay valid. Callers fetch it before their timed loop, which keeps the
// building out of the figures. Zero picks the small document, any other value the large one.
const std::string& documentFor(int which) {
    static const std::string small = recognitionResult();
    static const std::string large = megabyteDocument();
    return which ? large : small;
}

void BM_ZqsParse(benchmark::State& state) {
    const std::string& doc = documentFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        zqs::cJSON* tree = zqs::cJSON_Parse(doc.c_str());
        benchmark::DoNotOptimize(tree);
        // Deleting inside the loop keeps trees from piling up, and makes the figure the cost of
        // building and freeing a tree.
        zqs::cJSON_Delete(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ZqsParse)->Arg(0)->Arg(1);

// The leading :: selects the system library's functions and type, while zqs:: selects the SDK's.
// The steps match BM_ZqsParse one for one, so the two figures can be set side by side.
void BM_DebianCJSONParse(benchmark::State& state) {
    const std::string& doc = documentFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ::cJSON* tree = ::cJSON_Parse(doc.c_str());
        benchmark::DoNotOptimize(tree);
        ::cJSON_Delete(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_DebianCJSONParse)->Arg(0)->Arg(1);

void BM_ZqsPrint(benchmark::State& state) {
    const std::string& doc = documentFor(static_cast<int>(state.range(0)));
    // Parsed once ahead of the loop, so only printing and freeing the text are timed.
    zqs::cJSON* tree = zqs::cJSON_Parse(doc.c_str());
    for (auto _ : state) {
        char* text = zqs::cJSON_PrintUnformatted(tree);
        benchmark::DoNotOptimize(text);
        zqs::cJSON_free(text);
    }
    zqs::cJSON_Delete(tree);
    // Throughput is based on the length of the source text, not of the printed text, which may
    // differ, for instance in how many decimals a score gets.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ZqsPrint)->Arg(0)->Arg(1);

// Mirrors BM_ZqsPrint; the text goes back through the same library's cJSON_free, so allocation and
// release stay paired.
void BM_DebianCJSONPrint(benchmark::State& state) {
    const std::string& doc = documentFor(static_cast<int>(state.range(0)));
    ::cJSON* tree = ::cJSON_Parse(doc.c_str());
    for (auto _ : state) {
        char* text = ::cJSON_PrintUnformatted(tree);
        benchmark::DoNotOptimize(text);
        ::cJSON_free(text);
    }
    ::cJSON_Delete(tree);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_DebianCJSONPrint)->Arg(0)->Arg(1);

}  // namespace
