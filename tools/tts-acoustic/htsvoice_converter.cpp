/*
 * Turns an htsvoice 1.0 voice into the engine's sectioned voice bytes, or into an htsvoice file
 * again with its spectrum refitted to another rate and warping. Both conversions run convert(),
 * which parses the header, checks that the engine can hold the voice, reads trees and PDFs, and
 * maps the questions before the trees, since engine nodes refer to questions by index. The
 * spectrum goes through one matrix from mcep_warp_matrix, applied to means directly and to
 * variances through its powers. Helpers report trouble by throwing Fail, which convert() alone
 * catches and returns as error text. Patterns and labels are translated field by field with the
 * table kFields.
 */
#include "htsvoice_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace htstool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fields of the HTS English label and the delimiter before each, in label order; the engine's
// English labels differ only in the delimiter before p6 ("!") and inside /I: ("_").
struct Field {
    const char* name;
    const char* hts;
    const char* engine;
};
// Row order matters: a field ends where the next one's delimiter starts, so hts_end and engine_end
// read the following row, and p1 has no delimiter because it opens the label. Only p5 and h2 share
// both HTS delimiters ("=" before, "@" after); in engine labels the "!" before p6 tells them
// apart.
const Field kFields[] = {
    {"p1", "", ""},      {"p2", "^", "^"},    {"p3", "-", "-"},    {"p4", "+", "+"},    {"p5", "=", "="},
    {"p6", "@", "!"},    {"p7", "_", "_"},    {"a1", "/A:", "/A:"}, {"a2", "_", "_"},   {"a3", "_", "_"},
    {"b1", "/B:", "/B:"}, {"b2", "-", "-"},   {"b3", "-", "-"},    {"b4", "@", "@"},    {"b5", "-", "-"},
    {"b6", "&", "&"},    {"b7", "-", "-"},    {"b8", "#", "#"},    {"b9", "-", "-"},    {"b10", "$", "$"},
    {"b11", "-", "-"},   {"b12", "!", "!"},   {"b13", "-", "-"},   {"b14", ";", ";"},   {"b15", "-", "-"},
    {"b16", "|", "|"},   {"c1", "/C:", "/C:"}, {"c2", "+", "+"},   {"c3", "+", "+"},    {"d1", "/D:", "/D:"},
    {"d2", "_", "_"},    {"e1", "/E:", "/E:"}, {"e2", "+", "+"},   {"e3", "@", "@"},    {"e4", "+", "+"},
    {"e5", "&", "&"},    {"e6", "+", "+"},    {"e7", "#", "#"},    {"e8", "+", "+"},    {"f1", "/F:", "/F:"},
    {"f2", "_", "_"},    {"g1", "/G:", "/G:"}, {"g2", "_", "_"},   {"h1", "/H:", "/H:"}, {"h2", "=", "="},
    {"h3", "@", "@"},    {"h4", "=", "="},    {"h5", "|", "|"},    {"i1", "/I:", "/I:"}, {"i2", "=", "_"},
    {"j1", "/J:", "/J:"}, {"j2", "+", "+"},   {"j3", "-", "-"},
};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];
// Phone fields are recognised by f < kPhoneFields, so these five must stay the first rows of
// kFields.
constexpr int kPhoneFields = 5;  // p1 .. p5 hold phone names

// Fields the engine writes as numbers (the others hold phone names, part-of-speech tags or tones).
bool numeric(int f) {
    // Compared by name, so rows may move. A new field that holds text has to be listed here, or
    // fits() would rule out its names and prefer another field with the same delimiters.
    static const char* const text[] = {"p1", "p2", "p3", "p4", "p5", "b16", "d1", "e1", "f1", "h5"};
    for (const char* t : text)
        if (!strcmp(kFields[f].name, t)) return false;
    return true;
}

// Whether a value can stand in field f at all: a number only in a numeric field, a name only in
// the others ("X", undefined, in both).
bool fits(int f, const std::string& value) {
    if (value == "x" || value == "X") return true;
    // An empty value is no number, and "?" counts as a digit because it stands for one: "1?" fits
    // the numeric b4 but not the phone p3.
    bool digits = !value.empty();
    for (char c : value) digits = digits && (isdigit(static_cast<unsigned char>(c)) || c == '?');
    return digits == numeric(f);
}

const char* hts_end(int f) { return f + 1 < kFieldCount ? kFields[f + 1].hts : ""; }
const char* engine_end(int f) { return f + 1 < kFieldCount ? kFields[f + 1].engine : ""; }

// Characters the engine's matcher never accepts inside a value.
bool separator(char c) { return strchr("/!#$&'()+-;<=>@[]^_`|~", c) != nullptr; }

