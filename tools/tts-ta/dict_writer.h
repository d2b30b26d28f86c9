#pragma once
// Offline coder of segmentation dictionaries: a sorted text dictionary (one entry a line,
// "term TAB value TAB groups|postfix") to a dictionary body, and back.
#include <cstdint>
#include <cstdio>

#include "dict_code.h"

namespace etts {

struct EntryPre {
    int32_t posNum;
    int32_t index;  // source number of the group's last pair
    uint16_t pyCodes[20];
    uint8_t posCodes[20];
};

struct Entry {
    char term[128];
    uint32_t freq;
    char compress_freq[10];
    EntryPre epArray[128];
    char compress_pypos[1024];
    char postfix[512];
    char compress_post[128];
    EntryHead head;
};

struct PrePS {
    char pinyin[50];
    char pos[10];
    int32_t index;
};

struct PostCW {
    char pos[10];
    int32_t weight;
};

// One text line into a cleared Entry: 0, or -1 with the reason in *error for a line the
// coding cannot hold.
int ParseEntry(Entry& en, const char* line, const char** error = nullptr);
// One Entry as a record (length byte and entry): 0, or -1 when it cannot be written.
int Write2Disk(const Entry& en, FILE* outpf);
// Next non-empty line (trailing blanks, tabs and newlines removed), or null at the end of
// the file; *overlong is set when the line did not fit into nBuf - 1 bytes.
char* GetTextLine(char* str, int nBuf, FILE* fp, bool* overlong = nullptr);
// Removes trailing blanks, tabs and newlines; returns the length before.
int DelEndTabSpace(char* strTar);

// Text dictionary to dictionary body: 0, or -1 after a message (the line number of a line
// the coding cannot hold); no output is left behind on failure.
int Compress(const char* inFn, const char* outFn);
// Dictionary body to text dictionary: 0, or -1 after a message.
int DeCompress(const char* inFn, const char* outFn);

}  // namespace etts
