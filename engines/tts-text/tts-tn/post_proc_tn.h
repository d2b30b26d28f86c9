#pragma once
// Post-processing of normalised text, one segment at a time: the segment cut with
// punctuation tags and bare pause characters, spelled-out letters, and the filter that keeps
// only characters the text analyser knows.
namespace etts {
class MapData;
}

class PostProcTN {
public:
    // Caller buffers of the engine: each pass's output, the next remainder, the letter list.
    static constexpr int kTargetBytes = 10240;
    static constexpr int kSenNextBytes = 4096;
    static constexpr int kLetterBytes = 256;
    static constexpr int kLetterTagBytes = 1024;
    // A segment's letter runs and letters stay below what one letter tag and the letter list
    // hold; its syllables below what the analyser takes.
    static constexpr int kMaxLetterRun = 40;
    static constexpr int kMaxLetters = 255;
    static constexpr int kMaxSyllables = 1023;

    PostProcTN() {}
    ~PostProcTN() {}

    // Cuts the next segment off szSourceText into szTargetText (kTargetBytes) and leaves the
    // rest in szSenNext (kSenNextBytes). False when either would not fit.
    bool tn_text_normalize(char* szSourceText, char* szTargetText, char* szSenNext);
    // Spells the letter runs out into letter tags, reads digit runs one by one (with dict's
    // digits when given) and drops other stray ASCII. szTargetText holds kTargetBytes and
    // szLetter kLetterBytes; false when either would overflow.
    bool ReplaceLetterWord(const char* szSourceText, char* szTargetText, char* szLetter,
                           const etts::MapData* dict = nullptr);
    // The letter tag of one run (upper-cased in place) into szCh (kLetterTagBytes); false when
    // the run is empty, holds a non-letter or its tag would not fit.
    bool LetterToChinese(char* szWord, char* szCh);
    // Copies input without the two-byte characters the analyser pTA does not hold (inside a
    // pinyin tag together with their pinyin item) and returns the number kept. output needs
    // the input's length plus 1.
    int DeleteNonDict(const char* input, char* output, void* pTA);
    // Input bytes a tagged line stands for, or -1 for a line of kTargetBytes or more.
    int GetOrgLen(const char* line);

    // 1-based index of a two-byte character in a list of two-byte strings, or 0.
    static int IsInWordList(unsigned short uCurCode, const char* const* szWordList, int count);
    // 1-based index of a byte in an ASCII string, or 0.
    static int IsInWordList(char cChar, const char* szString);
};
