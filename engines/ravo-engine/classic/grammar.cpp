// Grammar text of the classic engine: slot definitions and portions, rules, grammar trees.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "net.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "res_container.h"

namespace {

void report(const std::string& msg, short level) { error.PrintError(msg.c_str(), level); }

// Searches from the start again after each erase, so a match formed by joining the two sides goes
// as well. sub must not be empty: find would then succeed forever.
std::string without(std::string s, const std::string& sub) {
    for (size_t p; (p = s.find(sub)) != std::string::npos;) s.erase(p, sub.size());
    return s;
}

std::string rtrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

// Text made only of blanks and tabs comes back empty, which the callers take as no item.
std::string ltrim(const std::string& s) {
    size_t p = s.find_first_not_of(" \t");
    return p == std::string::npos ? std::string() : s.substr(p);
}

// Next non-empty line of a NUL-ended text at *cursor, without its line end and trailing
// blanks and tabs, as the engine's line reader gives them: a blank line inside a block of
// rules does not end the block. False at the end.
bool next_line(char** cursor, std::string& line) {
    if (cursor == nullptr || *cursor == nullptr) return false;
    while (**cursor != '\0') {
        char* p = *cursor;
        char* e = std::strchr(p, '\n');
        // A last line without '\n' leaves the cursor on the closing NUL, so the next call returns
        // false instead of reading past the text.
        size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
        *cursor = e ? e + 1 : p + n;
        // The '\r' has to go before the blanks, or it would shield the blanks in front of it from
        // the trimming loop.
        if (n > 0 && p[n - 1] == '\r') --n;
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
        if (n == 0) continue;
        line.assign(p, n);
        return true;
    }
    return false;
}

// Runs of separators count as one, so no returned word is empty and callers may read w[0]
// unchecked. strchr also matches the NUL that ends seps, so a NUL inside s separates words too.
std::vector<std::string> split(const std::string& s, const char* seps) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::strchr(seps, s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !std::strchr(seps, s[j])) ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Items of one line: up to the last "|" an item and more follow; else up to the last ";" the
// last item; else the line is an item and more follow. Returns true when the list ended.
bool line_items(std::string line, std::vector<std::string>& items) {
    // "a|b;" gives "a" on the first pass and "b" with true on the second. "a|b" gives both items
    // but false, so the caller reads on. Text after the last ";" is dropped, and a lone ";" adds
    // an empty item that callers skip.
    for (;;) {
        size_t bar = line.rfind('|');
        if (bar != std::string::npos) {
            items.push_back(rtrim(line.substr(0, bar)));
            line = line.substr(bar + 1);
            if (line.find('|') == std::string::npos && line.find(';') == std::string::npos) {
                if (!rtrim(line).empty()) items.push_back(rtrim(line));
                return false;
            }
            continue;
        }
        size_t semi = line.rfind(';');
        if (semi != std::string::npos) {
            items.push_back(rtrim(line.substr(0, semi)));
            return true;
        }
        items.push_back(rtrim(line));
        return false;
    }
}

bool number_after(const std::string& s, size_t at, int& value, size_t& len) {
    size_t j = at;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // Six digits at most keep the value within an int. On failure value and len stay as the caller
    // set them, so the caller then erases only the marker.
    if (j == at || j - at > 6) return false;
    value = std::atoi(s.substr(at, j - at).c_str());
    len = j - at;
    return true;
}

}  // namespace

// ---- GramInfo --------------------------------------------------------------------------------

void GramInfo::Initial() { *this = GramInfo(); }

// Takes a reference apart into its name and its markers: "$city_TAG3_JMP5_OPT" leaves tag 3, one
// jump target 5 and the name "$city". The returned reference is to baseName, so the next parse of
// this object changes it.
const std::string& GramInfo::ParseGramName(const char* ref) {
    Initial();
    std::string s = ref ? ref : "";
    if (s.find("_OFFTRUNK") != std::string::npos) offTrunk = true;
    // -1 stands for a jump of the position onto itself; AddGram turns it into a link once the
    // position exists. It takes one of the kGramJumps places that _JMP targets share.
    if (s.find("_LOOP") != std::string::npos) jumpTargets[nJumpTarget++] = -1;
    // The tests above must run first, since this removes the very markers they look for.
    s = without(without(without(s, "_LOOP"), "_OFFTRUNK"), "_OPT");
    for (size_t p; (p = s.find("_TAG")) != std::string::npos;) {
        int v = 0;
        size_t len = 0;
        // With several _TAG markers the last one with a readable number wins; each is erased
        // either way, so the loop ends.
        if (number_after(s, p + 4, v, len)) tag = v;
        s.erase(p, 4 + len);
    }
    for (size_t p; (p = s.find("_JMP")) != std::string::npos;) {
        int v = 0;
        size_t len = 0;
        if (number_after(s, p + 4, v, len)) {
            // Targets are tag numbers at this point, not positions. One too many is reported and
            // dropped while the reference itself stays usable.
            if (nJumpTarget < kGramJumps) jumpTargets[nJumpTarget++] = v;
            else report("GramInfo::ParseGramName: too many jumps in " + std::string(ref), 1);
        }
        s.erase(p, 4 + len);
    }
    baseName = s;
    return baseName;
}

