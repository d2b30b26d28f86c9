/*
 * Converts text between the two charsets in one iconv pass into a fresh zero-filled buffer, or
 * copies it when source and target charset are the same. The entry points pick the direction and
 * the growth factor, convert() sizes the buffer and opens the converter, and doConvert() runs and
 * closes it.
 */
#include "core/utility/CharacterEncoding.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "core/utility/log.h"

namespace zqs {

namespace {

int copySame(const char* source, size_t length, char** result) {
    char* copy = static_cast<char*>(calloc(length + 1, 1));
    if (!copy) return -1;
    // A null source is allowed with length 0, and memcpy must not be given a null pointer.
    if (length) memcpy(copy, source, length);
    *result = copy;
    return static_cast<int>(length);
}

// One iconv call over the whole source; closes the converter.
int doConvert(const char* source, size_t length, char* target, size_t capacity, iconv_t converter) {
    char* in = const_cast<char*>(source);
    size_t inLeft = length;
    char* out = target;
    size_t outLeft = capacity;
    ZQS_LOG_DEBUG("+iconv");
    size_t rc = iconv(converter, &in, &inLeft, &out, &outLeft);
    int written = static_cast<int>(capacity - outLeft);
    ZQS_LOG_DEBUG("-iconv ret=%d", static_cast<int>(rc));
    iconv_close(converter);
    // A failure after 5 bytes of output returns -5, and one before any output returns 0, the same
    // as for empty input. The converted part stays in the buffer, ended by its zero fill.
    return rc == static_cast<size_t>(-1) ? -written : written;
}

int convert(const char* source, size_t length, char** result, const char* from, const char* to, size_t factor,
            const char* allocationFailure, bool logOpen) {
    if (logOpen) ZQS_LOG_DEBUG("+iconv_open");
    iconv_t converter = iconv_open(to, from);
    if (logOpen) ZQS_LOG_DEBUG("-iconv_open handle=%p", static_cast<void*>(converter));
    // Keeps factor * length + 1 from wrapping: with a 32-bit size_t and factor 4, the longest
    // accepted source is 1073741823 bytes.
    if (length > (SIZE_MAX - 1) / factor) {
        if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
        ZQS_LOG_FATAL("%s", allocationFailure);
        return -1;
    }
    size_t capacity = factor * length;
    char* target = static_cast<char*>(calloc(capacity + 1, 1));
    if (!target) {
        if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
        ZQS_LOG_FATAL("%s", allocationFailure);
        return -1;
    }
    *result = target;
    // When iconv has no such converter the caller still gets a buffer, holding an empty string.
    if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
    return doConvert(source, length, target, capacity, converter);
}

}  // namespace

int convertFromUtf8(const char* source, size_t length, char** result, int targetCharset) {
    if (targetCharset == ZQS_CHARSET_UTF8) return copySame(source, length, result);
    // Any target other than UTF-8 ends up as GB18030 here. Factor 4 covers the worst growth: a
    // two-byte UTF-8 character can need four bytes, and length 2 reserves 8.
    return convert(source, length, result, "UTF-8", "GB18030", 4,
                   "FAILED TO ALLOCATE TARGET BUFFER FOR CHARACTER ENCODING!", true);
}

int convertFromGB18030(const char* source, size_t length, char** result, int targetCharset) {
    if (targetCharset == ZQS_CHARSET_GB18030) return copySame(source, length, result);
    // Factor 3 is enough, since a two-byte GB18030 character takes at most three bytes in UTF-8.
    return convert(source, length, result, "GB18030", "UTF-8", 3, "FAILED ALLOCATE MEMORY FOR CHARACTER CONVERSION!",
                   false);
}

int convertCharacterEncoding(const char* source, size_t length, int sourceCharset, char** result, int targetCharset) {
    // Refusals here return before a buffer is made, so *result keeps its old value.
    if (!result || (!source && length)) return -1;
    if (targetCharset != ZQS_CHARSET_UTF8 && targetCharset != ZQS_CHARSET_GB18030) return -1;
    switch (sourceCharset) {
        case ZQS_CHARSET_UTF8: return convertFromUtf8(source, length, result, targetCharset);
        case ZQS_CHARSET_GB18030: return convertFromGB18030(source, length, result, targetCharset);
        default: return -1;
    }
}

}  // namespace zqs
