// Writes the sample letter-to-sound rules ("EngLTSP.dat") or, with --lexicon, the sample
// lexicon ("EngLexicon.dat") or, with --postag, the sample part-of-speech model
// ("EngPosTag.dat"): the bare member, or packed in a member archive.
#include <cstdio>
#include <cstring>

#include "eng_text_writer.h"
#include "etts_data_writer.h"
#include "lexicon_writer.h"
#include "lts_rules_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: eng_member_writer [--archive] [--lexicon | --postag] OUT\n"
    "Writes the sample letter-to-sound rules (\"EngLTSP.dat\"), the sample lexicon (\"EngLexicon.dat\")\n"
    "or the sample part-of-speech model (\"EngPosTag.dat\") of the English front end.\n"
    "  OUT         the file to write\n"
    "  --lexicon   the lexicon\n"
    "  --postag    the part-of-speech model\n"
    "  --archive   packed in a member archive, not the bare member\n"
    "  --help      this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp, {"--archive", "--lexicon", "--postag"});
    bool archive = false, lexicon = false, postag = false;
    int i = 1;
    // The loop stops before the last argument, so OUT is not read as an option even if it looks
    // like one. An unknown option breaks out early and leaves i short of argc - 1. With "--lexicon
    // out" i ends at 2, which is argc - 1; with no arguments i stays 1 against 0, and the usage
    // text follows.
    for (; i < argc - 1; ++i) {
        if (strcmp(argv[i], "--archive") == 0) archive = true;
        else if (strcmp(argv[i], "--lexicon") == 0) lexicon = true;
        else if (strcmp(argv[i], "--postag") == 0) postag = true;
        else break;
    }
    if (i != argc - 1) {
        fprintf(stderr, "usage: %s [--archive] [--lexicon | --postag] OUT\n", argv[0]);
        return 2;
    }
    // With both options given, --postag wins, and the name below is chosen in the same order so
    // that it fits the contents. Each pair is a word and its tag number: 13, 28 and 29 stand at
    // "dt", "of" and "to" in the tag table of sample_postag_member, and the fallback 6 at "nn".
    std::string member = postag    ? g2ptool::sample_postag_member({{"the", 13}, {"a", 13}, {"of", 28}, {"to", 29}}, 6)
                         : lexicon ? g2ptool::lexicon_member(g2ptool::sample_lexicon())
                                   : g2ptool::lts_rules(g2ptool::sample_lts_rules());
    const char* name = postag ? "EngPosTag.dat" : lexicon ? "EngLexicon.dat" : "EngLTSP.dat";
    // The name goes into the output only with --archive; a bare member is written without it.
    std::string bytes = archive ? ettstool::build_archive({{name, member, false}}) : member;
    if (!ettstool::write_bytes(argv[argc - 1], bytes)) {
        fprintf(stderr, "cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