// Decides whether a reference may share a tree position with an earlier rule. Only what was parsed
// from the text counts; the rule number, end link and resolved jumps of the stored position are
// left out.
bool GramInfo::Equal(const GramInfo* o) const {
    if (o == nullptr || baseName != o->baseName || nJumpTarget != o->nJumpTarget || tag != o->tag || offTrunk != o->offTrunk)
        return false;
    // The order of the targets doesn't matter: jumps to 1 and 2 equal jumps to 2 and 1.
    for (int i = 0; i < nJumpTarget; ++i)
        if (std::find(o->jumpTargets, o->jumpTargets + o->nJumpTarget, jumpTargets[i]) == o->jumpTargets + o->nJumpTarget)
            return false;
    return true;
}

// ---- Items and portions ----------------------------------------------------------------------

int NET::CheckGrammarItem(const char* item) {
    if (item == nullptr) return -1;
    // These are the marks and suffixes the readers here act on. An item holding one would be
    // split, taken for a definition or stripped when the text is parsed.
    static const char* const bad[] = {"#", "%", "$", "@", "=", "|", ";", "(", ")", ":", "\n", "\r",
                                      "_OPT", "_LOOP", "_TAG", "_JMP", "_OFFTRUNK"};
    for (const char* b : bad) {
        if (std::strstr(item, b) != nullptr) {
            report(std::string("NET: invalid grammar item ") + item, 2);
            return -1;
        }
    }
    return 0;
}

// The pointer goes into the vector itself, so it is good only until a portion is added or the list
// is cleared.
Portion* NET::GetPortion(std::vector<Portion>* portions, const char* name) {
    if (portions == nullptr || name == nullptr) return nullptr;
    for (Portion& p : *portions)
        if (p.name == name) return &p;
    return nullptr;
}

void NET::FreeAllPortion(std::vector<Portion>* portions) {
    if (portions) portions->clear();  // item texts live in the phrase store
}

// Reads the items that follow a portion's head line, from a FILE or from a char** cursor as
// from_file tells. Returns the number of stored items, counting the empty alternative of slot
// portions, 0 for a name already known, and -1 on failure.
int NET::ReadOnePort(std::vector<Portion>* portions, void* source, char* name, int from_file) {
    std::vector<std::string> items;
    std::string line;
    for (;;) {
        bool got;
        if (from_file) {
            // Room for a line of kNetLineMax with its '\n' and NUL. A longer line arrives in
            // pieces, each treated as a line of its own.
            char buf[kNetLineMax + 2];
            got = std::fgets(buf, sizeof buf, static_cast<FILE*>(source)) != nullptr;
            if (got) {
                line = buf;
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            }
        } else {
            got = next_line(static_cast<char**>(source), line);
        }
        // The end of the text closes the list just as ";" does.
        if (!got) break;
        if (line_items(line, items)) break;
    }
    // The name is checked only after the items are read, so a refused portion still moves the
    // cursor past its block and its items aren't taken for new definitions.
    if (std::strlen(name) > static_cast<size_t>(kNetNameMax)) {
        report("NET::ReadOnePort: portion name too long", 2);
        return -1;
    }
    // The first definition stays in force; the later one is skipped and counts as no error.
    if (GetPortion(portions, name) != nullptr) {
        report(std::string("NET::ReadOnePort: already exists portion ") + name + ", so ommit this", 1);
        return 0;
    }
    Portion p;
    p.name = name;
    // The address of the list tells slot portions from rule portions. Rule portions get no null
    // entry, and the rule parser builds strings straight from their items.
    if (portions == &slotPortions) p.items.push_back(nullptr);  // the empty alternative
    for (const std::string& it : items) {
        if (it.empty() || it.find('#') != std::string::npos) continue;
        // The portion keeps only the pointer; the text itself belongs to the phrase store.
        char* stored = phrases.AddPhrase(it.c_str());
        if (stored == nullptr) return -1;
        p.items.push_back(stored);
    }
    portions->push_back(p);
    return static_cast<int>(p.items.size());
}

