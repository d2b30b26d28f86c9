// Recognition results, tokens and parameters arrive as JSON from the network and the
// application: parse, print and copy whatever comes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/utility/zqs_cJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char* end = nullptr;
    zqs::cJSON* tree = zqs::cJSON_ParseWithOpts(text.data(), &end, size % 2);
    if (tree) {
        char* formatted = zqs::cJSON_Print(tree);
        char* compact = zqs::cJSON_PrintUnformatted(tree);
        zqs::cJSON* copy = zqs::cJSON_Duplicate(tree, 1);
        if (compact) {
            // What the tree prints parses again.
            zqs::cJSON* again = zqs::cJSON_Parse(compact);
            if (!again) abort();
            zqs::cJSON_Delete(again);
        }
        zqs::cJSON_GetObjectItem(tree, "result");
        zqs::cJSON_GetArrayItem(tree, 3);
        zqs::cJSON_free(formatted);
        zqs::cJSON_free(compact);
        zqs::cJSON_Delete(copy);
        zqs::cJSON_Delete(tree);
    }
    zqs::cJSON_Minify(text.data());
    return 0;
}