template <typename T>
void put(std::string& out, T value) {
    // Writes the raw bytes in host order without padding. The width comes from T, so literals need
    // the explicit form: put<int16_t>(out, 0) adds two bytes, while put(out, 0) would add an int.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Not derived from std::exception, so a handler for that type would miss it; it must not leave
// convert().
struct Fail {
    std::string text;
};
[[noreturn]] void fail(const std::string& text) { throw Fail{text}; }

// The htsvoice file: header keys and the data part.
struct Voice {
    // Keys are stored without their section heading, and a key that occurs twice keeps its last
    // value.
    std::map<std::string, std::string> keys;
    std::vector<std::string> lines;  // header lines in file order
    std::string data;
    std::string get(const std::string& key) const {
        auto it = keys.find(key);
        if (it == keys.end()) fail("the voice has no " + key);
        return it->second;
    }
    int get_int(const std::string& key) const {
        const std::string v = get(key);
        char* end = nullptr;
        const long n = strtol(v.c_str(), &end, 10);
        // Refuses an empty value as well as trailing text: "5" passes, "5 states" does not.
        if (end == v.c_str() || *end) fail(key + " is not a number: " + v);
        return static_cast<int>(n);
    }
    std::string part(const std::string& key) const { return range(key, get(key)); }
    std::string range(const std::string& key, const std::string& v) const {  // "a-b": bytes a..b of the data
        size_t a = 0, b = 0;
        // Both ends are inclusive, so "0-3" gives four bytes and an empty part cannot be
        // expressed. The key is used for the message only.
        if (sscanf(v.c_str(), "%zu-%zu", &a, &b) != 2 || b < a || b >= data.size())
            fail(key + " lies outside the data: " + v);
        return data.substr(a, b - a + 1);
    }
};

Voice read_voice(const std::string& bytes) {
    Voice v;
    const std::string mark = "[DATA]\n";
    const size_t at = bytes.find(mark);
    // On input shorter than the mark, compare simply reports a difference, so an empty file ends
    // here as well. The first "[DATA]" line splits the file, because the binary part after it may
    // contain the same bytes by chance.
    if (bytes.compare(0, 8, "[GLOBAL]") != 0 || at == std::string::npos) fail("not an htsvoice file");
    std::istringstream head(bytes.substr(0, at));
    for (std::string line; std::getline(head, line);) {
        // Headings are kept for rewritten_htsvoice, which has to know when it is inside
        // [POSITION]; blank lines are dropped.
        if (!line.empty() && line[0] == '[') v.lines.push_back(line);
        if (line.empty() || line[0] == '[') continue;
        // Split at the first colon only, so a value may contain further colons.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) fail("header line without a value: " + line);
        v.keys[line.substr(0, colon)] = line.substr(colon + 1);
        v.lines.push_back(line);
    }
    v.data = bytes.substr(at + mark.size());
    if (v.get("HTS_VOICE_VERSION") != "1.0") fail("htsvoice version " + v.get("HTS_VOICE_VERSION") + " is not 1.0");
    return v;
}

std::vector<float> floats(const std::string& bytes, size_t& at, size_t n, const char* what) {
    // The cursor `at` moves on only after the size check, so consecutive calls walk through the
    // section. The bytes are copied with memcpy because `at` need not be aligned for a float.
    if (at + 4 * n > bytes.size()) fail(std::string("the ") + what + " section is short");
    std::vector<float> out(n);
    memcpy(out.data(), bytes.data() + at, 4 * n);
    at += 4 * n;
    return out;
}

int32_t int32(const std::string& bytes, size_t& at, const char* what) {
    if (at + 4 > bytes.size()) fail(std::string("the ") + what + " section is short");
    int32_t v;
    memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
}

// PDFs of one model: per tree the count, then per PDF `len` floats.
struct Pdfs {
    std::vector<std::vector<std::vector<float>>> trees;  // [tree][pdf][value]
};

// The counts of all trees come first, then the PDFs tree by tree. With two trees of 2 and 1 PDFs
// and len 7, the section is 8 + 3 * 28 = 92 bytes. A PDF's position in its tree, counted from 1,
// is the number the tree leaves use.
Pdfs read_pdfs(const std::string& bytes, int trees, size_t len, const char* what) {
    Pdfs p;
    size_t at = 0;
    std::vector<int> counts;
    for (int t = 0; t < trees; ++t) {
        const int32_t n = int32(bytes, at, what);
        // 32767 is the limit because engine_tree stores PDF numbers as positive 16-bit words.
        if (n < 1 || n > 32767) fail(std::string("the ") + what + " section has a tree of " + std::to_string(n) + " PDFs");
        counts.push_back(n);
    }
    for (int t = 0; t < trees; ++t) {
        p.trees.emplace_back();
        for (int k = 0; k < counts[static_cast<size_t>(t)]; ++k) p.trees.back().push_back(floats(bytes, at, len, what));
    }
    // An exact end also catches a wrong len, for instance a vector length in the header that does
    // not match the data.
    if (at != bytes.size()) fail(std::string("the ") + what + " section is longer than its PDFs");
    return p;
}

// Questions and trees of the tree texts.
struct HtsNode {
    int id;
    std::string question, no, yes;
};
struct HtsTree {
    // The number in the tree head, {*}[2] giving 2; the first state of a model is 2, not 0 or 1.
    int state = 0;
    std::vector<HtsNode> nodes;  // empty: a single leaf
    std::string leaf;
};

struct TreeText {
    // The map finds a question by name, while `order` keeps the sequence of first definitions.
    // Engine question numbers follow `order`, so they depend on the file and not on the sorting of
    // names.
    std::map<std::string, std::vector<std::string>> questions;
    std::vector<std::string> order;
    std::vector<HtsTree> trees;
};

// Reads a sequence of question definitions (QS) and trees and appends them to out. Whitespace
// separates tokens, and a quoted token loses its quotes, so later code cannot tell "name_3" with
// quotes from the same text without them.
void read_tree_text(const std::string& text, const char* what, TreeText& out) {
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    // Returns an empty string at the end of the text; the callers use that to detect a tree that
    // was cut off.
    auto token = [&]() {
        skip();
        std::string t;
        if (i < text.size() && text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string::npos) fail(std::string("unclosed quote in the ") + what + " trees");
            t = text.substr(i + 1, close - i - 1);
            i = close + 1;
            return t;
        }
        while (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))) t += text[i++];
        return t;
    };
    std::vector<HtsTree> trees;
    for (;;) {
        skip();
        if (i >= text.size()) break;
        if (text.compare(i, 3, "QS ") == 0) {
            i += 3;
            const std::string name = token();
            skip();
            if (i >= text.size() || text[i] != '{') fail("question " + name + " has no pattern list");
            std::vector<std::string> patterns;
            // Skips the opening brace, then takes quoted patterns until the closing one. Commas
            // are skipped wherever they stand, so a trailing comma does no harm.
            for (++i;;) {
                skip();
                if (i >= text.size()) fail("question " + name + " is not closed");
                if (text[i] == '}') {
                    ++i;
                    break;
                }
                if (text[i] == ',') {
                    ++i;
                    continue;
                }
                if (text[i] != '"') fail("question " + name + " has an unquoted pattern");
                patterns.push_back(token());
            }
            // A repeated definition is accepted only with the same patterns in the same order,
            // because nodes refer to questions by name alone and could not choose between two
            // meanings.
            auto it = out.questions.find(name);
            if (it != out.questions.end() && it->second != patterns)
                fail("question " + name + " is defined twice with different patterns");
            if (it == out.questions.end()) out.order.push_back(name);
            out.questions[name] = patterns;
            continue;
        }
        const std::string head = token();
        int state = 0;
        char pattern[64] = {};
        // The head must be one token without blanks: "{*}[2]" gives the pattern "*" and state 2.
        // Both conversions have to succeed, so a head without a state number is refused.
        if (sscanf(head.c_str(), "{%63[^}]}[%d]", pattern, &state) != 2)
            fail(std::string("unreadable tree head in the ") + what + " trees: " + head);
        if (strcmp(pattern, "*") != 0)
            fail(std::string("the ") + what + " trees select models by the pattern " + pattern +
                 "; the engine has one tree per state");
        HtsTree tree;
        tree.state = state;
        skip();
        if (i < text.size() && text[i] == '{') {
            ++i;
            for (;;) {
                const std::string id = token();
                // The closing brace is recognised only as a token of its own, so it needs
                // whitespace before it.
                if (id == "}") break;
                if (id.empty()) fail(std::string("a ") + what + " tree is not closed");
                HtsNode n;
                n.id = atoi(id.c_str());
                n.question = token();
                n.no = token();
                n.yes = token();
                // The tokens run out in order, so if the text ends anywhere inside a node, yes is
                // empty; testing the last one covers the others.
                if (n.yes.empty()) fail(std::string("a ") + what + " tree node is incomplete");
                tree.nodes.push_back(n);
            }
        } else {
            // Without a brace the tree is a single leaf. A braced tree without nodes leaves both
            // nodes and leaf empty, and leaf_number refuses it later.
            tree.leaf = token();
        }
        out.trees.push_back(tree);
    }
}

