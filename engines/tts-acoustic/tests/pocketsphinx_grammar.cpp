/*
 * Feeds 16 kHz samples to pocketsphinx and returns one text per utterance, in input order. Both
 * public functions go through decode, which differs only in the search option it is given: a
 * language model file, or a grammar written from the allowed sentences.
 */
#include "pocketsphinx_grammar.h"

#include <pocketsphinx.h>

#include <fstream>

namespace pocketsphinx_reference {

namespace {

std::vector<std::string> decode(const std::vector<std::vector<short>>& utterances, const char* mode,
                                const std::string& argument, std::string* error) {
    std::vector<std::string> heard;
    const std::string dir = ZL_POCKETSPHINX_MODEL;
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (dir + "/en-us").c_str(), "-dict",
                                   (dir + "/cmudict-en-us.dict").c_str(), mode, argument.c_str(), "-logfn",
                                   "/dev/null", nullptr);
    // ps_init keeps its own reference to the configuration, so this one is released separately at
    // the end.
    ps_decoder_t* ps = config ? ps_init(config) : nullptr;
    if (!ps) {
        *error = "pocketsphinx does not start with the model in " + dir;
        if (config) cmd_ln_free_r(config);
        return heard;
    }
    for (const std::vector<short>& pcm : utterances) {
        ps_start_utt(ps);
        // The flags ask for the search to run at once and say that the samples are the complete
        // utterance.
        ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
        ps_end_utt(ps);
        const char* hyp = ps_get_hyp(ps, nullptr);
        // A null result becomes an empty text, so the results keep the same indices as the
        // utterances.
        heard.push_back(hyp ? hyp : "");
    }
    ps_free(ps);
    cmd_ln_free_r(config);
    return heard;
}

}  // namespace

std::vector<std::string> recognise_free(const std::vector<std::vector<short>>& utterances, std::string* error) {
    return decode(utterances, "-lm", std::string(ZL_POCKETSPHINX_MODEL) + "/en-us.lm.bin", error);
}

std::vector<std::string> recognise(const std::vector<std::vector<short>>& utterances,
                                   const std::vector<std::string>& sentences, const std::string& work_folder,
                                   std::string* error) {
    std::vector<std::string> heard;
    const std::string grammar = work_folder + "/sentences.gram";
    {
        std::ofstream g(grammar);
        g << "#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = ";
        // Sentences "a b" and "c" become "( a b ) | ( c )", so one whole sentence has to match.
        for (size_t i = 0; i < sentences.size(); ++i) g << (i ? " | " : "") << "( " << sentences[i] << " )";
        g << ";\n";
        if (!g) {
            *error = "cannot write " + grammar;
            return heard;
        }
    }
    return decode(utterances, "-jsgf", grammar, error);
}

}  // namespace pocketsphinx_reference
