#pragma once
// Text models for whole-engine runs through the shipped stage table (tests, benchmarks and the
// sample's offline voice): the Chinese text model's members the normaliser, analyser,
// polyphone engine and phrasing load (a dictionary of a few sentences' words, tag statistics,
// polyphone rules and flat phrasing models; runs of ASCII words are marked English), and the
// lexicon of the English sentences the tests and benchmarks speak.
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "lexicon_writer.h"

namespace ettstool {

std::vector<ArchiveMember> whole_engine_chs_text_members();
// The same with a lexicon's dictionary lines ("term TAB value TAB reading+tag|tag weight", GBK;
// chinese_lexicon.h writes them from Debian's data) beside the sample sentences' words.
std::vector<ArchiveMember> whole_engine_chs_text_members(const std::vector<std::string>& lexicon);
std::vector<g2ptool::LexEntry> whole_engine_eng_lexicon();

}  // namespace ettstool
