/*
 * Sorts numbers into classes by the text around them, using named rule tables. Initial comes
 * first, then Read takes the configuration, the template of feature names and the tables, turning
 * each rule into value-index items followed by a class. Classify puts the surroundings of a number
 * into the same item form and returns the class of the first rule whose items are all present.
 * Both sides agree because they take their indices from the one loaded template. TblComPress packs
 * tables into bytes and rebuilds rule text from them, for the offline converters and during
 * loading.
 */
#include "templ_rule_tbl.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "member_text.h"
#include "tts_error.h"

namespace {

constexpr int kChunkBytes = 10240;
constexpr int kConfLineBytes = 256;
constexpr int kLongLineBytes = 4096;
constexpr int kTokenBytes = 128;
constexpr int kMaxValue = 245;
constexpr int kRightChars = 8;
// SplitStrbyLength stops at the first character boundary past this value, so up to 32 bytes are
// tagged.
constexpr int kTaggedRightBytes = 30;

// The position in this list is the byte a compressed table stores for a feature: 0 is word8l, 7 is
// word1l, 20 is pos0 and 30 is ci3r. Moving or inserting a name would change the meaning of tables
// already packed, so a new name can only go at the end.
const char* const feature_type[] = {
    "word8l", "word7l", "word6l", "word5l", "word4l", "word3l", "word2l", "word1l", "word0",
    "word1r", "word2r", "word3r", "word4r", "word5r", "word6r", "word7r", "word8r",
    "pos3l",  "pos2l",  "pos1l",  "pos0",   "pos1r",  "pos2r",  "pos3r",
    "ci3l",   "ci2l",   "ci1l",   "ci0",    "ci1r",   "ci2r",   "ci3r",
};
constexpr int kFeatureTypes = static_cast<int>(sizeof feature_type / sizeof feature_type[0]);

// Appends s to out (cap bytes with the terminator); false when it does not fit.
bool append(std::string& out, const char* s, size_t n, size_t cap) {
    // The sum has to stay below cap to leave room for the terminator: with a cap of 1024, at most
    // 1023 bytes fit.
    if (out.size() + n >= cap) return false;
    out.append(s, n);
    return true;
}

// Copies the next blank-separated word and moves p past it; false means that only blanks were
// left. With a cap of 128 a word may have 127 bytes. A longer one gives true with an empty tok, so
// callers test tok[0] or let the empty word fail in the split.
bool next_token(const char*& p, char* tok, size_t cap) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) return false;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        if (n + 1 < cap) tok[n++] = *p;
        else n = cap;  // marks an over-long token
        ++p;
        // The rest of a long word is skipped too, or its tail would come back as the next token.
        if (n == cap) {
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
            break;
        }
    }
    if (n >= cap) {
        tok[0] = '\0';
        return true;  // the caller sees an empty token, which no rule form accepts
    }
    tok[n] = '\0';
    return true;
}

// The characters of text (a GBK pair counts as one).
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        // A high byte at the very end has no partner and counts as one character.
        size_t n = static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

TemplRuleTbl::TemplRuleTbl() : nRuleVec(0), _txt_data_version(0), templ_ready_(false) {
    for (auto& t : ruleVecArr) t.name[0] = '\0';
}

bool TemplRuleTbl::Initial(int txt_data_version) {
    // A second Initial starts without the tables and strings of the first.
    Free();
    _txt_data_version = txt_data_version;
    dataMem.Initial(kChunkBytes);
    templ_ready_ = templVec.Initial(50, 10, static_cast<int>(sizeof(char*)), MEM_TEXT_INIT);
    return templ_ready_;
}