// ---- Slot text -------------------------------------------------------------------------------

int NET::AddPhraseToSlot(Slot* s, const char* phrase) {
    // Returns the number of pronunciation records made from the phrase, not the number of phrases.
    // 0 means that the text couldn't be stored, gave no pronunciation, or couldn't be added to the
    // slot.
    char* stored = phrases.AddPhrase(phrase);
    if (stored == nullptr) return 0;
    if (s->firstPhrase == nullptr) s->firstPhrase = stored;
    s->lastPhrase = stored;
    // Each text counts with its closing NUL: phrases of 4 and 6 bytes make textLen 12.
    s->textLen += static_cast<int>(std::strlen(stored)) + 1;
    s->phraseTexts.push_back(stored);
    // One buffer serves all calls, so its records hold only until the next phrase is parsed.
    static Pron prons[kPronRecords];
    int n = 0;
    ParsePronPhrase(stored, prons, kPronRecords, n, map, nullptr, 0);
    if (n > 0 && s->AddPron(prons, n, dict) == nullptr) return 0;
    return n;
}

// Builds each combination of one item per named portion and adds it to the slot. With items x and
// y in %a and z in %b, "%a %b_OPT" gives x, xz, y and yz. Returns the sum of the pronunciation
// counts, or -1 when a portion is unknown; nothing has been added by then.
int NET::ParsePortion(char* expression, Slot* slot) {
    if (expression == nullptr || slot == nullptr) return -1;
    std::vector<std::string> names = split(expression, " \t,");
    std::vector<std::vector<const char*>> alts;
    for (const std::string& n : names) {
        Portion* p = GetPortion(&slotPortions, without(n, "_OPT").c_str());
        if (p == nullptr) {
            report("NET::ParsePortion: can't find the port " + n + " in " + expression, 2);
            return -1;
        }
        std::vector<const char*> a;
        // The null entry that ReadOnePort puts first is offered only when the reference carries
        // _OPT; otherwise the portion must contribute text.
        bool opt = n.find("_OPT") != std::string::npos;
        for (char* item : p->items)
            if (item != nullptr || opt) a.push_back(item);
        if (a.empty()) return 0;  // a portion with nothing to offer: no phrase
        alts.push_back(a);
    }
    if (alts.empty()) return 0;
    std::vector<size_t> pick(alts.size(), 0);
    int added = 0, made = 0;
    for (;;) {
        std::string phrase, suffix;
        for (size_t i = 0; i < alts.size(); ++i) {
            const char* item = alts[i][pick[i]];
            if (item == nullptr) continue;
            std::string t = item;
            // The part from ':' on must end the whole phrase, so it is set aside while the heads
            // are joined: "ab:x" followed by "cd" becomes "abcd:x". If several items have such a
            // part, the last one's is kept.
            size_t colon = t.find(':');
            if (colon != std::string::npos) {
                suffix = t.substr(colon);
                t.erase(colon);
            }
            phrase += t;
        }
        phrase += suffix;
        // When all portions are optional, one combination is empty and makes no phrase.
        if (!phrase.empty()) {
            // Counts the phrases tried, with or without a pronunciation, since the number of
            // combinations is the product of the item counts. Phrases added before the limit stay
            // in the slot.
            if (++made > kRuleSequencesMax) {
                report(std::string("NET::ParsePortion: too many phrases in ") + expression, 2);
                break;
            }
            added += AddPhraseToSlot(slot, phrase.c_str());
        }
        // Steps pick like a counter whose last place turns fastest; a place that runs out goes
        // back to 0 and carries to the left. A carry out of the first place ends the loop.
        size_t i = alts.size();
        while (i > 0 && ++pick[i - 1] == alts[i - 1].size()) pick[--i] = 0;
        if (i == 0) break;
    }
    return added;
}

// A link is made from the contents of its two slots, so new contents call for new links. Each
// SlotLink object is refilled in place, because tree positions and jumps hold pointers to it.
void NET::RebuildLinksOf(Slot* s) {
    for (SlotLink* l : slotLinks) {
        if (l->from != s && l->to != s) continue;
        // The ends are read before Free(-1), as DoLink needs them afterwards.
        Slot* from = l->from;
        Slot* to = l->to;
        l->Free(-1);
        if (!l->DoLink(from, to, map, dict ? &dict->m_monophone : nullptr))
            report("NET::BuildOneSlot: can't rebuild a link of " + s->name, 2);
    }
}

