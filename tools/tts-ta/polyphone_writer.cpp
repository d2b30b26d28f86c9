/*
 * Compiles polyphone rules into one binary table. PolyphoneTbl::MakeDict reads map.txt and a rule
 * file for each character it names, checks them against fixed limits and collects the rules in
 * memory. build_dyz_mix then lays them out as a header of twelve integers and five sections linked
 * by offsets. The output file is opened only after the whole input has been accepted.
 */
#include "polyphone_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "etts_data_writer.h"

namespace tatool {

namespace {

void put32(std::string& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((u >> (8 * k)) & 0xFF);
}

}  // namespace

std::string build_dyz_mix(const std::vector<PolyphoneChar>& table, etts::PolyphoneHead* head) {
    std::string chars, index, rules, keys, readings;
    std::vector<std::string> seen;
    std::vector<int32_t> seen_at;
    int32_t count = 0;
    for (const PolyphoneChar& c : table) {
        // Padded or cut to two bytes, so that the position in this table is also the position in
        // the index.
        chars += (c.character + std::string(2, '\0')).substr(0, 2);
        // Number of the character's first rule, taken before its rules are added. Its rules end
        // where the next character's begin, or at nRule for the last.
        put32(index, count);
        for (const PolyphoneRule& r : c.rules) {
            int32_t at = -1;
            // A reading used by several rules is stored once. Rules refer to it by byte offset:
            // after "zhong1" with its NUL the next new reading stands at 7.
            for (size_t i = 0; i < seen.size() && at < 0; ++i)
                if (seen[i] == r.reading) at = seen_at[i];
            if (at < 0) {
                at = static_cast<int32_t>(readings.size());
                seen.push_back(r.reading);
                seen_at.push_back(at);
                readings += r.reading + '\0';
            }
            // A rule takes eight bytes: two for the field bits, two for the reading's offset, four
            // for the key's offset. The offset of a reading must therefore fit 16 bits, which
            // MakeDict's limit of 10000 bytes ensures.
            rules += static_cast<char>(r.useBit & 0xFF);
            rules += static_cast<char>(r.useBit >> 8);
            rules += static_cast<char>(at & 0xFF);
            rules += static_cast<char>((at >> 8) & 0xFF);
            put32(rules, static_cast<int32_t>(keys.size()));
            keys += r.key + '\0';
            ++count;
        }
    }
    etts::PolyphoneHead h{};
    const auto N = static_cast<int32_t>(table.size());
    h.nPolyphone = N;
    h.nRule = count;
    // Offsets count from the end of the 48-byte header. For 2 characters and 3 rules the
    // characters take 0 to 4, the index 4 to 12, the rules 12 to 36, and the keys start at 36.
    h.polyphoneWdSt = 0;
    h.polyphoneWdEd = 2 * N;
    h.polyphoneRuleIdxSt = 2 * N;
    h.polyphoneRuleIdxEd = 6 * N;
    h.polyphoneRuleSt = 6 * N;
    h.polyphoneRuleEd = 6 * N + 8 * count;
    h.ruleBufferSt = h.polyphoneRuleEd;
    h.ruleBufferEd = h.ruleBufferSt + static_cast<int32_t>(keys.size());
    h.pyBufferSt = h.ruleBufferEd;
    h.pyBufferEd = h.pyBufferSt + static_cast<int32_t>(readings.size());
    if (head) *head = h;
    std::string out;
    for (int32_t v : {h.nPolyphone, h.nRule, h.polyphoneWdSt, h.polyphoneWdEd, h.polyphoneRuleIdxSt,
                      h.polyphoneRuleIdxEd, h.polyphoneRuleSt, h.polyphoneRuleEd, h.ruleBufferSt, h.ruleBufferEd,
                      h.pyBufferSt, h.pyBufferEd})
        put32(out, v);
    // The sections must stand in the order of the offsets above. Those come from the unscrambled
    // lengths, so scramble has to keep the length of its input.
    return out + ettstool::scramble(chars) + index + rules + ettstool::scramble(keys) + ettstool::scramble(readings);
}

}  // namespace tatool

