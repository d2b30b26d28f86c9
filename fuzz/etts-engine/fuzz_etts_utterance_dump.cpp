// Utterance dumps as the dump reader loads them onto the heap; a tree it accepts is saved over
// the input and loaded once more, then freed. The same bytes after three are read as a Model
// record, with the sizes the first three give.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_temp_file.h"
#include "utterance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = etts_fuzz::write_temp(data, size);
    if (!path) return 0;
    if (size >= 3) {
        UttModel sizes{};
        sizes.m_nStateInPhone = 1 + data[0] % 8;
        sizes.m_nLF0Stream = data[1] % 4;
        sizes.m_nLspVsize = data[2] % 48;
        FILE* fp = fopen(path, "rb");
        if (fp && fseek(fp, 3, SEEK_SET) == 0) {
            Model* model = nullptr;
            if (ReadModel(fp, &model, &sizes) == 0) {
                FILE* out = tmpfile();
                if (out) {
                    WriteModel(out, model, &sizes);
                    fclose(out);
                }
                FreeModel(model);
            }
        }
        if (fp) fclose(fp);
    }
    TUTTERANCE* utterance = nullptr;
    if (LoadUtterance(&utterance, path) != 0) return 0;
    if (SaveUtterance(utterance, path) == 0) {
        TUTTERANCE* again = nullptr;
        if (LoadUtterance(&again, path) == 0) FreeUtterance(again);
    }
    FreeUtterance(utterance);
    return 0;
}