// Reads on to the next definition that yields a usable slot and returns that slot, still owned by
// the slot list. Portions met on the way are stored and refused definitions skipped. Null means a
// '#' line, which is consumed, or the end of the text, so a caller can go on from the cursor with
// what follows.
Slot* NET::BuildOneSlot(char** cursor) {
    std::string line;
    while (next_line(cursor, line)) {
        if (line.size() > static_cast<size_t>(kSlotLineMax)) {
            report("NET::BuildOneSlot: line too long", 2);
            continue;
        }
        if (line.find('#') != std::string::npos) return nullptr;
        // npos is the largest size_t, so min picks whichever mark is present. The '=' is looked
        // for from that mark on, which passes over one earlier in the line.
        size_t pct = line.find('%'), dollar = line.find('$');
        size_t eq = line.find('=', std::min(pct, dollar) == std::string::npos ? 0 : std::min(pct, dollar));
        // A portion is defined only if '%' comes before '=' and before a '$'. In "$a = %b;" the
        // '%' belongs to the value, so the line defines a slot.
        if (pct != std::string::npos && eq != std::string::npos && eq > pct && (dollar == std::string::npos || pct < dollar)) {
            std::string name = rtrim(line.substr(pct, eq - pct));
            ReadOnePort(&slotPortions, cursor, &name[0], 0);
            continue;
        }
        if (dollar == std::string::npos || eq == std::string::npos || eq < dollar) continue;
        // References lose _LOOP in ParseGramName, so the slot must be stored without it to be
        // found.
        std::string name = without(rtrim(line.substr(dollar, eq - dollar)), "_LOOP");
        std::vector<std::string> items;
        bool ended = line_items(line.substr(eq + 1), items);
        while (!ended && next_line(cursor, line)) {
            // A line starting with ";" closes the list without adding an item.
            if (ltrim(line).rfind(";", 0) == 0) break;
            ended = line_items(line, items);
        }
        // As with portions, this check waits until the items are consumed, so the next pass starts
        // at a new definition.
        if (name.size() > static_cast<size_t>(kNetNameMax)) {
            report("NET::BuildOneSlot: slot name too long", 2);
            continue;
        }
        Slot** found = GetSlotNode(name.c_str());
        Slot* existing = found ? *found : nullptr;
        // A negative nPhrase marks a slot that came from a file; text may not replace it.
        if (existing != nullptr && existing->nPhrase < 0) {
            report("NET::BuildOneSlot: forbid building slot to cover file-read slot " + name, 2);
            continue;
        }
        if (existing != nullptr) report("NET::BuildOneSlot: already exists slot " + name + ", will cover the old one", 1);
        // The new tree is built beside the old one: grammar positions and links keep pointing
        // at the slot object, which must survive a definition that yields nothing.
        Slot* s = new Slot();
        s->name = name;
        for (const std::string& it : items) {
            std::string item = ltrim(it);
            if (item.empty()) continue;
            // An item starting with '%' is an expression over portions and may add many phrases;
            // other items are phrases themselves.
            if (item[0] == '%') ParsePortion(&item[0], s);
            else AddPhraseToSlot(s, item.c_str());
        }
        // Without a tail the new contents are unusable. A new name is then simply not created; an
        // old slot is kept if it is in use and removed otherwise.
        if (s->MarkTail() == nullptr) {
            s->Free();
            delete s;
            if (existing == nullptr) continue;
            // nLink counts the uses by tree positions, which hold bare pointers to the slot, so it
            // can be deleted only at zero.
            if (existing->nLink > 0) {
                report("NET::BuildOneSlot: slot " + name + " is in use and has no pronunciation, keep the old one", 2);
                continue;
            }
            // The links go first, as they point to the slot that is about to be deleted.
            RemoveLinksOf(existing);
            slots.erase(std::find(slots.begin(), slots.end(), existing));
            existing->Free();
            delete existing;
            continue;
        }
        if (existing == nullptr) {
            slots.push_back(s);
            return s;
        }
        // The count describes the trees, not the slot's text, and the move would overwrite it with
        // that of the new object.
        const int links = existing->nLink;
        existing->Free();
        *existing = std::move(*s);
        existing->nLink = links;
        delete s;
        // Has to follow the move, since the links are made from the new contents.
        RebuildLinksOf(existing);
        return existing;
    }
    return nullptr;
}

// Returns the number of slots built. Stops at a '#' line and leaves the text after it unread.
// Works on a copy, which also supplies the NUL the line reader needs.
int NET::BuildSlot(char* text, long length) {
    if (text == nullptr || length < 0) return 0;
    std::string copy(text, static_cast<size_t>(length));
    char* cursor = &copy[0];
    int n = 0;
    while (BuildOneSlot(&cursor) != nullptr) ++n;
    return n;
}

