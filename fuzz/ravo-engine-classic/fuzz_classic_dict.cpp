// Dictionary and user-word sections come from the device's resource files: a damaged one
// must fail the read, and a read one must expand phrases without leaving its tables.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pron_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/zl-fuzz-classic-dict-" + std::to_string(getpid());
    static bool pool = mem.AddMemChuckType(NODE_MEM, 1024) == 1;
    (void)pool;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    PRONDICT dict;
    if (dict.Read(path.c_str())) {
        LIST list;
        // Phrases made of the section's own words, as the network builder passes them.
        std::string phrase;
        for (int w = 0; w < dict.m_header[10] && w < 8; ++w) {
            phrase += dict.m_wordText + dict.m_wordIdx[w].textOffset;
            if (phrase.size() > 255) phrase.resize(255);
            dict.ParsePhrase(phrase.c_str(), &list, 100);
            dict.ParsePhrase((phrase + ":x").c_str(), &list, 1);
        }
        dict.ParsePhrase("ab 1,\xe4\xb8\x80", &list, 100);
        list.Free(0);
    }
    dict.Free();
    USER user;
    user.Read(path.c_str());
    LIST list;
    MONOPHONE phones;
    for (int i = 0; i < user.m_num && i < 8; ++i) {
        std::string word(user.m_entries[i] + 1, static_cast<unsigned char>(user.m_entries[i][0]));
        user.ParsePhrase(word.c_str(), &phones, &list);
    }
    list.Free(0);
    user.Free();
    return 0;
}