// The configuration holds the number of tables, then the template's name, then a name and a file
// for each table. The results of ReadTempl and ReadRule are not passed on, so true says that the
// configuration was found, not that its tables loaded.
bool TemplRuleTbl::Read(const char* prefix) {
    if (!prefix) return false;
    char fn[512];
    if (etts::tts_snprintf(fn, sizeof fn, "%sregexTN_fntblconfigure.txt", prefix) != 0) return false;
    etts::MemberText conf(fn);
    if (!conf.found()) return false;
    if (!conf.data()) return true;  // found but unreadable: no tables
    char line[kConfLineBytes];
    char* cur = conf.data();
    if (!etts::GetLine(line, sizeof line, &cur)) return true;
    int n = atoi(line);
    if (!etts::GetLine(line, sizeof line, &cur)) return true;
    char templ[kConfLineBytes];
    const char* p = line;
    if (!next_token(p, templ, sizeof templ) || !templ[0]) return true;
    // With a handle set, the template and the tables are looked up under "null:", the tables by
    // their name; without one they are paths under prefix, the tables by their file column.
    bool data_file = etts::tts_handle != nullptr;
    char path[512];
    // The template has to load before the tables, since parse_tbl_rule looks up each feature in it
    // and refuses a rule with an unknown one.
    if (etts::tts_snprintf(path, sizeof path, "%s%s", data_file ? "null:" : prefix, templ) == 0) ReadTempl(path);
    // A line that is skipped still uses up one of the n turns.
    for (int i = 0; i < n && etts::GetLine(line, sizeof line, &cur); ++i) {
        char name[kConfLineBytes], file[kConfLineBytes];
        p = line;
        if (!next_token(p, name, sizeof name) || !next_token(p, file, sizeof file) || !name[0] || !file[0]) continue;
        // A slot holds 63 bytes of name and the terminator; a shortened name could not be found by
        // Classify under its full form.
        if (strlen(name) >= kNameBytes) {
            ttsERROR(3, "TemplRuleTbl::Read", "Error! table name %s is too long\n", name);
            continue;
        }
        if (nRuleVec >= kMaxTables) {
            ttsERROR(3, "TemplRuleTbl::Read", "Error! more than %d tables, %s ignored\n", kMaxTables, name);
            continue;
        }
        if (etts::tts_snprintf(path, sizeof path, "%s%s", data_file ? "null:" : prefix, data_file ? name : file) != 0)
            continue;
        ReadRule(path, name);
    }
    return true;
}

// Takes the feature names between "ident" and "sense" on the first line; without "sense" they run
// to the end of that line.
bool TemplRuleTbl::ReadTempl(const char* path) {
    if (!templ_ready_) return false;
    etts::MemberText m(path);
    if (!m.data()) return false;
    char line[kLongLineBytes];
    char* cur = m.data();
    if (!etts::GetLine(line, sizeof line, &cur)) return false;
    const char* p = line;
    char tok[kLongLineBytes];
    if (!next_token(p, tok, sizeof tok) || strcmp(tok, "ident") != 0) return false;
    while (next_token(p, tok, sizeof tok) && strcmp(tok, "sense") != 0) {
        if (!tok[0]) continue;
        // The vector stores only the pointer; the characters belong to dataMem and last until
        // Free.
        char* s = dataMem.AddString(tok);
        if (!s || templVec.Add(&s) < 0) return false;
    }
    // Sorting comes after the last name and before the first lookup, because rule strings keep the
    // indices they were built with.
    templVec.Sort(0);
    return true;
}

bool TemplRuleTbl::ReadRule(const char* path, const char* name) {
    if (!name || nRuleVec >= kMaxTables || strlen(name) >= kNameBytes) return false;
    // The slot is taken before the data is read, so a table that fails to load keeps its name and
    // the rules read so far, and Free still releases it.
    VecTbl& t = ruleVecArr[nRuleVec++];
    snprintf(t.name, sizeof t.name, "%s", name);
    if (!t.vec.Initial(500, 300, static_cast<int>(sizeof(char*)), MEM_TEXT_INIT)) return false;
    etts::MemberText m(path);
    if (!m.data()) return false;
    // Only version 10800 selects the plain reader; any other value, such as 0, selects the
    // compressed one.
    if (_txt_data_version == kPlainVersion) return read_rule_vec_org(m.data(), &t.vec);
    return read_rule_vec_compress(reinterpret_cast<const unsigned char*>(m.data()), m.length(), &t.vec);
}

