/*
 * Loads a list of phone names into a table numbered from 1 and packs phone numbers into context
 * keys. Read takes a plain text list and ReadFromDict a scrambled dictionary section; both gather
 * the names in a fixed buffer and hand them to Store, which replaces the table and notes the three
 * special phones. GetIdx turns a name back into its number, and PhoneEncoding gives each number of
 * a context one byte of the key. The buffers are static, so two threads must not run the same
 * reader at once.
 */
#include "monophone.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ravo_log.h"
#include "res_container.h"

MONOPHONE::MONOPHONE() : m_names(nullptr), m_count(0), m_teeIdx(0), m_silIdx(0), m_wildIdx(0) {}

int MONOPHONE::Free() {
    if (m_names != nullptr) {
        for (int i = 0; i < m_count; ++i) std::free(m_names[i]);
        std::free(m_names);
    }
    m_names = nullptr;
    m_count = 0;
    m_teeIdx = m_silIdx = m_wildIdx = 0;
    return 1;
}

int MONOPHONE::Store(char names[][kMonoPhoneLineMax + 1], int n) {
    Free();
    if (n < 0) n = 0;
    m_names = static_cast<char**>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (m_names == nullptr) return 0;
    // With 254 names this gives 255, which still fits the byte. It is set before the names are
    // copied so that Free can clean up after a failed strdup: calloc left the unfilled entries
    // null.
    m_count = static_cast<uint8_t>(n + 1);
    for (int i = 1; i <= n; ++i) {
        m_names[i] = strdup(names[i - 1]);
        if (m_names[i] == nullptr) {
            Free();
            return 0;
        }
        // A name listed twice: the later number counts.
        if (std::strcmp(m_names[i], STR_TEE) == 0) m_teeIdx = static_cast<uint8_t>(i);
        if (std::strcmp(m_names[i], STR_SIL) == 0) m_silIdx = static_cast<uint8_t>(i);
        if (std::strcmp(m_names[i], STR_WILDCARD) == 0) m_wildIdx = static_cast<uint8_t>(i);
    }
    return m_count;
}

int MONOPHONE::Read(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        std::string msg = std::string("MONOPHONE::Read: can't open ") + (path ? path : "");
        error.PrintError(msg.c_str(), 2);
        return 0;
    }
    static char names[kMonoPhoneMax][kMonoPhoneLineMax + 1];
    int n = 0;
    bool bad = false;
    std::string line;
    int c;
    auto flush = [&]() {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        if (line.empty()) return;
        if (line.size() > static_cast<size_t>(kMonoPhoneLineMax)) {
            error.PrintError("MONOPHONE::Read: line too long", 2);
            bad = true;
        } else if (n >= kMonoPhoneMax) {
            error.PrintError("MONOPHONE::Read: too many monophones", 2);
            bad = true;
        } else {
            std::memcpy(names[n], line.c_str(), line.size() + 1);
            ++n;
        }
        line.clear();
    };
    while (!bad && (c = std::fgetc(f)) != EOF) {
        if (c == '\n') flush();
        else line += static_cast<char>(c);
    }
    // The last line may lack a newline, so what is left over is stored here.
    if (!bad) flush();
    std::fclose(f);
    // The table is not touched before Store, so a rejected file leaves the old list in place.
    if (bad) return 0;
    return Store(names, n);
}

int MONOPHONE::ReadFromDict(FILE* file, int n, long max_bytes) {
    // Unlike Read, this drops the old list before any check, so a failure leaves it empty.
    Free();
    static char names[kMonoPhoneMax][kMonoPhoneLineMax + 1];
    if (n > kMonoPhoneMax) {
        error.PrintError("MONOPHONE::ReadFromDict: too many monophones", 2);
        return 0;
    }
    if (n <= 0) return Store(names, 0);
    if (file == nullptr) return 0;
    int got = 0, len = 0;
    long used = 0;
    while (got < n) {
        if (max_bytes >= 0 && used >= max_bytes) break;
        int c = std::fgetc(file);
        if (c == EOF) break;
        ++used;
        unsigned char b = static_cast<unsigned char>(c);
        JieMi(&b, 1);
        // A zero byte ends a name. One that follows another zero is skipped, though it still
        // counts towards max_bytes.
        if (b != 0) {
            if (len >= kMonoPhoneNameMax) {
                error.PrintError("MONOPHONE::ReadFromDict: monophone name too long", 2);
                return 0;
            }
            names[got][len++] = static_cast<char>(b);
        } else if (len > 0) {
            names[got++][len] = '\0';
            len = 0;
        }
    }
    if (got < n) {
        error.PrintError("MONOPHONE::ReadFromDict: monophone list ends early", 2);
        return 0;
    }
    return Store(names, n);
}

uint8_t MONOPHONE::GetIdx(const char* name) const {
    if (name == nullptr || m_names == nullptr) return 0;
    // The search starts at 1 and takes the first match, so a name stored as 3 and 7 gives 3.
    for (int i = 1; i < m_count; ++i)
        if (m_names[i] != nullptr && std::strcmp(m_names[i], name) == 0) return static_cast<uint8_t>(i);
    return 0;
}

uint64_t PhoneEncoding::Index(uint8_t left, uint8_t centre, uint8_t right) {
    // The casts come before the shifts because a byte is promoted to int, where 200 << 24 would
    // not fit. Phones 1, 2, 3 give 0x01020300.
    return (static_cast<uint64_t>(left) << 24) | (static_cast<uint64_t>(centre) << 16) |
           (static_cast<uint64_t>(right) << 8);
}

void PhoneEncoding::MonoPhns(uint64_t key, uint8_t* left, uint8_t* centre, uint8_t* right) {
    if (left) *left = static_cast<uint8_t>(key >> 24);
    if (centre) *centre = static_cast<uint8_t>(key >> 16);
    if (right) *right = static_cast<uint8_t>(key >> 8);
}

void PhoneEncoding::MonoPhns(uint64_t key, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4, uint8_t* p5) {
    if (p1) *p1 = static_cast<uint8_t>(key >> 32);
    // The middle three phones sit where a triphone key has left, centre and right, so
    // CentralMonoPhn works on both layouts.
    MonoPhns(key, p2, p3, p4);
    if (p5) *p5 = static_cast<uint8_t>(key);
}

uint8_t PhoneEncoding::CentralMonoPhn(uint64_t key) { return static_cast<uint8_t>(key >> 16); }
