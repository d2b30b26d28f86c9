// Keyword spotter: parameters, initialisation and the translation of a keyword text into the
// engine's grammar text.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kws.h"
#include "mem_pool.h"
#include "ravo_log.h"
#include "ravo_util.h"

// The word walk in kws_decode.cpp looks for these two texts as literals of its own, and
// CategoryLine counts on the action tag being three bytes long. A change here has to be made there
// too.
const char KWS_ACT_TAG[] = "_AT";
const char KWS_GBG_TAG[] = "_GW";

namespace {

// The garbage words of every generated grammar.
const char* const kFillers[] = {
    "\xe5\x92\xaf", "\xe5\x97\xaf", "\xe5\x91\x80", "\xe5\x96\x94", "\xe4\xbb\x8a", "\xe5\x83\x84",
    "\xe5\x96\xa0", "\xe6\x9e\xb4", "\xe5\x81\xa4", "\xe5\x91\x8c", "\xe5\xa1\xb4", "\xe5\x94\xa9",
    "\xe6\x87\x9b", "\xe5\x81\x98", "\xe5\x8b\x92", "\xe5\x87\x82", "\xe4\xbf\xb7", "\xe6\x92\x87",
    "\xe7\x98\xb8", "\xe7\xbc\x9b", "\xe5\x97\xa9", "\xe5\x88\xb7", "\xe5\x82\x84",
};

// Going over a limit ends the translation with an error code instead of dropping entries.
// kMaxRules holds for each scene block and kMaxTokens for each rule, while the limits on
// categories, symbols and scenes hold for the whole text.
constexpr int kMaxCategories = 100;
constexpr int kMaxSymbols = 2000;
constexpr int kMaxScenes = 10;
constexpr int kMaxRules = 500;
constexpr int kMaxNameBytes = 127;
constexpr int kMaxTokens = 20;

// The entries of one block of the grammar text: the special entries (silence, "%name"
// references) in the order they came, then "word:tag" in byte order of the words. A map keeps
// the words, so a category of n keywords is set up in n log n, not n squared.
struct Entries {
    std::vector<std::string> specials;
    // std::string compares its bytes as unsigned, so walking the map gives the byte order that
    // list() promises.
    std::map<std::string, std::string> words;  // word -> tag

    bool empty() const { return specials.empty() && words.empty(); }
    // word:tag; an entry of the same word with another tag gives way. shortForm: only when
    // no entry of the same word exists, whatever its tag.
    void insert(const std::string& word, const std::string& tag, bool shortForm) {
        // The outcome does not depend on the order of the keywords: a keyword "a" replaces the
        // garbage entry "a" left by "ab", and the short form of "ab" does not replace a keyword
        // "a" that is already there.
        auto it = words.find(word);
        if (it == words.end()) words.emplace(word, tag);
        else if (!shortForm) it->second = tag;
    }
    std::vector<std::string> list() const {
        std::vector<std::string> out = specials;
        out.reserve(specials.size() + words.size());
        for (const auto& w : words) out.push_back(w.first + ":" + w.second);
        return out;
    }
};

struct Category {
    std::string name;
    // The text behind the colon in each full keyword's entry: the action tag, or the category
    // name.
    std::string tag;
    Entries entries;
};

// Other structures hold a symbol by its index in symbols_. Symbols are not removed, so an index
// stays valid, while a reference may dangle once the vector grows.
struct Symbol {
    std::string name;
    Entries entries;
};

// A phrase of a scene: per token its reference (empty for a literal) and literal symbol.
struct Phrase {
    // refs and literal have one element per token: a reference has its text in refs and -1 in
    // literal, a literal has an empty text in refs and its symbol's index in literal.
    std::vector<std::string> refs;
    std::vector<int> literal;
};

struct Scene {
    int number = 0;
    // Index of the symbol that collects the categories which are a command on their own, as in a
    // rule "(<name>)".
    int cmdSet = -1;
    int rules = 0;
    // One text per alternative of the scene; the first is the name of the command set.
    std::vector<std::string> entries;
    std::vector<Phrase> phrases;
};

// Characters that would change what the grammar text says.
bool bad_word(const std::string& w) {
    // Silence has its own place in the grammar. The underscore is among the refused characters, so
    // a keyword cannot contain "_AT" or "_GW" and be taken for an action or garbage when its label
    // is judged.
    if (w == STR_SIL) return true;
    return w.find_first_of("#%$@=|;:()<>_ \t\r\n") != std::string::npos;
}

// A category name is written as "%name" and "$_name" and ends every label: it may not hold
// the grammar's own marks nor a reference suffix.
bool bad_name(const std::string& n) {
    if (n.size() > static_cast<size_t>(kMaxNameBytes)) return true;
    // The underscore, '.', '/' and '@' are allowed here, unlike in part in keywords: names may end
    // in "_AT" or carry the domain, key and array marks that Extract takes apart.
    if (n.find_first_of("#%$=|;:()<> \t\r\n") != std::string::npos) return true;
    for (const char* s : {"_OPT", "_LOOP", "_TAG", "_JMP", "_OFFTRUNK", "_CORE", "_GBG", "_WGT", "_HENCE"})
        if (n.find(s) != std::string::npos) return true;
    return false;
}

std::string word_part(const std::string& e) {
    const size_t c = e.find(':');
    return c == std::string::npos ? e : e.substr(0, c);
}

bool special_entry(const std::string& e) { return e == STR_SIL || (!e.empty() && e[0] == '%'); }

// Inserts word:tag in byte order of the word parts; an entry of the same word with another
// tag gives way. shortForm: only when no entry of the same word exists, whatever its tag.
void insert_sorted(std::vector<std::string>& list, const std::string& word, const std::string& tag, bool shortForm) {
    const std::string text = word + ":" + tag;
    size_t at = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& e = list[i];
        // Special entries have no place in the byte order and are stepped over, not compared.
        if (special_entry(e)) continue;
        const std::string w = word_part(e);
        if (w == word) {
            // A short form gives way to any entry of the same word; a full keyword replaces it in
            // place, which keeps the order.
            if (shortForm || e == text) return;
            list[i] = text;
            return;
        }
        // The first greater word is the place to insert, which holds as long as the list is sorted
        // already. Without a greater word the entry goes to the end.
        if (w > word) {
            at = i;
            break;
        }
    }
    list.insert(list.begin() + static_cast<long>(at), text);
}