// "name_12" or "12": the PDF number at the end of a leaf name.
int leaf_number(const std::string& name) {
    // Walks back over the trailing digits, so digits elsewhere do not count: "dur_s2_13" gives 13.
    size_t k = name.size();
    while (k > 0 && isdigit(static_cast<unsigned char>(name[k - 1]))) --k;
    if (k == name.size()) fail("tree leaf " + name + " has no PDF number");
    return atoi(name.c_str() + k);
}

// One engine question: the patterns of one field.
struct EngineQuestion {
    // Index into kFields. One engine question tests one field only, which is why an HTS question
    // over several fields becomes several of these.
    int field;
    std::vector<std::string> patterns;
};

struct QuestionMap {
    std::vector<EngineQuestion> engine;            // in index order
    // The key is the tree set's number, a space and the name, such as "2 Q", because two sets may
    // define the same name differently. No list is empty, since map_questions refuses a question
    // without patterns or with a pattern that hits no field.
    std::map<std::string, std::vector<int>> of;    // HTS question -> engine questions (an OR chain)
    // The counters go up per pattern and field, and again for each tree set that repeats the
    // question.
    int expanded = 0, never = 0;
    int undefined = 0, pauses = 0;  // patterns of "x" and of "pau" rewritten
};

// Splits a pattern into its start delimiter, value and end delimiter; the value may be empty
// only for an invalid pattern.
void split_pattern(const std::string& name, const std::string& p, std::string& start, std::string& value,
                   std::string& end) {
    const bool lead = !p.empty() && p[0] == '*', trail = p.size() > 1 && p.back() == '*';
    std::string inner = p.substr(lead ? 1 : 0, p.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
    start.clear();
    end.clear();
    if (lead) {
        // Delimiters are one character long, except those of the form "/A:". A leading slash marks
        // these at the start of the pattern and a trailing colon at its end, so "*_1/B:*" ends in
        // "/B:".
        const size_t n = !inner.empty() && inner[0] == '/' ? 3 : 1;
        if (inner.size() < n) fail("question " + name + ": pattern \"" + p + "\" has no start delimiter");
        start = inner.substr(0, n);
        inner.erase(0, n);
    }
    if (trail) {
        const size_t n = !inner.empty() && inner.back() == ':' ? 3 : 1;
        if (inner.size() < n) fail("question " + name + ": pattern \"" + p + "\" has no end delimiter");
        end = inner.substr(inner.size() - n);
        inner.erase(inner.size() - n);
    }
    // With no star at either end the pattern would have to equal a whole label, which cannot be
    // turned into a test of one field.
    if (!lead && !trail) fail("question " + name + ": pattern \"" + p + "\" tests the whole label");
    value = inner;
    if (value.empty()) fail("question " + name + ": pattern \"" + p + "\" has no value");
    for (char c : value)
        if (c == '*') fail("question " + name + ": pattern \"" + p + "\" has a wildcard inside");
}

// The values a pattern value stands for in the engine's labels.
std::vector<std::string> engine_values(const std::string& name, const std::string& value, int field, int& expanded,
                                       int& never, int& undefined, int& pauses) {
    // This test comes before the wildcard and renaming steps, so a value with a delimiter in it is
    // returned untouched even if it also holds a "?".
    for (char c : value)
        if (separator(c)) {
            // A value no engine label holds (its values carry no delimiter; "h#", "L-L%"): the
            // pattern stays as it is and never matches, as the original never does on them.
            ++never;
            return {value};
        }
    if (value.find('?') != std::string::npos) {
        for (char c : value)
            if (c != '?' && !isdigit(static_cast<unsigned char>(c)))
                fail("question " + name + ": the wildcard in \"" + value + "\" is not in a number");
        if (field < kPhoneFields) fail("question " + name + ": a wildcard in a phone name");
        std::vector<std::string> out = {""};
        for (char c : value) {
            std::vector<std::string> next;
            for (const std::string& s : out) {
                if (c != '?') {
                    next.push_back(s + c);
                    continue;
                }
                for (char d = '0'; d <= '9'; ++d) next.push_back(s + d);
                if (value == "?") next.push_back(s + "X");  // one character: an undefined value too
            }
            out.swap(next);
        }
        ++expanded;
        return out;
    }
    // The front end's conventions: "X" for an undefined field, "sil" and "sp" for pauses.
    if (value == "x") {
        ++undefined;
        return {"X"};
    }
    // One HTS pause name becomes two alternatives in the same question. Outside the phone fields
    // "pau" is left as it is.
    if (field < kPhoneFields && value == "pau") {
        ++pauses;
        return {"sil", "sp"};
    }
    return {value};
}

// Adds the questions of one tree set (each set defines its own; equal engine questions are
// shared between sets).
void map_questions(const TreeText& text, int set, QuestionMap& m, std::map<std::string, int>& known) {
    for (const std::string& name : text.order) {
        const std::vector<std::string>& patterns = text.questions.at(name);
        if (patterns.empty()) fail("question " + name + " has no pattern");
        // Patterns are grouped by field. A question with "*-aa+*" and "*+aa=*" tests p3 and p4, so
        // it yields two engine questions; with "*-aa+*" and "*-ae+*" it yields one with two
        // patterns.
        std::map<int, std::vector<std::string>> groups;  // field -> engine patterns
        // The map sorts by field number; this list keeps the order in which the question first
        // mentions the fields, which becomes the order of the chain.
        std::vector<int> fields_in_order;
        for (const std::string& p : patterns) {
            std::string start, value, end;
            split_pattern(name, p, start, value, end);
            bool any = false;
            std::vector<int> candidates;
            for (int f = 0; f < kFieldCount; ++f)
                if (start == kFields[f].hts && end == hts_end(f)) candidates.push_back(f);
            // Two fields behind the same delimiters: a field that cannot hold the value is
            // not asked (a phone name is never a count).
            if (candidates.size() > 1) {
                // "*=5@*" matches p5 and h2 by its delimiters, but 5 is a number, so h2 alone
                // remains; "*=aa@*" leaves p5. "*=x@*" fits both and asks both. If no candidate
                // fits, the whole list is kept, so the pattern is not lost.
                std::vector<int> kept;
                for (int f : candidates)
                    if (fits(f, value)) kept.push_back(f);
                if (!kept.empty()) candidates = kept;
            }
            for (int f : candidates) {
                any = true;
                if (!groups.count(f)) fields_in_order.push_back(f);
                for (const std::string& v : engine_values(name, value, f, m.expanded, m.never, m.undefined, m.pauses)) {
                    if (v.size() > 10) fail("question " + name + ": value " + v + " is longer than 10 characters");
                    std::string e;
                    // The first field has nothing before it and the last nothing after it, so each
                    // drops one star. The engine's delimiters are used here: the HTS pattern
                    // "*=aa@*" becomes "*=aa!*" for p5.
                    if (f == 0) e = v + engine_end(f) + "*";
                    else if (f + 1 == kFieldCount) e = std::string("*") + kFields[f].engine + v;
                    else e = std::string("*") + kFields[f].engine + v + engine_end(f) + "*";
                    if (e.size() > 349) fail("question " + name + ": pattern longer than 349 characters");
                    groups[f].push_back(e);
                }
            }
            if (!any) fail("question " + name + ": pattern \"" + p + "\" tests no field of the English label");
        }
        std::vector<int>& chain = m.of[std::to_string(set) + " " + name];
        for (int f : fields_in_order) {
            // The joined patterns identify an engine question. `known` lives across the calls for
            // the different tree sets, so an equal question met again reuses its index and adds no
            // second entry.
            std::string key;
            for (const std::string& e : groups[f]) key += e + ",";
            auto it = known.find(key);
            if (it == known.end()) {
                it = known.emplace(key, static_cast<int>(m.engine.size())).first;
                m.engine.push_back({f, groups[f]});
            }
            chain.push_back(it->second);
        }
    }
    // Question indices are stored as 16-bit words in the trees, and a larger index would wrap to a
    // negative number.
    if (m.engine.size() > 32767) fail("more questions than the engine's trees can number");
}

std::string question_text(const QuestionMap& m) {
    std::string out;
    // One line per question, with a comma after each pattern: "{*-aa+*,}". The line's position is
    // the question's number in the trees, so this order must not change once indices have been
    // handed out.
    for (const EngineQuestion& q : m.engine) {
        out += "{";
        for (const std::string& p : q.patterns) out += p + ",";
        out += "}\n";
    }
    return out;
}

// The engine's node array of one tree: (question, no, yes) words, children above 0 leaves,
// 0 or below internal nodes; questions of two fields become chains of nodes.
std::string engine_tree(const HtsTree& t, const QuestionMap& m, int set, int pdfs, int& or_chains, const char* what) {
    std::string out;
    auto leaf = [&](const std::string& name) {
        const int n = leaf_number(name);
        // PDF numbers start at 1, because 0 and below already mean nodes.
        if (n < 1 || n > pdfs) fail(std::string("a ") + what + " tree names PDF " + std::to_string(n) + " of " +
                                    std::to_string(pdfs));
        return n;
    };
    // A tree without nodes still needs one engine node. It asks question 0 and leads to the same
    // PDF on both sides, so the answer does not matter.
    if (t.nodes.empty()) {
        const int16_t n = static_cast<int16_t>(leaf(t.leaf));
        put<int16_t>(out, 0);
        put(out, n);
        put(out, n);
        return out;
    }
    std::map<int, int> index;  // HTS node id -> engine node
    for (const HtsNode& n : t.nodes) {
        if (index.count(n.id)) fail(std::string("a ") + what + " tree numbers two nodes " + std::to_string(n.id));
        // Relies on size() being read before index[n.id] adds its entry, as C++17 guarantees for
        // assignment; the first node then gets 0, the next 1.
        index[n.id] = static_cast<int>(index.size());
    }
    if (!index.count(0) || index[0] != 0) fail(std::string("a ") + what + " tree does not start at node 0");
    // A child that starts with a digit or a minus is a node id, so a bare "12" means a PDF only in
    // a tree that is a single leaf. A reference to the root is refused, since no node may lead
    // back to it.
    auto child = [&](const std::string& c) -> int {
        const bool number = !c.empty() && (c[0] == '-' || isdigit(static_cast<unsigned char>(c[0])));
        if (!number) return leaf(c);
        auto it = index.find(atoi(c.c_str()));
        if (it == index.end() || it->second == 0) fail(std::string("a ") + what + " tree refers to node " + c);
        return -it->second;
    };
    struct Word {
        int q, no, yes;
    };
    std::vector<Word> words;
    std::vector<Word> chains;
    // Extra chain nodes go behind the original ones, so the positions that child() has already
    // handed out stay valid.
    const int base = static_cast<int>(t.nodes.size());
    for (const HtsNode& n : t.nodes) {
        auto it = m.of.find(std::to_string(set) + " " + n.question);
        if (it == m.of.end()) fail(std::string("a ") + what + " tree asks the unknown question " + n.question);
        const std::vector<int>& qs = it->second;
        const int no = child(n.no), yes = child(n.yes);
        if (qs.size() == 1) {
            words.push_back({qs[0], no, yes});
            continue;
        }
        // q0 yes -> yes; no -> q1 ... the last question's no -> no.
        const int first_chain = base + static_cast<int>(chains.size());
        words.push_back({qs[0], -first_chain, yes});
        for (size_t k = 1; k < qs.size(); ++k) {
            const bool last = k + 1 == qs.size();
            chains.push_back({qs[k], last ? no : -(first_chain + static_cast<int>(k)), yes});
        }
        ++or_chains;
    }
    words.insert(words.end(), chains.begin(), chains.end());
    // Checked after the chains are added, since they can push a tree that fitted before over the
    // 16-bit range.
    if (words.size() > 32767) fail(std::string("a ") + what + " tree has more nodes than the engine can number");
    for (const Word& w : words) {
        put(out, static_cast<int16_t>(w.q));
        put(out, static_cast<int16_t>(w.no));
        put(out, static_cast<int16_t>(w.yes));
    }
    return out;
}

// Trees of one model, one per state 2 .. states+1.
std::vector<const HtsTree*> state_trees(const TreeText& t, int states, const char* what) {
    // The result points into t.trees, so t must outlive it and stay unchanged. State 2 goes to
    // slot 0; a gap, a duplicate or a state out of range is an error, so no slot is null on
    // return.
    std::vector<const HtsTree*> out(static_cast<size_t>(states), nullptr);
    for (const HtsTree& tree : t.trees) {
        const int s = tree.state - 2;
        if (s < 0 || s >= states) fail(std::string("a ") + what + " tree is for state " + std::to_string(tree.state));
        if (out[static_cast<size_t>(s)]) fail(std::string("two ") + what + " trees for state " + std::to_string(tree.state));
        out[static_cast<size_t>(s)] = &tree;
    }
    for (int s = 0; s < states; ++s)
        if (!out[static_cast<size_t>(s)])
            fail(std::string("no ") + what + " tree for state " + std::to_string(s + 2));
    return out;
}

void check_windows(const Voice& v, const std::string& stream) {
    const std::string w = v.get("STREAM_WIN[" + stream + "]");
    std::vector<std::string> parts;
    std::stringstream ss(w);
    for (std::string p; std::getline(ss, p, ',');) parts.push_back(p);
    // The static values, the first difference and the second difference. The file must match them
    // because its delta statistics were taken with its own windows, while the engine generates
    // with these.
    static const std::vector<std::vector<double>> expected = {{1.0}, {-0.5, 0.0, 0.5}, {1.0, -2.0, 1.0}};
    if (parts.size() != 3) fail("the " + stream + " stream has windows the engine does not use (it has three fixed ones)");
    for (size_t k = 0; k < 3; ++k) {
        std::istringstream in(v.range("STREAM_WIN[" + stream + "]", parts[k]));
        size_t n = 0;
        in >> n;
        std::vector<double> c(n);
        for (double& x : c) in >> x;
        // Each window is text, a count followed by that many coefficients, such as "3 -0.5 0.0
        // 0.5". Reading past the end leaves the stream failed, so a window with too few numbers
        // does not match.
        bool same = in && c.size() == expected[k].size();
        for (size_t j = 0; same && j < c.size(); ++j) same = std::fabs(c[j] - expected[k][j]) < 1e-9;
        if (!same) fail("window " + std::to_string(k) + " of the " + stream + " stream is not the engine's");
    }
}

// The block is 64 bytes long: two integers, four floats, two integers, 20 bytes of text, then a
// float, an integer and a float. sectioned() counts on this size when it places the contents.
std::string parameter_block(int rate, int shift, float alpha, const std::string& description) {
    std::string out;
    put<int32_t>(out, rate);
    put<int32_t>(out, shift);
    for (int k = 0; k < 4; ++k) put(out, 1.0f);  // speed, volume, before-pause and pause ratios
    put<int32_t>(out, 0);                        // spectrum type
    put<int32_t>(out, 0);                        // pinyin system
    char text[20] = {};
    // A longer description is cut at 20 bytes, and a shorter one is padded with zeros.
    memcpy(text, description.data(), std::min<size_t>(description.size(), sizeof text));
    out.append(text, sizeof text);
    put(out, alpha);
    put<int32_t>(out, 0);  // the gain of a mel-cepstrum is c0, not a log gain
    put(out, 0.0f);        // gamma 0: mel-cepstrum
    return out;
}

// Layout: 4 version bytes, a 16-bit entry count, 16 bytes per table entry, the parameter block,
// then the contents in order of type. sec must not be empty, as its highest key sets the number of
// entries.
std::string sectioned(const std::map<int, std::string>& sec, const std::string& params) {
    const int entries = sec.rbegin()->first;
    std::string out = {1, 0, 0, 1};  // extraversion 1: the model set carries flags
    put<uint16_t>(out, static_cast<uint16_t>(entries));
    // Offsets count from the first byte of the voice. For 5 states without GV the highest type is
    // 18, so the contents start at 6 + 288 + 64 = 358.
    const uint32_t body = static_cast<uint32_t>(6 + 16 * entries + 64);
    std::string table, contents;
    for (int type = 1; type <= entries; ++type) {
        auto it = sec.find(type);
        // The table has no gaps: a type without contents keeps its entry, with offset and size 0,
        // so an entry's position always equals its type minus 1.
        put<uint32_t>(table, it == sec.end() ? 0 : body + static_cast<uint32_t>(contents.size()));
        put<uint32_t>(table, it == sec.end() ? 0 : static_cast<uint32_t>(it->second.size()));
        put<uint32_t>(table, static_cast<uint32_t>(type));
        put<uint16_t>(table, 0);
        put<uint16_t>(table, 0);
        if (it != sec.end()) contents += it->second;
    }
    return out + table + params + contents;
}

// Phase of the first-order all-pass filter that defines the mel-cepstral axis. It maps 0..pi onto
// itself, is the identity for alpha 0, and is undone by the same call with -alpha. With alpha
// 0.42, pi/2 goes to about 2.37, so low frequencies take up more of the axis.
double warp(double w, double alpha) { return std::atan2((1 - alpha * alpha) * std::sin(w), (1 + alpha * alpha) * std::cos(w) - 2 * alpha); }

}  // namespace

