/*
 * Reads JSON parameter texts into integer lists, string lists and string maps with cJSON. The two
 * list readers share findList, which parses the text and checks that the named member has items,
 * while the map reader walks the root's members itself. Each reader copies its results into the
 * caller's container, without clearing it first, before its TreeOwner frees the tree.
 */
#include "Interface/src/ASR_INTERFACE/JsonParams.h"

#include "core/utility/log.h"
#include "core/utility/zqs_cJSON.h"

namespace zqs {

namespace {

// Frees a tree however its reading ends (a failed allocation throws).
struct TreeOwner {
    // A reference, because the list readers create the owner while the pointer is still null and
    // findList sets it later; a copy would stay null and leak the tree.
    cJSON*& tree;
    ~TreeOwner() {
        cJSON_Delete(tree);
        tree = nullptr;
    }
};

void logError(const std::string& first, const std::string& text) {
    ZQS_LOG_ERROR("%s", first.c_str());
    ZQS_LOG_ERROR("%s", text.c_str());
}


// The array under listKey, with the two error lines when the text or the member is bad.
cJSON* findList(const std::string& key, const std::string& text, const char* listKey, cJSON** tree) {
    *tree = cJSON_Parse(text.c_str());
    if (!*tree) {
        logError("PARAM KEY: " + key + ", VALUE IS NOT VALID JSON:", text);
        return nullptr;
    }
    cJSON* list = cJSON_GetObjectItem(*tree, listKey);
    if (!list) {
        logError("PARAM KEY: " + key + ", JSON DOES NOT CONTAIN KEY \"" + listKey + "\":", text);
        return nullptr;
    }
    // An empty array and a plain value both have no child, so {"words": []} and {"words": "a"}
    // both end here.
    if (!list->child) {
        logError("PARAM KEY: " + key + ", \"" + listKey + "\" in JSON is empty or not array:", text);
        return nullptr;
    }
    // Points into *tree, so it is valid only until the caller's owner frees the tree.
    return list;
}

// Text of a string or number item; other kinds give nothing.
bool itemText(const cJSON* item, std::string& out) {
    // The low byte holds the kind; cJSON keeps flags in the bits above it.
    int kind = item->type & 0xFF;
    if (kind == cJSONType::String && item->valuestring) {
        out = item->valuestring;
        return true;
    }
    if (kind == cJSONType::Number) {
        // The number's own text comes first because valueint drops a fraction: 1.5 would become 1.
        if (item->valuestring) {
            out = item->valuestring;
        } else {
            out = std::to_string(item->valueint);
        }
        return true;
    }
    return false;
}

}  // namespace

bool parseJsonIntList(const std::string& key, const std::string& text, const char* listKey, std::vector<int>& out) {
    cJSON* tree = nullptr;
    TreeOwner owner{tree};
    cJSON* list = findList(key, text, listKey, &tree);
    if (list) {
        for (const cJSON* item = list->child; item; item = item->next) out.push_back(item->valueint);
    }
    return list != nullptr;
}

bool parseJsonStringList(const std::string& key, const std::string& text, const char* listKey,
                         std::vector<std::string>& out) {
    cJSON* tree = nullptr;
    TreeOwner owner{tree};
    cJSON* list = findList(key, text, listKey, &tree);
    if (list) {
        for (const cJSON* item = list->child; item; item = item->next) {
            std::string word;
            // An item of another kind is skipped without failing the list: ["a", true, 5] gives
            // "a" and "5".
            if (itemText(item, word)) out.push_back(word);
        }
    }
    return list != nullptr;
}

bool parseJsonTextMap(const std::string& key, const std::string& text, std::map<std::string, std::string>& out) {
    cJSON* tree = cJSON_Parse(text.c_str());
    TreeOwner owner{tree};
    if (!tree) {
        logError("PARAM KEY: " + key + ", VALUE IS NOT VALID JSON:", text);
        return false;
    }
    if (!tree->child) {
        ZQS_LOG_WARN("PARAM KEY: %s, VALUE SEEMS TO BE EMPTY:", key.c_str());
        ZQS_LOG_WARN("%s", text.c_str());
        return false;
    }
    for (const cJSON* member = tree->child; member; member = member->next) {
        std::string value;
        // A repeated name keeps its last usable value, and items without a name, as in a top-level
        // array, are passed over.
        if (member->string && itemText(member, value)) out[member->string] = value;
    }
    return true;
}

}  // namespace zqs
