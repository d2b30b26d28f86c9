#pragma once
// Small text, number and file helpers shared by the recognition engines and their resource
// readers. None keeps state. Texts are NUL-terminated bytes; a byte above 0xDF starts a
// three-byte UTF-8 character.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ln(10^-10): the classic engine's log-domain floor.
constexpr double MINLOGEXP = -23.025850929940457;

// The classic engine's input sample rate (16000 or 8000); 10 ms frames are theSampleRate/100.
extern int theSampleRate;

namespace speech_ravo {
// Removes trailing line feeds, tabs and carriage returns in place; returns text.
char* Chomp(char* text);
// Removes trailing blanks and tabs in place.
char* DelEndSpace(char* text);
}  // namespace speech_ravo

// First CR, blank, LF or tab (FindFirstSpace) or first other byte (FindFirstNonSpace);
// null at the end of the text or for a null text.
char* FindFirstSpace(char* text);
char* FindFirstNonSpace(char* text);

// Next non-empty line of an open file without its trailing line end, tabs, CRs and blanks;
// at most size-1 bytes per read. Null at the end, for a null file, or (end > 0) once the file
// position has reached end.
char* GetLine(char* buf, int size, FILE* file, long end);
// The same over an in-memory text at *cursor ("\n" or "\r\n" ends a line); advances *cursor.
// A line longer than size-1 bytes is cut there.
char* GetLine(char* buf, int size, char** cursor);

namespace ravo_engine {
// Pieces of text between the one-character separator sep, empty pieces included except one
// after a final separator. 1; 0 (pieces untouched) for an empty text or separator or no list.
int split_string(const std::string& text, const std::string& sep, std::vector<std::string>* pieces);
// 1 when the resource path resolves; no file stays open.
int exist_file(const char* path);
}  // namespace ravo_engine

// Splits into 16 (SplitStrBig: 20) slots of 128 bytes, skipping empty pieces. The number of
// pieces; -1 when a separator follows the last slot's piece; -2 for a piece over 127 bytes;
// 0 for a null or empty text or separator.
int SplitStr(const char* text, const char* sep, char out[16][128]);
int SplitStrBig(const char* text, const char* sep, char out[20][128]);

// Text without every occurrence of sub / with every occurrence replaced by rep, into a
// 1024-byte out (cut at 1023 bytes). Null for empty or null arguments.
char* DeleteSubStr(const char* text, const char* sub, char* out);
char* ReplaceSubStr(const char* text, const char* sub, const char* rep, char* out);
// Non-overlapping occurrences of sub, left to right; 0 for null or empty arguments.
int GetSubStrNum(const char* text, const char* sub);

int IsAlpha(int c);
int HaveAlpha(const char* text);
int HaveNumber(const char* text);
int IsOnlyUTF8(const char* text);
int IsSil(const char* name);
// Appends a full-width question mark or full stop in place; the buffer must have room for
// three more bytes.
void AddEndPunc(char* text);

// Log-domain addition of two natural-log values, floored at MINLOGEXP below the larger one.
double LAdd(double a, double b);
// Next power of two above n (1 for n <= 0).
int GetNextBufSize(int n);
// Number of bits of n (0 for n <= 0).
int GetNextShiftSize(int n);
// x clamped to -32767..32767.
short GetShort(int x);
// Little-endian 32-bit integer at p, any alignment; 0 for null.
int GetInt(const void* p);
void Swap(short& a, short& b);
void Swap(double& a, double& b);
short SwapShort(short x);
// Edit distance of two 16-bit symbol sequences of at most 199 symbols each; -1 beyond that.
int GetED(const short* a, int n, const short* b, int m);
// Writes the 44-byte RIFF WAVE header of mono PCM with data_bytes of samples.
int WriteHead(FILE* file, int data_bytes, int rate, int width);
// Timing hook of the original interface; does nothing.
int TimeStatic(int id, const char* name);
// 1 when the resource path resolves; no file stays open.
int ExistFile(const char* path);
