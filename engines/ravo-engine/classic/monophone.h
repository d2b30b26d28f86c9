#pragma once
// Phone list of the classic engine and the integer keys that name a phone context.
//
// A phone's number is its place in the list (1 .. count-1; 0 means "no phone"). Three phones
// have roles of their own: the short pause "sp", the silence "sil" and the wildcard "*", a
// context that is not known yet when a word is compiled.
#include <cstdint>
#include <cstdio>

constexpr const char* STR_TEE = "sp";
constexpr const char* STR_SIL = "sil";
constexpr const char* STR_WILDCARD = "*";

constexpr int kMonoPhoneNameMax = 29;   // bytes of a phone name stored in a dictionary
constexpr int kMonoPhoneLineMax = 63;   // bytes of a line of a plain phone list
constexpr int kMonoPhoneMax = 254;      // phones of one list (count is one byte)

class MONOPHONE {
public:
    MONOPHONE();

    // Reads a plain phone list (one name per line; blank lines and trailing blanks ignored)
    // and returns the new count. 0 when the file cannot be opened (the list is then
    // unchanged), holds a line longer than 63 bytes or more than 254 names, or memory runs out.
    int Read(const char* path);
    // Reads n scrambled NUL-ended names from the current position of an open dictionary
    // section, reading at most max_bytes bytes (no limit when negative). Returns the count,
    // or 0 (list empty) when a name is longer than 29 bytes, n is above 254, the bytes end
    // before n names, or memory runs out. n <= 0 gives count 1 and no names.
    int ReadFromDict(FILE* file, int n, long max_bytes = -1);
    // Number of the name among phones 1 .. count-1, 0 when absent.
    uint8_t GetIdx(const char* name) const;
    int Free();

    char** m_names;      // m_count entries; entry 0 is null
    uint8_t m_count;     // names + 1
    uint8_t m_teeIdx;    // number of "sp", 0 when absent
    uint8_t m_silIdx;    // number of "sil"
    uint8_t m_wildIdx;   // number of "*"

private:
    int Store(char names[][kMonoPhoneLineMax + 1], int n);
};

// Packs and unpacks the phone numbers of a context into one key.
class PhoneEncoding {
public:
    // Triphone: left in bits 24-31, centre 16-23, right 8-15.
    static uint64_t Index(uint8_t left, uint8_t centre, uint8_t right);
    static void MonoPhns(uint64_t key, uint8_t* left, uint8_t* centre, uint8_t* right);
    // Five phones: bits 32-39, 24-31, 16-23, 8-15 and 0-7.
    static void MonoPhns(uint64_t key, uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4, uint8_t* p5);
    static uint8_t CentralMonoPhn(uint64_t key);
};
