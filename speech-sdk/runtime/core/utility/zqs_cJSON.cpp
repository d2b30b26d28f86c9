/*
 * Parses, builds, edits and prints JSON as a tree of items, in which a container points to its
 * first child and the children form a list through next and prev. Parsing descends recursively and
 * links each child before filling it, so a failed parse can drop the whole tree from its root;
 * printing walks the same tree into one growing buffer. Items and texts come from a pair of
 * process-wide allocation hooks, while the error position is kept per thread. A container owns
 * what is added to it, except that a reference item borrows the content of another.
 */
#include "core/utility/zqs_cJSON.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zqs {

namespace {

// Plain globals without a lock. A block has to go back through the partner of the function that
// made it, so the hooks belong in place before the first item exists and should not change while
// items or printed texts live.
void* (*g_malloc)(size_t) = malloc;
void (*g_free)(void*) = free;
// Points into the caller's own text, so it is of use just as long as that text lives. Each parse
// resets it.
thread_local const char* t_errorPtr = nullptr;

int lowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Zero means equal, as with strcmp. Letters A to Z match their lower case, other bytes must be
// identical. Two nulls are equal, so a null key finds a child that has no key.
int compareIgnoringCase(const char* a, const char* b) {
    if (!a) return b ? 1 : 0;
    if (!b) return 1;
    for (; lowerAscii(static_cast<unsigned char>(*a)) == lowerAscii(static_cast<unsigned char>(*b)); ++a, ++b) {
        if (*a == 0) return 0;
    }
    return lowerAscii(static_cast<unsigned char>(*a)) - lowerAscii(static_cast<unsigned char>(*b));
}

// The copy comes from the hooks and is given back with g_free; null when memory runs out.
char* copyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(g_malloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

char* copyText(const char* text) { return text ? copyText(text, strlen(text)) : nullptr; }

cJSON* newItem() {
    cJSON* item = static_cast<cJSON*>(g_malloc(sizeof(cJSON)));
    // Null links and texts let cJSON_Delete take an item at any stage of its making.
    if (item) memset(item, 0, sizeof(cJSON));
    return item;
}

// Drops the bits above the low byte, so flags kept there do not disturb a comparison with a kind.
int kindOf(const cJSON* item) { return item->type & 0xFF; }

// Treats every byte from 1 to 32 as blank, more than JSON's four. Null passes through, so the
// result of a failed step can be handed in directly and tested afterwards.
const char* skipWhitespace(const char* in) {
    while (in && *in && static_cast<unsigned char>(*in) <= 32) ++in;
    return in;
}

// Converting a double outside int's range is undefined in C++, hence the bounds first: 3e9 becomes
// INT_MAX, NaN becomes 0, and 2.9 is cut to 2.
int clampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// The parser: every read stops at the terminating zero, so no input reads past its end.
class Parser {
public:
    // Like the private methods, returns the position just after what it read, or null on failure.
    // The item stays the caller's either way; nothing is freed here.
    const char* value(cJSON* item, const char* in, int depth);

private:
    const char* number(cJSON* item, const char* in);
    const char* string(cJSON* item, const char* in);
    const char* container(cJSON* item, const char* in, int depth, bool isObject);
};

// Collects all digits as one whole number and counts the decimals in scale. "-12.5e2" gives digits
// 125, scale -1 and exponent 2, so -125 * 10^1 = -1250.
const char* Parser::number(cJSON* item, const char* in) {
    const char* start = in;
    double digits = 0, sign = 1, scale = 0;
    int exponentSign = 1, exponent = 0;
    if (*in == '-') {
        sign = -1;
        ++in;
    }
    if (*in == '0') ++in;
    if (*in >= '1' && *in <= '9') {
        do digits = digits * 10.0 + (*in++ - '0');
        while (*in >= '0' && *in <= '9');
    }
    // A point without a digit after it is left unread, for the caller to judge as the text that
    // follows the number.
    if (*in == '.' && in[1] >= '0' && in[1] <= '9') {
        ++in;
        do {
            digits = digits * 10.0 + (*in++ - '0');
            scale -= 1;
        } while (*in >= '0' && *in <= '9');
    }
    if (*in == 'e' || *in == 'E') {
        ++in;
        if (*in == '+') {
            ++in;
        } else if (*in == '-') {
            exponentSign = -1;
            ++in;
        }
        while (*in >= '0' && *in <= '9') {
            // The cap keeps the int from overflowing; further digits are consumed but ignored. The
            // largest value reached is 999999, far beyond a double's range.
            if (exponent < 100000) exponent = exponent * 10 + (*in - '0');
            ++in;
        }
    }
    double result = sign * digits * pow(10.0, scale + exponent * exponentSign);
    // The source spelling is kept beside the value. Printer::number prints it as it stands, so
    // digits a double cannot hold survive parsing and printing.
    item->valuestring = copyText(start, static_cast<size_t>(in - start));
    if (!item->valuestring) return nullptr;
    item->valuedouble = result;
    item->valueint = clampToInt(result);
    item->type = cJSONType::Number;
    return in;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at in; 0 when any is missing or not hexadecimal. Sets *consumed to
// the characters taken (at most 4). It never takes the string's closing quote or a backslash:
// the size pass counted those as the end and as the start of another escape, and stepping
// over them would run past the end of the string and of the buffer sized for it.
unsigned parseHex4(const char* in, int* consumed) {
    unsigned value = 0;
    bool valid = true;
    int i = 0;
    for (; i < 4 && in[i] && in[i] != '"' && in[i] != '\\'; ++i) {
        int digit = hexValue(in[i]);
        if (digit < 0) valid = false;
        // A wrong digit counts as 0 but is still consumed: "12G4" takes four characters and
        // returns 0, the same as a real "0000".
        value = (value << 4) | static_cast<unsigned>(digit < 0 ? 0 : digit);
    }
    *consumed = i;
    return (valid && i == 4) ? value : 0;
}

// Works in two passes: the first finds the closing quote and measures, the second decodes into the
// buffer. Both must agree on where the string ends, or the second would outrun the size worked out
// by the first.
const char* Parser::string(cJSON* item, const char* in) {
    const char* ptr = in + 1;
    size_t length = 0;
    while (*ptr && *ptr != '"') {
        // An escape's two characters count as one, so an escaped quote does not end the string. A
        // backslash right before the terminating zero is not paired, which keeps the zero in view.
        if (*ptr == '\\' && ptr[1]) ++ptr;
        ++ptr;
        ++length;
    }
    // A "\u" escape may take up to 4 output bytes for its 2 to 6 input characters.
    char* out = static_cast<char*>(g_malloc(length * 2 + 4));
    if (!out) return nullptr;
    char* o = out;
    ptr = in + 1;
    while (*ptr && *ptr != '"') {
        if (*ptr != '\\') {
            *o++ = *ptr++;
            continue;
        }
        ++ptr;
        if (!*ptr) break;
        switch (*ptr) {
            case 'b': *o++ = '\b'; break;
            case 'f': *o++ = '\f'; break;
            case 'n': *o++ = '\n'; break;
            case 'r': *o++ = '\r'; break;
            case 't': *o++ = '\t'; break;
            case 'u': {
                int used = 0;
                unsigned code = parseHex4(ptr + 1, &used);
                // Leaves ptr on the last character taken, because the common step after the switch
                // moves past it.
                ptr += used;
                // Code 0 would end the C string early, and a low surrogate on its own is no
                // character; both write nothing.
                bool writes = code != 0 && !(code >= 0xDC00 && code <= 0xDFFF);
                if (writes && code >= 0xD800 && code <= 0xDBFF) {
                    // A high surrogate needs a second escape directly behind it; without one it is
                    // dropped and the following text is read normally.
                    if (ptr[1] == '\\' && ptr[2] == 'u') {
                        unsigned low = parseHex4(ptr + 3, &used);
                        ptr += 2 + used;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            // Ten bits come from each half: D83D and DE00 give 0xF400 | 0x200 =
                            // 0xF600, plus 0x10000 = U+1F600. If the second half is not a low
                            // surrogate, both are dropped.
                            code = 0x10000 + (((code & 0x3FF) << 10) | (low & 0x3FF));
                        } else {
                            writes = false;
                        }
                    } else {
                        writes = false;
                    }
                }
                if (writes) {
                    if (code < 0x80) {
                        *o++ = static_cast<char>(code);
                    } else if (code < 0x800) {
                        *o++ = static_cast<char>(0xC0 | (code >> 6));
                        *o++ = static_cast<char>(0x80 | (code & 0x3F));
                    } else if (code < 0x10000) {
                        *o++ = static_cast<char>(0xE0 | (code >> 12));
                        *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        *o++ = static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        *o++ = static_cast<char>(0xF0 | (code >> 18));
                        *o++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                        *o++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        *o++ = static_cast<char>(0x80 | (code & 0x3F));
                    }
                }
                break;
            }
            // Covers the quote, the backslash and the slash; an unknown escape such as "\q" yields
            // its letter.
            default: *o++ = *ptr; break;
        }
        if (*ptr) ++ptr;
    }
    *o = 0;
    if (*ptr == '"') ++ptr;
    item->valuestring = out;
    item->type = cJSONType::String;
    return ptr;
}

// Arrays and objects: children separated by "," up to the closing bracket; an object's
// children each start with a string key and ":".
const char* Parser::container(cJSON* item, const char* in, int depth, bool isObject) {
    const char close = isObject ? '}' : ']';
    item->type = isObject ? cJSONType::Object : cJSONType::Array;
    in = skipWhitespace(in + 1);
    if (*in == close) return in + 1;
    cJSON* last = nullptr;
    for (;;) {
        cJSON* child = newItem();
        if (!child) return nullptr;
        // Linked before it is parsed, so that deleting the root after an error also frees this
        // half-filled child.
        if (last) {
            last->next = child;
            child->prev = last;
        } else {
            item->child = child;
        }
        last = child;
        in = skipWhitespace(in);
        if (isObject) {
            // A comma always calls for another child, so "{\"a\":1,}" fails here, and "[1,]" fails
            // in value() at the bracket.
            if (*in != '"') {
                t_errorPtr = in;
                return nullptr;
            }
            in = skipWhitespace(string(child, in));
            if (!in) return nullptr;
            // string() stored the key as a value. It moves over and valuestring is cleared, since
            // otherwise one block would hang on two pointers and be freed twice. The type it set
            // is replaced when the value is parsed.
            child->string = child->valuestring;
            child->valuestring = nullptr;
            if (*in != ':') {
                t_errorPtr = in;
                return nullptr;
            }
            in = skipWhitespace(in + 1);
        }
        in = skipWhitespace(value(child, in, depth + 1));
        if (!in) return nullptr;
        if (*in == ',') {
            ++in;
            continue;
        }
        if (*in == close) return in + 1;
        t_errorPtr = in;
        return nullptr;
    }
}

const char* Parser::value(cJSON* item, const char* in, int depth) {
    if (!in) return nullptr;
    // Literals are matched by their first letters only; in "nullx" the "x" is left for the caller
    // to accept or refuse.
    if (!strncmp(in, "null", 4)) {
        item->type = cJSONType::Null;
        return in + 4;
    }
    if (!strncmp(in, "false", 5)) {
        item->type = cJSONType::False;
        return in + 5;
    }
    if (!strncmp(in, "true", 4)) {
        item->type = cJSONType::True;
        // Lets a caller read a flag from valueint; false keeps the 0 of a new item.
        item->valueint = 1;
        return in + 4;
    }
    if (*in == '"') return string(item, in);
    if (*in == '-' || (*in >= '0' && *in <= '9')) return number(item, in);
    if (*in == '[' || *in == '{') {
        // Every level recurses through value() and container(), so this bounds the stack. The
        // outermost container has depth 0, so exactly kJSONNestingLimit containers may be nested.
        if (depth >= kJSONNestingLimit) {
            t_errorPtr = in;
            return nullptr;
        }
        return container(item, in, depth, *in == '{');
    }
    t_errorPtr = in;
    return nullptr;
}

// Printing builds into one buffer from the allocation hooks, doubled as it fills, and hands
// that buffer out as the result; every failure frees it and yields null.
class Printer {
public:
    // Frees the buffer of a print that failed; after release() there is nothing left to free.
    ~Printer() {
        if (buf_) g_free(buf_);
    }
    bool print(const cJSON* item, int depth, bool fmt);
    // The text, terminated, now the caller's; null if any allocation failed.
    char* release() {
        if (failed_ || !reserve(1)) return nullptr;
        buf_[len_] = 0;
        char* out = buf_;
        // Ownership has passed to the caller, so the destructor must not see the buffer.
        buf_ = nullptr;
        return out;
    }

private:
    // Ensures strictly more than `more` free bytes. With 250 of 256 used, a request for 10 doubles
    // the buffer to 512.
    bool reserve(size_t more) {
        if (failed_) return false;
        if (cap_ - len_ > more) return true;
        // Bounds the total to half of size_t's range, so the doubling below cannot wrap around.
        if (more > SIZE_MAX / 2 - len_) return fail();
        size_t cap = cap_ ? cap_ : 256;
        while (cap - len_ <= more) cap *= 2;
        // A new block and a copy, because the hooks offer no realloc. If this fails, the old block
        // stays in buf_ for the destructor.
        char* grown = static_cast<char*>(g_malloc(cap));
        if (!grown) return fail();
        if (len_) memcpy(grown, buf_, len_);
        if (buf_) g_free(buf_);
        buf_ = grown;
        cap_ = cap;
        return true;
    }
    // Failure sticks: later puts do nothing, so print() needs no check after each one and
    // release() reports it at the end.
    bool fail() {
        failed_ = true;
        return false;
    }
    void put(const char* s, size_t n) {
        if (!reserve(n)) return;
        memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void put(const char* s) { put(s, strlen(s)); }
    void put(char c) {
        if (!reserve(1)) return;
        buf_[len_++] = c;
    }
    void tabs(size_t n) {
        if (!reserve(n)) return;
        memset(buf_ + len_, '\t', n);
        len_ += n;
    }
    void number(const cJSON* item);
    void text(const char* s);

    char* buf_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

void Printer::number(const cJSON* item) {
    // A parsed number is printed from its source text, so changing valuedouble alone does not
    // alter the output.
    if (item->valuestring) {
        put(item->valuestring);
        return;
    }
    char buffer[400];
    double d = item->valuedouble;
    int n;
    // The form depends on size: 5 prints as "5", 3e9 as "3000000000" though valueint is clamped,
    // 0.5 as "0.500000" and 1e-7 as "1.000000e-07".
    if (d == 0) {
        n = snprintf(buffer, sizeof buffer, "0");
    } else if (fabs(static_cast<double>(item->valueint) - d) <= DBL_EPSILON && d <= INT_MAX && d >= INT_MIN) {
        n = snprintf(buffer, sizeof buffer, "%d", item->valueint);
    } else if (fabs(floor(d) - d) <= DBL_EPSILON && fabs(d) < 1.0e60) {
        n = snprintf(buffer, sizeof buffer, "%.0f", d);
    } else if (fabs(d) < 1.0e-6 || fabs(d) > 1.0e9) {
        n = snprintf(buffer, sizeof buffer, "%e", d);
    } else {
        n = snprintf(buffer, sizeof buffer, "%f", d);
    }
    if (n < 0) n = 0;
    // snprintf returns the length it wanted, which may exceed what the buffer holds.
    put(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

void Printer::text(const char* s) {
    put('"');
    if (s) {
        // Unsigned, so that UTF-8 bytes above 127 count as ordinary characters and not as control
        // codes below 32. A null text prints as an empty string.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
        while (*p) {
            // The run of characters that need no escape goes in at once.
            const unsigned char* run = p;
            while (*p >= 32 && *p != '"' && *p != '\\') ++p;
            if (p != run) put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
            if (!*p) break;
            switch (*p) {
                case '"': put("\\\"", 2); break;
                case '\\': put("\\\\", 2); break;
                case '\b': put("\\b", 2); break;
                case '\f': put("\\f", 2); break;
                case '\n': put("\\n", 2); break;
                case '\r': put("\\r", 2); break;
                case '\t': put("\\t", 2); break;
                default: {
                    char escape[8];
                    snprintf(escape, sizeof escape, "\\u%04x", *p);
                    put(escape, 6);
                }
            }
            ++p;
        }
    }
    put('"');
}

// Returns false for a null item or an unknown kind; a lack of memory shows up in release()
// instead. depth only drives the indentation.
bool Printer::print(const cJSON* item, int depth, bool fmt) {
    if (!item) return false;
    switch (kindOf(item)) {
        case cJSONType::Null: put("null", 4); return true;
        case cJSONType::False: put("false", 5); return true;
        case cJSONType::True: put("true", 4); return true;
        case cJSONType::Number: number(item); return true;
        case cJSONType::String: text(item->valuestring); return true;
        case cJSONType::Array: {
            put('[');
            for (const cJSON* child = item->child; child; child = child->next) {
                if (!print(child, depth + 1, fmt)) return false;
                // Arrays stay on one line even when formatted; only objects break lines.
                if (child->next) fmt ? put(", ", 2) : put(',');
            }
            put(']');
            return true;
        }
        case cJSONType::Object: {
            if (!item->child) {
                if (!fmt) {
                    put("{}", 2);
                } else {
                    put("{\n", 2);
                    if (depth > 1) tabs(static_cast<size_t>(depth - 1));
                    put('}');
                }
                return true;
            }
            fmt ? put("{\n", 2) : put('{');
            for (const cJSON* child = item->child; child; child = child->next) {
                // Members sit one tab deeper than the closing brace: {"a":1} at depth 0 becomes
                // "{", a line with a tab, "a":, a tab and 1, then "}".
                if (fmt) tabs(static_cast<size_t>(depth + 1));
                text(child->string);
                fmt ? put(":\t", 2) : put(':');
                if (!print(child, depth + 1, fmt)) return false;
                if (child->next) put(',');
                if (fmt) put('\n');
            }
            if (fmt) tabs(static_cast<size_t>(depth));
            put('}');
            return true;
        }
        default: return false;
    }
}

char* printItem(const cJSON* item, bool fmt) {
    if (!item) return nullptr;
    Printer printer;
    if (!printer.print(item, 0, fmt)) return nullptr;
    return printer.release();
}

// Sets the links between these two alone; any earlier prev->next is overwritten.
void suffixObject(cJSON* prev, cJSON* item) {
    prev->next = item;
    item->prev = prev;
}

// The bitwise copy shares child and valuestring with the original, which must outlive the
// reference. The flag makes cJSON_Delete spare them. The key and links are cleared because the
// reference gets its own name and its own place in a list.
cJSON* createReference(const cJSON* item) {
    cJSON* ref = newItem();
    if (!ref) return nullptr;
    memcpy(ref, item, sizeof(cJSON));
    ref->string = nullptr;
    ref->type |= cJSONType::IsReference;
    ref->next = ref->prev = nullptr;
    return ref;
}

// Leaves the pointer as it was, so a caller must assign a new key or free the item straight
// afterwards. It reads StringIsConst, so it has to run before that flag is changed.
void freeKey(cJSON* item) {
    if (!(item->type & cJSONType::StringIsConst) && item->string) g_free(item->string);
}

// An array of count new items made by makeItem(i); null (nothing kept) if one fails.
template <typename MakeItem>
cJSON* createArray(int count, MakeItem makeItem) {
    cJSON* array = cJSON_CreateArray();
    cJSON* prev = nullptr;
    // A failed array allocation skips the loop and returns null. Keeping prev avoids the walk from
    // the head that cJSON_AddItemToArray makes for each item.
    for (int i = 0; array && i < count; ++i) {
        cJSON* item = makeItem(i);
        if (!item) {
            cJSON_Delete(array);
            return nullptr;
        }
        if (prev) {
            suffixObject(prev, item);
        } else {
            array->child = item;
        }
        prev = item;
    }
    return array;
}

template <typename T>
cJSON* createNumberArray(const T* numbers, int count) {
    // Null input makes an empty array, not a failure.
    return createArray(numbers ? count : 0, [numbers](int i) { return cJSON_CreateNumber(static_cast<double>(numbers[i])); });
}

}  // namespace

void cJSON_InitHooks(cJSON_Hooks* hooks) {
    if (!hooks) {
        g_malloc = malloc;
        g_free = free;
        return;
    }
    // Each missing function falls back to the C library's on its own.
    g_malloc = hooks->malloc_fn ? hooks->malloc_fn : malloc;
    g_free = hooks->free_fn ? hooks->free_fn : free;
}

// For texts returned by the print functions: they come from g_malloc, which need not be the C
// library's malloc.
void cJSON_free(void* pointer) { g_free(pointer); }

// Frees the item and every sibling after it, so an item must be unlinked before it is deleted
// alone. Siblings are taken in a loop and only children recurse, so a long list does not deepen
// the stack.
void cJSON_Delete(cJSON* item) {
    while (item) {
        cJSON* next = item->next;
        if (!(item->type & cJSONType::IsReference)) {
            if (item->child) cJSON_Delete(item->child);
            if (item->valuestring) g_free(item->valuestring);
        }
        freeKey(item);
        g_free(item);
        item = next;
    }
}

cJSON* cJSON_ParseWithOpts(const char* value, const char** return_parse_end, int require_null_terminated) {
    t_errorPtr = nullptr;
    if (!value) return nullptr;
    cJSON* root = newItem();
    if (!root) return nullptr;
    Parser parser;
    const char* end;
    // Memory running out inside the parse: the part already built goes with it.
    try {
        end = parser.value(root, skipWhitespace(value), 0);
    } catch (...) {
        cJSON_Delete(root);
        throw;
    }
    if (!end) {
        cJSON_Delete(root);
        return nullptr;
    }
    // Without this option text after the value is ignored: "1 x" succeeds and the end points at "
    // x". With it, blanks are skipped and the "x" becomes the error position.
    if (require_null_terminated) {
        end = skipWhitespace(end);
        if (*end) {
            cJSON_Delete(root);
            t_errorPtr = end;
            return nullptr;
        }
    }
    // Written on success only; after a failure the position is found through cJSON_GetErrorPtr.
    if (return_parse_end) *return_parse_end = end;
    return root;
}

cJSON* cJSON_Parse(const char* value) { return cJSON_ParseWithOpts(value, nullptr, 0); }

// Null after a failed parse means that memory ran out or the input was null, since syntax errors
// set a position.
const char* cJSON_GetErrorPtr() { return t_errorPtr; }

// The caller owns the text and returns it with cJSON_free.
char* cJSON_Print(const cJSON* item) { return printItem(item, true); }
char* cJSON_PrintUnformatted(const cJSON* item) { return printItem(item, false); }
char* cJSON_PrintBuffered(const cJSON* item, int prebuffer, int fmt) {
    (void)prebuffer;  // the text grows as needed whatever the first size
    return printItem(item, fmt != 0);
}

int cJSON_GetArraySize(const cJSON* array) {
    int count = 0;
    for (const cJSON* c = array ? array->child : nullptr; c; c = c->next) ++count;
    return count;
}

// Walks from the head, so a loop over all indexes takes quadratic time. A negative index gives the
// first child, one past the end null.
cJSON* cJSON_GetArrayItem(const cJSON* array, int index) {
    cJSON* c = array ? array->child : nullptr;
    while (c && index > 0) {
        --index;
        c = c->next;
    }
    return c;
}

// The first match wins when a key occurs twice, and letter case is ignored.
cJSON* cJSON_GetObjectItem(const cJSON* object, const char* key) {
    cJSON* c = object ? object->child : nullptr;
    while (c && compareIgnoringCase(c->string, key)) c = c->next;
    return c;
}

cJSON* cJSON_CreateNull() {
    cJSON* item = newItem();
    if (item) item->type = cJSONType::Null;
    return item;
}
cJSON* cJSON_CreateTrue() {
    cJSON* item = newItem();
    if (item) item->type = cJSONType::True;
    return item;
}
cJSON* cJSON_CreateFalse() {
    cJSON* item = newItem();
    if (item) item->type = cJSONType::False;
    return item;
}
cJSON* cJSON_CreateBool(int b) { return b ? cJSON_CreateTrue() : cJSON_CreateFalse(); }
cJSON* cJSON_CreateNumber(double num) {
    cJSON* item = newItem();
    if (item) {
        item->type = cJSONType::Number;
        item->valuedouble = num;
        // Clamped for callers that read ints; printing still uses valuedouble.
        item->valueint = clampToInt(num);
    }
    return item;
}
cJSON* cJSON_CreateString(const char* string) {
    cJSON* item = newItem();
    if (item) {
        item->type = cJSONType::String;
        // With null input, or when the copy fails, the item is still returned with a null text,
        // which prints as "".
        item->valuestring = copyText(string);
    }
    return item;
}
cJSON* cJSON_CreateArray() {
    cJSON* item = newItem();
    if (item) item->type = cJSONType::Array;
    return item;
}
cJSON* cJSON_CreateObject() {
    cJSON* item = newItem();
    if (item) item->type = cJSONType::Object;
    return item;
}
cJSON* cJSON_CreateIntArray(const int* numbers, int count) { return createNumberArray(numbers, count); }
cJSON* cJSON_CreateFloatArray(const float* numbers, int count) { return createNumberArray(numbers, count); }
cJSON* cJSON_CreateDoubleArray(const double* numbers, int count) { return createNumberArray(numbers, count); }
cJSON* cJSON_CreateStringArray(const char** strings, int count) {
    return createArray(strings ? count : 0, [strings](int i) { return cJSON_CreateString(strings[i]); });
}

// The container takes ownership and frees the item later. The item must not be in another list, as
// its links are overwritten. When either argument is null nothing is taken over.
void cJSON_AddItemToArray(cJSON* array, cJSON* item) {
    if (!array || !item) return;
    cJSON* c = array->child;
    if (!c) {
        array->child = item;
        return;
    }
    while (c->next) c = c->next;
    suffixObject(c, item);
}

void cJSON_AddItemToObject(cJSON* object, const char* key, cJSON* item) {
    if (!object || !item) return;
    // Must come before the flag changes below, because the flag tells whether the old key may be
    // freed.
    freeKey(item);
    item->string = copyText(key);
    // The new key is a copy of ours; with the flag left set it would never be freed.
    item->type &= ~cJSONType::StringIsConst;
    cJSON_AddItemToArray(object, item);
}

void cJSON_AddItemToObjectCS(cJSON* object, const char* key, cJSON* item) {
    if (!object || !item) return;
    freeKey(item);
    // Stored without copying, so the key must outlive the item, as a string literal does. The flag
    // keeps it from being freed.
    item->string = const_cast<char*>(key);
    item->type |= cJSONType::StringIsConst;
    cJSON_AddItemToArray(object, item);
}

void cJSON_AddItemReferenceToArray(cJSON* array, cJSON* item) {
    // The item stays with its present owner; only the reference joins this container.
    if (item) cJSON_AddItemToArray(array, createReference(item));
}

void cJSON_AddItemReferenceToObject(cJSON* object, const char* key, cJSON* item) {
    if (item) cJSON_AddItemToObject(object, key, createReference(item));
}

cJSON* cJSON_DetachItemFromArray(cJSON* array, int which) {
    // A negative index is checked separately, as the lookup would answer it with the first child.
    cJSON* c = cJSON_GetArrayItem(array, which < 0 ? 0 : which);
    if (!c || which < 0) return nullptr;
    if (c->prev) c->prev->next = c->next;
    if (c->next) c->next->prev = c->prev;
    if (c == array->child) array->child = c->next;
    // Without this a later cJSON_Delete of the detached item would take its former siblings along.
    // The item now belongs to the caller.
    c->prev = c->next = nullptr;
    return c;
}

void cJSON_DeleteItemFromArray(cJSON* array, int which) { cJSON_Delete(cJSON_DetachItemFromArray(array, which)); }

cJSON* cJSON_DetachItemFromObject(cJSON* object, const char* key) {
    int index = 0;
    cJSON* c = object ? object->child : nullptr;
    while (c && compareIgnoringCase(c->string, key)) {
        ++index;
        c = c->next;
    }
    // Goes by position, so the unlinking is done in one place; the list is walked twice for it.
    return c ? cJSON_DetachItemFromArray(object, index) : nullptr;
}

void cJSON_DeleteItemFromObject(cJSON* object, const char* key) { cJSON_Delete(cJSON_DetachItemFromObject(object, key)); }

void cJSON_InsertItemInArray(cJSON* array, int which, cJSON* newitem) {
    if (!array || !newitem) return;
    cJSON* c = array->child;
    while (c && which > 0) {
        c = c->next;
        --which;
    }
    // A position past the end appends: into [a,b], position 1 gives [a,x,b] and 2 or more gives
    // [a,b,x]. Zero or less inserts at the front.
    if (!c) {
        cJSON_AddItemToArray(array, newitem);
        return;
    }
    newitem->next = c;
    newitem->prev = c->prev;
    c->prev = newitem;
    if (c == array->child) {
        array->child = newitem;
    } else {
        newitem->prev->next = newitem;
    }
}

namespace {
// Puts newitem in old's place and frees old. The two must be different items, and old must be a
// child of parent.
void replaceChild(cJSON* parent, cJSON* old, cJSON* newitem) {
    newitem->next = old->next;
    newitem->prev = old->prev;
    if (newitem->next) newitem->next->prev = newitem;
    if (old == parent->child) {
        parent->child = newitem;
    } else {
        newitem->prev->next = newitem;
    }
    // Cut loose first, or the deletion would run on through the siblings still in use.
    old->next = old->prev = nullptr;
    cJSON_Delete(old);
}
}  // namespace

void cJSON_ReplaceItemInArray(cJSON* array, int which, cJSON* newitem) {
    if (!array || !newitem || which < 0) return;
    cJSON* c = cJSON_GetArrayItem(array, which);
    // When the index is past the end nothing changes and newitem remains the caller's.
    if (c) replaceChild(array, c, newitem);
}

void cJSON_ReplaceItemInObject(cJSON* object, const char* key, cJSON* newitem) {
    if (!object || !newitem) return;
    // Looked up before newitem is touched, so without a match the caller keeps it unaltered. After
    // a match the child bears the key as spelled here: replacing "name" through "NAME" renames it.
    cJSON* c = cJSON_GetObjectItem(object, key);
    if (!c) return;
    freeKey(newitem);
    newitem->string = copyText(key);
    newitem->type &= ~cJSONType::StringIsConst;
    replaceChild(object, c, newitem);
}

cJSON* cJSON_Duplicate(const cJSON* item, int recurse) {
    if (!item) return nullptr;
    cJSON* copy = newItem();
    if (!copy) return nullptr;
    // The copy owns its texts and children even when the source is a reference, so the flag must
    // go or they would never be freed.
    copy->type = item->type & ~cJSONType::IsReference;
    copy->valueint = item->valueint;
    copy->valuedouble = item->valuedouble;
    if (item->valuestring) {
        copy->valuestring = copyText(item->valuestring);
        if (!copy->valuestring) {
            cJSON_Delete(copy);
            return nullptr;
        }
    }
    if (item->string) {
        copy->string = copyText(item->string);
        // The key is now a copy as well, whatever the source's was.
        copy->type &= ~cJSONType::StringIsConst;
        if (!copy->string) {
            cJSON_Delete(copy);
            return nullptr;
        }
    }
    // A shallow copy of a container comes out empty, not sharing the children.
    if (!recurse) return copy;
    cJSON* prev = nullptr;
    for (const cJSON* c = item->child; c; c = c->next) {
        cJSON* child = cJSON_Duplicate(c, 1);
        if (!child) {
            cJSON_Delete(copy);
            return nullptr;
        }
        if (prev) {
            suffixObject(prev, child);
        } else {
            copy->child = child;
        }
        prev = child;
    }
    return copy;
}

// Rewrites the text in place: into never gets ahead of json, since each step writes no more than
// it reads. Blanks and both comment styles vanish, strings stay as they are.
void cJSON_Minify(char* json) {
    if (!json) return;
    char* into = json;
    while (*json) {
        if (*json == ' ' || *json == '\t' || *json == '\r' || *json == '\n') {
            ++json;
        } else if (json[0] == '/' && json[1] == '/') {
            while (*json && *json != '\n') ++json;
        } else if (json[0] == '/' && json[1] == '*') {
            json += 2;
            while (*json && !(json[0] == '*' && json[1] == '/')) ++json;
            if (*json) json += 2;
        } else if (*json == '"') {
            *into++ = *json++;
            while (*json && *json != '"') {
                // An escape is copied as a pair, so an escaped quote does not end the string and
                // expose its blanks to removal.
                if (*json == '\\' && json[1]) *into++ = *json++;
                *into++ = *json++;
            }
            if (*json) *into++ = *json++;
        } else {
            *into++ = *json++;
        }
    }
    *into = 0;
}

// Null or empty text returns early, so cJSON_GetErrorPtr still reports on the parse before it.
cJSON* read_json(const char* text) { return (text && *text) ? cJSON_Parse(text) : nullptr; }

cJSON* get_json_item(const cJSON* object, const char* key) { return object ? cJSON_GetObjectItem(object, key) : nullptr; }

cJSON* get_json_array_item(const cJSON* array, unsigned index) {
    if (!array) return nullptr;
    cJSON* c = array->child;
    // The unsigned index leaves no negative case; one past the end yields null.
    while (c && index > 0) {
        --index;
        c = c->next;
    }
    return c;
}

}  // namespace zqs
