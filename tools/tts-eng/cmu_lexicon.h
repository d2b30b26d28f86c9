#pragma once
// Reads the CMU pronouncing dictionary in the form Debian's festlex-cmu ships it
// ("cmudict-0.4.out": one entry a line, ("word" pos (((phones) stress) ...))) into lexicon
// entries of the English front end. Its phones are the front end's forty; its stress marks
// (1 stressed, 0 not) go on each syllable's last phone as the front end's "1" and "0", which
// close the syllable there. Of a word listed with several parts of speech the first entry is
// kept.
#include <string>
#include <vector>

#include "lexicon_writer.h"

namespace g2ptool {

// Entries of the dictionary text; *skipped counts lines that are not entries the front end can
// hold (a phone outside its set, a word with a blank or upper-case letters).
std::vector<LexEntry> read_cmu_lexicon(const std::string& text, size_t* skipped = nullptr);

}  // namespace g2ptool