// The elements are char pointers, so the key is passed as the address of one. Callers take a
// negative index as an unknown name.
int TemplRuleTbl::templ_index(const char* feature) {
    const char* key = feature;
    return templVec.GetIdx(&key, 0);
}

// Splits at the first '=', so the value may hold more of them: "ci0=a=b" gives ci0 and a=b. Each
// part must be under 128 bytes to fit the callers' buffers, and the unbounded strcpy relies on
// that check.
bool TemplRuleTbl::split_feature_info(const char* token, char* name, char* content) {
    if (!token || !name || !content) return false;
    const char* eq = strchr(token, '=');
    if (!eq) return false;
    size_t n = static_cast<size_t>(eq - token);
    if (n >= kTokenBytes || strlen(eq + 1) >= kTokenBytes) return false;
    memcpy(name, token, n);
    name[n] = '\0';
    strcpy(content, eq + 1);
    return true;
}

// Builds the string Classify works from: value-index items, each followed by a blank, then the
// bare class. If word1l has index 7, "RULE: word1l=a => sense=1" becomes "a-7 1". Text before
// "RULE: " is ignored, and a failure leaves out empty.
bool TemplRuleTbl::parse_tbl_rule(const char* line, char* out) {
    if (!line || !out) return false;
    out[0] = '\0';
    const char* p = strstr(line, "RULE: ");
    if (!p) return false;
    p += 6;
    std::string r;
    bool sense = false;
    char tok[kLongLineBytes], name[kTokenBytes], value[kTokenBytes];
    while (next_token(p, tok, sizeof tok)) {
        if (strcmp(tok, "=>") == 0) continue;
        if (sense || !split_feature_info(tok, name, value)) return false;  // nothing may follow the sense
        if (strcmp(name, "sense") == 0) {
            if (!value[0] || !append(r, value, strlen(value), kRuleBytes)) return false;
            sense = true;
            continue;
        }
        int idx = templ_index(name);
        // An unknown feature refuses the whole rule; dropping only that feature would let the rule
        // hold in more contexts.
        if (idx < 0 || !value[0]) return false;
        std::string item = std::string(value) + "-" + std::to_string(idx) + " ";
        if (!append(r, item.data(), item.size(), kRuleBytes)) return false;
    }
    // Without a class the string would end in a blank, and Classify would read the empty tail as
    // 0.
    if (!sense) return false;
    memcpy(out, r.c_str(), r.size() + 1);
    return true;
}

bool TemplRuleTbl::add_rule(const char* line, etts::iVector* vec) {
    char rule[kRuleBytes];
    if (!parse_tbl_rule(line, rule)) return false;
    char* s = dataMem.AddString(rule);
    return s && vec->Add(&s) >= 0;
}

// The first refused line ends the load with false; the rules before it stay in the vector.
bool TemplRuleTbl::read_rule_vec_org(char* text, etts::iVector* vec) {
    if (!text || !vec) return false;
    char line[kLongLineBytes];
    char* cur = text;
    if (!etts::GetLine(line, sizeof line, &cur)) return true;  // the header
    while (etts::GetLine(line, sizeof line, &cur))
        if (!add_rule(line, vec)) return false;
    return true;
}

bool TemplRuleTbl::read_rule_vec_compress(const unsigned char* data, int length, etts::iVector* vec) {
    // get_entry_count is given no length, so its four bytes are checked for here.
    if (!data || !vec || length < 4) return false;
    TblComPress tc;
    int off = 0;
    // Moves past the count, whose value is not used: tbl_compress_dir also counts the '#' lines it
    // leaves out. The loop runs until the offset reaches length.
    tc.get_entry_count(data, off);
    std::vector<char> line(TblComPress::kEntryLineBytes);
    for (;;) {
        int r = tc.get_str_entry(data, line.data(), off, length);
        if (r == -1) return true;
        if (r != 0 || !add_rule(line.data(), vec)) return false;
    }
}

