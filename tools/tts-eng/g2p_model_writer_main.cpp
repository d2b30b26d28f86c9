// Writes the sample English G2P model (or the tiny one): the bare member, or packed as
// "EnG2p.dat" in a member archive.
#include <cstdio>
#include <cstring>

#include "etts_data_writer.h"
#include "g2p_model_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: g2p_model_writer [--archive] [--tiny] OUT\n"
    "Writes the sample English G2P model of the English front end.\n"
    "  OUT         the file to write\n"
    "  --tiny      the tiny model\n"
    "  --archive   packed as \"EnG2p.dat\" in a member archive, not the bare member\n"
    "  --help      this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp, {"--archive", "--tiny"});
    bool archive = false, tiny = false;
    int i = 1;
    // The last argument is kept for OUT and never read as an option here. The scan stops at the
    // first word that is no option, so `--tiny x out` leaves i at 2 while argc - 1 is 3.
    for (; i < argc - 1; ++i) {
        if (strcmp(argv[i], "--archive") == 0) archive = true;
        else if (strcmp(argv[i], "--tiny") == 0) tiny = true;
        else break;
    }
    // With no arguments i is 1 and argc - 1 is 0, so a missing OUT ends here too. Status 2 means
    // bad usage, 1 a failed write.
    if (i != argc - 1) {
        fprintf(stderr, "usage: %s [--archive] [--tiny] OUT\n", argv[0]);
        return 2;
    }
    std::string member = g2ptool::build_g2p_model(tiny ? g2ptool::tiny_english_model() : g2ptool::sample_english_model());
    // Both forms carry the same member bytes; the archive only adds its packing around them.
    std::string bytes = archive ? ettstool::build_archive({{"EnG2p.dat", member, false}}) : member;
    const char* out = argv[argc - 1];
    if (!ettstool::write_bytes(out, bytes)) {
        fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    return 0;
}
