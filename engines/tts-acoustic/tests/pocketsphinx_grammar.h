#pragma once
// Debian's pocketsphinx with its English model, restricted to a grammar of whole sentences:
// what it hears in 16 kHz speech (kept apart: its headers' names clash with the engine's own).
#include <string>
#include <vector>

namespace pocketsphinx_reference {

// The sentence heard in each utterance ("" for nothing); *error set when the recogniser cannot
// start. Sentences are lower-case words separated by single spaces.
std::vector<std::string> recognise(const std::vector<std::vector<short>>& utterances,
                                   const std::vector<std::string>& sentences, const std::string& work_folder,
                                   std::string* error);

// The same with the model's own language model in place of a grammar.
std::vector<std::string> recognise_free(const std::vector<std::vector<short>>& utterances, std::string* error);

}  // namespace pocketsphinx_reference
