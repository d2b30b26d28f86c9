#pragma once
// The English segment's way to token text: the normaliser cuts and cleans the next segment and
// expands abbreviations; the tokeniser cuts it into sections of one character class and walks
// them, saying numbers, dates, times, money and signs as words and punctuation as inline tags.
#include "eng_text.h"
#include "mem_stack.h"

namespace etts {

// ---- normalisation ----

constexpr int ABBREVIATIONNUMBER = 38;
struct SpecWordAbbreviRow {
    char abbreviation[20];
    char expansion[20];
};
extern const SpecWordAbbreviRow SpecWordAbbrevi[ABBREVIATIONNUMBER];

// Working text of one segment: the scan stops once more than kEngWorkStop bytes are written and
// an expansion that would pass kEngWorkMax bytes is not applied.
constexpr int kEngWorkBytes = 512;
constexpr int kEngWorkStop = 502;
constexpr int kEngWorkMax = 511;
// The pipeline's buffers for the segment and the token text.
constexpr int kEngSegmentBytes = 6194;

// Cuts the next segment off szSourceText into szTargetText (kEngSegmentBytes, zeroed by the
// caller); *szNextText gets the rest and *pbNextIsEnglish whether the rest starts with an
// English word. The source is never written. 0, 21 for a null argument, 1 without storage.
int eng_text_normalize(THANDLE nTextHandle, char* szSourceText, char* szTargetText, char** szNextText,
                       bool* pbNextIsEnglish);
// Seeks the abbreviations in szSourcetext (from the last stop point) and, when one ends at the
// full stop just written, replaces it at the end of szTarget (the working text) by its
// expansion: the source position behind the abbreviation, or null.
char* abbreviation(char* szSourcetext, char* szTarget, char* cStop, mem_stack_handle p_handle);
// Input characters from p_ori up to p_nxt, tags not counted; -1.
long calc_ori_entext_len(const char* p_ori, const char* p_nxt);

// ---- sections ----

enum { STRINGSYMBOL = 0, NUMBERSYMBOL = 1, MARKSYMBOL = 2 };

struct Section {
    char szChar[50];
    int m_nMark;
    Section* m_pNext;
    Section* m_pPrevious;
};
typedef Section SECTION;

// Sizes of a reader's scratch and of the token text (terminators included).
constexpr int kEngScratchBytes = 1024;
constexpr int kEngTokenBytes = 6194;

int eng_text_tokenize(THANDLE nEngTextHandle, char* szSourceText, char* szTargetText);
SECTION* text_to_queue(THANDLE nTextHandle, char* szSourceText, mem_stack_handle p_handle);
SECTION* add_section(char* szSource, SECTION* pSection, mem_stack_handle p_handle);
// Gives every section from pSection on back to the pool.
void free_queue(SECTION* pSection, mem_stack_handle p_handle);
// Appends the readings of the queue to szTargetText (kEngTokenBytes); null when a time cannot
// be read.
char* section_process(THANDLE nTextHandle, SECTION* pSection, char* szTargetText);
int re_regular(char* szSourceText);
SECTION* process_single_quote(SECTION* pSection, char* szTargetText);
SECTION* process_bracket(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* process_plus(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
int process_upper_case(THANDLE nTextHandle, SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);

// ---- number and date readers ----
// Readers append to szTargetText, which holds kEngScratchBytes; a reading that would not fit is
// not written at all. Section readers return the last section they consumed.

struct WordRow {
    char key[15];
    char word[20];
};
extern const WordRow NumberToChar[29];
extern const WordRow NumberToTurn[27];
extern const WordRow StringToMonth[12];
extern const WordRow NumberToMonth[21];

int number_def(char* szSource);
int month_def(char* szSource);
// A month name (abbreviation or full name), not a month number.
int month_name_def(const char* szSource);
int data_decide(SECTION* pSection);
int fraction_decide(SECTION* pSection);
int decimal_decide(SECTION* pSection);
int time_decide(SECTION* pSection);
int phone_number_decide(SECTION* pSection);
int currency_decide(SECTION* pSection);

char* number_read(char* szSourceText, char* szTargetText);
char* str_turn(char* szSourceText, char* szTargetText);
char* number_to_string(char* szSourceText, char* szTargetText, mem_stack_handle p_handle);
char* number_to_normal(char* szSourceText, char* szTargetText, mem_stack_handle p_handle);
char* year_read(char* szSourceText, char* szTargetText, mem_stack_handle p_handle);
char* month_read(char* szSourceText, char* szTargetText, mem_stack_handle p_handle);

SECTION* str_number(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* turn(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* fraction_number(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* time_number(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* decimal_number(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* data_number(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* phone_number_read(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);
SECTION* currrency_read(SECTION* pSection, char* szTargetText, mem_stack_handle p_handle);

}  // namespace etts
