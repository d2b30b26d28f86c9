#pragma once
// UTF-8 <-> GB18030 through iconv, for text handed to the offline synthesis engine.
#include <cstddef>

namespace zqs {

enum ZQS_CHARSETS_T { ZQS_CHARSET_UTF8 = 0, ZQS_CHARSET_GB18030 = 1 };

// Stores a new zero-terminated buffer (freed by the caller with free) and returns the bytes
// produced; -1 for an unknown source charset or a failed allocation, 0 or a negative count
// when the conversion fails (the buffer is still stored).
int convertCharacterEncoding(const char* source, size_t length, int sourceCharset, char** result, int targetCharset);
int convertFromUtf8(const char* source, size_t length, char** result, int targetCharset);
int convertFromGB18030(const char* source, size_t length, char** result, int targetCharset);

}  // namespace zqs
