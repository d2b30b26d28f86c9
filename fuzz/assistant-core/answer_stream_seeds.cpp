// Writes the answer fuzz target's seed corpus into the folder given: voice requests whose
// answers arrive confirmed, predicted, split, or not at all.
#include <cstdio>
#include <fstream>
#include <string>

#include "answer_stream.h"

using namespace answer_stream;

namespace {

// Its idx of 1 is what the confirm_idx in kConfirm refers to.
const char kWeather[] = "{\"logid\":\"L1\",\"idx\":1,\"status\":0,\"se_query\":\"天气\",\"timeuse\":7}";
const char kConfirm[] = "{\"logid\":\"L2\",\"idx\":2,\"confirm_idx\":1}";
// This corpus_no fits a signed 64-bit integer but lies above 2^53, so a detour through a double
// would change its last digits.
const char kFinalText[] = "{\"results_recognition\":[\"天气\"],\"origin_result\":{\"corpus_no\":6500000000000000001,\"sn\":\"s\"}}";

// Binary mode keeps a length byte of 0x0A from being rewritten on platforms that translate line
// ends. A folder that does not exist fails the open, and the result is then false.
bool write(const std::string& folder, const char* name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // A piece with an empty body still carries its 12 header bytes: 15 bytes in all, with the
    // length field holding 12. It follows each complete document below.
    const std::string end = piece("");
    const std::string w = kWeather;
    bool ok = true;
    // The &= does not short-circuit, so one failed write still lets the remaining seeds be
    // written, and the exit status becomes 1.
    ok &= write(folder, "confirmed", record(kStart, "") + piece(kWeather) + end + piece(kConfirm) + end +
                                         record(kFinal, kFinalText) + record(kChunkEnd, ""));
    // Same records as "confirmed", except that the final result comes before the confirmation.
    ok &= write(folder, "predicted", record(kStart, "") + piece(kWeather) + end + record(kFinal, kFinalText) +
                                         piece(kConfirm) + end + record(kChunkEnd, ""));
    // The first 9 bytes are {"logid": so the cut falls between a key and its value, and neither
    // half parses alone.
    ok &= write(folder, "split", record(kStart, "") + piece(w.substr(0, 9)) + piece(w.substr(9)) + end +
                                     piece("{\"confirm_idx\":1}") + end + record(kChunkEnd, ""));
    ok &= write(folder, "no-answer", record(kStart, "") + record(kFinal, kFinalText) + record(kChunkEnd, ""));
    ok &= write(folder, "error", record(kStart, "") + record(kError, "network") + record(kChunkEnd, ""));
    // Numbers past the range each member is read in: idx and status as int, corpus_no as UInt64.
    ok &= write(folder, "numbers-past-range",
                record(kStart, "") +
                    piece("{\"logid\":\"L1\",\"idx\":4294967297,\"status\":9223372036854775808,\"timeuse\":1e300}") +
                    end + piece("{\"logid\":\"L2\",\"idx\":2,\"confirm_idx\":18446744073709551616}") + end +
                    record(kFinal, "{\"results_recognition\":[\"x\"],\"origin_result\":{\"corpus_no\":18446744073709551616}}") +
                    record(kChunkEnd, ""));
    // Converted to int, 1.5 becomes 1 and -0.5 becomes 0, while 1.0 is a whole number written as a
    // real. The corpus_no of -1 lies below the unsigned range.
    ok &= write(folder, "fractions",
                record(kStart, "") + piece("{\"logid\":\"L1\",\"idx\":1.5,\"status\":-0.5,\"se_query\":\"q\"}") + end +
                    piece("{\"confirm_idx\":1.0}") + end +
                    record(kFinal, "{\"results_recognition\":[\"x\"],\"origin_result\":{\"corpus_no\":-1}}") +
                    record(kChunkEnd, ""));
    return ok ? 0 : 1;
}
