// synthesis_network_writer: turns a text network configuration (with the weight, mean and
// variance and prior files it names) into a model body, or a model resource with --header.
#include <cstdio>
#include <cstring>
#include <string>

#include "NNConfig.h"
#include "model_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: synthesis_network_writer [--header] CONFIG.txt OUT.bin\n"
    "Turns a text network configuration (with the weight, mean, variance and prior files it names)\n"
    "into a synthesis network model body.\n"
    "  CONFIG.txt   the text configuration\n"
    "  OUT.bin      the file to write\n"
    "  --header     write a model resource (the body behind its header)\n"
    "  --help       this text\n";

int main(int argc, char** argv) {
    // Runs before the loop because it exits on --help or an unknown option, so a mistyped option
    // is refused instead of becoming a path.
    zltool::answer_help(argc, argv, kHelp, {"--header"});
    bool header = false;
    const char* in = nullptr;
    const char* out = nullptr;
    // The option may stand anywhere; the first other argument is the input, the second the output,
    // and later ones are ignored.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--header") == 0)
            header = true;
        else if (in == nullptr)
            in = argv[i];
        else if (out == nullptr)
            out = argv[i];
    }
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "usage: %s [--header] CONFIG.txt OUT.bin\n", argv[0]);
        return 2;
    }
    SPEECH::NNConfig config;
    if (config.readFromTxt(in) != 0) {
        std::fprintf(stderr, "cannot read the configuration %s\n", in);
        return 1;
    }
    // Opened only after the configuration has been read, as "wb" empties an existing file.
    FILE* fp = std::fopen(out, "wb");
    if (fp == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    bool ok = true;
    if (header) {
        // The initialiser sets the first byte to 2 and the other 255 to zero.
        unsigned char head[256] = {2};
        ok = std::fwrite(head, 1, sizeof head, fp) == sizeof head;
    }
    ok = ok && config.writeToFile(fp) == 0;
    // fclose stands first so that it runs even after a failed write; buffered bytes may be written
    // only here, so its result counts too.
    ok = std::fclose(fp) == 0 && ok;
    if (!ok) std::fprintf(stderr, "cannot write %s\n", out);
    return ok ? 0 : 1;
}