// Gives the length up to the first character boundary past maxlen, or the full length if the text
// is shorter. For twenty two-byte characters and a maxlen of 30, offset 30 is not yet past the
// limit, so the result is 32.
int TemplRuleTbl::SplitStrbyLength(const char* text, int maxlen) {
    if (!text) return 0;
    int len = static_cast<int>(strlen(text));
    int i = 0;
    while (i < len) {
        unsigned char a = static_cast<unsigned char>(text[i]);
        // A lead byte alone at the end is left out of the result.
        if (a >= 0x80 && i + 1 == len) return i;
        unsigned char b = a >= 0x80 ? static_cast<unsigned char>(text[i + 1]) : 0;
        // A lead byte without a valid trail byte counts alone.
        i += (a >= 0x80 && b >= 0x40 && b != 0xFF) ? 2 : 1;
        if (i > maxlen) return i;
    }
    return len;
}

// Writes the instance with a blank at both ends and between items, the shape Classify searches.
// The text is split at the first occurrence of number, so a number that occurs twice is judged by
// its first place. There are 30 items: sixteen characters, seven tags and seven words; word0 gets
// none, as the number itself goes in as ci0.
bool TemplRuleTbl::WriteTrain(PosTag* tagger, const char* context, const char* number, char* out) {
    if (!context || !number || !out || !number[0]) return false;
    // Only the first 255 bytes of the context count; a number that lies beyond them is not found.
    std::string ctx(context, strnlen(context, kInstanceBytes - 1));
    size_t at = ctx.find(number);
    if (at == std::string::npos) return false;
    std::string left = ctx.substr(0, at), right = ctx.substr(at + strlen(number));
    std::string r = " ";
    bool ok = true;
    // One failed item makes the whole instance fail at the end, so a template lacking even one
    // feature written here leaves Classify with kNoClass.
    auto item = [&](std::string& dst, const std::string& value, const char* feature) {
        int idx = templ_index(feature);
        if (idx < 0 || value.size() > kMaxValue) {
            ok = false;
            return;
        }
        dst += (value.empty() ? std::string("-") : value) + "-" + std::to_string(idx) + " ";
    };
    std::vector<std::string> lc = characters(left), rc = characters(right);
    char feature[16];
    // The left characters end next to the number, so k = 1 takes the last one. For "第2" word1l is
    // 第 and word2l to word8l are "-", the same value a real hyphen would give.
    for (int k = kRightChars; k >= 1; --k) {
        snprintf(feature, sizeof feature, "word%dl", k);
        item(r, static_cast<int>(lc.size()) >= k ? lc[lc.size() - static_cast<size_t>(k)] : "-", feature);
    }
    for (int k = 1; k <= kRightChars; ++k) {
        snprintf(feature, sizeof feature, "word%dr", k);
        item(r, static_cast<int>(rc.size()) >= k ? rc[static_cast<size_t>(k - 1)] : "-", feature);
    }
    std::string tags, words;
    {
        etts::TokenArray toks(3 * static_cast<int>(left.size()));
        int n = toks.tag(tagger, etts::IString(left.c_str()));
        // The last tokens are the nearest, so token n - k is the k-th word to the left; where the
        // tagger finds fewer, "-" is written.
        for (int k = 3; k >= 1; --k) {
            bool has = n >= k;
            const pos_token_t* t = has ? &toks.get()[n - k] : nullptr;
            snprintf(feature, sizeof feature, "ci%dl", k);
            item(words, has ? std::string(t->buffer, strnlen(t->buffer, sizeof t->buffer)) : "-", feature);
            snprintf(feature, sizeof feature, "pos%dl", k);
            item(tags, has ? std::to_string(t->type) : "-", feature);
        }
    }
    item(words, number, "ci0");
    // The number is not tagged: pos0 holds the fixed text 20, so a rule on pos0 has to name that
    // value.
    item(tags, "20", "pos0");
    {
        // Only the head of the right side is tagged, cut where a character ends so that no pair is
        // split.
        std::string head = right.substr(0, static_cast<size_t>(SplitStrbyLength(right.c_str(), kTaggedRightBytes)));
        etts::TokenArray toks(3 * static_cast<int>(head.size()));
        int n = toks.tag(tagger, etts::IString(head.c_str()));
        for (int k = 1; k <= 3; ++k) {
            bool has = n >= k;
            const pos_token_t* t = has ? &toks.get()[k - 1] : nullptr;
            snprintf(feature, sizeof feature, "ci%dr", k);
            item(words, has ? std::string(t->buffer, strnlen(t->buffer, sizeof t->buffer)) : "-", feature);
            snprintf(feature, sizeof feature, "pos%dr", k);
            item(tags, has ? std::to_string(t->type) : "-", feature);
        }
    }
    r += tags + words;
    // An instance that does not fit is refused rather than cut, since a cut would lose items that
    // rules look for.
    if (!ok || r.size() >= kInstanceBytes) return false;
    memcpy(out, r.c_str(), r.size() + 1);
    return true;
}