// -1 means the file couldn't be opened; 0 means it was read but defined no usable slot.
int NET::BuildSlot(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        report(std::string("NET::BuildSlot: Can't open ") + (path ? path : ""), 2);
        return -1;
    }
    std::string text;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
    return BuildSlot(&text[0], static_cast<long>(text.size()));
}

// ---- Grammar trees ---------------------------------------------------------------------------

// Grammar positions come from the engine pool; a free one has its mark set to all ones.
// Registered whenever asked, as the lexicon's nodes are: an engine freed and made again in
// one process finds the type gone from the pool.
void DescribeNetNodePool() {
    // The layout is set once per process, while the registration below is repeated on each call.
    static const bool laid_out = [] {
        ChuckLayout layout;
        layout.size = static_cast<int>(sizeof(NetNode));
        layout.marker_offset = static_cast<int>(offsetof(NetNode, mark));
        layout.marker_width = 4;
        layout.marker_value = -1;
        layout.clear_on_collect = true;
        MemPool::SetChuckLayout(NETNODE_MEM, layout);
        return true;
    }();
    (void)laid_out;
    mem.AddMemChuckType(NETNODE_MEM, 1024);
}

NetNode* NET::NewNetNode() {
    DescribeNetNodePool();
    NetNode* n = static_cast<NetNode*>(mem.Alloc1d(NETNODE_MEM));
    // Zeroing also takes the mark away from the all-ones value of a free node, so the pool sees
    // the node as taken.
    if (n != nullptr) std::memset(n, 0, sizeof *n);
    return n;
}

// Frees the positions below the root but keeps the root, so an emptied tree is a root without a
// child. Tests for an empty tree have to look at both.
void NET::FreeTree(int t) {
    NetNode* root = trees[t];
    if (root == nullptr) return;
    // A parent is given back before its children are visited, so its slot must travel with them.
    // Children of the root carry null, as the root stands for no slot.
    std::vector<std::pair<NetNode*, Slot*>> stack;  // node, its parent's slot
    for (NetNode* c = root->child; c != nullptr; c = c->sibling) stack.push_back({c, nullptr});
    while (!stack.empty()) {
        NetNode* n = stack.back().first;
        Slot* parent = stack.back().second;
        stack.pop_back();
        for (NetNode* c = n->child; c != nullptr; c = c->sibling) stack.push_back({c, n->slot});
        // Takes back exactly what AddGram counted: one use for the position's own slot and one for
        // its parent's. After the single rule "$a $b", $a had 2 uses and $b had 1.
        if (n->slot != nullptr) --n->slot->nLink;
        if (parent != nullptr) --parent->nLink;
        // The node lies in pool memory, where no destructor runs, so its info is deleted by hand.
        delete n->info;
        mem.Free1d(n, NETNODE_MEM);
    }
    root->child = nullptr;
}

