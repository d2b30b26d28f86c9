#pragma once
// Member files of a text model's archive, the nibble scramble, line readers and small GBK and
// text helpers shared by every text front end.
#include <cstdio>

#include "istring.h"

namespace etts {

// The open archive: the text-model file, the archive's offset in it and its length.
extern FILE* tts_handle;
extern long tts_handle_offset;
extern long tts_handle_len;

// Folder in which a name outside the open archive may be looked up; empty means no file
// outside the open archive is ever opened.
void set_member_folder(const char* folder);

// Bytes in a stream, its position kept; -1 when it cannot be told.
long stream_size(FILE* fp);

extern const short transCodingMap[16];
extern short rever_transCodingMap[16];

struct dict_vector {
    char dict_name[128];
    int entry_size;
    unsigned freq_count;
    iVector dictVec;
};

// Directory geometry of a member archive.
constexpr int kArchiveSkip = 256;
constexpr int kArchiveEntrySize = 100;
constexpr int kArchiveEntries = 50;
constexpr int kArchiveNameMax = 51;

bool ParseFileName(const char* fn, FILE** pf, long& offset, long& length);
// Whether the archive section being loaded (tts_handle) begins with a directory: empty, or a
// first entry "name offset length" whose member lies inside the section. Overwritten or
// foreign bytes there would leave every member missing, which a text model is allowed to be.
bool archive_directory_readable();
char* get_res_by_file_name(const char* file_name, FILE* fp_res, long& offset, long& length);
void JieMi(unsigned char* data, int len);
void JiaMi(unsigned char* data, int len);
char* GetLine(char* strTar, int nBuf, FILE* fp, long lstPos);
char* GetLine(char* strTar, int nBuf, char** source);
char* Chomp(char* strTar);
int DelEndSpace(char* strTar);
char* FindFirstSpace(char* strTar);
char* FindFirstNonSpace(char* strTar);
int GetGbkChar(const char* text, int offset);
int IsValidPos(const char* input, int pos);
int safe_strncat(char* p_str_dst, const char* p_str_src, int cp_size, int dst_max_size);
// 0, or -1 when the output was cut or could not be formatted.
int tts_snprintf(char* dest, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void* get_element_in_array(int index, iVector* dict_vector_array);
int get_index_in_array(void* element, iVector* dict_vector_array);

}  // namespace etts
