/*
 * Implements a byte string held in a fixed buffer and a growable array whose storage comes from
 * the mem_stack pools. String changes go through assign_bytes, append_bytes or direct edits that
 * keep the length and the terminator in step; text that does not fit is cut, flagged and logged
 * instead of failing. The array copies elements bytewise, moves to a larger block when it is full
 * and reports rejected calls by -1 or false. Its Sort and GetIdx work on arrays of C string
 * pointers, and GetIdx needs the order that Sort produces.
 */
#include "istring.h"

#include <cstdio>
#include <cstring>

#include "tts_error.h"

namespace etts {

namespace {
constexpr size_t kMaxText = IString::kCapacity - 1;

// Counts 0 for null and stops after 8000 bytes. That limit is well above kMaxText, so an overlong
// source is still recognised as cut.
size_t bounded_len(const char* s) { return s ? strnlen(s, IString::kCapacity * 4) : 0; }
}  // namespace

IString::IString() : _m_len(0) { memset(_m_str, 0, sizeof _m_str); }

IString::IString(const IString& other) : IString() { *this = other; }

IString::IString(const char* s) : IString() { assign_bytes(s, bounded_len(s)); }

IString::IString(unsigned int n, const char& c) : IString() {
    if (n > kMaxText) {
        n = kMaxText;
        _m_cut = true;
        ttsERROR(21, "IString", "text cut to %d bytes\n", static_cast<int>(kMaxText));
    }
    memset(_m_str, c, n);
    _m_str[n] = '\0';
    _m_len = static_cast<int>(n);
}

// Replaces the whole text and resets the cut flag, whereas appending can only set it. A null s is
// allowed when n is 0.
void IString::assign_bytes(const char* s, size_t n) {
    char tmp[kCapacity];
    bool cut = n > kMaxText;
    if (cut) n = kMaxText;
    // The source may lie inside _m_str, which is wiped next, so the bytes are saved first.
    if (n) memcpy(tmp, s, n);
    // Clearing the whole buffer also supplies the terminator.
    memset(_m_str, 0, sizeof _m_str);
    if (n) memcpy(_m_str, tmp, n);
    _m_len = static_cast<int>(n);
    _m_cut = cut;
    if (cut) ttsERROR(21, "IString", "text cut to %d bytes\n", static_cast<int>(kMaxText));
}

// Appends what fits: at length 1990 there is room for 9 bytes, so 20 new ones are cut to 9 and the
// length becomes 1999.
void IString::append_bytes(const char* s, size_t n) {
    size_t room = kMaxText - static_cast<size_t>(_m_len);
    if (n > room) {
        n = room;
        _m_cut = true;
        ttsERROR(21, "IString", "text cut to %d bytes\n", static_cast<int>(kMaxText));
    }
    memmove(_m_str + _m_len, s, n);
    _m_len += static_cast<int>(n);
    _m_str[_m_len] = '\0';
}

IString& IString::operator=(const IString& other) {
    // The source is measured up to its first zero byte instead of by its _m_len, so text written
    // through get_buffer arrives with its real length.
    if (this != &other) assign_bytes(other._m_str, strnlen(other._m_str, kCapacity));
    return *this;
}

IString& IString::operator=(const char* s) {
    assign_bytes(s, bounded_len(s));
    return *this;
}

IString IString::operator+(const IString& other) const {
    IString r(*this);
    r += other;
    return r;
}

IString& IString::operator+=(const IString& other) {
    if (&other == this) {
        IString copy(other);
        append_bytes(copy._m_str, strlen(copy._m_str));
    } else {
        append_bytes(other._m_str, strnlen(other._m_str, kCapacity));
    }
    return *this;
}

IString& IString::operator+=(const char* s) {
    if (s) {
        IString copy(s);  // the source may lie inside this string
        append_bytes(copy._m_str, static_cast<size_t>(copy._m_len));
    }
    return *this;
}

IString& IString::operator+=(char c) {
    if (static_cast<size_t>(_m_len) >= kMaxText) {
        _m_cut = true;
        ttsERROR(21, "IString", "text cut to %d bytes\n", static_cast<int>(kMaxText));
        return *this;
    }
    _m_str[_m_len++] = c;
    _m_str[_m_len] = '\0';
    return *this;
}

IString& IString::append(const IString& other) { return *this += other; }

// The index equal to the length is accepted and yields the terminator.
char IString::getposchar(size_t index) const {
    return index <= static_cast<size_t>(_m_len) ? _m_str[index] : '\0';
}

// A count past the end is clipped, so npos erases the whole rest; a pos behind the end changes
// nothing.
IString& IString::erase(size_t pos, size_t n) {
    size_t len = static_cast<size_t>(_m_len);
    if (pos > len) return *this;
    if (n > len - pos) n = len - pos;
    // The extra byte moves the terminator along. For "abcdef", pos 2 and n 3, two bytes move and
    // "abf" remains.
    memmove(_m_str + pos, _m_str + pos + n, len - pos - n + 1);
    _m_len -= static_cast<int>(n);
    return *this;
}

IString& IString::erasechar(char c) {
    size_t i = 0;
    while (i < static_cast<size_t>(_m_len)) {
        // After an erase the next byte has slid to i, so i stays; advancing would miss the second
        // of two equal neighbours.
        if (_m_str[i] == c) erase(i, 1); else ++i;
    }
    return *this;
}

size_t IString::findchar(char c, size_t index) const {
    for (size_t p = index; p < static_cast<size_t>(_m_len); ++p)
        if (_m_str[p] == c) return p;
    return npos;
}

// An empty s matches at index, but an index at or behind the end gives npos even then.
size_t IString::find(const char* s, size_t index) const {
    size_t len = static_cast<size_t>(_m_len);
    if (!s || index >= len) return npos;
    size_t n = strlen(s);
    if (n == 0) return index;
    for (size_t p = index; p + n <= len; ++p)
        if (memcmp(_m_str + p, s, n) == 0) return p;
    return npos;
}

// Returns the last match that starts at or before index, where index 0 stands for the end of the
// text. In "abcabc", "bc" is found at 4 with index 0 and at 1 with index 3.
size_t IString::rfind(const char* s, size_t index) const {
    size_t len = static_cast<size_t>(_m_len);
    if (!s || index >= len) return npos;
    size_t n = strlen(s);
    size_t from = index == 0 ? len : index;
    // Testing p before the decrement lets the unsigned counter reach position 0 without wrapping
    // round.
    for (size_t p = from + 1; p-- > 0;)
        if (p + n <= len && memcmp(_m_str + p, s, n) == 0) return p;
    return npos;
}

size_t IString::find_first_of(const char* set, size_t index) const {
    if (!set) return npos;
    for (size_t p = index; p < static_cast<size_t>(_m_len); ++p)
        if (strchr(set, _m_str[p])) return p;
    return npos;
}

size_t IString::find_first_not_of(const char* set, size_t index) const {
    if (!set) return npos;
    for (size_t p = index; p < static_cast<size_t>(_m_len); ++p)
        if (!strchr(set, _m_str[p])) return p;
    return npos;
}

// Searches backwards from index, inclusive. An index at or behind the end gives npos; the overload
// without an index starts at the last byte.
size_t IString::find_last_of(const char* set, size_t index) const {
    if (!set || index >= static_cast<size_t>(_m_len)) return npos;
    for (size_t p = index + 1; p-- > 0;)
        if (strchr(set, _m_str[p])) return p;
    return npos;
}

size_t IString::find_last_of(const char* set) const {
    if (!set) return npos;
    for (size_t p = static_cast<size_t>(_m_len); p-- > 0;)
        if (strchr(set, _m_str[p])) return p;
    return npos;
}

// A pos behind the end gives an empty string, and n is clipped to what is left, which is how the
// one-argument form can pass npos.
IString IString::substr(size_t pos, size_t n) const {
    IString r;
    size_t len = static_cast<size_t>(_m_len);
    if (pos > len) return r;
    if (n > len - pos) n = len - pos;
    r.assign_bytes(_m_str + pos, n);
    return r;
}

IString IString::substr(size_t pos) const { return substr(pos, npos); }

IString IString::lower() const {
    IString r(*this);
    for (int i = 0; i < r._m_len; ++i)
        if (r._m_str[i] >= 'A' && r._m_str[i] <= 'Z') r._m_str[i] = static_cast<char>(r._m_str[i] + 0x20);
    return r;
}

namespace {
// Comparison ends at the first zero byte and ignores _m_len.
int cmp(const char* a, const char* b) { return strcmp(a, b); }  // strcmp compares as unsigned char
}  // namespace

bool operator==(const IString& a, const IString& b) { return cmp(a.c_str(), b.c_str()) == 0; }
// A null b equals nothing, not even an empty string, so the matching != is true for it.
bool operator==(const IString& a, const char* b) { return b && cmp(a.c_str(), b) == 0; }
bool operator!=(const IString& a, const IString& b) { return !(a == b); }
bool operator!=(const IString& a, const char* b) { return !(a == b); }
bool operator<(const IString& a, const IString& b) { return cmp(a.c_str(), b.c_str()) < 0; }
bool operator<=(const IString& a, const IString& b) { return cmp(a.c_str(), b.c_str()) <= 0; }
bool operator>(const IString& a, const IString& b) { return cmp(a.c_str(), b.c_str()) > 0; }
bool operator>=(const IString& a, const IString& b) { return cmp(a.c_str(), b.c_str()) >= 0; }

// ---- iVector ----

iVector::iVector()
    : elements(nullptr), capacity(0), increment(0), num(0), elementSize(0), _mem_type(MEM_TEXT_INIT) {}

bool iVector::Initial(int ini_capacity, int one_increment, int element_size, mem_stack_type mem_type) {
    if (ini_capacity < 1 || one_increment < 1 || element_size < 1) return false;
    _mem_type = mem_type;
    void* p = mem_stack_request_buf(static_cast<unsigned long>(element_size) * ini_capacity, mem_type, g_mem_stack_handle);
    if (!p) {
        ttsERROR(1, "iVector::Initial", "Error! Malloc failed!\n");
        elements = nullptr;
        // With elements null and the counts at 0, a later Add returns -1 instead of writing.
        capacity = increment = num = elementSize = 0;
        return false;
    }
    elements = p;
    capacity = ini_capacity;
    increment = one_increment;
    elementSize = element_size;
    num = 0;
    return true;
}

// Grows by a fixed step and only when the array is full. The elements move to a new block, which
// invalidates pointers from Get; if the request fails, the old block stays in use.
bool iVector::AddSpace() {
    if (!elements || num < capacity) return false;
    int new_cap = capacity + increment;
    void* p = mem_stack_request_buf(static_cast<unsigned long>(elementSize) * new_cap, _mem_type, g_mem_stack_handle);
    if (!p) {
        ttsERROR(1, "iVector::AddSpace", "Error! Malloc failed!\n");
        return false;
    }
    memcpy(p, elements, static_cast<size_t>(num) * elementSize);
    mem_stack_release_buf(elements, 0, _mem_type, g_mem_stack_handle);
    elements = p;
    capacity = new_cap;
    return true;
}

// Inserts before pos, or at the end for a negative pos, and keeps the order of the others. The
// element must not point into this array, as growth or the shift may move its bytes before they
// are copied.
int iVector::Add(void* element, int pos) {
    if (!elements || !element) return -1;
    if (pos < 0) pos = num;
    if (pos > num) return -1;
    if (num >= capacity && !AddSpace()) return -1;  // an earlier growth failed
    char* base = static_cast<char*>(elements);
    memmove(base + static_cast<size_t>(pos + 1) * elementSize, base + static_cast<size_t>(pos) * elementSize,
            static_cast<size_t>(num - pos) * elementSize);
    memcpy(base + static_cast<size_t>(pos) * elementSize, element, static_cast<size_t>(elementSize));
    ++num;
    // Grows as soon as the last slot is taken: with capacity 4 and increment 2, the fourth Add
    // already raises the capacity to 6.
    if (num >= capacity) AddSpace();  // a failure is retried by the next Add
    return pos;
}

int iVector::Assign(void* element, int pos) {
    if (!element || pos < 0 || pos >= num) return -1;
    memcpy(Get(pos), element, static_cast<size_t>(elementSize));
    return pos;
}

// Returns the new element count, not a position: removing the sole element gives 0, a bad pos
// gives -1.
int iVector::Erase(int pos) {
    if (pos < 0 || pos >= num) return -1;
    char* base = static_cast<char*>(elements);
    memmove(base + static_cast<size_t>(pos) * elementSize, base + static_cast<size_t>(pos + 1) * elementSize,
            static_cast<size_t>(num - pos - 1) * elementSize);
    return --num;
}

bool iVector::Free() {
    if (elements) mem_stack_release_buf(elements, 0, _mem_type, g_mem_stack_handle);
    elements = nullptr;
    capacity = increment = num = elementSize = 0;
    return true;
}

// Handles mode 0 with pointer-sized elements, which are then read as C strings. The pointers are
// swapped in place with a quadratic number of comparisons, so it suits short arrays.
bool iVector::Sort(int mode) {
    if (mode != 0 || elementSize != static_cast<int>(sizeof(char*))) return false;
    char** a = static_cast<char**>(elements);
    for (int i = 0; i < num; ++i)
        for (int j = i + 1; j < num; ++j)
            if (strcmp(a[i], a[j]) > 0) {
                char* t = a[i];
                a[i] = a[j];
                a[j] = t;
            }
    return true;
}

// Takes the address of a char*, not the string itself. The binary search needs strcmp order, as
// left by Sort(0); among equal strings it may return any of them.
int iVector::GetIdx(void* element, int mode) {
    if (mode != 0 || !element || elementSize != static_cast<int>(sizeof(char*))) return -1;
    const char* key = *static_cast<char**>(element);
    char** a = static_cast<char**>(elements);
    int st = 0, ed = num;
    while (st < ed) {
        int mid = (st + ed) / 2;
        int c = strcmp(a[mid], key);
        if (c == 0) return mid;
        if (c < 0) st = mid + 1; else ed = mid;
    }
    return -1;
}

void iVector::Print(int mode) {
    if (mode != 0 || elementSize != static_cast<int>(sizeof(char*))) return;
    for (int i = 0; i < num; ++i) ttsLOG("%d: %s\n", i, static_cast<char**>(elements)[i]);
}

}  // namespace etts