// Adds one sequence of slot references to a tree, sharing the leading positions of earlier rules.
// Returns 1 when added and 0 when refused. All names are resolved before the tree is touched, so
// an unknown slot changes nothing.
int NET::AddGram(int tree, int rule_number, char** names, int n) {
    if (tree < 0 || tree >= kNetTrees || names == nullptr || n <= 0) return 0;
    if (n > kGramRefsMax) {
        report("NET::AddGram: more than 30 slots in rule " + std::to_string(rule_number), 2);
        return 0;
    }
    std::vector<GramInfo> info(static_cast<size_t>(n));
    std::vector<Slot*> slot(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        info[static_cast<size_t>(k)].ParseGramName(names[k]);
        if (info[static_cast<size_t>(k)].baseName.size() > static_cast<size_t>(kNetNameMax)) {
            report("NET::AddGram: slot name too long in rule " + std::to_string(rule_number), 2);
            return 0;
        }
        Slot** s = GetSlotNode(info[static_cast<size_t>(k)].baseName.c_str());
        if (s == nullptr) {
            report("NET::AddGram: can't find the slot " + info[static_cast<size_t>(k)].baseName, 2);
            return 0;
        }
        slot[static_cast<size_t>(k)] = *s;
    }
    if (trees[tree] == nullptr && (trees[tree] = NewNetNode()) == nullptr) return 0;
    NetNode* cur = trees[tree];
    // The position of each reference, shared or new; the jumps are resolved through it once the
    // whole rule is in place.
    std::vector<NetNode*> pos(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const bool last = k == n - 1;
        NetNode* reuse = nullptr;
        NetNode* equal = nullptr;
        NetNode* tail = nullptr;
        for (NetNode* c = cur->child; c != nullptr; c = c->sibling) {
            tail = c;
            if (!c->info->Equal(&info[static_cast<size_t>(k)])) continue;
            if (equal == nullptr) equal = c;
            // Only a position that already leads on may be shared, and never for the last
            // reference, whose position carries its own rule number. After "$a $b", the rule "$a
            // $c" reuses $a; after the rule "$a" alone, "$a $b" gets a second $a.
            if (!last && c->child != nullptr && reuse == nullptr) reuse = c;
        }
        if (reuse != nullptr) {
            cur = reuse;
            pos[static_cast<size_t>(k)] = cur;
            continue;
        }
        Slot* parent_slot = cur == trees[tree] ? nullptr : cur->slot;
        // A null end stands for the start or the finish of the sentence. Both links are fetched
        // before the node exists, so a failure here leaves no half-made node in the tree.
        SlotLink* link = GetSlotLink(parent_slot, slot[static_cast<size_t>(k)], true);
        SlotLink* end = last ? GetSlotLink(slot[static_cast<size_t>(k)], nullptr, true) : nullptr;
        if (link == nullptr || (last && end == nullptr)) {
            report("NET::AddGram: can't link the slot " + info[static_cast<size_t>(k)].baseName, 2);
            return 0;
        }
        NetNode* node = NewNetNode();
        if (node == nullptr) return 0;
        node->link = link;
        node->slot = slot[static_cast<size_t>(k)];
        node->info = new GramInfo(info[static_cast<size_t>(k)]);
        if (last) {
            node->info->ruleNo = rule_number;
            node->info->endLink = end;
        }
        // A last position goes right behind the first equal sibling, so equal endings stay
        // together; other new positions go to the end of the list.
        NetNode* after = last && equal != nullptr ? equal : tail;
        if (after == nullptr) {
            cur->child = node;
        } else {
            node->sibling = after->sibling;
            after->sibling = node;
        }
        // FreeTree undoes these two counts, so a change here needs the same change there.
        // BuildOneSlot relies on them to know whether a slot may go.
        ++node->slot->nLink;
        if (parent_slot != nullptr) ++parent_slot->nLink;
        cur = node;
        pos[static_cast<size_t>(k)] = node;
    }
    // Jumps: a target -1 loops on the position, others name the tag of a later or earlier one.
    for (int i = 0; i < n; ++i) {
        GramInfo* gi = pos[static_cast<size_t>(i)]->info;
        const GramInfo& parsed = info[static_cast<size_t>(i)];
        for (int t = 0; t < parsed.nJumpTarget; ++t) {
            for (int j = 0; j < n; ++j) {
                // The next position is already reached as the child, so a jump there would double
                // it.
                if (j == i + 1) continue;
                int target = parsed.jumpTargets[t];
                // In "$a_TAG1 $b $c_JMP1" the target 1 of $c matches the tag of $a and gives a
                // jump back to it. Several positions with the same tag each get a jump.
                if (!((target == -1 && j == i) || (target != -1 && target == info[static_cast<size_t>(j)].tag))) continue;
                NetNode* to = pos[static_cast<size_t>(j)];
                bool have = false;
                // A shared position may have received this jump from an earlier rule.
                for (int q = 0; q < gi->nJump; ++q) have = have || gi->jumps[q].target == to;
                if (have) continue;
                if (gi->nJump >= kGramJumps) {
                    report("NET::AddGram: too many jumps of " + gi->baseName, 1);
                    continue;
                }
                SlotLink* l = GetSlotLink(slot[static_cast<size_t>(i)], slot[static_cast<size_t>(j)], true);
                if (l == nullptr) continue;
                gi->jumps[gi->nJump++] = {to, l};
            }
        }
    }
    return 1;
}

