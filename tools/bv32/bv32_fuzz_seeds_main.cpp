// Writes encoded BV32-geometry frames of a few synthetic signals, one file each, into the
// folder given as the only argument.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bv32.h"
#include "tool_help.h"

namespace {

// The encoder state is reset once per file and then carried from frame to frame, so the frames
// must be encoded in order. Samples at the end that do not fill a frame are dropped.
bool writeStream(const std::string& path, const std::vector<int16_t>& pcm) {
    zqs::BV32_Encoder_State state;
    zqs::Reset_BV32_Encoder(&state);
    zqs::BV32_Bit_Stream bits;
    std::vector<uint8_t> out;
    for (size_t at = 0; at + zqs::kBV32FrameSamples <= pcm.size(); at += zqs::kBV32FrameSamples) {
        uint8_t packed[zqs::kBV32PackedBytes];
        zqs::BV32_Encode(&bits, &state, pcm.data() + at);
        zqs::BV32_BitPack(packed, &bits);
        out.insert(out.end(), packed, packed + sizeof packed);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first so that the file is closed even after a short write, and its own failure
    // also counts.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: bv32_fuzz_seeds FOLDER\n"
    "Writes encoded BV32-geometry frames of a few synthetic signals, one file each, into FOLDER\n"
    "(which must exist): the decoder's fuzz seeds.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<int16_t> silence(800, 0), tone(1600), square(1600);
    for (size_t i = 0; i < tone.size(); ++i) {
        // At 16000 samples a second, the 1600 samples hold 0.1 s, or 30 periods of the 300 Hz
        // tone.
        tone[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 300.0 * i / 16000));
        // The sign flips every 25 samples, a period of 50, between the two extremes of int16_t:
        // samples 0 to 24 are -32768 and 25 to 49 are 32767.
        square[i] = (i / 25) % 2 ? 32767 : -32768;
    }
    bool ok = writeStream(dir + "/silence", silence) && writeStream(dir + "/tone", tone) &&
              writeStream(dir + "/square", square);
    return ok ? 0 : 1;
}
