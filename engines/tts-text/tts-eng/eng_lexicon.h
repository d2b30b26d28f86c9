#pragma once
// English lexicon ("EngLexicon.dat"), the spelled abbreviations and letters, and the
// pronunciation step that gives every word element its syllable and phone elements.
#include "eng_text.h"
#include "istring.h"
#include "mem_stack.h"
#include "utterance.h"

namespace etts {

// Entry records (word, NUL, count byte 0x80 + k, k phone codes) in member order; engine-wide.
extern iVector lexicon_vec;
// Lexicon phone names by code.
extern const char s_Phone_Set_US_Lexcion[40][10];
constexpr int kSpecWordCount = 1636;
extern const char* const SpecWord[kSpecWordCount];
struct WordPron {
    char letter[26];
    char pron[26];
};
extern const WordPron WordTransToPro[26];

// Pronunciation texts are built in buffers of this size.
constexpr int kPronSize = 1024;

// 0, 12 when the member is not found, 1 when storage runs out.
int eng_lexicon_initial(const char* file_name);
int eng_lexicon_free();
// Lower-cases word_str in place; the entry's index with its pronunciation in phone_str
// (kPronSize bytes), or -1.
int eng_lexicon_lookup(char* word_str, char* phone_str);
int get_lexicon_phone_code(char* phone_str);
// 1 with the spelling in des for a listed abbreviation, 0 when not listed, -1 for a word of
// kPronSize bytes or more, a spelling that would not fit or no storage.
int spec_word_translan(char* szSource, char* des, tag_mem_stack_array* p_handle);
// 1 with the spelling of the word's letters in des (kPronSize bytes); -1 when it would not fit.
int word_trans_to_pron(char* source, char* des);
// Syllables and phones of every word of the utterance: 0, or 2 on failure.
int letter_to_syph(THANDLE nEnTextHangdle, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle);
int generate_syllable_phone(Element* pWord, const char* pron, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle);
Element* add_syllable_phone(Element* pWord, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle, int stress,
                            char* buffer);
int generate_phone(Element* pSylable, char* pron, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle);

}  // namespace etts