// Expands one rule into plain sequences and adds each to the tree. Words starting with '$' stand
// for themselves; others name a rule portion whose items take their place. Returns how many
// sequences AddGram took.
int NET::ParsePortion(char* rule, int tree, int rule_number) {
    if (rule == nullptr) return 0;
    std::vector<std::string> words = split(rule, " \t\r\n");
    std::vector<std::vector<std::string>> alts;
    for (const std::string& w : words) {
        if (w[0] == '$') {
            alts.push_back({w});
            continue;
        }
        Portion* p = GetPortion(&netPortions, without(w, "_OPT").c_str());
        if (p == nullptr) {
            report("NET::ParsePortion: can't find the port " + w + " in rule " + std::to_string(rule_number), 2);
            return 0;
        }
        std::vector<std::string> a;
        // The empty string stands for leaving the portion out and is skipped when the sequence is
        // joined.
        if (w.find("_OPT") != std::string::npos) a.push_back("");
        for (char* it : p->items) a.push_back(it);
        if (a.empty()) return 0;
        alts.push_back(a);
    }
    if (alts.empty()) return 0;
    int added = 0, made = 0;
    std::vector<size_t> pick(alts.size(), 0);
    for (bool more = true; more;) {
        std::string joined;
        for (size_t i = 0; i < alts.size(); ++i) {
            const std::string& a = alts[i][pick[i]];
            if (a.empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += a;
        }
        // Split again because a portion item may hold several references, each possibly with its
        // own _OPT.
        std::vector<std::string> refs = split(joined, " \t");
        std::vector<size_t> opt;
        for (size_t r = 0; r < refs.size(); ++r)
            if (refs[r].find("_OPT") != std::string::npos) opt.push_back(r);
        const unsigned long long subsets = opt.size() >= 63 ? ~0ull : (1ull << opt.size());
        // Bit o of mask keeps the optional reference number o. "$a $b_OPT $c_OPT" gives masks 3 to
        // 0: "$a $b $c", "$a $c", "$a $b" and "$a".
        for (unsigned long long mask = subsets - 1;; --mask) {
            std::vector<std::string> kept;
            for (size_t r = 0, o = 0; r < refs.size(); ++r) {
                bool is_opt = o < opt.size() && opt[o] == r;
                if (is_opt) {
                    if (o < 64 && (mask >> o) & 1) kept.push_back(without(refs[r], "_OPT"));
                    ++o;
                } else {
                    kept.push_back(refs[r]);
                }
            }
            if (!kept.empty()) {
                // Counts the sequences tried, including those AddGram refuses. At the limit the
                // rest of the rule is given up, but what was added stays.
                if (++made > kRuleSequencesMax) {
                    report("NET::ParsePortion: rule " + std::to_string(rule_number) + " gives more than 1000 sequences", 2);
                    return added;
                }
                std::string line = "grammar: " + std::to_string(rule_number);
                for (const std::string& k : kept) line += " " + k;
                LOG(line.c_str());
                std::vector<char*> ptrs;
                // AddGram wants char pointers; these point into kept, which outlives the call.
                for (std::string& k : kept) ptrs.push_back(&k[0]);
                added += AddGram(tree, rule_number, ptrs.data(), static_cast<int>(ptrs.size()));
            }
            // The test stands at the end because mask is unsigned: counting below 0 would wrap
            // round and never stop.
            if (mask == 0) break;
        }
        size_t i = alts.size();
        while (i > 0 && ++pick[i - 1] == alts[i - 1].size()) pick[--i] = 0;
        more = i > 0;
    }
    return added;
}

// Reads the slot definitions up to the first '#' line, then the rules. The order matters, as
// AddGram finds slots by name. A tree of -1 builds all trees, another value only that one. Returns
// the number of blocks that added at least one sequence, or -1 for bad arguments.
int NET::BuildNet(int tree, char* text, long length) {
    if (text == nullptr || length < 0) return -1;
    std::string copy(text, static_cast<size_t>(length));
    char* cursor = &copy[0];
    while (BuildOneSlot(&cursor) != nullptr) {
    }
    // All trees are emptied, even when only one is asked for.
    for (int t = 0; t < kNetTrees; ++t) FreeTree(t);
    addedGrams = outputGrams = 0;
    int blocks = 0, tree_no = 0, block_added = 0, block_rules = 0, rule_index = 0;
    // Rules before the first NET_TREE_ID line belong to tree 0.
    bool active = tree == -1 || tree == 0;
    std::string line;
    // Logs and counts the block just read and sets its counters back. Blocks without rules pass
    // silently, so calling it twice in a row does no harm.
    auto close_block = [&]() {
        if (block_rules > 0) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "## netTree %d, add real gram %d, output gram %d\n", tree_no, block_added, block_rules);
            LOG(msg);
            if (block_added > 0) ++blocks;
        }
        block_added = block_rules = rule_index = 0;
    };
    while (next_line(&cursor, line)) {
        if (line.size() > static_cast<size_t>(kNetLineMax)) {
            report("NET::BuildNet: line too long", 2);
            continue;
        }
        // In this part a '#' line is only skipped; it doesn't end the reading as it does among the
        // slots.
        if (line.find('#') != std::string::npos) continue;
        if (line.find("NET_TREE_ID") != std::string::npos) {
            close_block();
            std::vector<std::string> w = split(line, " \t");
            tree_no = w.size() > 1 ? std::atoi(w[1].c_str()) : -1;
            bool in_range = tree_no >= 0 && tree_no < kNetTrees;
            if (!in_range) report("NET::BuildNet: bad tree number in " + line, 2);
            // A tree takes rules from a new header only while it is empty, so a later block for a
            // tree that already has rules is counted but not built.
            active = in_range && (tree == -1 || tree_no == tree) && (trees[tree_no] == nullptr || trees[tree_no]->child == nullptr);
            continue;
        }
        size_t at = line.find('@');
        if (at != std::string::npos && line.find('=', at) != std::string::npos) {
            std::string name = rtrim(line.substr(at, line.find('=', at) - at));
            ReadOnePort(&netPortions, &cursor, &name[0], 0);
            continue;
        }
        // The body runs from the first '(' to the last ')' of the line; text outside them is
        // ignored.
        size_t open = line.find('('), close = line.rfind(')');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            if (active) {
                std::string body = line.substr(open + 1, close - open - 1);
                // The rule number joins tree and place in the block: the third rule of tree 2 has
                // index 2 and gets 202.
                int added = ParsePortion(&body[0], tree_no, tree_no * 100 + rule_index);
                block_added += added;
                addedGrams += added;
            }
            // Counted for inactive trees and failed rules too, so a rule's number depends only on
            // its place in the text.
            ++rule_index;
            ++block_rules;
            ++outputGrams;
            continue;
        }
        // Any other line ends the block, and the rules after it are numbered from 0 again.
        close_block();
    }
    // The last block has no line after it to close it.
    close_block();
    if (tree == -1) {
        int built = 0;
        for (int t = 0; t < kNetTrees; ++t) built += trees[t] != nullptr && trees[t]->child != nullptr;
        LOG("total netTree num  :", N2S(built), ' ');
        LOG("total add real gram:", N2S(addedGrams), ' ');
        LOG("total output gram  :", N2S(outputGrams), ' ');
        LOG("total find slots   :", N2S(static_cast<int>(slots.size())), ' ');
        LOG("total find slotlink:", N2S(static_cast<int>(slotLinks.size())), ' ');
        LOG("total product hmm  :", N2S(map ? map->GetModelNum() : 0), ' ');
    }
    return blocks;
}

