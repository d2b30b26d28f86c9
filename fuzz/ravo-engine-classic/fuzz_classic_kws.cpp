// Keyword texts come from the application: the spotter translates each one into grammar text
// in its 1 MiB buffer, in grammar and in slot mode, and must refuse what it cannot translate
// without leaving its tables or the buffer, whatever the text holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "kws.h"

namespace {

// The debug copy of each translation goes to a private folder, removed at exit.
char* folder() {
    static char dir[] = "/tmp/zl_kws_fuzz_XXXXXX";
    return dir;
}

void remove_folder() {
    const std::string copy = std::string(folder()) + "/user_kws.syn";
    std::remove(copy.c_str());
    rmdir(folder());
}

struct World {
    KWS kws;
    std::vector<char> buffer = std::vector<char>(KWS::kGrammarBytes);
    World() {
        if (mkdtemp(folder()) != nullptr) {
            std::atexit(remove_folder);
            kws.SetDumpFolder(folder());
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();
    // The application's text ends at its NUL, as the flat interface receives it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int slot = 0; slot < 2; ++slot) {
        world->kws.SetParam(KWS_PARAM_SLOT_MODE, static_cast<float>(slot));
        const int r = world->kws.TranSynBuffer(text.c_str(), world->buffer.data(), KWS::kGrammarBytes);
        if (r == 0 && std::strlen(world->buffer.data()) >= static_cast<size_t>(KWS::kGrammarBytes)) std::abort();
    }
    return 0;
}
