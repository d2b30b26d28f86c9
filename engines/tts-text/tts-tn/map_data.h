#pragma once
// The normaliser's word lists and key/value dictionaries, loaded from named members of the
// Chinese text model, and the numeral characters the number readers put together.
#include "imap.h"
#include "istring.h"

namespace etts {

struct VecDict {
    iVector vec;  // C-string pointers into MapData::dataMem, sorted by byte order
    char name[64];
};

struct MapDict {
    iMap map;  // text keys to text values, copies in MapData::dataMem
    char name[64];
};

class MapData {
public:
    static constexpr int kMaxDict = 50;
    static constexpr int kValueBytes = 256;

    MapData();
    ~MapData() {}  // Free releases the storage

    bool Initial(int txt_data_version);
    // Loads the dictionaries of the members named from + file name: their number, or -1
    // (everything freed) when a member cannot be read or stored. A missing member is logged
    // and skipped, so the others still serve their readers.
    int Read(const char* from);
    bool ReadMapDict(const char* fn, const char* name);
    bool ReadVecDict(const char* fn, const char* name);
    iMap* GetMap(const char* name);
    iVector* GetVec(const char* name);
    // Copies the value (kValueBytes at most, terminator included) of key; false when absent.
    bool Get(const char* name, const char* key, char* value);
    // Position of str in the sorted list, or -1.
    int Get(const char* name, const char* str);
    bool Free();

    DataMem dataMem;
    int nVecDict;
    VecDict vecDictArr[kMaxDict];
    int nMapDict;
    MapDict mapDictArr[kMaxDict];
    int _txt_data_version;

    char numchs_0[6], numchs_1[6], numchs_11[6], numchs_2[6], numchs_22[6], numchs_3[6], numchs_4[6],
        numchs_5[6], numchs_6[6], numchs_7[6], numchs_8[6], numchs_9[6], numchs_shi[6], numchs_bai[6],
        numchs_qian[6], numchs_wan[6], numchs_yi[6], numchs_zhao[6], numchs_dian[6];
    char number_arabic2ch_yao[10][4];
    char number_arabic2ch_yi[10][4];

private:
    enum class Load { kOk, kMissing, kFailed };
    Load load_member(const char* fn, const char* name, bool is_map);
};

}  // namespace etts
