#pragma once
// Number readers of the DH rule pass: the plain readers with a 32-bit range, "二" for every 2
// inside a number, a word pause after every "十" a unit follows, and intonation-phrase pauses
// between digit groups.
#include <vector>

#include "istring.h"
#include "map_data.h"

namespace etts {

class FunctionDH {
public:
    FunctionDH() : dict(nullptr) {}
    ~FunctionDH() {}

    bool Initial(MapData* pDict);
    bool Free();

    IString func_print_origin(const IString& str);
    IString func_arabic_to_integer(const IString& str);
    IString func_arabic_to_integer(const int& val);
    IString func_arabic_to_integer1(const int& val);
    IString func_arabic_to_integer2(const int& val);
    IString func_pause_sequence_yao(const IString& str);
    IString func_pause_sequence_yao(const IString& str, std::vector<int>* pVec);
    IString func_sequence_yao(const IString& str);

    MapData* dict;
};

}  // namespace etts
