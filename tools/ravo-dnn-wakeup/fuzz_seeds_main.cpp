// dnn_wakeup_fuzz_seeds OUTDIR: writes the seed corpus of the wake-up configuration fuzz
// target into OUTDIR/fuzz_ravo_dnn_wakeup_conf/: configuration texts made by the fixture
// writer (the target's network has 4 outputs), and the reproducers of faults found in the
// decoder's set-up, so each stays a regression case.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>

#include "dnn_wakeup_fixtures.h"
#include "tool_help.h"

using namespace dnn_wakeup_tools;

// The text of --help.
const char kHelp[] =
    "usage: dnn_wakeup_fuzz_seeds OUTDIR\n"
    "Writes the seed corpus of the wake-up configuration fuzz target into\n"
    "OUTDIR/fuzz_ravo_dnn_wakeup_conf/ (made when missing): configuration texts of the fixture\n"
    "writer and the reproducers of earlier faults.\n"
    "  OUTDIR   the corpus folder\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/fuzz_ravo_dnn_wakeup_conf";
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    const std::pair<const char*, std::string> seeds[] = {
        {"one_word", wakeup_conf(true, false, false, e2e_lines("0:1:2", "0.5:0.5:0.5"))},
        {"two_words", wakeup_conf(false, true, true, e2e_lines("0:1:2:3,0:3:2", "0.4:0.6:0.6:0.3,0.5:0.2:0.7", 3, 4, 7, 9))},
        {"short_windows", wakeup_conf(true, true, false, e2e_lines("0:3", "0.1:0.9", 1, 1, 0, 20))},
        // Windows that once sized gigabytes of rings.
        {"smooth_window_2000000000", wakeup_conf(true, false, false, e2e_lines("0:1:2", "0.5:0.5:0.5", 2000000000))},
        {"max_window_2000000000", wakeup_conf(true, false, false, e2e_lines("0:1:2", "0.5:0.5:0.5", 5, 2000000000))},
    };
    bool ok = true;
    for (const auto& s : seeds) {
        FILE* f = std::fopen((dir + "/" + s.first).c_str(), "wb");
        ok = f && std::fwrite(s.second.data(), 1, s.second.size(), f) == s.second.size() && ok;
        ok = f && std::fclose(f) == 0 && ok;
    }
    if (!ok) std::fprintf(stderr, "cannot write the seeds under %s\n", dir.c_str());
    return ok ? 0 : 1;
}