// The short form of a keyword that garbage may start with: its first letter or digit, or its
// first three bytes (a character of the engine's text) when it is longer; "" for none.
std::string short_form(const std::string& word) {
    // word must not be empty. "open" gives "o" and a word of two three-byte characters gives the
    // first one; a single letter or a single such character gives none, as the short form would be
    // the word itself.
    const unsigned char c = static_cast<unsigned char>(word[0]);
    if (c < 0x80 && std::isalnum(c) != 0) return word.size() >= 2 ? word.substr(0, 1) : std::string();
    return word.size() > 3 ? word.substr(0, 3) : std::string();
}

// KWS::InsertWd on a block's entries.
int insert_word(Entries& e, const char* text, const char* tag, const char* garbageTag) {
    if (text == nullptr) return -1;
    std::string word = text;
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
    if (word.empty()) return -1;
    // Special entries carry no tag, so they are taken before the tags are checked.
    if (special_entry(word)) {
        e.specials.push_back(word);
        return 0;
    }
    if (tag == nullptr || garbageTag == nullptr || tag[0] == '\0' || garbageTag[0] == '\0') return -1;
    // The full word goes in first and the short form after it, marked as the one that yields.
    e.insert(word, tag, false);
    const std::string shortWord = short_form(word);
    if (!shortWord.empty()) e.insert(shortWord, garbageTag, true);
    return 0;
}

// The next non-empty line of an in-memory text, whatever its length (GetLine's rules
// otherwise: a line ends at a line feed or a carriage return and line feed, trailing blanks
// and tabs go); false at the end of the text.
bool next_line(char** cursor, std::string& line) {
    line.clear();
    if (cursor == nullptr || *cursor == nullptr) return false;
    const char* p = *cursor;
    // Each turn reads one line; lines that are empty once trimmed lead to another turn.
    for (;;) {
        const char* start = p;
        bool line_end = false;
        while (*p) {
            // A carriage return without a line feed after it is ordinary text and does not end the
            // line.
            if (*p == '\n' || (*p == '\r' && p[1] == '\n')) {
                line_end = true;
                break;
            }
            ++p;
        }
        size_t n = static_cast<size_t>(p - start);
        if (line_end) p += *p == '\n' ? 1 : 2;
        while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t')) --n;
        *cursor = const_cast<char*>(p);
        if (n > 0) {
            line.assign(start, n);
            return true;
        }
        // A last line without a line feed has been returned above if it held text, so an empty
        // rest without a line end means that the text is finished.
        if (!line_end) return false;
    }
}