namespace etts {

namespace {

constexpr int kMaxChars = 256;
constexpr int kMaxReadings = 1000;
constexpr size_t kMaxReadingBytes = 10000;
constexpr size_t kKeyBytesPerRule = 100;
constexpr size_t kLineBytes = 255;

// The rule-file fields in template order, with their bits.
struct TemplateField {
    const char* name;
    uint16_t bit;
};
// The order matters: MakeDict walks this table to build a key, so moving a row changes the order
// of values in the keys. The bits fall from 0x2000 to 0x0001 in the same order.
const TemplateField kFields[] = {
    {"ci3l=", 0x2000}, {"pos3l=", 0x1000}, {"ci2l=", 0x0800}, {"pos2l=", 0x0400}, {"ci1l=", 0x0200},
    {"pos1l=", 0x0100}, {"ci0=", 0x0080},  {"pos0=", 0x0040},  {"ci1r=", 0x0020}, {"pos1r=", 0x0010},
    {"ci2r=", 0x0008}, {"pos2r=", 0x0004}, {"ci3r=", 0x0002}, {"pos3r=", 0x0001},
};

// Next line without its line end; false at the end of the file. *overlong is set for a line
// longer than the compiler takes.
bool read_line(FILE* fp, std::string& line, bool* overlong) {
    line.clear();
    int c;
    while ((c = fgetc(fp)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a newline is still delivered; the end is reported on the following call.
    if (c == EOF && line.empty()) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    *overlong = line.size() > kLineBytes;
    return true;
}

}  // namespace

// Takes the first place where name occurs in the line, skips blanks and copies up to the next
// blank. The value is cut at 255 bytes, so out needs 256. A name with nothing after it gives true
// and an empty value, which is why MakeDict also tests the first byte of "sense=".
bool GetField(const char* line, const char* name, char* out) {
    if (out) out[0] = 0;
    if (!line || !name || !out) return false;
    const char* p = strstr(line, name);
    if (!p) return false;
    p += strlen(name);
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = strcspn(p, " \t\r\n");
    if (n > 255) n = 255;
    memcpy(out, p, n);
    out[n] = 0;
    return true;
}

// Drops a rule marked GOOD:0 only if "pos" occurs in it: "GOOD:0 pos0=n" is omitted, "GOOD:0
// ci0=x" is kept. A GOOD value that is not a number reads as 0.
bool OmitRule(const char* line) {
    char good[256];
    return line && GetField(line, "GOOD:", good) && atoi(good) == 0 && strstr(line, "pos") != nullptr;
}

bool PolyphoneTbl::MakeDict(const char* dir, const char* outFn) {
    if (!dir || !outFn) return false;
    std::string base = dir;
    if (!base.empty() && base.back() == '/') base.pop_back();
    const std::string map = base + "/map.txt";
    FILE* mp = fopen(map.c_str(), "rb");
    if (!mp) {
        fprintf(stderr, "error, cannot open %s\n", map.c_str());
        return false;
    }
    std::vector<tatool::PolyphoneChar> table;
    std::vector<std::string> readings;
    size_t reading_bytes = 0, key_bytes = 0, rule_count = 0;
    bool ok = true, overlong = false;
    std::string line;
    // Reports a broken input and stops.
    auto fail = [&](const std::string& what) {
        fprintf(stderr, "error, %s\n", what.c_str());
        // Only clears the flag; the loops test it, and callers break where the rest of the step
        // must not run.
        ok = false;
    };
    while (ok && read_line(mp, line, &overlong)) {
        if (line.empty()) continue;
        int num = 0, kind = -1;
        char ch[256] = "";
        // At least two bytes are required, because exactly two are taken as the character below.
        if (overlong || sscanf(line.c_str(), "%d %255s %d", &num, ch, &kind) != 3 || strlen(ch) < 2) {
            fail("map.txt line \"" + line + "\" is not \"number character kind\"");
            break;
        }
        if (kind != 0 && kind != 1) {
            fail("map.txt kind " + std::to_string(kind) + " is neither 0 nor 1");
            break;
        }
        char file[4096];
        // Number 7 with kind 0 gives fix_rule/7_fix_rule.rls, with kind 1 pos_rule/7_pos_rule.rls.
        snprintf(file, sizeof file, kind == 0 ? "%s/fix_rule/%d_fix_rule.rls" : "%s/pos_rule/%d_pos_rule.rls",
                 base.c_str(), num);
        FILE* rp = fopen(file, "rb");
        if (!rp) {
            // A missing rule file leaves the character out and the run goes on, unlike a malformed
            // one, which stops it.
            printf("error, %s no exist, omit\n", file);
            continue;
        }
        tatool::PolyphoneChar c;
        c.character.assign(ch, 2);
        std::string rule;
        bool header = true;
        while (ok && read_line(rp, rule, &overlong)) {
            if (overlong) {
                fail(std::string(file) + " has a line over 255 bytes");
                break;
            }
            // The first line must begin with "#", so even an empty first line is refused. Later
            // lines may be empty but must not begin with "#".
            if (header) {
                header = false;
                if (rule.empty() || rule[0] != '#') fail(std::string(file) + " does not begin with a \"#\" line");
                continue;
            }
            if (rule.empty()) continue;
            char value[256];
            if (rule[0] == '#' || !GetField(rule.c_str(), "GOOD:", value)) {
                fail(std::string(file) + " rule \"" + rule + "\" has no \"GOOD:\" field");
                break;
            }
            if (OmitRule(rule.c_str())) continue;
            tatool::PolyphoneRule r;
            for (const TemplateField& f : kFields)
                if (GetField(rule.c_str(), f.name, value)) {
                    r.useBit = static_cast<uint16_t>(r.useBit | f.bit);
                    // Values follow the order of kFields, not of the line. With ci0=x and pos1r=n
                    // the bits are 0x0080 + 0x0010 = 0x0090 and the key is "x n ", with a blank
                    // after the last value too.
                    r.key += std::string(value) + " ";
                }
            if (!GetField(rule.c_str(), "sense=", value) || !value[0]) {
                fail(std::string(file) + " rule \"" + rule + "\" has no \"sense=\" field");
                break;
            }
            r.reading = value;
            bool known = false;
            // Counts distinct readings and their NULs just as build_dyz_mix stores them, so the
            // limits are checked before anything is built.
            for (const std::string& x : readings) known = known || x == r.reading;
            if (!known) {
                readings.push_back(r.reading);
                reading_bytes += r.reading.size() + 1;
            }
            key_bytes += r.key.size() + 1;
            c.rules.push_back(r);
            ++rule_count;
            // Checked after each rule against the rules so far, so a first key of more than 99
            // bytes is refused even if short ones would follow.
            if (readings.size() > static_cast<size_t>(kMaxReadings) || reading_bytes > kMaxReadingBytes)
                fail("more readings than the compiler holds");
            else if (key_bytes > kKeyBytesPerRule * rule_count)
                fail("the keys pass 100 bytes per rule");
        }
        // The flag is still set only if not a single line could be read.
        if (header && ok) fail(std::string(file) + " is empty");
        // The breaks of the inner loop lead here, so the rule file is closed on failure as well.
        fclose(rp);
        if (!ok) break;
        // Also reached when OmitRule has dropped each rule; a character in the table thus has at
        // least one.
        if (c.rules.empty()) {
            printf("error, %d is empty, omit\n", num);
            continue;
        }
        if (table.size() >= static_cast<size_t>(kMaxChars)) {
            fail("more than 256 polyphones");
            break;
        }
        printf("%d %s %s %d\n", num, c.character.c_str(), file, static_cast<int>(c.rules.size()));
        table.push_back(c);
    }
    fclose(mp);
    if (!ok) return false;
    PolyphoneHead h{};
    const std::string bytes = tatool::build_dyz_mix(table, &h);
    printf("total polyphone num: %d\n", h.nPolyphone);
    printf("total rule num: %d\n", h.nRule);
    printf("the zhuyin number is:%d\n", static_cast<int>(readings.size()));
    printf("the ruleBuffer length is:%d\n", h.ruleBufferEd - h.ruleBufferSt);
    printf("the zhuyinBuffer length is:%d\n", h.pyBufferEd - h.pyBufferSt);
    printf("polyphoneWdSt:%d\n", h.polyphoneWdSt);
    printf("polyphoneWdEd:%d\n", h.polyphoneWdEd);
    printf("polyphoneRuleIdxSt:%d\n", h.polyphoneRuleIdxSt);
    printf("polyphoneRuleIdxEd:%d\n", h.polyphoneRuleIdxEd);
    printf("polyphoneRuleSt:%d\n", h.polyphoneRuleSt);
    printf("polyphoneRuleEd:%d\n", h.polyphoneRuleEd);
    printf("ruleBufferSt:%d\n", h.ruleBufferSt);
    printf("ruleBufferEd:%d\n", h.ruleBufferEd);
    printf("pyBufferSt:%d\n", h.pyBufferSt);
    printf("pyBufferEd:%d\n", h.pyBufferEd);
    FILE* out = fopen(outFn, "wb");
    if (!out) {
        fprintf(stderr, "error, cannot write %s\n", outFn);
        return false;
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Closed before the results are tested, so the file is not left open after a short write and
    // can then be removed.
    const bool closed = fclose(out) == 0;
    if (!written || !closed) {
        remove(outFn);
        fprintf(stderr, "error, cannot write %s\n", outFn);
        return false;
    }
    return true;
}

}  // namespace etts
