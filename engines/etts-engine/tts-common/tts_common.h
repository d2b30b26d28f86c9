#pragma once
// Engine-wide helpers beside the utterance tree: phone-to-syllable links, pause phones, the
// user-scale mapping, an offline label-file reader, big-endian I/O and a path splitter.
#include <cstddef>
#include <cstdio>

#include "data_version.h"
#include "utterance.h"

struct PHO_LAB_INFO {
    char lab_str[256];
    char szPhoneme[8];
    float fDuration;
    int dur_pdf;
    int lf0_pdf[7];
    int spec_pdf[7];
};

struct STATE_LAB_INFO {
    int s, e;
    int16_t state;
    int dur_pdf, lf0_pdf, spec_pdf;
};

int BuildLink(TUTTERANCE* utterance);
int IsPauseSet(const char* name);
float MapRatio(double value);
int ReadFullLabFile(const char* path, TUTTERANCE* utterance, int lab_type, mem_stack_handle stack);
size_t byte_swap(void* buffer, size_t size, size_t count);
size_t fread_big_endian(void* buffer, size_t size, size_t count, FILE* fp);
size_t fwrite_big_endian(void* buffer, size_t size, size_t count, FILE* fp);
// directory and name each need room for the path's length plus 1.
void splitpath(const char* path, char* directory, char* name);
int ReadIniFile(const char* path, TTSCONF* conf);
// Composes text views of a tree (words and tags, syllables and breaks, pinyin or stress, phones,
// phrases and their syllable counts) and outputs nothing; 0. lang: 0 Chinese, 2 English.
int text_log(TUTTERANCE* utterance, int lang);