std::string trim_blanks(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> split_blanks(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        // Runs of blanks give no empty token, so a line of blanks gives an empty list.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool has(const std::string& s, const char* sub) { return s.find(sub) != std::string::npos; }

// Writes the debug copy without following a symbolic link; a file that cannot be opened is
// passed over.
void write_copy(const std::string& folder, const std::string& text) {
    std::string path = folder.empty() ? std::string("user_kws.syn") : folder + "/user_kws.syn";
    // The file is created for its owner alone and an older copy is emptied first.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    // write may take fewer bytes than asked for, so it is repeated for the rest. An error ends the
    // loop and leaves a shorter copy; nothing is reported, as the translation does not depend on
    // it.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// One translation.
class Translator {
public:
    // poi_ refers to the flag of the KWS that translates, so setting it here tells KWS::Initial to
    // read the navigation model.
    Translator(bool slotMode, unsigned char& poi, size_t capacity) : slotMode_(slotMode), poi_(poi), capacity_(capacity) {}

    int Run(const char* text, std::string& out);

private:
    int CategoryLine(const std::string& line, char** cursor);
    int SceneLine(const std::string& line);
    int RuleLine(const std::string& line, Scene& scene);
    int NewSymbol(const std::string& name);
    // The pointer is valid until the next category is added, as categories_ may then move.
    const Category* FindCategory(const std::string& name) const {
        for (const Category& c : categories_)
            if (c.name == name) return &c;
        return nullptr;
    }
    int FindSymbol(const std::string& name) const {
        for (size_t i = 0; i < symbols_.size(); ++i)
            if (symbols_[i].name == name) return static_cast<int>(i);
        return -1;
    }

    bool slotMode_;
    unsigned char& poi_;
    size_t capacity_;
    // Number from the latest scene line, -1 before the first. It becomes a Scene when a rule
    // follows.
    int scene_ = -1;
    std::vector<Category> categories_;
    std::vector<Symbol> symbols_;
    std::vector<Scene> scenes_;
};

// Returns the new symbol's index, or -17 when the table is full. Names are not checked for
// repetition; callers that may meet a name twice use FindSymbol first.
int Translator::NewSymbol(const std::string& name) {
    if (symbols_.size() >= static_cast<size_t>(kMaxSymbols)) return -17;
    symbols_.push_back(Symbol{name, {}});
    return static_cast<int>(symbols_.size()) - 1;
}

// Reads "<name> = a | b ;", where the list may run over several lines; cursor is then moved on
// past the lines it took. Returns 0 or a negative code, and adds the category only when the list
// is complete.
int Translator::CategoryLine(const std::string& line, char** cursor) {
    const size_t lt = line.find('<');
    const size_t gt = line.find('>');
    const size_t eq = line.find('=', gt);
    if (categories_.size() >= static_cast<size_t>(kMaxCategories)) return -13;
    // Run has made sure that both brackets exist. This refuses "<>" (0 and 1, 1 <= 0 + 1) as well
    // as a '>' in front of the '<'.
    if (gt <= lt + 1) return -12;
    const std::string name = line.substr(lt + 1, gt - lt - 1);
    if (FindCategory(name) != nullptr) return -14;
    if (bad_name(name)) return -24;
    Category c;
    c.name = name;
    const size_t at = name.find(KWS_ACT_TAG);
    // A category whose name ends in "_AT" holds action words: "open_AT" tags its words "_AT",
    // while a category "city" tags them "city".
    c.tag = at != std::string::npos && at + 3 == name.size() ? KWS_ACT_TAG : name;
    // Without a '=' after the name the list starts on the next line.
    std::string rest = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    size_t from = 0;  // where the list goes on in rest
    for (;;) {
        const size_t sep = rest.find_first_of("|;", from);
        const std::string piece = trim_blanks(rest.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
        // Empty pieces are passed over, so "a || b" or a '|' at the end of a line does no harm.
        if (!piece.empty()) {
            if (bad_word(piece)) return -24;
            if (insert_word(c.entries, piece.c_str(), c.tag.c_str(), KWS_GBG_TAG) != 0) return -24;
        }
        // The semicolon closes the list; the rest of its line is not read.
        if (sep != std::string::npos && rest[sep] == ';') break;
        if (sep != std::string::npos) {
            from = sep + 1;
            continue;
        }
        // The list goes on with the next line; a text that ends first leaves it unclosed.
        if (!next_line(cursor, rest)) return -15;
        // rest now holds the new line. A line break ends a keyword just as '|' does, so one
        // keyword cannot run over two lines.
        from = 0;
    }
    // A list closed without a keyword gives the same code as one that is not closed.
    if (c.entries.empty()) return -15;
    categories_.push_back(std::move(c));
    return 0;
}

// Takes the second blank-separated word of the line as the scene number, so "_SCENE_ID_ 3" selects
// scene 3 for the rules that follow.
int Translator::SceneLine(const std::string& line) {
    const std::vector<std::string> w = split_blanks(line);
    if (w.size() < 2) return -18;
    char* end = nullptr;
    const long v = std::strtol(w[1].c_str(), &end, 10);
    // end is still at the start of the word when strtol found no digits.
    if (end == w[1].c_str() || v < 0 || v > 99) return -18;
    // Only scenes that already have rules are compared, so a scene line followed directly by
    // another is simply replaced by it.
    for (const Scene& s : scenes_)
        if (s.number == static_cast<int>(v)) return -19;
    scene_ = static_cast<int>(v);
    return 0;
}

// Turns one rule into tokens and then does one of three things: adds a lone category to the
// command set, adds its literals to a phrase of the same shape, or makes a new phrase. Returns 0
// or a negative code, which ends the translation.
int Translator::RuleLine(const std::string& line, Scene& scene) {
    const size_t open = line.find('(');
    const size_t close = line.find(')');
    if (close < open) return -17;
    std::string body;
    // Blanks are dropped and each reference is set off by blanks of its own, so the words between
    // references form one literal: "(turn on <device>)" becomes "turnon $_device" with two tokens.
    for (char ch : line.substr(open + 1, close - open - 1)) {
        if (ch == ' ' || ch == '\t') continue;
        if (ch == '<') body += " $_";
        else if (ch == '>') body += ' ';
        else body += ch;
    }
    const std::vector<std::string> tokens = split_blanks(body);
    if (tokens.empty() || tokens.size() > static_cast<size_t>(kMaxTokens)) return -17;
    int literals = 0;
    for (const std::string& t : tokens) {
        if (t.size() >= 128) return -17;
        if (t.compare(0, 2, "$_") == 0) {
            // Every reference names a category defined before it, except the POI class.
            if (!has(t, "ZQEASR_POI") && FindCategory(t.substr(2)) == nullptr) return -17;
        } else {
            if (bad_word(t)) return -24;
            ++literals;
        }
    }
    if (tokens.size() == 1) {
        const std::string& t = tokens[0];
        // A rule of one token must be a defined category; a lone literal or an undefined POI class
        // is refused.
        if (t.compare(0, 2, "$_") != 0 || FindCategory(t.substr(2)) == nullptr) return -17;
        // The category's words become commands of the scene without a phrase of their own.
        symbols_[static_cast<size_t>(scene.cmdSet)].entries.specials.push_back("%" + t.substr(2));
        return 0;
    }
    const size_t n = tokens.size();
    auto is_ref = [](const std::string& t) { return t.compare(0, 2, "$_") == 0; };
    // After "(open <door>)", the rule "(shut <door>)" has the same shape, so "shut" joins the
    // symbol of "open" and no second phrase is made.
    for (Phrase& p : scene.phrases) {
        if (p.refs.size() != n) continue;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) same = is_ref(tokens[i]) ? p.refs[i] == tokens[i] : p.refs[i].empty();
        // With two or more literals in three or more tokens, joining would mix the rules: "(open
        // <x> now)" and "(shut <x> later)" would also accept "open", x, "later". Such rules get
        // phrases of their own.
        if (!same || !(literals <= 1 || n < 3)) continue;
        for (size_t i = 0; i < n; ++i)
            if (!is_ref(tokens[i])) insert_word(symbols_[static_cast<size_t>(p.literal[i])].entries, tokens[i].c_str(), KWS_ACT_TAG, KWS_GBG_TAG);
        return 0;
    }
    Phrase p;
    std::string text;
    for (const std::string& t : tokens) {
        std::string name;
        int lit = -1;
        if (is_ref(t) && has(t, "ZQEASR_POI")) {
            // The phrase names the navigation model's loop, and one shared core symbol stands for
            // it in the table. Run leaves that symbol out of the text, and Initial reads the model
            // because poi_ is set.
            name = "$navi_LM_LOOP";
            if (FindSymbol("$navi_LM_LOOP_CORE") < 0) {
                if (NewSymbol("$navi_LM_LOOP_CORE") < 0) return -17;
            }
            poi_ = 1;
            p.refs.push_back(t);
        } else if (is_ref(t)) {
            name = t;
            // A category has one symbol however many phrases use it. It is made at the first use
            // and lets garbage stand in the category's place.
            if (FindSymbol(t) < 0) {
                const int s = NewSymbol(t);
                if (s < 0) return -17;
                symbols_[static_cast<size_t>(s)].entries.specials = {"%_gbg", "%" + t.substr(2)};
            }
            p.refs.push_back(t);
        } else {
            // The number of symbols so far makes the name, such as "$5" for the sixth. As symbols
            // are not removed it cannot come up twice, and the "$_" of category symbols keeps the
            // two kinds apart.
            name = "$" + std::to_string(symbols_.size());
            lit = NewSymbol(name);
            if (lit < 0) return -17;
            // This reference is taken after NewSymbol, which may move the table, and is not used
            // past the next one.
            Entries& e = symbols_[static_cast<size_t>(lit)].entries;
            e.specials.push_back("%_gbg");
            insert_word(e, t.c_str(), KWS_ACT_TAG, KWS_GBG_TAG);
            p.refs.push_back(std::string());
        }
        // References push -1 here, so that both lists of the phrase stay in step with the tokens.
        p.literal.push_back(lit);
        text += name + " ";
    }
    scene.phrases.push_back(std::move(p));
    scene.entries.push_back(text);
    return 0;
}

// Reads the text line by line in two states. Outside a scene block it takes categories and scene
// lines, and the first rule after a scene number opens a block. Inside a block it takes rules
// until the next scene line, so a category there is a format error. Afterwards the grammar is
// written from the collected tables. out is filled in only from that point on.
int Translator::Run(const char* input, std::string& out) {
    std::string copy(input);
    char* cursor = &copy[0];
    std::string line;
    int block = -1;  // scene block that takes rule lines
    auto rule_shaped = [](const std::string& l) { return has(l, "(") && has(l, ")") && has(l, "<") && has(l, ">"); };
    while (next_line(&cursor, line)) {
        if (block >= 0) {
            // A '#' anywhere in the line makes the whole line a comment.
            if (has(line, "#")) continue;
            if (rule_shaped(line)) {
                Scene& s = scenes_[static_cast<size_t>(block)];
                if (s.rules >= kMaxRules) return -21;
                ++s.rules;
                const int r = RuleLine(line, s);
                if (r != 0) return r;
                continue;
            }
            // A line that is not a rule closes the block, and it has to be a scene line.
            block = -1;
            if (!has(line, "_SCENE_ID_")) return -20;
            const int r = SceneLine(line);
            if (r != 0) return r;
            continue;
        }
        if (has(line, "#")) continue;
        if (has(line, "<") && has(line, ">") && has(line, "=")) {
            const int r = CategoryLine(line, &cursor);
            if (r != 0) return r;
            continue;
        }
        // In slot mode the text may hold categories alone; a scene or rule line is refused.
        if (slotMode_) return -23;
        if (rule_shaped(line)) {
            if (scene_ < 0) return -16;
            if (scenes_.size() >= static_cast<size_t>(kMaxScenes)) return -22;
            Scene s;
            s.number = scene_;
            s.cmdSet = NewSymbol("$_cmdSet_" + std::to_string(scene_));
            if (s.cmdSet < 0) return -17;
            // The command set starts with silence and garbage; lone categories are added behind
            // them.
            symbols_[static_cast<size_t>(s.cmdSet)].entries.specials = {STR_SIL, "%_gbg"};
            // The command set becomes the scene's first alternative, before its phrases.
            s.entries.push_back(symbols_[static_cast<size_t>(s.cmdSet)].name);
            scenes_.push_back(std::move(s));
            // The block is kept as an index because scenes_ may move when the next scene is added.
            block = static_cast<int>(scenes_.size()) - 1;
            Scene& cur = scenes_.back();
            ++cur.rules;
            const int r = RuleLine(line, cur);
            if (r != 0) return r;
            continue;
        }
        if (has(line, "_SCENE_ID_")) {
            const int r = SceneLine(line);
            if (r != 0) return r;
            continue;
        }
        return -20;
    }
    // Without rules nothing has made the category symbols yet, so each category gets one here.
    if (slotMode_) {
        for (const Category& c : categories_) {
            const int s = NewSymbol("$_" + c.name);
            if (s < 0) return -17;
            symbols_[static_cast<size_t>(s)].entries.specials = {"%_gbg", "%" + c.name};
        }
    }
    // Symbols of single-character actions only need no garbage entry.
    for (Symbol& s : symbols_) {
        // An entry of one character has at most 3 bytes and 4 for ":_AT". A longer action brings
        // its short form with "_GW" along, and a category symbol holds a "%name"; either keeps the
        // garbage entry.
        bool all = true;
        for (const std::string& e : s.entries.list())
            if (e != "%_gbg" && !(has(e, ":_AT") && e.size() <= 3 + std::strlen(":_AT"))) all = false;
        if (all) {
            std::vector<std::string>& sp = s.entries.specials;
            sp.erase(std::remove(sp.begin(), sp.end(), std::string("%_gbg")), sp.end());
        }
    }
    // The text.
    out = "\n%_gbg =\n";
    // Each filler carries the garbage tag, so the word walk counts it as garbage when it is
    // recognised.
    for (size_t i = 0; i < sizeof kFillers / sizeof kFillers[0]; ++i) {
        if (i > 0) out += "\n";
        out += std::string(kFillers[i]) + ":" + KWS_GBG_TAG;
    }
    out += " ;\n\n";
    // One block is a head, one entry per line and a closing " ;".
    auto block_text = [](const std::string& head, const std::vector<std::string>& entries) {
        std::string t = head + " =\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) t += "\n";
            t += entries[i];
        }
        return t + " ;\n\n";
    };
    // Categories are written before the symbols that refer to them, and the scenes come last.
    std::vector<std::string> pieces;
    for (const Category& c : categories_) pieces.push_back(block_text("%" + c.name, c.entries.list()));
    for (const Symbol& s : symbols_)
        if (!has(s.name, "$navi_LM_LOOP")) pieces.push_back(block_text(s.name, s.entries.list()));
    if (!scenes_.empty()) {
        // The "sil:SPEND" entry at the end of each scene line is the speech-end marker the
        // decoding looks for.
        pieces.push_back("$sp_end_WGT_GBG =\nsil:SPEND ;\n\n$SIL =\nsil ;\n\n###\n\n");
        for (const Scene& s : scenes_) {
            std::string t = "\nNET_TREE_ID " + std::to_string(s.number) + "\n";
            // Each alternative becomes one line under the scene's tree number, with silence around
            // it, an optional rejection model in front and the speech-end marker behind.
            for (const std::string& e : s.entries) t += "( $SIL_LOOP $rej_LM_LOOP_OPT " + e + " $sp_end_WGT_GBG $SIL_LOOP )\n";
            pieces.push_back(t);
        }
    }
    // Each piece goes on only while the text so far leaves 128 bytes of the capacity.
    for (const std::string& p : pieces) {
        // The subtraction is done in signed numbers, because a capacity below 128 would wrap to a
        // huge unsigned value. With 1048576 bytes, the last piece may start at 1048448 at the
        // latest.
        if (static_cast<long long>(out.size()) > static_cast<long long>(capacity_) - 128) return -30;
        out += p;
    }
    // The last piece may have gone past the limit. >= keeps one byte for the terminating zero that
    // TranSynBuffer copies along.
    if (out.size() >= capacity_) return -30;
    return 0;
}

}  // namespace

// apm_ and ready_ start empty so that Free works, and Decode refuses, before any Initial.
KWS::KWS()
    : pending_(0),
      pendingSamples_{},
      ringPos_(0),
      ring_{},
      poi_(0),
      apm_(nullptr),
      utterances_(0),
      strict_(0),
      slotMode_(0),
      repeat_(1),
      strictShort_(0),
      longIme_(0),
      noConfFloor_(0),
      semantic_(0),
      ready_(0),
      overlap_(1),
      work_{} {
    SetDefaultParam();
}

KWS::~KWS() { Free(); }

// Switches take any value other than 0 as on. An unknown type changes nothing and returns -1.
int KWS::SetParam(int type, float value) {
    const unsigned char on = value != 0.0f ? 1 : 0;
    switch (type) {
        case KWS_PARAM_STRICT: strict_ = on; return 0;
        case KWS_PARAM_SLOT_MODE: slotMode_ = on; return 0;
        case KWS_PARAM_REPEAT: repeat_ = on; return 0;
        // The document kind is kept as a whole number, such as 305 or 306; 0 also makes Extract
        // use the tag as key and the word as value.
        case KWS_PARAM_SEMANTIC: semantic_ = static_cast<int>(value); return 0;
        case KWS_PARAM_STRICT_SHORT: strictShort_ = on; return 0;
        case KWS_PARAM_LONG_IME: longIme_ = on; return 0;
        case KWS_PARAM_NO_CONF_FLOOR: noConfFloor_ = on; return 0;
        // This type switches long input on whatever the value, 0 included.
        case KWS_PARAM_LONG_IME_ON: longIme_ = 1; return 0;
        default:
            LOG("KWS::SetParam: invalid param type");
            return -1;
    }
}

// Also clears the utterance count, so a spotter that was closed by one utterance accepts audio
// again. overlap_ is not touched, as it comes from a settings file.
int KWS::SetDefaultParam() {
    repeat_ = 1;
    strict_ = slotMode_ = strictShort_ = longIme_ = noConfFloor_ = 0;
    semantic_ = 0;
    utterances_ = 0;
    return 0;
}

// Follows the same rules as insert_word but on a plain sorted list, which is searched from the
// front for each word.
int KWS::InsertWd(std::vector<std::string>& list, const char* text, const char* tag, const char* garbageTag) {
    if (text == nullptr) return -1;
    std::string word = text;
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
    if (word.empty()) return -1;
    if (special_entry(word)) {
        list.push_back(word);
        return 0;
    }
    if (tag == nullptr || garbageTag == nullptr || tag[0] == '\0' || garbageTag[0] == '\0') return -1;
    // On an empty list, "open" with the tags "act" and "_GW" gives "o:_GW" and then "open:act".
    insert_sorted(list, word, tag, false);
    const std::string shortWord = short_form(word);
    if (!shortWord.empty()) insert_sorted(list, shortWord, garbageTag, true);
    return 0;
}

// Translates into a string first and touches out only on success, so a refused text leaves the
// caller's buffer as it was.
int KWS::TranSynBuffer(const char* text, char* out, int capacity) {
    if (text == nullptr || text[0] == '\0' || out == nullptr || capacity <= 0) return -10;
    // Cleared before each translation, or the flag of an earlier text would make Initial read the
    // navigation model for this one.
    poi_ = 0;
    std::string grammar;
    Translator t(slotMode_ != 0, poi_, static_cast<size_t>(capacity));
    const int r = t.Run(text, grammar);
    if (r != 0) {
        static const struct {
            int code;
            const char* text;
        } kMessages[] = {
            {-12, "KWS::TranSynBuffer: empty kwd category name"},
            {-13, "KWS::TranSynBuffer: too many kwd category"},
            {-14, "KWS::TranSynBuffer: kwd category repetition"},
            {-15, "KWS::TranSynBuffer: empty kwd category"},
            {-16, "KWS::TranSynBuffer: no setting scene"},
            {-17, "KWS::TranSynBuffer: rule error 1"},
            {-18, "KWS::TranSynBuffer: invalid scene value"},
            {-19, "KWS::TranSynBuffer: scene repetition"},
            {-20, "KWS::TranSynBuffer: format error 1"},
            {-21, "KWS::TranSynBuffer: too many rule"},
            {-22, "KWS::TranSynBuffer: too many scene"},
            {-23, "KWS::TranSynBuffer: format error 2"},
            {-24, "KWS::TranSynBuffer: invalid keyword"},
        };
        for (const auto& m : kMessages)
            if (m.code == r) error.PrintError(m.text, 2);
        return r;
    }
    // Run returns an error unless the text is shorter than the capacity, so it fits with its
    // terminating zero.
    std::memcpy(out, grammar.c_str(), grammar.size() + 1);
    write_copy(dumpFolder_, grammar);
    return 0;
}

namespace {

std::string kws_section(const std::string& path, const char* name) { return TaskSection(path, name, "_kws"); }

}  // namespace

// Initial and Reset both open the module here, so every request is processed with the same
// settings.
APM_Server* KWS::OpenAudioProcessing() {
    APM_Server* h = apm_init(21, kBlock, 1);
    if (h != nullptr) {
        set_param_hpf(h, 200, 0);
        set_param_agc(h, 22936.9f, 0);
        set_param_vad(h, 1, 0);
    }
    return h;
}

// Sets up the engine in a fixed order: models, rejection model, translated text, net, then decoder
// and detector. Without a text the net comes from f_1. Returns 0 or a negative code.
int KWS::Initial(const char* text, const char* path, const char*, int mode) {
    if (path == nullptr || path[0] == '\0' || std::strlen(path) > 480) return -1;
    if (ready_ != 0 || initialised) {
        // A second initialisation starts from scratch, the parameters kept.
        if (apm_ != nullptr) apm_free(apm_);
        apm_ = nullptr;
        Engine::Free();
        ready_ = 0;
    }
    const std::string p = path;
    const std::string f1 = kws_section(p, "f_1"), f3 = kws_section(p, "f_3"), f4 = kws_section(p, "f_4"),
                      f5 = kws_section(p, "f_5"), f6 = kws_section(p, "f_6"), fa = kws_section(p, "f_a"),
                      f8 = kws_section(p, "f_8");
    // Set anew at each initialisation, so a "false" read from an earlier folder does not stay in
    // force.
    overlap_ = 1;
    if (ExistFile(f8.c_str()) == 1) {
        std::vector<std::pair<std::string, std::string>> settings;
        if (ReadSectionSettings(f8.c_str(), "KWS", settings))
            for (const auto& kv : settings)
                if (kv.first == "overlap" && kv.second == "false") overlap_ = 0;
    }
    // Slot mode takes its net from f_1, so this is checked before the engine is loaded and there
    // is nothing to release yet.
    if (slotMode_ != 0 && ExistFile(f1.c_str()) != 1) {
        error.PrintError("KWS::Initial: no syn file(f1)", 2);
        return -2;
    }
    // mode tells how to read text, so it does not matter when there is none.
    if (mode != 0 && mode != 1 && text != nullptr && text[0] != '\0') return -4;
    map.outputSection = 0;
    int r = Engine::Initial(f5.c_str(), f6.c_str(), f3.c_str(), f4.c_str(), 1, 1, false);
    if (r < 0) return r;
    // The scene lines of a translated grammar refer to this model as "$rej_LM_LOOP_OPT", so it is
    // read before the net is built.
    Engine::ReadLM(fa.c_str(), 1, "$rej_LM", true);
    if (text != nullptr && text[0] != '\0') {
        char* buf = static_cast<char*>(MemPool::Alloc1d(kGrammarBytes, 1));
        if (buf == nullptr) {
            Engine::Free();
            return -3;
        }
        if (mode == 0) {
            r = TranSynBuffer(text, buf, kGrammarBytes);
        } else {
            const size_t n = std::strlen(text);
            // A ready grammar has to be shorter than the buffer, to leave room for its terminating
            // zero.
            r = n < static_cast<size_t>(kGrammarBytes) ? 0 : -4;
            if (r == 0) std::memcpy(buf, text, n + 1);
        }
        if (r == 0 && poi_ != 0) {
            const std::string fb = kws_section(p, "f_b");
            Engine::ReadLM(fb.c_str(), 1, "$navi_LM", true);
        }
        if (r == 0) {
            // In slot mode the keywords go in as slots first and the net is then built from f_1;
            // otherwise the text itself is the net's grammar.
            if (slotMode_ != 0) {
                Engine::BuildSlot(buf, static_cast<long>(std::strlen(buf)));
                r = Engine::BuildNet(-1, f1.c_str());
            } else {
                r = Engine::BuildNet(-1, buf, static_cast<long>(std::strlen(buf)));
            }
        }
        // Freed before r is looked at, so that success and failure both give the buffer back.
        MemPool::Free1d(buf);
        if (r < 0) {
            Engine::Free();
            return r;
        }
    } else {
        r = Engine::BuildNet(-1, f1.c_str());
        if (r < 0) return r;
    }
    vadTable[0] = 0;
    aDecoder& d0 = decoders[0];
    aVAD& v0 = vads[0];
    // The decoder is set up after BuildNet because it is handed the finished net, together with
    // the detector it works with.
    d0.Initial(&v0, &map, &net, 1000, 15000);
    static const std::pair<int, float> kParams[] = {{2, 10}, {3, 4}, {4, 8}, {5, 4}, {10, -1500}, {9, -1}, {12, 2}, {0, -1500}};
    for (const auto& kp : kParams) d0.SetParam(kp.first, kp.second);
    v0.EnableSkipFrame(1);
    v0.SetUseEnergyMaxTimeEnd(true);
    v0.SetParam(4.0f, 0.5f);
    v0.SetParam(2, 120);
    for (int id : {13, 20, 19}) d0.SetParam(id, 200.0f);
    // This may give null: DecodeChunk then decodes unprocessed samples, while Reset returns -2.
    apm_ = OpenAudioProcessing();
    pending_ = 0;
    ringPos_ = 0;
    // Set last, as Decode refuses every call until the setup is complete.
    ready_ = 1;
    return 0;
}

// Also puts the parameters back to their defaults, so they must be set again before the next
// Initial; calling Initial twice without Free keeps them.
int KWS::Free() {
    if (apm_ != nullptr) {
        apm_free(apm_);
        apm_ = nullptr;
    }
    Engine::Free();
    SetDefaultParam();
    ready_ = 0;
    pending_ = 0;
    ringPos_ = 0;
    return 0;
}
