// scorer_model_writer DESCRIPTION.txt MODEL.bin: writes the scorer model a text description gives.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "scorer_model_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: scorer_model_writer DESCRIPTION.txt MODEL.bin\n"
    "Writes the recognition scorer model that a text description gives.\n"
    "  DESCRIPTION.txt   the description\n"
    "  MODEL.bin         the file to write\n"
    "  --help            this text\n";

// Returns 2 for a wrong argument count and 1 when reading, parsing or writing fails.
int main(int argc, char** argv) {
    // Has to precede the count test, since --help alone makes argc 2.
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DESCRIPTION.txt MODEL.bin\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string model, error;
    // The whole model is built before MODEL.bin is opened, so a bad description leaves an existing
    // file as it was. An empty description is accepted and gives a bare header of 266 zero bytes.
    if (!scorer_tools::write_from_text(text.str(), &model, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(model.data(), static_cast<std::streamsize>(model.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