// The text starts after kSectionReserved bytes of the section. A short section, a failed seek or
// an incomplete read gives -1 before any tree is touched. The file stays open for the caller.
int NET::BuildNet(int tree, FILE_SEC sec) {
    if (sec.file == nullptr || sec.length < kSectionReserved || std::fseek(sec.file, sec.offset + kSectionReserved, SEEK_SET) != 0) return -1;
    std::string text(static_cast<size_t>(sec.length - kSectionReserved), '\0');
    if (std::fread(&text[0], 1, text.size(), sec.file) != text.size()) return -1;
    // Works on the buffer in place and must come before the length is taken below.
    JieMi(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
    // The text ends at its first NUL, so anything behind that in the section is not parsed.
    return BuildNet(tree, &text[0], static_cast<long>(std::strlen(text.c_str())));
}

int NET::BuildNet(int tree, const char* path) {
    FILE_SEC sec{nullptr, 0, 0};
    if (path == nullptr || !ParseFileName(path, &sec.file, sec.offset, sec.length)) {
        report(std::string("NET::BuildNet: Can't open ") + (path ? path : ""), 2);
        return -1;
    }
    int r = BuildNet(tree, sec);
    std::fclose(sec.file);
    return r;
}

// Writes the tree breadth first, one line per position with its parent's number. For a root with
// $a and $b, and $c under $a, the lines are "1($a): 0<-", "2($b): 0<-" and "3($c): 1<-". Returns 0
// for an empty tree or a file that can't be opened.
int NET::WriteNet(int tree, const char* path) {
    if (tree < 0 || tree >= kNetTrees || trees[tree] == nullptr || trees[tree]->child == nullptr) return 0;
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (f == nullptr) {
        report(std::string("NET::WriteNet: Can't open ") + (path ? path : ""), 2);
        return 0;
    }
    std::deque<std::pair<NetNode*, int>> queue;
    queue.push_back({trees[tree], 0});
    int number = 0;
    while (!queue.empty()) {
        auto [node, parent] = queue.front();
        queue.pop_front();
        // Numbers follow the order of leaving the queue. The root takes 0 and has no line of its
        // own.
        int me = number++;
        if (node != trees[tree]) std::fprintf(f, "%d(%s): %d<-\n", me, node->slot ? node->slot->name.c_str() : "", parent);
        for (NetNode* c = node->child; c != nullptr; c = c->sibling) queue.push_back({c, me});
    }
    std::fclose(f);
    return 1;
}
