// The wake-up word list is read from a file the application names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/utility/utilities.h"

// Writes the input to a temporary file for the word-list reader, then passes the same bytes
// straight to the URL and UTF-8 helpers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The process id keeps parallel fuzzing processes from overwriting each other's file.
    static const std::string path = "/tmp/zl-fuzz-words-" + std::to_string(getpid());
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    std::vector<std::string> words;
    zqs::decode_wakeup_words(path, words);
    std::string text(reinterpret_cast<const char*>(data), size);
    zqs::URLDecode(text.data(), text.size());
    zqs::UTF8StrLen(text.data(), text.size());
    zqs::ptrToUTF8SymbolOffset(static_cast<int>(size % 7), text.data(), text.size());
    return 0;
}
