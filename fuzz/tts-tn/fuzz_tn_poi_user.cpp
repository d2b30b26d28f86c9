// The user place-name list read from arbitrary member bytes, then searched with pieces of it
// and used by the place-name separator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mem_stack.h"
#include "poi_user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh stack each time: the list's buffers stay with the pool until it goes.
    auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    if (!stack || mem_stack_init_handle(stack) != 0) abort();
    g_mem_stack_handle = stack;
    std::string bytes = "head" + std::string(reinterpret_cast<const char*>(data), size);
    FILE* fp = fmemopen(&bytes[0], bytes.size(), "rb");
    if (fp) {
        tag_poi_user_data_msg* h = init_poi_data(fp, 4, static_cast<long>(size));
        if (h) {
            std::string probe = bytes + std::string(600, '\0');
            for (int l = 0; l <= 256; ++l) search_in_poi_user_data(h, probe.c_str() + (l % 16), l);
            // The separator over the input's own characters, as a place name of up to 64.
            std::string name(reinterpret_cast<const char*>(data), size < 128 ? size : 128);
            name = name.substr(0, name.find('\0'));
            uint16_t pos[64];
            sepword_poi(name.c_str(), pos, 64, h, stack);
            uninit_poi_data(h);
        }
        fclose(fp);
    }
    mem_stack_uninit_handle(stack);
    free(stack);
    g_mem_stack_handle = nullptr;
    return 0;
}
