// htsvoice_convert IN.htsvoice OUT [--rate 16000|8000] [--alpha A] [--order N] [--raw|--htsvoice]:
// converts a public htsvoice 1.0 voice (mel-cepstrum, log F0, HTS English labels) into the
// engine's English speech-model data file (with --raw the voice's section bytes alone; with
// --htsvoice an htsvoice file again, at the output rate with the re-warped mel-cepstra, for
// hts_engine) and prints what it changed.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "etts_data_writer.h"
#include "htsvoice_converter.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: htsvoice_convert IN.htsvoice OUT [--rate 16000|8000] [--alpha A] [--order N] [--raw|--htsvoice]\n"
    "Converts a public htsvoice 1.0 voice (mel-cepstrum, log F0, HTS English labels) into the\n"
    "offline engine's English speech-model data file, and prints what it changed.\n"
    "  IN.htsvoice   the voice to convert\n"
    "  OUT           the file to write\n"
    "  --rate HZ     output sample rate, 16000 or 8000\n"
    "  --alpha A     frequency warping of the output\n"
    "  --order N     spectrum order of the output\n"
    "  --raw         write the voice's section bytes alone\n"
    "  --htsvoice    write an htsvoice file again (output rate, re-warped mel-cepstra)\n"
    "  --help        this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp, {"--rate", "--alpha", "--order", "--raw", "--htsvoice"});
    // Fewer than three entries in argv means that the input or the output path is missing. Usage
    // errors return 2; a voice that cannot be read or converted returns 1.
    if (argc < 3) {
        std::cerr << "usage: htsvoice_convert IN.htsvoice OUT [--rate 16000|8000] [--alpha A] [--order N] [--raw|--htsvoice]\n";
        return 2;
    }
    // Rate and order are not checked here but in the converter: "--rate abc" becomes 0 through
    // atoi and is refused there, as it takes 16000 or 8000 only. A negative --order keeps the
    // order of the input voice.
    htstool::HtsVoiceConvertOptions options;
    bool raw = false, htsvoice = false;
    for (int i = 3; i < argc; ++i) {
        // An option that takes a value matches only when another argument follows it, so a
        // trailing --rate falls through to the unknown-option error.
        const bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--rate") && more) options.sample_rate = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--alpha") && more) options.alpha = static_cast<float>(atof(argv[++i]));
        else if (!strcmp(argv[i], "--order") && more) options.order = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--raw")) raw = true;
        else if (!strcmp(argv[i], "--htsvoice")) htsvoice = true;
        else {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string section, error;
    htstool::HtsVoiceConvertReport r;
    // This runs for --htsvoice too, because it fills r, which the summary below prints;
    // rewarp_htsvoice hands back no report.
    if (!htstool::convert_htsvoice(bytes.str(), options, &section, &error, &r)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::string out = section;
    // A second full conversion with the same options, whose result replaces the section bytes.
    // --htsvoice therefore wins when --raw is given as well.
    if (htsvoice && !htstool::rewarp_htsvoice(bytes.str(), options, &out, &error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    if (!raw && !htsvoice) {
        ettstool::DataFileSpec speech;
        speech.speaker = "female";
        speech.res_type = 6;
        // The position in this list selects the section: index 3 is the English voice, so the
        // entries before it must stay even though they are empty.
        speech.sections = {"", "", "", section};
        out = ettstool::build_data_file(speech);
    }
    ettstool::write_bytes(argv[2], out);
    // r.questions adds up the questions of each tree set, while r.engine_questions counts them
    // after equal ones were shared and those over several fields were split, so either number can
    // be the larger.
    std::cout << r.states << " states, " << r.questions << " questions as " << r.engine_questions << " ("
              << r.expanded_wildcards << " wildcard patterns expanded, " << r.never_matching
              << " patterns of values the engine never labels, " << r.or_chains << " nodes made into OR chains); "
              << r.in_rate << " Hz / " << r.in_shift << " samples -> " << r.out_rate << " Hz / " << r.out_shift
              << "; mel-cepstrum order " << r.in_order << " alpha " << r.in_alpha << " -> order " << r.out_order
              << " alpha " << r.out_alpha << ", state means fit to " << r.fit_db_mean << " dB (largest "
              << r.fit_db_max << ")" << (r.gv ? "; GV on both streams" : "")
              << "; labels as the engine's front end writes them: \"X\" for an undefined field ("
              << r.undefined_values << " patterns of \"x\" rewritten), \"sil\" and \"sp\" for pauses ("
              << r.pause_values << " patterns of \"pau\" rewritten)\n";
    return 0;
}
