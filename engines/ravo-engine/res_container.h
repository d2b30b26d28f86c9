#pragma once
// Packed resource files of the offline engines and the resource path that names a section.
//
// A resource path is "file" (the whole file) or "file:section", split at the LAST colon. A
// packed file starts with a 256-byte header (the 68-byte version block first), then a
// directory of 50 slots of 100 bytes ("name offset length", NUL-terminated), then the data.
// Every offset and length read from a directory is checked against the file before use, so a
// damaged file fails the lookup instead of pointing a reader outside the file.
#include <cstdio>

constexpr int kResPathMax = 4999;       // bytes of a resource path
constexpr int kResNameMax = 255;        // bytes of its file name and of its section name
constexpr int kResHeaderBytes = 256;
constexpr int kResSlotCount = 50;
constexpr int kResSlotBytes = 100;
constexpr int kResDirBytes = kResSlotCount * kResSlotBytes;
constexpr int kResDataStart = kResHeaderBytes + kResDirBytes;  // 5256
constexpr int kResWordMax = 51;         // characters of one directory word

// Resolves path. Returns 1 with *file open for reading (the caller seeks to offset and closes
// it), the section's offset from the file start and its length; 0 with null, -1, -1 otherwise.
int ParseFileName(const char* path, FILE** file, long& offset, long& length);

namespace ravo_engine {
// The DNN wake-up engine's lookup; behaves exactly as ParseFileName.
int parse_file_name(const char* path, FILE** file, long& offset, long& length);
}  // namespace ravo_engine

// The version block at the start of resolved data (68 bytes on disk).
struct ASRDataVersionInfo {
    char version[7];   // "v<line>.<version>", at most 6 characters
    char vendor[12];   // fixed text of the data tools; never read
    char md5[33];      // 32 lowercase hex digits of the MD5 of the data from byte 256 on
    char date[16];     // "%4d%02d%02d"
    ASRDataVersionInfo();
};
static_assert(sizeof(ASRDataVersionInfo) == 68, "version block is 68 bytes on disk");

// Copies field name ("version", "md5" or "date") into out (33 bytes). 0; -1 the path does
// not resolve; -2 the data is 256 bytes or shorter or unreadable; -3 an unknown name.
// Absent fields give "undef" ("v0.0" for the version).
int ASR_DataVersion_GetParam(const char* path, const char* name, char* out);

// Writes the hex MD5 of the resolved data from its byte 256 to its end into out (64 bytes).
// 0; -1 the path does not resolve; -2 the data is 256 bytes or shorter or unreadable.
int ASR_DataVersion_GetDataMD5(const char* path, char* out);

// 0 when the stored digest matches the data, -4 when it differs, else the failing step's result.
int ASR_DataVersion_CheckMD5(const char* path);

// Data tool: stamps version (from cfg_path's "version" line, default "v0.0"), today's date
// and the digest into the file's version block and reports them in the engine log.
// 0; -1 the configuration cannot be opened; -3 the digest cannot be made.
int ASR_DataVersion_Update(const char* path, const char* cfg_path);

// Replaces the first size bytes of the file at path with block, keeping the rest.
void UpdateVersion(const void* block, int size, const char* path);

// Nibble scramble of stored section texts: an obfuscation that keeps casual readers out of
// the data, not a protection. JieMi undoes JiaMi byte for byte.
void JiaMi(unsigned char* buf, int len);
void JieMi(unsigned char* buf, int len);
// File tools: scramble in_path into out_path (with 256 leading zero bytes when with_header);
// unscramble in_path (skipping 256 bytes when with_header) into out_path.
void JiaMi(const char* in_path, const char* out_path, int with_header);
void JieMi(const char* in_path, const char* out_path, int with_header);
