// vad_fuzz_seeds OUTDIR: writes the seed corpora of the voice-activity fuzz targets into
// OUTDIR/fuzz_vad_network/ and OUTDIR/fuzz_vad_cmvn/: valid files from the writer and the
// damaged forms the readers must refuse.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vad_model_writer.h"
#include "temp_dir.h"
#include "tool_help.h"

using zltest::write_file;

// The text of --help.
const char kHelp[] =
    "usage: vad_fuzz_seeds OUTDIR\n"
    "Writes the seed corpora of the voice-activity fuzz targets into OUTDIR/fuzz_vad_network/ and\n"
    "OUTDIR/fuzz_vad_cmvn/ (made when missing): valid files and the damaged forms the readers refuse.\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    // Must run before the count check: a lone "--help" also makes argc 2 and would otherwise be
    // taken for OUTDIR.
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vad_fuzz_seeds OUTDIR\n");
        return 2;
    }
    const std::string net = std::string(argv[1]) + "/fuzz_vad_network";
    const std::string cmvn = std::string(argv[1]) + "/fuzz_vad_cmvn";
    // The parent comes first because mkdir creates one level only. Results are ignored since the
    // directories may already exist; one that is still missing makes the writes below fail.
    mkdir(argv[1], 0755);
    mkdir(net.c_str(), 0755);
    mkdir(cmvn.c_str(), 0755);
    bool ok = true;
    using vad_tools::NetworkSpec;
    // &= does not short-circuit, so the remaining seeds are still attempted after a failed write.
    ok &= write_file(net + "/tone_network", vad_tools::network_bytes(vad_tools::tone_network(1)));
    ok &= write_file(net + "/tone_network_context3", vad_tools::network_bytes(vad_tools::tone_network(3)));
    NetworkSpec hidden;
    hidden.sizes = {26, 4, 9};
    hidden.params = vad_tools::uniform_params(hidden.sizes, 0.05f);
    ok &= write_file(net + "/one_hidden_layer", vad_tools::network_bytes(hidden));
    NetworkSpec wrong = hidden;
    // Sizes and data agree on (26 * 4 + 4) + (4 * 9 + 9) = 153 parameters; only the header line
    // differs.
    wrong.declared = "1000";
    ok &= write_file(net + "/count_mismatch", vad_tools::network_bytes(wrong));
    NetworkSpec huge;
    // These sizes call for 4160000029 parameters, more than an int32 holds. The 12 floats are
    // filled in directly because uniform_params would try to allocate about 16 GB.
    huge.sizes = {2080000000, 2, 9};
    huge.declared = "12";
    huge.params.assign(12, 0.0f);
    ok &= write_file(net + "/size_overflow", vad_tools::network_bytes(huge));
    const std::vector<float> mean(26, 1.0f), scale(26, 0.5f);
    ok &= write_file(cmvn + "/identity",
                     vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(26, 1.0f)));
    ok &= write_file(cmvn + "/crlf", vad_tools::cmvn_text(mean, scale, -1, -1, "\r\n"));
    ok &= write_file(cmvn + "/short_scale", vad_tools::cmvn_text(mean, std::vector<float>(25, 0.5f), -1, 26));
    // With 26 means under a count of 24, the 25th mean stands where the second "vec" line would be
    // expected.
    ok &= write_file(cmvn + "/bad_count", vad_tools::cmvn_text(mean, scale, 24));
    if (!ok) {
        std::fprintf(stderr, "vad_fuzz_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
