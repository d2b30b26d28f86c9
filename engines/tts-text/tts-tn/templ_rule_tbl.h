#pragma once
// Named rule tables that classify a number by its context (neighbouring characters, words and
// their part-of-speech numbers): the first rule whose features all hold gives the class.
#include <cstdio>

#include "imap.h"
#include "istring.h"
#include "pos_tag.h"

class TemplRuleTbl {
public:
    static constexpr int kMaxTables = 50;
    static constexpr int kNameBytes = 64;
    static constexpr int kNoClass = -100;
    static constexpr int kInstanceBytes = 256;
    static constexpr int kRuleBytes = 1024;
    static constexpr int kPlainVersion = 10800;

    struct VecTbl {
        etts::iVector vec;  // rule strings in file order
        char name[kNameBytes];
    };

    TemplRuleTbl();
    ~TemplRuleTbl() { Free(); }
    TemplRuleTbl(const TemplRuleTbl&) = delete;
    TemplRuleTbl& operator=(const TemplRuleTbl&) = delete;

    bool Initial(int txt_data_version);
    // Loads prefix + "regexTN_fntblconfigure.txt", the template and every table it names;
    // false only when that member cannot be found.
    bool Read(const char* prefix);
    bool ReadTempl(const char* path);
    bool ReadRule(const char* path, const char* name);
    // A plain rule line to its rule string (out: kRuleBytes).
    bool parse_tbl_rule(const char* line, char* out);
    bool read_rule_vec_org(char* text, etts::iVector* vec);
    bool read_rule_vec_compress(const unsigned char* data, int length, etts::iVector* vec);
    bool split_feature_info(const char* token, char* name, char* content);
    // The instance string of number in context (out: kInstanceBytes, zeroed by the caller).
    bool WriteTrain(PosTag* tagger, const char* context, const char* number, char* out);
    int Classify(PosTag* tagger, const char* name, const char* context, const char* number);
    int SplitStrbyLength(const char* text, int maxlen);
    bool Free();

    etts::DataMem dataMem;
    etts::iVector templVec;
    int nRuleVec;
    VecTbl ruleVecArr[kMaxTables];
    int _txt_data_version;

private:
    bool add_rule(const char* line, etts::iVector* vec);
    int templ_index(const char* feature);
    bool templ_ready_;
};

// The compressed form of a rule table and the offline converters to and from the plain form.
class TblComPress {
public:
    static constexpr int kEntryLineBytes = 10240;  // room for a rebuilt line of any valid entry
    static constexpr int kMaxFeatures = 128;
    static constexpr int kMaxValueBytes = 63;

    struct RuleEntry {
        uint8_t rule_good_score;
        uint8_t rule_bad_score;
        uint8_t rule_score;
        char rule_sense;
        char rule_feature_str[1024];
        uint8_t rule_fearure_type_arr[128];
        int32_t feature_type_count;
    };

    TblComPress() {}
    ~TblComPress() {}

    int get_entry_count(const unsigned char* rule_data, int& str_offset);
    // Rebuilds the entry at str_offset as a rule line (rule_str_entry: kEntryLineBytes): 0, -1
    // at total_size, -2 for an entry that breaks the form (too many features, a long value, an
    // unknown name or bytes past total_size).
    int get_str_entry(const unsigned char* rule_data, char* rule_str_entry, int& str_offset, int total_size);
    int find_fearure_index(const char* feature_name);
    int split_feature_info(const char* feature_str, char* feature_name, char* feature_content);
    int text_to_entry(const char* tbl_str_line, RuleEntry* rule_entry);
    int write_entry_to_disk(const RuleEntry* rule_entry, FILE* outpf);
    int tbl_compress_dir(const char* inFn, const char* outFn);
    int tbl_de_compress_dir(const char* inFn, const char* outFn);
};