// Rules are tried in loading order and the first that holds decides, so a narrow rule has to stand
// before a wider one. An unknown table, a failed instance and no matching rule all give kNoClass.
int TemplRuleTbl::Classify(PosTag* tagger, const char* name, const char* context, const char* number) {
    if (!name) return kNoClass;
    VecTbl* t = nullptr;
    for (int i = 0; i < nRuleVec && !t; ++i)
        if (strcmp(ruleVecArr[i].name, name) == 0) t = &ruleVecArr[i];
    if (!t) return kNoClass;
    char inst[kInstanceBytes] = {};
    if (!WriteTrain(tagger, context, number, inst)) return kNoClass;
    std::string instance(inst);
    for (int i = 0; i < t->vec.GetSize(); ++i) {
        const char* rule = *static_cast<char**>(t->vec.Get(i));
        // The class stands after the last blank: "a-7 1" is the item a-7 and the class 1. A rule
        // without features has no blank, holds for each instance and hides the rules after it.
        const char* last = strrchr(rule, ' ');
        const char* sense = last ? last + 1 : rule;
        bool all = true;
        for (const char* p = rule; all && last && p < last;) {
            // A blank is found here because p is still before last, which points to one.
            const char* e = strchr(p, ' ');
            // The blanks around the item make only whole items match: a-7 is not found in ba-7 or
            // a-70.
            if (e > p && instance.find(" " + std::string(p, static_cast<size_t>(e - p)) + " ") == std::string::npos)
                all = false;
            p = e + 1;
        }
        if (all) return atoi(sense);
    }
    return kNoClass;
}

// The vectors go before dataMem, which owns the strings they point to. The count returns to 0, so
// a second call, such as the destructor's after an explicit one, has no table to free.
bool TemplRuleTbl::Free() {
    for (int i = 0; i < nRuleVec; ++i) {
        ruleVecArr[i].vec.Free();
        ruleVecArr[i].name[0] = '\0';
    }
    nRuleVec = 0;
    templVec.Free();
    dataMem.Free();
    templ_ready_ = false;
    return true;
}

// Reads four bytes, lowest first, and moves the offset past them: 03 00 00 00 gives 3. The caller
// makes sure that they are there.
int TblComPress::get_entry_count(const unsigned char* rule_data, int& str_offset) {
    if (!rule_data) return 0;
    const unsigned char* p = rule_data + str_offset;
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                 static_cast<uint32_t>(p[3]) << 24;
    str_offset += 4;
    return static_cast<int32_t>(v);
}

