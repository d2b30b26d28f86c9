#pragma once
// The JSON parameter forms the recognition and wake-up instances accept. A failure logs two
// lines (the key, then the text as the application gave it) and yields false.
#include <map>
#include <string>
#include <vector>

namespace zqs {

// {"<listKey>": [items...]} with a non-empty array, member name matched ignoring case.
bool parseJsonIntList(const std::string& key, const std::string& text, const char* listKey, std::vector<int>& out);
bool parseJsonStringList(const std::string& key, const std::string& text, const char* listKey,
                         std::vector<std::string>& out);
// An object of string or number members; numbers keep their text as written.
bool parseJsonTextMap(const std::string& key, const std::string& text, std::map<std::string, std::string>& out);

}  // namespace zqs
