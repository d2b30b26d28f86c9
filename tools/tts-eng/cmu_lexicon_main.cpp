// cmu_lexicon IN OUT [--model]: the CMU pronouncing dictionary as Debian's festlex-cmu ships it
// (/usr/share/festival/dicts/cmu/cmudict-0.4.out) as the English front end's lexicon member
// ("EngLexicon.dat"), or with --model a whole English text model: the writers' small
// part-of-speech, phrasing and letter-to-sound members with this lexicon.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cmu_lexicon.h"
#include "eng_text_writer.h"
#include "etts_data_writer.h"
#include "lexicon_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: cmu_lexicon IN OUT [--model]\n"
    "Turns the CMU pronouncing dictionary as Debian's festlex-cmu ships it\n"
    "(/usr/share/festival/dicts/cmu/cmudict-0.4.out) into the English front end's lexicon member.\n"
    "  IN        the dictionary\n"
    "  OUT       the file to write\n"
    "  --model   write a whole English text model with this lexicon instead\n"
    "  --help    this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp, {"--model"});
    const bool model = argc == 4 && strcmp(argv[3], "--model") == 0;
    if (argc != 3 && !model) {
        fprintf(stderr, "usage: %s IN OUT [--model]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    size_t skipped = 0;
    const std::vector<g2ptool::LexEntry> entries = g2ptool::read_cmu_lexicon(text.str(), &skipped);
    if (entries.empty()) {
        fprintf(stderr, "%s: no lexicon entries\n", argv[1]);
        return 1;
    }
    const std::string member = g2ptool::lexicon_member(entries);
    std::string bytes = member;
    if (model) {
        std::vector<ettstool::ArchiveMember> members = g2ptool::sample_eng_text_members();
        for (ettstool::ArchiveMember& m : members)
            if (m.name == "EngLexicon.dat") m.data = member;
        bytes = g2ptool::eng_text_model(members);
    }
    if (!ettstool::write_bytes(argv[2], bytes)) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%zu words (%zu lines skipped)\n", entries.size(), skipped);
    return 0;
}
