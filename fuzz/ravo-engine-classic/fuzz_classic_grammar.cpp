// Grammar text comes from the device's resource files and from the tasks that compose it
// around application items: every slot definition, portion and rule must be read without
// leaving its buffers, whatever the text holds.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "net.h"
#include "resource_packer.h"

namespace {

// Every triphone has a model: its key, made odd so that it is never 0.
class KeyMap : public HMMMap {
public:
    uintptr_t GetModel(uint8_t l, uint8_t c, uint8_t r, int, const unsigned char*) override {
        return c == 0 ? 0 : static_cast<uintptr_t>(PhoneEncoding::Index(l, c, r) | 1);
    }
    bool GetPhones(uintptr_t m, uint8_t* l, uint8_t* c, uint8_t* r) override {
        if (m == 0) return false;
        PhoneEncoding::MonoPhns(m, l, c, r);
        return true;
    }
    bool GetStates(uintptr_t, int s[3]) override {
        s[0] = s[1] = s[2] = 1;
        return true;
    }
    int GetModelNum() override { return 0; }
    int GetModelIndex(uintptr_t) override { return 0; }
    bool GetModelRecord(int, unsigned char*) override { return false; }
};

struct World {
    KeyMap map;
    PRONDICT dict;
    USER user;
    World() {
        mem.AddMemChuckType(NODE_MEM, 1024);
        std::string section;
        ravo_tools::dict_section("a a b\nb b c\nc c\n\xe4\xb8\x80 a b c\n\xe4\xb8\x81 b c a\n",
                                 {"sil", "sp", "*", "a", "b", "c"}, &section);
        const std::string path = "/tmp/zl-fuzz-classic-grammar-dict-" + std::to_string(getpid());
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(section.data(), 1, section.size(), f);
            std::fclose(f);
        }
        dict.Read(path.c_str());
        std::remove(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0) return 0;
    // The first byte picks the tree to build (all trees for 0xFF), as the tasks pass it.
    int tree = data[0] == 0xFF ? -1 : data[0] % kNetTrees;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A NUL ends the first text: what follows is a later update on the same network, as a
    // device redefines slots at run time (a second network text, then the same as slot text).
    std::string update;
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        update = text.substr(nul + 1);
        text.resize(nul);
    }
    NET net;
    net.SetHMMSet(&world.map, &world.dict, &world.user);
    net.BuildNet(tree, &text[0], static_cast<long>(text.size()));
    net.WriteNet(tree < 0 ? 0 : tree, "/dev/null");
    if (nul != std::string::npos) {
        std::string again = update;
        net.BuildSlot(&again[0], static_cast<long>(again.size()));
        net.WriteNet(tree < 0 ? 0 : tree, "/dev/null");
        net.BuildNet(tree, &update[0], static_cast<long>(update.size()));
        net.WriteNet(tree < 0 ? 0 : tree, "/dev/null");
    }
    net.Free();
    world.user.Free();
    return 0;
}