double mcep_log_magnitude(const std::vector<double>& c, double alpha, double w) {
    // The cosine series runs over the warped axis, so w, a linear frequency in radians per sample,
    // is warped first. The result is a natural logarithm, not decibels.
    const double t = warp(w, alpha);
    double s = 0;
    for (size_t m = 0; m < c.size(); ++m) s += c[m] * std::cos(static_cast<double>(m) * t);
    return s;
}

// Returns the matrix A with output cepstrum = A * input cepstrum. Each output coefficient is the
// cosine-series projection of the input's log spectrum, sampled at 4096 midpoints of the output's
// warped axis, which makes it a least-squares fit on that axis. With equal rates, warping and
// orders A is the identity, apart from rounding.
std::vector<std::vector<double>> mcep_warp_matrix(int in_order, double in_alpha, int in_rate, int out_order,
                                                  double out_alpha, int out_rate) {
    const int n = 4096;
    std::vector<std::vector<double>> a(static_cast<size_t>(out_order + 1), std::vector<double>(static_cast<size_t>(in_order + 1), 0.0));
    // Converts radians at the output rate to radians at the input rate: from 48000 to 16000 Hz it
    // is 1/3, so the output's pi lands on the input's pi/3. A value above 1 would ask for input
    // frequencies beyond its band; convert() refuses such rates.
    const double scale = static_cast<double>(out_rate) / in_rate;
    for (int k = 0; k < n; ++k) {
        const double x = (k + 0.5) * kPi / n;              // uniform on the output's warped axis
        const double w_out = warp(x, -out_alpha);           // its linear frequency at the output rate
        const double theta = warp(w_out * scale, in_alpha);  // warped axis of the input
        for (int i = 0; i <= out_order; ++i) {
            // The constant term has weight 1/n and the others 2/n, because the cosine squared
            // averages 1/2 over the axis.
            const double ci = (i == 0 ? 1.0 : 2.0) * std::cos(i * x) / n;
            for (int j = 0; j <= in_order; ++j) a[static_cast<size_t>(i)][static_cast<size_t>(j)] += ci * std::cos(j * theta);
        }
    }
    return a;
}

