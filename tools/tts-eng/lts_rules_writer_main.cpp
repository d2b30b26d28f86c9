// Writes the sample letter-to-sound rules: the bare "EngLTSP.dat" member, or packed in a member
// archive.
#include <cstdio>
#include <cstring>

#include "etts_data_writer.h"
#include "lts_rules_writer.h"

int main(int argc, char** argv) {
    bool archive = argc == 3 && strcmp(argv[1], "--archive") == 0;
    if (argc != 2 && !archive) {
        fprintf(stderr, "usage: %s [--archive] OUT\n", argv[0]);
        return 2;
    }
    std::string member = g2ptool::lts_rules(g2ptool::sample_lts_rules());
    std::string bytes = archive ? ettstool::build_archive({{"EngLTSP.dat", member, false}}) : member;
    if (!ettstool::write_bytes(argv[argc - 1], bytes)) {
        fprintf(stderr, "cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
