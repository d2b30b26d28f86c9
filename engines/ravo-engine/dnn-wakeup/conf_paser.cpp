#include "conf_paser.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "res_container.h"

namespace ravo_engine {

namespace {

bool is_trim(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// The stretch [b, e) without blanks, carriage returns and line feeds at either end.
void trim(const char*& b, const char*& e) {
    while (b < e && is_trim(*b)) ++b;
    while (e > b && is_trim(e[-1])) --e;
}

// Copies [b, e) into dst of cap bytes, cut to cap - 1 bytes so the entry stays terminated.
void copy_cut(char* dst, size_t cap, const char* b, const char* e) {
    size_t n = static_cast<size_t>(e - b);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, b, n);
    dst[n] = '\0';
}

}  // namespace

int ConfPaser::read(FILE* f, long offset, long length, const char* name) {
    count_ = 0;
    loaded_ = false;
    if (!f || !name || offset < 0 || length < 0 || std::fseek(f, offset, SEEK_SET) != 0) return 0;
    const long end = offset + length;
    const size_t name_len = std::strlen(name);
    bool inside = false;
    char line[kLineBytes + 1];
    for (;;) {
        const long at = std::ftell(f);
        if (at < 0 || at >= end) break;
        if (!std::fgets(line, sizeof line, f)) break;
        const char* b = line;
        const char* e = line + std::strlen(line);
        trim(b, e);
        if (!inside) {
            // Only the wanted section's header line starts the collection.
            if (e - b >= 2 && *b == '[' && e[-1] == ']' && static_cast<size_t>(e - b - 2) == name_len &&
                std::memcmp(b + 1, name, name_len) == 0)
                inside = true;
            continue;
        }
        // Inside, every line with an equals sign up to the section's end is an entry.
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
        if (!eq || count_ >= kMaxEntries) continue;
        const char *kb = b, *ke = eq, *vb = eq + 1, *ve = e;
        trim(kb, ke);
        trim(vb, ve);
        copy_cut(keys_[count_], kKeyBytes, kb, ke);
        copy_cut(values_[count_], kValueBytes, vb, ve);
        ++count_;
    }
    loaded_ = count_ > 0;
    return count_;
}

int ConfPaser::read(const char* path, const char* name) {
    FILE* f = nullptr;
    long offset = -1, length = -1;
    count_ = 0;
    loaded_ = false;
    if (!path || parse_file_name(path, &f, offset, length) != 1) return 0;
    const int n = read(f, offset, length, name);
    std::fclose(f);
    return n;
}

const char* ConfPaser::get_text(const char* name) const {
    if (!name) return nullptr;
    for (int i = 0; i < count_; ++i)
        if (std::strcmp(keys_[i], name) == 0) return values_[i];
    return nullptr;
}

int ConfPaser::get_value(const char* name, int& out) const {
    const char* v = get_text(name);
    if (!v) return -1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    if (end != v && errno == 0 && n >= INT_MIN && n <= INT_MAX) out = static_cast<int>(n);
    return 0;
}

}  // namespace ravo_engine