std::string engine_label_to_hts(const std::string& label) {
    // Split at the delimiters in label order; values hold no delimiter character.
    std::string out;
    // `at` walks along the label, and each field must start with its own delimiter right there.
    // "sil^sil-hh" at the start becomes "pau^pau-hh". This is the reverse of the renaming in
    // engine_values, but "sil" and "sp" both turn into "pau", so the way back is not unique.
    size_t at = 0;
    for (int f = 0; f < kFieldCount; ++f) {
        const std::string d = kFields[f].engine;
        if (label.compare(at, d.size(), d) != 0) return label;  // not an engine English label
        at += d.size();
        size_t end = at;
        while (end < label.size() && !separator(label[end])) ++end;
        std::string v = label.substr(at, end - at);
        at = end;
        if (v == "X") v = "x";
        if (f < kPhoneFields && (v == "sil" || v == "sp")) v = "pau";
        out += kFields[f].hts + v;
    }
    // Text left after the last field means that this is not such a label either, so it is returned
    // unchanged.
    return at == label.size() ? out : label;
}

namespace {

// The htsvoice file again, at the output rate: its spectrum PDFs and GV replaced, every other
// section as it was, positions renumbered.
std::string rewritten_htsvoice(const Voice& v, const std::map<std::string, std::string>& replaced,
                               const std::map<std::string, std::string>& values) {
    // The data part is rebuilt from the [POSITION] entries in header order. Bytes to which no
    // entry points are therefore dropped, and a range named twice is written twice.
    std::string head, data;
    bool positions = false;
    for (const std::string& line : v.lines) {
        if (line[0] == '[') {
            positions = line == "[POSITION]";
            head += line + "\n";
            continue;
        }
        const size_t colon = line.find(':');
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        if (positions) {
            std::string ranges;
            std::stringstream ss(value);
            std::vector<std::string> parts;
            for (std::string part; std::getline(ss, part, ',');) parts.push_back(part);
            for (size_t k = 0; k < parts.size(); ++k) {
                auto it = replaced.find(key);
                // A key may list several ranges, as the windows do; a replacement applies only to
                // a key with a single one.
                const std::string bytes = it != replaced.end() && parts.size() == 1 ? it->second : v.range(key, parts[k]);
                // The end is inclusive, so parts of 10 and 4 bytes become "0-9" and "10-13". This
                // has to be computed before the bytes are appended, while data.size() is still the
                // start of the part.
                ranges += (k ? "," : "") + std::to_string(data.size()) + "-" + std::to_string(data.size() + bytes.size() - 1);
                data += bytes;
            }
            value = ranges;
        } else {
            auto it = values.find(key);
            if (it != values.end()) value = it->second;
        }
        head += key + ":" + value + "\n";
    }
    return head + "[DATA]\n" + data;
}

// Either output pointer may be null, yet the full conversion runs, so both forms refuse the same
// voices. With one output asked for, as both callers do, a failure leaves it and *report untouched
// and writes only *error.
bool convert(const std::string& bytes, const HtsVoiceConvertOptions& o, std::string* section, std::string* htsvoice,
             std::string* error, HtsVoiceConvertReport* report) {
    HtsVoiceConvertReport r;
    try {
        const Voice v = read_voice(bytes);
        if (v.get("FULLCONTEXT_FORMAT") != "HTS_TTS_ENG")
            fail("labels of format " + v.get("FULLCONTEXT_FORMAT") + " have no map to the engine's English labels");
        if (v.get("STREAM_TYPE") != "MCP,LF0")
            fail("streams " + v.get("STREAM_TYPE") + ": the engine holds a mel-cepstrum and log F0 (MCP,LF0) only");
        const int states = v.get_int("NUM_STATES");
        if (states < 1 || states > 7) fail("voices of " + std::to_string(states) + " states: the engine holds 1 to 7");
        const int rate = v.get_int("SAMPLING_FREQUENCY"), period = v.get_int("FRAME_PERIOD");
        if (o.sample_rate != 16000 && o.sample_rate != 8000)
            fail("the engine stages 8000 or 16000 Hz, not " + std::to_string(o.sample_rate));
        // Comes before the period check, which divides by rate: a rate of 0 is already refused
        // here.
        if (rate < o.sample_rate) fail("a " + std::to_string(rate) + " Hz voice cannot give " + std::to_string(o.sample_rate) + " Hz");
        // 240 samples at 48000 Hz become 80 at 16000 Hz, both 5 ms. Frames keep their length in
        // time, which is why the duration and log-F0 models can be taken over without resampling.
        if (period <= 0 || (static_cast<long>(period) * o.sample_rate) % rate != 0)
            fail("frame period " + std::to_string(period) + " has no whole number of samples at the output rate");
        const int shift = static_cast<int>(static_cast<long>(period) * o.sample_rate / rate);
        // 80 samples give 39 frames per chunk, while 128 would leave a part of a frame.
        if (3120 % shift != 0) fail("a frame shift of " + std::to_string(shift) + " samples does not divide the engine's 3120-sample chunks");
        const int mcp_len = v.get_int("VECTOR_LENGTH[MCP]");
        if (v.get_int("VECTOR_LENGTH[LF0]") != 1) fail("log F0 is not one value per frame");
        if (v.get_int("IS_MSD[MCP]") != 0 || v.get_int("IS_MSD[LF0]") != 1)
            fail("the engine needs a continuous spectrum and a voiced/unvoiced log F0");
        if (v.get_int("NUM_WINDOWS[MCP]") != 3 || v.get_int("NUM_WINDOWS[LF0]") != 3)
            fail("the engine generates with three windows per stream");
        check_windows(v, "MCP");
        check_windows(v, "LF0");
        const bool gv_mcp = v.get_int("USE_GV[MCP]") != 0, gv_lf0 = v.get_int("USE_GV[LF0]") != 0;
        // The model set has a single GV flag for both streams.
        if (gv_mcp != gv_lf0) fail("the engine keeps GV for both streams or neither");
        const std::string opt = v.get("OPTION[MCP]");
        if (opt.compare(0, 6, "ALPHA=") != 0) fail("the mel-cepstrum has no warping factor (OPTION[MCP] ALPHA=)");
        const double in_alpha = atof(opt.c_str() + 6);
        const int in_order = mcp_len - 1, out_order = o.order < 0 ? in_order : o.order;
        if (out_order < 1 || out_order > 80) fail("mel-cepstral order " + std::to_string(out_order) + " is out of range");

        // Trees and questions.
        TreeText dur, mcp, lf0, gvm, gvl;
        read_tree_text(v.part("DURATION_TREE"), "duration", dur);
        read_tree_text(v.part("STREAM_TREE[MCP]"), "spectrum", mcp);
        read_tree_text(v.part("STREAM_TREE[LF0]"), "log-F0", lf0);
        if (gv_mcp) {
            read_tree_text(v.part("GV_TREE[MCP]"), "spectrum GV", gvm);
            read_tree_text(v.part("GV_TREE[LF0]"), "log-F0 GV", gvl);
        }
        QuestionMap qm;
        std::map<std::string, int> known;
        int set = 0;
        // The order fixes the set numbers: 0 duration, 1 spectrum, 2 log F0, 3 spectrum GV, 4
        // log-F0 GV. The engine_tree calls below pass the same numbers; a wrong one would look up
        // the questions of another set.
        for (const TreeText* t : {&dur, &mcp, &lf0, &gvm, &gvl}) {
            map_questions(*t, set++, qm, known);
            r.questions += static_cast<int>(t->order.size());
        }
        r.engine_questions = static_cast<int>(qm.engine.size());
        r.never_matching = qm.never;
        r.expanded_wildcards = qm.expanded;
        r.undefined_values = qm.undefined;
        r.pause_values = qm.pauses;

        // PDFs.
        const Pdfs dur_pdf = read_pdfs(v.part("DURATION_PDF"), 1, static_cast<size_t>(2 * states), "duration PDF");
        // Each PDF holds the means of the three windows, then their variances, 6 * mcp_len values.
        // Log F0 has 3 means, 3 variances and a voicing weight, 7 in all.
        const Pdfs mcp_pdf = read_pdfs(v.part("STREAM_PDF[MCP]"), states, static_cast<size_t>(6 * mcp_len), "spectrum PDF");
        const Pdfs lf0_pdf = read_pdfs(v.part("STREAM_PDF[LF0]"), states, 7, "log-F0 PDF");
        Pdfs gvm_pdf, gvl_pdf;
        if (gv_mcp) {
            gvm_pdf = read_pdfs(v.part("GV_PDF[MCP]"), 1, static_cast<size_t>(2 * mcp_len), "spectrum GV PDF");
            gvl_pdf = read_pdfs(v.part("GV_PDF[LF0]"), 1, 2, "log-F0 GV PDF");
        }
        if (dur.trees.size() != 1 || (gv_mcp && (gvm.trees.size() != 1 || gvl.trees.size() != 1)))
            fail("the duration and GV models need exactly one tree each");

        // The spectrum map and the fit it achieves.
        const auto a = mcep_warp_matrix(in_order, in_alpha, rate, out_order, o.alpha, o.sample_rate);
        const int M = out_order + 1, Min = mcp_len;
        // The mapping is linear, and deltas are weighted sums of frames, so the same matrix serves
        // the means of all three windows.
        auto map_mean = [&](const float* in, float* out) {
            for (int i = 0; i < M; ++i) {
                double s = 0;
                for (int j = 0; j < Min; ++j) s += a[static_cast<size_t>(i)][static_cast<size_t>(j)] * in[j];
                out[i] = static_cast<float>(s);
            }
        };
        // For independent inputs the variance of a weighted sum is the sum of squared weights
        // times variances: weights 0.5 and 2 with variances 4 and 1 give 1 + 4 = 5. Correlations
        // that the mapping creates between outputs are left out, as the PDFs store one variance
        // per coefficient.
        auto map_var = [&](const float* in, float* out, int power) {
            for (int i = 0; i < M; ++i) {
                double s = 0;
                for (int j = 0; j < Min; ++j) s += std::pow(a[static_cast<size_t>(i)][static_cast<size_t>(j)], power) * in[j];
                out[i] = static_cast<float>(s);
            }
        };
        double fit_sum = 0;
        int fit_n = 0;
        std::string spec_sec, hts_spec;
        // The htsvoice form needs the PDF counts in front, as read_pdfs expects them; the engine's
        // section has none and relies on the counts in the model set.
        for (const auto& tree : mcp_pdf.trees) put<int32_t>(hts_spec, static_cast<int32_t>(tree.size()));
        for (const auto& tree : mcp_pdf.trees)
            for (const auto& p : tree) {
                std::vector<float> mean(static_cast<size_t>(3 * M)), var(static_cast<size_t>(3 * M));
                for (int w = 0; w < 3; ++w) {
                    map_mean(p.data() + w * Min, mean.data() + w * M);
                    map_var(p.data() + 3 * Min + w * Min, var.data() + w * M, 2);
                }
                for (float x : mean) put(spec_sec, x);
                for (float x : mean) put(hts_spec, x);
                for (float x : var) put(hts_spec, x);
                for (float x : var) {
                    // Written as a negation so that a NaN is refused as well.
                    if (!(x > 0)) fail("a spectrum variance maps to a value that is not positive");
                    put(spec_sec, 1.0f / x);  // the engine reads precisions
                }
                // Fit over the output band: the input spectrum against the mapped one.
                std::vector<double> cin(p.begin(), p.begin() + Min), cout(mean.begin(), mean.begin() + M);
                double e = 0;
                const int grid = 64;
                for (int k = 0; k < grid; ++k) {
                    // w runs over the output band. The input spectrum is read at the same
                    // frequency in Hz, hence the factor of the two rates. Only the static means
                    // are compared.
                    const double w = (k + 0.5) * kPi / grid;
                    const double d = mcep_log_magnitude(cin, in_alpha, w * o.sample_rate / rate) -
                                     mcep_log_magnitude(cout, o.alpha, w);
                    e += d * d;
                }
                // Root mean square of the difference, turned from natural logarithms into
                // decibels: a constant difference of 0.1 gives about 0.87 dB.
                const double db = 20.0 / std::log(10.0) * std::sqrt(e / grid);
                fit_sum += db;
                ++fit_n;
                if (db > r.fit_db_max) r.fit_db_max = db;
            }
        r.fit_db_mean = fit_n ? fit_sum / fit_n : 0;

        std::string lf0_sec;
        for (const auto& tree : lf0_pdf.trees)
            for (const auto& p : tree)
                for (int k = 0; k < 3; ++k) {
                    if (!(p[static_cast<size_t>(3 + k)] > 0)) fail("a log-F0 variance is not positive");
                    // The seven input values become nine: mean, precision and voicing weight for
                    // each window in turn, instead of all means followed by all variances.
                    put(lf0_sec, p[static_cast<size_t>(k)]);
                    put(lf0_sec, 1.0f / p[static_cast<size_t>(3 + k)]);
                    put(lf0_sec, p[6]);  // the voicing weight, once per stream
                }
        std::string dur_sec;
        // Copied as read, means and then variances; unlike the spectrum and log F0, these
        // variances are not inverted.
        for (const auto& p : dur_pdf.trees[0])
            for (float x : p) put(dur_sec, x);

        // Model set: counts, then flags (duration variances, GV).
        std::string ms;
        // The PDF sections carry no counts or lengths of their own, so these numbers describe how
        // to divide them: 3 * M is the spectrum vector over the three windows and 3 the number of
        // log-F0 values.
        put<int32_t>(ms, states);
        put<int32_t>(ms, static_cast<int32_t>(dur_pdf.trees[0].size()));
        put<int32_t>(ms, 3 * M);
        for (const auto& t : mcp_pdf.trees) put<int32_t>(ms, static_cast<int32_t>(t.size()));
        put<int32_t>(ms, 3);
        for (const auto& t : lf0_pdf.trees) put<int32_t>(ms, static_cast<int32_t>(t.size()));
        put<uint32_t>(ms, 1u | (gv_mcp ? 4u : 0u));

        std::map<int, std::string> sec;
        sec[1] = dur_sec;
        sec[2] = lf0_sec;
        sec[3] = spec_sec;
        sec[4] = ms;
        sec[5] = question_text(qm);
        sec[6] = engine_tree(dur.trees[0], qm, 0, static_cast<int>(dur_pdf.trees[0].size()), r.or_chains, "duration");
        const auto lt = state_trees(lf0, states, "log-F0"), mt = state_trees(mcp, states, "spectrum");
        for (int s = 0; s < states; ++s) {
            // Log-F0 trees take types 7 to 13 and spectrum trees 14 to 20. The limit of 7 states
            // checked above keeps the two ranges apart and below the GV types from 23 on.
            sec[7 + s] = engine_tree(*lt[static_cast<size_t>(s)], qm, 2, static_cast<int>(lf0_pdf.trees[static_cast<size_t>(s)].size()), r.or_chains, "log-F0");
            sec[14 + s] = engine_tree(*mt[static_cast<size_t>(s)], qm, 1, static_cast<int>(mcp_pdf.trees[static_cast<size_t>(s)].size()), r.or_chains, "spectrum");
        }
        std::string hts_gv;
        if (gv_mcp) {
            std::string gl, gm;
            // The GV model has a single tree, so one count stands in front of its PDFs.
            put<int32_t>(hts_gv, static_cast<int32_t>(gvm_pdf.trees[0].size()));
            for (const auto& p : gvl_pdf.trees[0]) {
                put(gl, p[0]);
                put(gl, p[1]);
            }
            for (const auto& p : gvm_pdf.trees[0]) {
                std::vector<float> mean(static_cast<size_t>(M)), var(static_cast<size_t>(M));
                map_var(p.data(), mean.data(), 2);       // a variance maps through the squares
                map_var(p.data() + Min, var.data(), 4);  // and its spread through the fourth powers
                for (float x : mean) put(gm, x);
                // Stored as a variance, not as a precision as in the spectrum section.
                for (float x : var) put(gm, x);
                for (float x : mean) put(hts_gv, x);
                for (float x : var) put(hts_gv, x);
            }
            sec[23] = gl;
            sec[24] = gm;
            // Log F0 comes before the spectrum here, the reverse of the reading order, so set 4
            // precedes set 3.
            sec[25] = engine_tree(gvl.trees[0], qm, 4, static_cast<int>(gvl_pdf.trees[0].size()), r.or_chains, "log-F0 GV");
            sec[26] = engine_tree(gvm.trees[0], qm, 3, static_cast<int>(gvm_pdf.trees[0].size()), r.or_chains, "spectrum GV");
            // The engine reads a GV switch tree but never asks it: one node, PDF 1 either way.
            std::string sw;
            put<int16_t>(sw, 0);
            put<int16_t>(sw, 1);
            put<int16_t>(sw, 1);
            sec[27] = sw;
        }
        std::string description = o.description;
        if (description.empty()) description = "htsvoice " + std::to_string(o.sample_rate / 1000) + "k";
        if (section) *section = sectioned(sec, parameter_block(o.sample_rate, shift, o.alpha, description));
        if (htsvoice) {
            // Only the spectrum statistics change; the other parts of the data, trees included,
            // are copied from the input.
            std::map<std::string, std::string> replaced = {{"STREAM_PDF[MCP]", hts_spec}};
            if (gv_mcp) replaced["GV_PDF[MCP]"] = hts_gv;
            char alpha[32];
            // %g keeps six significant digits, so the float nearest 0.42 is written as "0.42".
            snprintf(alpha, sizeof alpha, "ALPHA=%g", static_cast<double>(o.alpha));
            *htsvoice = rewritten_htsvoice(v, replaced,
                                           {{"SAMPLING_FREQUENCY", std::to_string(o.sample_rate)},
                                            {"FRAME_PERIOD", std::to_string(shift)},
                                            {"VECTOR_LENGTH[MCP]", std::to_string(M)},
                                            {"OPTION[MCP]", alpha}});
        }
        r.states = states;
        r.in_rate = rate;
        r.in_shift = period;
        r.in_order = in_order;
        r.in_alpha = static_cast<float>(in_alpha);
        r.out_rate = o.sample_rate;
        r.out_shift = shift;
        r.out_order = out_order;
        r.out_alpha = o.alpha;
        r.gv = gv_mcp;
    } catch (const Fail& f) {
        if (error) *error = f.text;
        return false;
    }
    // Copied only on success, so a caller never sees a half-filled report.
    if (report) *report = r;
    return true;
}

}  // namespace

bool convert_htsvoice(const std::string& htsvoice, const HtsVoiceConvertOptions& options, std::string* section,
                      std::string* error, HtsVoiceConvertReport* report) {
    return convert(htsvoice, options, section, nullptr, error, report);
}

bool rewarp_htsvoice(const std::string& htsvoice, const HtsVoiceConvertOptions& options, std::string* out,
                     std::string* error) {
    return convert(htsvoice, options, nullptr, out, error, nullptr);
}

}  // namespace htstool
