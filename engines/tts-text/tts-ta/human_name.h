#pragma once
// Chinese person names that no dictionary holds: a surname term and one or two given-name
// characters, joined into one term when the character scores of "name.gbk.dict" favour a
// name and no rule string forbids it.
#include "imap.h"
#include "istring.h"
#include "seg_info.h"

namespace etts {

class HumanNameUnkProcess {
public:
    HumanNameUnkProcess();
    ~HumanNameUnkProcess() {}

    bool Initial(int nChnWd, int nFrnWd, int nLeftRule, int nRightRule, int chuckMaxByte);
    // False when the member cannot be resolved or its counts, records or rules do not fit it;
    // nothing is kept then.
    bool Read(const char* nameDictFn);
    bool Free();
    bool chn_name_process(iVector* _dict_vector_array, SegInfo* segInfo);
    bool frn_name_process(iVector* _dict_vector_array, SegInfo* segInfo);
    // Offline builder of the member from its text form.
    static bool MakeDict(const char* inFn, const char* outFn);

    // Four scores of a span: surname, middle, end, no name.
    struct Scores {
        int64_t s[4];
    };
    bool GetProb(iVector* vec, const char* text, int st, int ed, int32_t property, Scores& out, bool bMultiWd);
    bool IsRule(iVector* vec, const char* text, int st, int ed);
    bool IsChnName(const char* text, int st1, int ed1, int32_t prop1, int st2, int ed2, int32_t prop2, int st3, int ed3,
                   int32_t prop3, int flag);
    bool IsSurname(SegInfo* seg, int t);
    bool ChnName111(SegInfo* seg, int t);
    bool ChnName12(SegInfo* seg, int t);
    bool chn_name_21(iVector* dicts, SegInfo* seg, int t);

    DataMem dataMem;
    iVector chnWdVec;
    iVector frnWdVec;
    iVector leftRuleVec;
    iVector rightRuleVec;
};

}  // namespace etts
