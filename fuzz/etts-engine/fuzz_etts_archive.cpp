// Member lookup and reading over arbitrary archive bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front_end_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the base offset, as a data file's section offset would.
    long base = data[0] % 8;  // bit 3 also shortens the section
    // The input is the directory (zero-padded to its full size) followed by member bytes, so
    // that short inputs reach the entry parser.
    std::vector<uint8_t> copy(static_cast<size_t>(base) + etts::kArchiveSkip, 0);
    size_t dir = etts::kArchiveEntries * etts::kArchiveEntrySize;
    size_t head = size - 1 < dir ? size - 1 : dir;
    copy.insert(copy.end(), data + 1, data + 1 + head);
    copy.resize(static_cast<size_t>(base) + etts::kArchiveSkip + dir, 0);
    copy.insert(copy.end(), data + 1 + head, data + size);
    FILE* fp = fmemopen(copy.data(), copy.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = base;
    etts::tts_handle_len = static_cast<long>(copy.size()) - base - (data[0] & 8 ? 100 : 0);
    // The check a text model's load makes of its archive before it reads any member.
    etts::archive_directory_readable();
    const char* names[] = {"null:a", "null:seg.gbk.dict", "x:b:c", "null:"};
    for (const char* n : names) {
        long off = 0, len = 0;
        char* m = etts::get_res_by_file_name(n, nullptr, off, len);
        if (m) {
            etts::JieMi(reinterpret_cast<unsigned char*>(m), static_cast<int>(len));
            char line[1024];
            char* cur = m;
            while (etts::GetLine(line, sizeof line, &cur)) {
            }
            free(m);
        }
    }
    etts::tts_handle = nullptr;
    fclose(fp);
    return 0;
}
