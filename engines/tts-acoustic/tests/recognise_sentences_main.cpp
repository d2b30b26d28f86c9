// zl_recognise_sentences WAV SENTENCE...: prints the sentence Debian's pocketsphinx hears in a
// 16 kHz mono 16-bit WAV, with the sentences given as its grammar (an empty line for none); for
// the scripts that check what the sample application speaks. Exit 1 when it cannot listen.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pocketsphinx_grammar.h"

namespace {

uint32_t le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// The samples of a 16 kHz mono 16-bit PCM WAV; false for anything else.
bool read_wav(const char* path, std::vector<short>& pcm) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
    bool format = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le(b, at + 4, 4);
        const std::string tag = b.substr(at, 4);
        if (size > b.size() - at - 8) return false;
        if (tag == "fmt ") {
            format = size >= 16 && le(b, at + 8, 2) == 1 && le(b, at + 10, 2) == 1 && le(b, at + 12, 4) == 16000 &&
                     le(b, at + 22, 2) == 16;
        } else if (tag == "data" && format) {
            pcm.resize(size / 2);
            std::memcpy(pcm.data(), b.data() + at + 8, pcm.size() * 2);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zl_recognise_sentences WAV SENTENCE...\n");
        return 2;
    }
    std::vector<short> pcm;
    if (!read_wav(argv[1], pcm)) {
        std::fprintf(stderr, "zl_recognise_sentences: %s is not a 16 kHz mono 16-bit WAV\n", argv[1]);
        return 1;
    }
    const std::vector<std::string> sentences(argv + 2, argv + argc);
    char work[] = "/tmp/zl-recognise-XXXXXX";
    if (!mkdtemp(work)) {
        std::perror("zl_recognise_sentences: mkdtemp");
        return 1;
    }
    std::string error;
    const std::vector<std::string> heard = pocketsphinx_reference::recognise({pcm}, sentences, work, &error);
    std::remove((std::string(work) + "/sentences.gram").c_str());
    rmdir(work);
    if (!error.empty() || heard.size() != 1) {
        std::fprintf(stderr, "zl_recognise_sentences: %s\n", error.empty() ? "no result" : error.c_str());
        return 1;
    }
    std::printf("%s\n", heard[0].c_str());
    return 0;
}
