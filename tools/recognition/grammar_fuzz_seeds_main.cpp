// grammar_fuzz_seeds OUTDIR: writes the seed corpus of the grammar fuzz target into
// OUTDIR/fuzz_grammar_rules/: grammar files in each stored form with slots, wake words and
// final results that the rules match, and the service's own understanding.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grammar_file_writer.h"
#include "temp_dir.h"
#include "tool_help.h"

using zltest::write_file;

// The text of --help.
const char kHelp[] =
    "usage: grammar_fuzz_seeds OUTDIR\n"
    "Writes the seed corpus of the grammar fuzz target into OUTDIR/fuzz_grammar_rules/ (made when\n"
    "missing): grammar files in each stored form, with slots, wake words and final results.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        std::fprintf(stderr, "usage: grammar_fuzz_seeds OUTDIR\n");
        return 2;
    }
    using namespace grammar_tools;
    const std::string dir = std::string(argv[1]) + "/fuzz_grammar_rules";
    // The results are ignored because mkdir also fails for a directory that exists already; a real
    // failure shows up when the seeds are written. Only the last path component is made, so the
    // parent of OUTDIR must exist.
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    const std::string grammar =
        "#BNF+IAT 1.0;\n!grammar music;\n<_wakeup> = x ;\n<song> = y ;\n<main> = <_wakeup> play <song>;\n";
    // Names are listed in the order of the groups: in the second rule (play|put on) is verb, (.*)
    // is title and <singer> is singer. The volume rule nests amount inside step.
    const std::vector<RuleSet> rules = {
        {"music.play", {{"play <song>", {"song"}}, {"(play|put on) (.*) by <singer>", {"verb", "title", "singer"}}}},
        {"device.volume", {{"volume (up|down)( by ([0-9]+))?", {"direction", "step", "amount"}}}},
    };
    const std::string json = grammar_json(grammar, rules);
    const std::string slots = R"({"song":["yesterday","let it be"],"singer":["the beatles","a.b"]})";
    const std::string words = wakeup_word_file({"hello", "hi there"});
    bool ok = true;
    // &= runs the write whatever ok holds, so one failure does not stop the later seeds. The text
    // starts with the triggered wake word "hello ", and the rest fits play <song> with a song from
    // slots.
    ok &= write_file(dir + "/json_play",
                     fuzz_input({json, slots, R"({"results_recognition":["hello play yesterday"]})", "hello ", words}));
    // "put on help by a.b" splits into verb "put on", title "help" and singer "a.b".
    ok &= write_file(dir + "/encoded_by_singer",
                     fuzz_input({percent_encoded(json), slots, R"({"results_recognition":["put on help by a.b"]})",
                                 "", ""}));
    ok &= write_file(dir + "/complemented_text",
                     fuzz_input({complemented(grammar), slots, R"({"results_recognition":["play let it be"]})", "",
                                 words}));
    // The raw literals keep their backslashes, so json_res holds JSON as an escaped string inside
    // JSON.
    ok &= write_file(dir + "/service_understanding",
                     fuzz_input({json, slots,
                                 R"({"results_recognition":["volume up by 3"],"origin_result":{"content":)"
                                 R"({"json_res":"{\"results\":[{\"domain\":\"x\"}]}"}}})",
                                 "", ""}));
    ok &= write_file(dir + "/merged_understanding",
                     fuzz_input({json, "",
                                 R"({"results_recognition":["volume down"],"origin_result":{"result":)"
                                 R"({"json_res":"{\"merged_res\":{\"semantic_form\":{\"results\":[1]}}}"}}})",
                                 "", ""}));
    // "(<s>" never closes its parenthesis, "(x)(y)?(z)" has three groups for one name, and "xz"
    // leaves the middle one unmatched. The name "nodot" lacks the dot of the domain.intent form.
    ok &= write_file(
        dir + "/bad_pattern_and_groups",
        fuzz_input({grammar_json("", {{"a.b", {{"(<s>", {}}, {"(x)(y)?(z)", {"only"}}}}, {"nodot", {{"x", {}}}}}),
                    R"({"s":["a;b","ok"],"t":1,"u":["late"]})", R"({"results_recognition":["xz"]})", "x", ""}));
    if (!ok) {
        std::fprintf(stderr, "grammar_fuzz_seeds: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
