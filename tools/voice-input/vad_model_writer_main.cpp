// vad_model_writer: writes the voice-activity detector's files.
//   vad_model_writer network OUT S0 S1 ... < parameters   network of the given layer sizes, the
//                                                         float parameters read from stdin
//   vad_model_writer tone-network OUT [CONTEXT]           the tone-sweep test network
//   vad_model_writer cmvn OUT [MEAN SCALE]                26 means and scales, all equal
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "vad_model_writer.h"
#include "tool_help.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vad_model_writer network OUT S0 S1 ... < params\n"
                 "       vad_model_writer tone-network OUT [CONTEXT]\n"
                 "       vad_model_writer cmvn OUT [MEAN SCALE]\n");
    return 2;
}

bool save(const char* path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    // If the file did not open, the write fails too, so the single check below covers both cases.
    // Binary mode keeps newline bytes from being translated inside the float data.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

// The text of --help.
const char kHelp[] =
    "usage: vad_model_writer network OUT S0 S1 ... < params\n"
    "       vad_model_writer tone-network OUT [CONTEXT]\n"
    "       vad_model_writer cmvn OUT [MEAN SCALE]\n"
    "Writes a voice-activity network (layer sizes S0 S1 ..., parameters on standard input), the\n"
    "test tone network, or a normalisation (CMVN) file.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    // Guarantees argv[2], the output path, for every command. The file is opened only after all
    // bytes are built, so a usage error leaves an existing OUT untouched.
    if (argc < 3) return usage();
    const std::string cmd = argv[1];
    std::string bytes;
    if (cmd == "network") {
        vad_tools::NetworkSpec spec;
        // atoi turns text that is not a number into 0, and that 0 is written as a layer size.
        for (int i = 3; i < argc; ++i) spec.sizes.push_back(std::atoi(argv[i]));
        float v;
        while (std::cin >> v) spec.params.push_back(v);
        bytes = vad_tools::network_bytes(spec);
    } else if (cmd == "tone-network") {
        const int context = argc > 3 ? std::atoi(argv[3]) : 1;
        // tone_network needs at least 1, as it indexes from 26 * (context - 1). Text that is not a
        // number becomes 0 and is turned away here as well.
        if (context < 1 || context > 100) return usage();
        bytes = vad_tools::network_bytes(vad_tools::tone_network(context));
    } else if (cmd == "cmvn") {
        // MEAN may be given alone, which leaves the scale at 1.
        const float mean = argc > 3 ? std::strtof(argv[3], nullptr) : 0.0f;
        const float scale = argc > 4 ? std::strtof(argv[4], nullptr) : 1.0f;
        bytes = vad_tools::cmvn_text(std::vector<float>(26, mean), std::vector<float>(26, scale));
    } else {
        return usage();
    }
    if (!save(argv[2], bytes)) {
        std::fprintf(stderr, "vad_model_writer: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