// An entry is a count byte, that many feature bytes, as many values each ended by a blank, and a
// class byte. The bytes 01 07 'a' ' ' 01 become "RULE: word1l=a => sense=1", the form
// parse_tbl_rule reads. str_offset moves only after a full entry.
int TblComPress::get_str_entry(const unsigned char* rule_data, char* rule_str_entry, int& str_offset,
                               int total_size) {
    if (!rule_data || !rule_str_entry) return -2;
    rule_str_entry[0] = '\0';
    if (str_offset >= total_size) return -1;
    int off = str_offset;
    int n = rule_data[off++];
    if (n > kMaxFeatures || off + n > total_size) return -2;
    const unsigned char* names = rule_data + off;
    off += n;
    std::string line = "RULE: ";
    for (int i = 0; i < n; ++i) {
        if (names[i] >= kFeatureTypes) return -2;
        int start = off;
        while (off < total_size && rule_data[off] != ' ') ++off;
        // Reaching total_size here means a value without its closing blank.
        if (off >= total_size || off - start > kMaxValueBytes) return -2;
        line += feature_type[names[i]];
        line += '=';
        line.append(reinterpret_cast<const char*>(rule_data + start), static_cast<size_t>(off - start));
        line += ' ';
        ++off;  // the blank
    }
    if (off >= total_size) return -2;
    line += "=> sense=" + std::to_string(rule_data[off++]);
    // A valid entry gives at most 6 + 128 * 71 + 12 = 9106 bytes, 71 being a six-letter name, '=',
    // 63 value bytes and a blank.
    if (line.size() >= kEntryLineBytes) return -2;
    memcpy(rule_str_entry, line.c_str(), line.size() + 1);
    str_offset = off;
    return 0;
}

// Gives the place in feature_type, the number used in packed tables; the template index from
// templ_index is a separate numbering.
int TblComPress::find_fearure_index(const char* feature_name) {
    if (!feature_name) return -1;
    for (int i = 0; i < kFeatureTypes; ++i)
        if (strcmp(feature_type[i], feature_name) == 0) return i;
    return -1;
}

int TblComPress::split_feature_info(const char* feature_str, char* feature_name, char* feature_content) {
    if (!feature_str || !feature_name || !feature_content) return -1;
    const char* eq = strchr(feature_str, '=');
    if (!eq) return -1;
    size_t n = static_cast<size_t>(eq - feature_str);
    if (n >= kTokenBytes || strlen(eq + 1) >= kTokenBytes) return -1;
    memcpy(feature_name, feature_str, n);
    feature_name[n] = '\0';
    strcpy(feature_content, eq + 1);
    return 0;
}

// The line must carry its three scores ahead of the rule. The entry is cleared first and filled
// token by token, so after -1 it holds what came before the failure.
int TblComPress::text_to_entry(const char* tbl_str_line, RuleEntry* rule_entry) {
    if (!tbl_str_line || !rule_entry) return -1;
    memset(rule_entry, 0, sizeof *rule_entry);
    int good = 0, bad = 0, score = 0;
    char rule[kLongLineBytes];
    if (sscanf(tbl_str_line, "GOOD:%d BAD:%d SCORE:%d RULE: %4095[^\n]", &good, &bad, &score, rule) != 4) return -1;
    rule_entry->rule_good_score = static_cast<uint8_t>(good);
    rule_entry->rule_bad_score = static_cast<uint8_t>(bad);
    rule_entry->rule_score = static_cast<uint8_t>(score);
    const char* p = rule;
    char tok[kLongLineBytes], name[kTokenBytes], value[kTokenBytes];
    size_t used = 0;
    while (next_token(p, tok, sizeof tok)) {
        if (strcmp(tok, "=>") == 0) continue;
        if (split_feature_info(tok, name, value) != 0) return -1;
        if (strcmp(name, "sense") == 0) {
            rule_entry->rule_sense = static_cast<char>(atoi(value));
            continue;
        }
        int idx = find_fearure_index(name);
        size_t vn = strlen(value);
        // The 2 stands for the blank after the value and the terminator.
        if (idx < 0 || rule_entry->feature_type_count >= kMaxFeatures || used + vn + 2 > sizeof rule_entry->rule_feature_str)
            return -1;
        rule_entry->rule_fearure_type_arr[rule_entry->feature_type_count++] = static_cast<uint8_t>(idx);
        memcpy(rule_entry->rule_feature_str + used, value, vn);
        used += vn;
        rule_entry->rule_feature_str[used++] = ' ';
        rule_entry->rule_feature_str[used] = '\0';
    }
    return 0;
}

