#pragma once
// A Chinese lexicon for the analyser's dictionary ("seg.gbk.dict") from public Debian data:
// the words, their frequencies and parts of speech of python3-jieba's dictionary ("dict.txt":
// "word frequency tag" a line) and the readings of the characters of
// golang-github-mozillazg-go-pinyin-dev's table ("pinyin_dict.go": "0xCODE: \"reading,...\"" a
// line, readings in tone marks, the most common first), with the syllables of words and
// characters, without tones, of rime-data-pinyin-simp ("pinyin_simp.dict.yaml": "word TAB
// syllables TAB weight"), which choose among a character's readings in a word ("银行" yin hang:
// 行 háng). A character of a word that list lacks takes the reading of its own weightiest
// syllable there, or else its most common reading; as the syllables carry no tones, a measure
// word ending a numeral word or a noun takes its counting reading (两只, 船只: 只 zhī). Every character
// of the table that GBK holds is an entry of its own too, read as the list's weightiest syllable
// of it, as the normaliser keeps only characters the dictionary holds.
#include <cstddef>
#include <string>
#include <vector>

namespace ettstool {

extern const char* const kJiebaDictPath;
extern const char* const kGoPinyinDictPath;
extern const char* const kRimePinyinSimpPath;
extern const char* const kRimeTerraPinyinPath;

struct ChineseLexiconOptions {
    int min_frequency = 100;   // words of jieba rarer than this are left out (characters never),
    long min_listed_weight = 1000;  // unless the syllable list weighs them at least this
    size_t max_characters = 4;  // and words longer than this
};

struct ChineseLexiconReport {
    size_t words = 0, characters = 0;
    size_t skipped = 0;  // words with a character GBK or the reading table does not hold
};

// Dictionary lines "term TAB frequency TAB reading+tag|tag9" in GBK, readings with tone digits
// (5 for the neutral tone); empty with *error set when either text holds nothing usable. toned
// is rime-data-terra-pinyin's word list ("terra_pinyin.dict.yaml": "word TAB syllables with
// tone digits", traditional characters, a word on several lines when it has several
// readings): a word of several characters found there under one of its traditional spellings
// takes its tones from it (of several readings the one with the fewest neutral tones, then the
// last; a reading with a full tone the reading table lacks does not count; words with 一 or 不
// keep their characters' readings), but for a few words of a table of their own.
std::vector<std::string> chinese_lexicon_lines(const std::string& jieba, const std::string& pinyin_table,
                                               const std::string& word_syllables,
                                               const ChineseLexiconOptions& options, std::string* error,
                                               ChineseLexiconReport* report = nullptr,
                                               const std::string& toned = std::string());

// The same from the installed Debian files (the toned list of rime-data-terra-pinyin where it
// is installed, at terra_path or its own place); empty with *error naming the missing file.
std::vector<std::string> debian_chinese_lexicon_lines(const ChineseLexiconOptions& options, std::string* error,
                                                      ChineseLexiconReport* report = nullptr,
                                                      const char* terra_path = nullptr);

// A character's readings with tone digits ("hang2"), from a reading in tone marks ("háng");
// "" for a reading outside the syllable forms.
std::string tone_digits(const std::string& marked);

}  // namespace ettstool
