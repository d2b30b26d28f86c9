// Compiled slot and slot-link sections come from the device's resource files. The first byte
// picks the kind; a section that reads must leave every node, text and link inside its block.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "net.h"
#include "resource_packer.h"

namespace {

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
    std::string path = "/tmp/zl-fuzz-classic-compiled-" + std::to_string(getpid());
    World() {
        mem.AddMemChuckType(NODE_MEM, 1024);
        std::string section;
        ravo_tools::dict_section("\xe4\xb8\x80 a b c d\n\xe4\xb8\x81 a b c e\n\xe4\xb8\x82 f b c d\n\xe4\xb8\x83 g b c d\n",
                                 {"sil", "sp", "*", "a", "b", "c", "d", "e", "f", "g", "h"}, &section);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(section.data(), 1, section.size(), f);
            std::fclose(f);
        }
        dict.Read(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0) return 0;
    FILE* f = std::fopen(world.path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    NET net;
    net.SetHMMSet(&world.map, &world.dict, &world.user);
    if (data[0] & 1) {
        // Links name slots, so the slots of the seed's grammar exist first.
        std::string g = "$a = \xe4\xb8\x80 | \xe4\xb8\x81;\n$b = \xe4\xb8\x82 | \xe4\xb8\x83;\n#\n( $a $b )\n";
        net.BuildNet(-1, &g[0], static_cast<long>(g.size()));
        net.ReadSlotLink(world.path.c_str());
        net.WriteSlotLink(nullptr, 0, "/dev/null");
    } else if (net.ReadSlot(world.path.c_str()) > 0) {
        for (Slot* s : net.slots) {
            // The decoder's walks: heads, word ends and links into the heads.
            for (int h = 0; h < s->nHead; ++h) (void)s->Heads()[h]->model;
            net.GetSlotLink(nullptr, s, true);
            net.GetSlotLink(s, nullptr, true);
        }
    }
    net.Free();
    world.user.Free();
    return 0;
}