// Writes the layout get_str_entry reads. The scores and the terminator stay out of it; each value
// already ends in its own blank.
int TblComPress::write_entry_to_disk(const RuleEntry* rule_entry, FILE* outpf) {
    if (!rule_entry || !outpf || rule_entry->feature_type_count < 0 || rule_entry->feature_type_count > kMaxFeatures)
        return -1;
    unsigned char n = static_cast<unsigned char>(rule_entry->feature_type_count);
    size_t len = strnlen(rule_entry->rule_feature_str, sizeof rule_entry->rule_feature_str);
    unsigned char sense = static_cast<unsigned char>(rule_entry->rule_sense);
    if (fwrite(&n, 1, 1, outpf) != 1 || fwrite(rule_entry->rule_fearure_type_arr, 1, n, outpf) != n ||
        fwrite(rule_entry->rule_feature_str, 1, len, outpf) != len || fwrite(&sense, 1, 1, outpf) != 1)
        return -1;
    return 0;
}

// Reads the input twice, first to count its lines for the header and then to write the entries.
int TblComPress::tbl_compress_dir(const char* inFn, const char* outFn) {
    FILE* in = inFn ? fopen(inFn, "r") : nullptr;
    if (!in) {
        ttsLOG("Can't open %s\n", inFn ? inFn : "");
        return -1;
    }
    FILE* out = outFn ? fopen(outFn, "wb") : nullptr;
    if (!out) {
        ttsLOG("Can't open %s\n", outFn ? outFn : "");
        fclose(in);
        return -1;
    }
    char line[1024];
    int32_t count = 0;
    while (fgets(line, sizeof line, in)) ++count;
    unsigned char head[4];
    for (int i = 0; i < 4; ++i) head[i] = static_cast<unsigned char>((static_cast<uint32_t>(count) >> (8 * i)) & 0xFF);
    int rc = fwrite(head, 1, 4, out) == 4 ? 0 : -1;
    rewind(in);
    RuleEntry e;
    while (rc == 0 && fgets(line, sizeof line, in)) {
        if (line[0] == '#') continue;
        text_to_entry(line, &e);  // a line that stops early is still written with what it holds
        rc = write_entry_to_disk(&e, out);
    }
    fclose(in);
    // Buffered bytes may reach the disk only on closing, so a failed write can first show here.
    if (fclose(out) != 0) rc = -1;
    if (rc == 0) ttsLOG("Compress is finished~");
    return rc;
}

int TblComPress::tbl_de_compress_dir(const char* inFn, const char* outFn) {
    FILE* in = inFn ? fopen(inFn, "rb") : nullptr;
    if (!in) {
        ttsLOG("Can't open %s\n", inFn ? inFn : "");
        return -1;
    }
    FILE* out = outFn ? fopen(outFn, "w") : nullptr;
    if (!out) {
        ttsLOG("Can't open %s\n", outFn ? outFn : "");
        fclose(in);
        return -1;
    }
    std::vector<unsigned char> data;
    unsigned char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) data.insert(data.end(), buf, buf + n);
    fclose(in);
    int rc = 0;
    // Offsets are int, which bounds the size; data too short for a count gives an empty output.
    if (data.size() >= 4 && data.size() < static_cast<size_t>(INT_MAX)) {
        int off = 0;
        get_entry_count(data.data(), off);
        std::vector<char> line(kEntryLineBytes);
        // Stops at the end of the data or at the first entry that breaks the form. The rebuilt
        // lines begin with "RULE: ", as no scores are stored.
        while (get_str_entry(data.data(), line.data(), off, static_cast<int>(data.size())) == 0)
            fprintf(out, "%s\n", line.data());
    }
    if (fclose(out) != 0) rc = -1;
    if (rc == 0) ttsLOG("Decompress finished~");
    return rc;
}
