/*
 * Declares a string with its text inside the object and an array with its elements in a mem_stack
 * pool. The string can be copied and returned freely, at about 2000 bytes per copy, and cuts text
 * that is too long. The array is passive until Initial succeeds; afterwards Add and Erase keep the
 * elements contiguous, and Free gives the block back. Neither destructor releases anything, so an
 * array's owner has to call Free itself.
 */
#pragma once
// Fixed-capacity byte string (never allocates) and a pool-backed growable array.
#include <cstddef>

#include "mem_stack.h"

namespace etts {

class IString {
public:
    // Result of a failed search; as a count it means up to the end, since erase and substr clip
    // it.
    static constexpr size_t npos = static_cast<size_t>(-1);
    static constexpr int kCapacity = 2000;  // text plus terminator

    IString();
    IString(const IString& other);
    IString(const char* s);
    IString(unsigned int n, const char& c);
    ~IString() {}

    IString& operator=(const IString& other);
    IString& operator=(const char* s);
    IString operator+(const IString& other) const;
    IString& operator+=(const IString& other);
    IString& operator+=(const char* s);
    IString& operator+=(char c);
    IString& append(const IString& other);

    char getposchar(size_t index) const;
    const char* c_str() const { return _m_str; }
    // Writing here does not update _m_len, so getlength, empty and the appending methods keep
    // using the old length. Text must stay within kCapacity, terminator included.
    char* get_buffer() { return _m_str; }
    bool empty() const { return _m_len == 0; }
    int getlength() const { return _m_len; }

    IString& erase(size_t pos, size_t n);
    IString& erasechar(char c);
    size_t findchar(char c, size_t index) const;
    size_t find(const char* s, size_t index) const;
    size_t find(const IString& s, size_t index) const { return find(s.c_str(), index); }
    size_t rfind(const char* s, size_t index) const;
    size_t rfind(const IString& s, size_t index) const { return rfind(s.c_str(), index); }
    size_t find_first_of(const char* set, size_t index) const;
    size_t find_first_of(const IString& set, size_t index) const { return find_first_of(set.c_str(), index); }
    size_t find_first_not_of(const char* set, size_t index) const;
    size_t find_first_not_of(const IString& set, size_t index) const { return find_first_not_of(set.c_str(), index); }
    size_t find_last_of(const char* set, size_t index) const;
    size_t find_last_of(const IString& set, size_t index) const { return find_last_of(set.c_str(), index); }
    size_t find_last_of(const char* set) const;
    size_t find_last_of(const IString& set) const { return find_last_of(set.c_str()); }
    IString substr(size_t pos, size_t n) const;
    IString substr(size_t pos) const;
    IString lower() const;

    // True once an operation had to cut its result to the capacity.
    bool truncated() const { return _m_cut; }

private:
    void assign_bytes(const char* s, size_t n);
    void append_bytes(const char* s, size_t n);

    char _m_str[kCapacity];
    // Stays between 0 and kCapacity - 1, so _m_str[_m_len] has room for the terminator.
    int _m_len;
    bool _m_cut = false;
};

bool operator==(const IString& a, const IString& b);
bool operator==(const IString& a, const char* b);
bool operator!=(const IString& a, const IString& b);
bool operator!=(const IString& a, const char* b);
bool operator<(const IString& a, const IString& b);
bool operator<=(const IString& a, const IString& b);
bool operator>(const IString& a, const IString& b);
bool operator>=(const IString& a, const IString& b);

// Elements are moved with memcpy and memmove, so they must be plain data. Copying the object
// copies just the pointer: both copies then share one block, and only one may free it.
class iVector {
public:
    iVector();
    ~iVector() {}
    // False when the pool cannot supply the storage.
    bool Initial(int ini_capacity, int one_increment, int element_size, mem_stack_type mem_type);
    int Add(void* element, int pos = -1);
    int Assign(void* element, int pos);
    int Erase(int pos);
    // Does not check pos. The pointer holds until the next Add, which may move the block, or until
    // Free.
    void* Get(int pos) { return static_cast<char*>(elements) + static_cast<size_t>(pos) * elementSize; }
    int GetSize() const { return num; }
    int GetCapacity() const { return capacity; }
    // Forgets the elements but keeps the block and its capacity for refilling.
    void Reset() { num = 0; }
    bool Free();
    bool Sort(int mode);
    int GetIdx(void* element, int mode);
    void Print(int mode);

    void* elements;
    int capacity;
    int increment;
    int num;
    int elementSize;
    // Pool the block was requested from; growth and release must name the same one.
    mem_stack_type _mem_type;

private:
    bool AddSpace();
};

}  // namespace etts
