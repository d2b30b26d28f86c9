#pragma once
// Pronunciation dictionary (a compiled, partly scrambled section) and user word list (a plain
// text section). Both turn a phrase into a list of pronunciation alternatives for the network
// builder.
//
// Pronunciation buffer (255 bytes): byte 0 phone count n (0..127); byte i (1..127) phone i;
// byte 127+i the word-end flag of phone i. Buffers come from two process-wide rings, so a list
// stays valid only until its ring has handed out as many further slots as it holds; callers
// consume each list at once. Not thread-safe: the engine is called one caller at a time.
#include <cstdint>
#include <cstdio>

#include "mem_pool.h"
#include "monophone.h"

constexpr int kPronBufBytes = 255;
constexpr int kPronMaxPhones = 127;
constexpr int kPronFlagBase = 127;     // flag of phone i at kPronFlagBase + i
constexpr int kDictRingSlots = 1000;
constexpr int kUserRingSlots = 100;
constexpr int kPhraseMax = 255;        // bytes of a phrase text
constexpr int kDictHeaderInts = 14;
constexpr int kSectionReserved = 256;  // leading bytes of a section that are never read

// An open section of a resource file.
struct FILE_SEC {
    FILE* file;
    long offset;  // from the file start
    long length;
};

// Word index record, 8 bytes on disk.
#pragma pack(push, 1)
struct PRONWORD {
    int32_t textOffset;  // into the word text area
    uint16_t firstPron;  // into the pronunciation index
    uint8_t pronNum;
    uint8_t zero;
};
#pragma pack(pop)
static_assert(sizeof(PRONWORD) == 8, "word index record is 8 bytes on disk");

class PRONDICT {
public:
    PRONDICT();

    // Resolves the resource path and reads the section. 1 on success, 0 on failure.
    int Read(const char* path);
    // Reads header, data block and phone list of an open section; frees a previous block
    // first. Every offset, count and phone number is checked against the section.
    int Read(FILE_SEC sec);
    PRONWORD* GetWdIdx(const char* word);
    // Pointers to the word's pronunciation records (count byte, then phones), at most cap.
    void GetWdPron(const char* word, char** out, int cap, int& n);
    void GetWdPron(PRONWORD* word, char** out, int cap, int& n);
    // Empties list and fills it with the phrase's alternatives; their count, or 0 (list
    // empty) when the phrase holds something that can be neither looked up nor skipped, is
    // longer than 255 bytes, or would need more ring slots than the ring holds.
    int ParsePhrase(const char* text, LIST* list, int limit);
    // Adds one word's n pronunciations to the alternatives in list. 1, or 0 when a list node
    // cannot be had.
    int GetMultiPron(char** prons, int n, LIST* list, int limit);
    // Appends copies (fresh ring slots) of the buffers of from to to.
    int CpyPronList(LIST* from, LIST* to);
    int Free();
    // Writes every word with its pronunciations as text lines (also echoed in the engine log).
    int Print(const char* path);
    // Build-time compiler: text dictionary and plain phone list into a dictionary section file.
    static bool MakeDict(const char* dict_text, const char* phone_list, const char* out_path);

    int32_t m_header[kDictHeaderInts];
    unsigned char* m_block;
    PRONWORD* m_wordIdx;
    int32_t* m_pronIdx;
    unsigned char* m_pronData;
    char* m_wordText;
    int m_pronIdxNum;  // entries of the pronunciation index that lie in the block
    MONOPHONE m_monophone;

    static unsigned char nchar_pool[kDictRingSlots][kPronBufBytes];
    static int nchar_cur;

private:
    static unsigned char* TakeSlot();
    int Expand(char** prons, int n, LIST* list, int limit, int& slots_used);
    int LookUp(const char* word, LIST* list, int limit, int& slots_used, bool& found);
};

class USER {
public:
    USER();

    // Reads the user word section; always 1 (a missing section leaves the list empty).
    int Read(const char* path);
    // Pronunciation text of the entry of word, or null with index -1.
    char* GetWdPron(const char* word, int& index);
    void GetMultiWdPron(int index, char** out, int cap, int& n);
    // Empties list and appends one buffer per entry of the word (at most 100); the number of
    // entries, 0 when the word is not a user word or the text is longer than 255 bytes.
    int ParsePhrase(const char* text, MONOPHONE* phones, LIST* list);
    // One phone text (shorter than 304 bytes) into a buffer appended to list; 1, or 0 when
    // the text is too long or no list node can be had.
    int ParsePron(const char* phone_text, MONOPHONE* phones, LIST* list);
    int AddWdNonPron(const char* word);
    int WriteWdNonPron(const char* path);
    int Free();

    char** m_entries;  // length byte L, L word bytes, NUL-ended pronunciation text
    int m_num;
    LIST m_nonPron;
    DictMem m_store;

    static unsigned char nchar_pool[kUserRingSlots][kPronBufBytes];
    static int nchar_cur;

private:
    int Compare(int entry, const char* word) const;
};
