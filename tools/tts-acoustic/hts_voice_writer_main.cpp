// hts_voice_writer OUT [--states N] [--depth D] [--fixed] [--gv] [--bap N] [--cluster] [--raw]
// [--preset small|typical] (first, then the other options change it) [--lstm]: a
// speech-model data file with one made-up decision-tree voice in the Mandarin and the English
// section (with --raw the voice's section bytes alone). --lstm adds a made-up LSTM voice (both
// networks, the phone dictionary, speech-like outputs with delta windows that the decision-tree
// voice's variances fit) in the Mandarin LSTM section (with --raw: its bytes alone).
// hts_voice_writer OUT --block TYPE UNIT AUX [--mlsa]: an input of the LSTM block fuzz target
// (order-25 speech-like output rows of that layout).
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "etts_data_writer.h"
#include "hts_voice_writer.h"
#include "lstm_voice_writer.h"
#include "pinyin_tables.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: hts_voice_writer OUT [--preset small|typical] [--states N] [--depth D] [--fixed] [--gv]\n"
    "                        [--bap N] [--cluster] [--raw] [--lstm]\n"
    "       hts_voice_writer OUT --block TYPE UNIT AUX [--mlsa]\n"
    "Writes a speech-model data file with one made-up decision-tree voice in the Mandarin and the\n"
    "English section (the test voices of the offline engine).\n"
    "  OUT                 the file to write\n"
    "  --preset NAME       small or typical (given first; the other options change it)\n"
    "  --states N          states per phone\n"
    "  --depth D           decision-tree depth\n"
    "  --fixed             the fixed record layout\n"
    "  --gv                global-variance models\n"
    "  --bap N             band-aperiodicity vector size\n"
    "  --cluster           clustered streams\n"
    "  --raw               the voice's section bytes alone\n"
    "  --lstm              also a made-up LSTM voice in the Mandarin LSTM section\n"
    "  --block TYPE UNIT AUX   one synthesis block record instead of a voice (--mlsa: for the MLSA vocoder)\n"
    "  --help              this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp, {"--preset", "--states", "--depth", "--fixed", "--gv", "--bap", "--cluster", "--raw", "--lstm", "--block", "--mlsa"});
    if (argc < 2) {
        std::cerr << "usage: hts_voice_writer OUT [--preset small|typical] [--states N] [--depth D] [--fixed] [--gv] [--bap N] [--cluster] [--raw] [--lstm] | OUT --block TYPE UNIT AUX [--mlsa]\n";
        return 2;
    }
    htstool::HtsVoiceSpec spec;
    bool raw = false, lstm = false, mlsa = false;
    int block[3] = {-1, 0, 0};
    for (int i = 2; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--preset") && more) {
            bool known = false;
            spec = htstool::preset(argv[++i], &known);
            if (!known) {
                std::cerr << "unknown preset " << argv[i] << "\n";
                return 2;
            }
        } else if (!strcmp(argv[i], "--states") && more) spec.states = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--depth") && more) spec.tree_depth = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--bap") && more) spec.bap_vsize = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--fixed")) spec.fixed_layout = true;
        else if (!strcmp(argv[i], "--gv")) spec.gv = true;
        else if (!strcmp(argv[i], "--raw")) raw = true;
        else if (!strcmp(argv[i], "--lstm")) lstm = true;
        else if (!strcmp(argv[i], "--mlsa")) mlsa = true;
        else if (!strcmp(argv[i], "--block") && i + 3 < argc) {
            for (int& v : block) v = atoi(argv[++i]);
        }
        else if (!strcmp(argv[i], "--cluster")) spec.spec_cluster = spec.lf0_cluster = spec.bap_cluster = true;
        else {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }
    if (spec.states < 1 || spec.states > 7 || spec.tree_depth < 0 || spec.tree_depth > 12 || spec.bap_vsize < 0 ||
        spec.bap_vsize % 3 != 0) {
        std::cerr << "states must be 1 to 7, depth 0 to 12, --bap a multiple of 3\n";
        return 2;
    }
    if (block[0] >= 0) {
        if (!ettstool::write_bytes(argv[1], htstool::lstm_block_input(block[0], block[2], block[1], 25, mlsa))) {
            std::cerr << "cannot write " << argv[1] << "\n";
            return 1;
        }
        return 0;
    }
    ettstool::DataFileSpec file;
    file.res_type = 2;
    file.speaker = "hts_voice";
    const std::string voice = htstool::build_hts_voice(spec);
    file.sections = {"", "", voice, voice};
    std::string section = voice;
    if (lstm) {
        // Speech-like outputs (order-25 line spectral pairs with their windows) of networks of one
        // LSTM layer of 16 cells; every state about 4 frames long.
        htstool::LstmVoiceSpec l = htstool::speech_like_lstm_voice(
            std::vector<std::string>(MandarinPhonemes, MandarinPhonemes + 93), 0, 0, 25, 16, 1);
        l.states = static_cast<uint8_t>(spec.states);
        section = htstool::build_lstm_voice(l);
        file.sections.resize(9);
        file.sections[7] = section;
    }
    if (!ettstool::write_bytes(argv[1], raw ? section : ettstool::build_data_file(file))) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
