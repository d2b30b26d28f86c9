#pragma once
// Bounded reads of a voice out of its resource section: every read must lie inside the
// section, so no count from the file can make a reader run past it or allocate beyond it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mem_stack.h"

struct HtsCursor {
    FILE* file = nullptr;
    long pos = 0;  // absolute position of the next read
    long end = 0;  // end of the resource section

    size_t left() const { return pos < end ? static_cast<size_t>(end - pos) : 0; }
    bool seek(long at) {
        if (at < 0 || at > end) return false;
        pos = at;
        return true;
    }
    bool read(void* out, size_t n) {
        if (n > left() || fseek(file, pos, SEEK_SET) != 0 || fread(out, 1, n, file) != n) return false;
        pos += static_cast<long>(n);
        return true;
    }
    template <typename T>
    bool get(T& value) {
        return read(&value, sizeof value);
    }
};

// The cursor of a voice being loaded from this file (one load at a time), or null.
HtsCursor* hts_cursor_of(FILE* file);

// count zeroed objects from a pool of the voice's memory stack, or null.
template <typename T>
T* hts_take(size_t count, tag_mem_stack_array* stack, int mem_type) {
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
    void* p = mem_stack_request_buf(count * sizeof(T), static_cast<mem_stack_type>(mem_type), stack);
    if (p) memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}
