#pragma once
// Stateless helpers of the speech SDK: packed error codes, clocks and dates, URL coding,
// byte search, wake-up word lists, the 2:1 down-sampler, UTF-8 stepping, MD5, files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zqs {

// Packed error: domain in the high 16 bits, code in the low 16 bits.
int encode_error(short domain, short code);
void decode_error(int packed, short& domain, short& code);

// Wall-clock microseconds since the Unix epoch: a time stamp, never a timer.
uint64_t get_current_time();
// Monotonic microseconds from an arbitrary origin: every timer, time-out and idle period.
uint64_t get_monotonic_time();
// Today's UTC date as "Y-M-D" without leading zeros.
std::string get_gmt_date();
// The log's time stamp: wall clock eight hours ahead of UTC, with milliseconds.
std::string get_gmt_time();
// The same into a buffer of size bytes (64 is enough); allocates nothing.
void format_gmt_time(char* out, size_t size);
// Day difference of two "Y-M-D" texts, counting 365-day years and 30-day months.
int compare_dates(const char* a, const char* b);

std::string URLEncode(const char* bytes, size_t length);
std::string URLEncodedKEV(const std::string& key, const std::string& value);
bool ishex(int c);
// Empty text when a "%" is not followed by two hexadecimal digits.
std::string URLDecode(const char* bytes, size_t length);

// First occurrence of pattern in text, or null (also for null or empty input).
const char* boyer_moore(const char* text, size_t textLength, const char* pattern, size_t patternLength);
bool str_ends_with(const char* text, size_t textLength, const char* suffix, size_t suffixLength);
// malloc'd copy, freed by the caller with free; null for null input.
char* clone_str(const char* text);
// 32 lower-case hex digits of the MD5 digest of the text up to its zero byte.
std::string MD5Encode(const char* text);
int UTF8StrLen(const char* bytes, size_t length);
const char* ptrToUTF8SymbolOffset(int index, const char* bytes, size_t length);
// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUTF8(const char* bytes, size_t length);
// The text with every byte that starts no valid sequence replaced by U+FFFD; a valid text
// comes back unchanged.
std::string validUTF8(const std::string& text);

// Whole file as text up to its first zero byte; empty when it cannot be read.
std::string read_all_content(const std::string& path);
// Size of an open stream; its position is kept.
int64_t getFileSize(FILE* stream);
// Appends the words of a complemented wake-up word list file.
void decode_wakeup_words(const std::string& path, std::vector<std::string>& words);

// Bytes of one down-sampler frame: 80 samples of 16-bit PCM.
constexpr size_t kDownSamplingFrameBytes = 160;
// Halves the rate of 16 kHz 16-bit PCM in place; the result fills the first half of the
// buffer. Only whole frames are processed: returns the number of input bytes processed.
size_t down_sampling(char* buffer, size_t length, bool start);
// The down-sampler's filter: a[0..19] (a[0] = 1) and b(k) for k = 0..19.
constexpr int kDownSamplingOrder = 19;
extern const double kDownSamplingA[kDownSamplingOrder + 1];
double down_sampling_b(int k);

}  // namespace zqs
