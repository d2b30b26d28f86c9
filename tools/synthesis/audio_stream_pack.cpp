// Writes a received-audio stream of a tone: audio_stream_pack OUT FORMAT [MILLISECONDS].
// FORMAT: bv32-8k, bv32-16k, pcm-8k, pcm-16k, g721, amrnb, amrwb, opus-8k, opus-16k.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_stream_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: audio_stream_pack OUT FORMAT [MILLISECONDS]\n"
    "Writes a received-audio stream of a tone.\n"
    "  OUT            the file to write\n"
    "  FORMAT         bv32-8k, bv32-16k, pcm-8k, pcm-16k, g721, amrnb, amrwb, opus-8k or opus-16k\n"
    "  MILLISECONDS   the tone's length\n"
    "  --help         this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc < 3) {
        fprintf(stderr, "usage: audio_stream_pack OUT FORMAT [MILLISECONDS]\n");
        return 2;
    }
    const std::string format = argv[2];
    // atoi returns 0 for text that is not a number, which the range check below refuses. The limit
    // of 600000 ms is 9,600,000 samples at 16 kHz, well within an int.
    const int ms = argc > 3 ? atoi(argv[3]) : 100;
    if (ms <= 0 || ms > 600000) return 2;
    // amrwb is named apart because it runs at 16 kHz without having 16k in its name.
    const bool wide = format.find("16k") != std::string::npos || format == "amrwb";
    const int rate = wide ? 16000 : 8000;
    // Dividing first is exact because both rates are multiples of 1000: 100 ms at 16 kHz is 16 *
    // 100 = 1600 samples.
    const auto samples = audiotool::tone(rate / 1000 * ms, rate);
    std::string s;
    if (format == "bv32-8k" || format == "bv32-16k") s = audiotool::bv32_stream(wide ? 4 : 0, samples);
    else if (format == "pcm-8k" || format == "pcm-16k") s = audiotool::stream_header(wide ? 5 : 1) + audiotool::pcm_bytes(samples);
    else if (format == "g721") {
        std::vector<uint8_t> codes;
        // The tone gives only the number of codes here, one per sample. Their values follow a
        // fixed pattern, 3, 10, 1, 8 and so on, which passes through all 16 values because 7 is
        // odd.
        for (size_t i = 0; i < samples.size(); ++i) codes.push_back(static_cast<uint8_t>((i * 7 + 3) & 15));
        s = audiotool::g721_stream(codes);
    } else if (format == "amrnb") s = audiotool::amrnb_stream(samples);
    else if (format == "amrwb") s = audiotool::amrwb_stream(samples);
    else if (format == "opus-8k" || format == "opus-16k") s = audiotool::opus_stream(wide ? 0x44 : 0x40, samples);
    else {
        fprintf(stderr, "audio_stream_pack: unknown format %s\n", format.c_str());
        return 2;
    }
    // Opened only once the stream is built, so an unknown format leaves an existing file
    // untouched.
    FILE* fp = fopen(argv[1], "wb");
    if (!fp) return 1;
    const bool ok = fwrite(s.data(), 1, s.size(), fp) == s.size();
    return fclose(fp) == 0 && ok ? 0 : 1;
}
