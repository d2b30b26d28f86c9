// Compiled slot and slot-link sections: a network's trees and links written out and read back
// as blocks that own their nodes and link data.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "net.h"
#include "ravo_log.h"
#include "res_container.h"

namespace {

// Turns a network's slots and slot links into position-free sections and back. Writing numbers the
// nodes, replaces addresses with those numbers or with text offsets, and puts a start/end
// directory in front of the parts; reading checks the directory through read_parts, rebuilds the
// addresses inside a new block and then hands the result to the network. Number 0 stands for
// "none" among both nodes and models, so each of those tables opens with a blank record. Slots
// have to be in the network before links that name them are read, because links find their two
// ends by slot name.
constexpr int kNodeBytes = 24;
// Bytes 8 to 11 of a record are the arguments ResolveModels passes to GetModel; a zero in byte 9
// marks a record without a model.
constexpr int kModelBytes = 12;
// Must equal sizeof(LinkRec): the writer appends sizeof bytes per record, while ReadLink advances
// by this constant.
constexpr int kLinkRecBytes = 16;

void report(const std::string& msg, short level) { error.PrintError(msg.c_str(), level); }

// Searches again from the start after each removal, so a match formed by joining the two remaining
// pieces goes too: "A_LO_LOOPOP" without "_LOOP" becomes "A_LOOP" and then "A". The substring must
// not be empty, or the loop would not end.
std::string without(std::string s, const std::string& sub) {
    for (size_t p; (p = s.find(sub)) != std::string::npos;) s.erase(p, sub.size());
    return s;
}

// Values are stored in the byte order of the machine. The readers copy them out with memcpy
// because a record may start at an address not aligned for its type.
void put32(std::string& s, int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
int32_t get32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t get16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Opening with "wb" empties an existing file, so callers build the whole image in memory first. A
// null path is reported like a file that cannot be opened.
bool write_all(const char* path, const std::string& bytes, const char* who) {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (f == nullptr) {
        report(std::string(who) + ": Can't open " + (path ? path : ""), 2);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so the file is closed even after a short write. Its
    // result counts because buffered bytes may fail to reach the disk until then.
    return std::fclose(f) == 0 && ok;
}

// A NUL inside [at, len) of text: the text at `at` ends inside its area.
bool text_at(const std::vector<char>& text, long long at) {
    return at >= 0 && at < static_cast<long long>(text.size()) &&
           std::memchr(text.data() + at, 0, text.size() - static_cast<size_t>(at)) != nullptr;
}

// Reads a section's header (n int32) and the bytes of its parts.
bool read_parts(FILE_SEC sec, int n, std::vector<int32_t>& head, std::vector<unsigned char>& body) {
    const long at = kSectionReserved;
    // The directory begins after the reserved bytes of the section, and the section itself may
    // begin anywhere in its file, hence both offsets.
    if (sec.file == nullptr || sec.length < at + 4L * n || std::fseek(sec.file, sec.offset + at, SEEK_SET) != 0) return false;
    head.resize(static_cast<size_t>(n));
    if (std::fread(head.data(), 4, static_cast<size_t>(n), sec.file) != static_cast<size_t>(n)) return false;
    // Parts follow each other directly; each start/end pair must be in order and consecutive.
    long long expect = 0;
    // With n = 11 the pairs are (1,2) to (9,10). Since each start equals the previous end and no
    // end lies below its start, callers may index body with these offsets without testing them
    // again.
    for (int i = 1; i + 1 < n; i += 2) {
        if (head[static_cast<size_t>(i)] != expect || head[static_cast<size_t>(i) + 1] < head[static_cast<size_t>(i)]) return false;
        expect = head[static_cast<size_t>(i) + 1];
    }
    // Compared with the section's length before the resize, so a damaged directory cannot ask for
    // more memory than the section has bytes.
    if (expect > sec.length - at - 4L * n) return false;
    body.resize(static_cast<size_t>(expect));
    return body.empty() || std::fread(body.data(), 1, body.size(), sec.file) == body.size();
}

}  // namespace

// ---- Model table -----------------------------------------------------------------------------

bool NET::ModelTable(std::string& out) {
    // Record 0 stays blank, so that model number 0 can mean "no model"; real models are numbered
    // from 1, as GetModelRecord expects. Without a map the table is this one record.
    out.assign(kModelBytes, '\0');
    const int n = map ? map->GetModelNum() : 0;
    for (int i = 1; i <= n; ++i) {
        unsigned char rec[kModelBytes];
        if (!map->GetModelRecord(i, rec)) return false;
        out.append(reinterpret_cast<const char*>(rec), kModelBytes);
    }
    return true;
}

// Fills models with one entry per record, at least one in total, so entry 0 exists for number 0.
// Entries stay 0 for record 0, for records with a zero byte 9, and for the whole table when the
// network has no map.
bool NET::ResolveModels(const unsigned char* table, int count, std::vector<uintptr_t>& models) {
    models.assign(static_cast<size_t>(count > 0 ? count : 1), 0);
    if (map == nullptr) return count <= 1;
    for (int r = 1; r < count; ++r) {
        const unsigned char* rec = table + static_cast<size_t>(r) * kModelBytes;
        if (rec[9] == 0) continue;
        models[static_cast<size_t>(r)] = map->GetModel(rec[8], rec[9], rec[10], rec[11] == 3 ? 1 : 0, rec);
    }
    return true;
}

// ---- Slots -----------------------------------------------------------------------------------

// The nodes of a slot in a stable order, with the phrase texts its word nodes name. A built
// slot lists its own; a slot read from a section owns no list, so its tree is walked inside
// the block that holds it.
void NET::SlotContents(const Slot* s, std::vector<LexiNode*>& nodes, std::vector<const char*>& texts) const {
    nodes.clear();
    texts.clear();
    // A phrase count of zero or more marks a built slot. In a slot read from a section it is
    // negative, and nWord then holds the index of its block.
    if (s->nPhrase >= 0) {
        nodes = s->nodes;
        texts.assign(s->phraseTexts.begin(), s->phraseTexts.end());
        return;
    }
    if (s->root == nullptr || s->nWord < 0 || s->nWord >= kBlocks) return;
    const Block& b = slotBlocks[s->nWord];
    const LexiNode* first = b.nodes.data();
    const LexiNode* end = first + b.nodes.size();
    // A link may hold a node's address, a text's address or a word number. The range test tells
    // these apart before anything is followed, and compares integers because the value need not be
    // a pointer.
    auto in_block = [&](uintptr_t p) {
        return p >= reinterpret_cast<uintptr_t>(first) && p < reinterpret_cast<uintptr_t>(end);
    };
    // Nodes can be reached by several paths, for example a suffix shared by words or the ring of
    // tails, so the marks are what ends the walk.
    std::vector<bool> seen(b.nodes.size(), false);
    std::vector<LexiNode*> stack = {s->root};
    while (!stack.empty()) {
        LexiNode* n = stack.back();
        stack.pop_back();
        if (n == nullptr || !in_block(reinterpret_cast<uintptr_t>(n))) continue;
        const size_t i = static_cast<size_t>(n - first);
        if (seen[i]) continue;
        seen[i] = true;
        stack.push_back(n->child);
        stack.push_back(n->sibling);
        // Links are followed where the score is kNoScore; with any other score the link is a
        // language-model word number plus one.
        if (n->score == kNoScore && in_block(n->link)) stack.push_back(reinterpret_cast<LexiNode*>(n->link));
    }
    const uintptr_t text_first = reinterpret_cast<uintptr_t>(b.text.data());
    const uintptr_t text_end = text_first + b.text.size();
    // Output goes by position in the block and not by order of discovery, which makes the
    // numbering independent of how the stack was emptied.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) continue;
        LexiNode* n = const_cast<LexiNode*>(first + i);
        nodes.push_back(n);
        if (n->score == kNoScore && n->link >= text_first && n->link < text_end) {
            const char* t = reinterpret_cast<const char*>(n->link);
            // Compares addresses, not characters: several word nodes naming the same text add it
            // once.
            if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
        }
    }
    // The root opens the slot's nodes, as in a built slot.
    auto r = std::find(nodes.begin(), nodes.end(), s->root);
    // Moves the root to the front and shifts the nodes before it by one place: with the root
    // third, a b R d becomes R a b d.
    std::rotate(nodes.begin(), r, r + 1);
}

// Writes the named slots, or all slots when names is null, in which case count is ignored. Returns
// 1 once the file is written and 0 otherwise; an unknown name stops it before the file is touched,
// while an empty selection leaves an empty file and also returns 0.
int NET::WriteSlot(char** names, int count, const char* path) {
    std::vector<Slot*> chosen;
    if (names == nullptr) {
        chosen = slots;
    } else {
        for (int i = 0; i < count; ++i) {
            Slot** s = GetSlotNode(names[i]);
            if (s == nullptr) {
                report(std::string("NET::WriteSlot: no built slot ") + (names[i] ? names[i] : ""), 2);
                return 0;
            }
            chosen.push_back(*s);
        }
    }
    std::vector<std::vector<LexiNode*>> slot_nodes(chosen.size());
    std::vector<std::vector<const char*>> slot_texts(chosen.size());
    for (size_t k = 0; k < chosen.size(); ++k) SlotContents(chosen[k], slot_nodes[k], slot_texts[k]);
    if (chosen.empty()) {
        write_all(path, std::string(), "NET::WriteSlot");
        return 0;
    }
    // Numbers of nodes (in allocation order, slot by slot) and offsets of phrase texts.
    std::unordered_map<const LexiNode*, int32_t> number;
    std::unordered_map<uintptr_t, int32_t> text_at_of;
    // The text area opens with a NUL, so phrase texts start at offset 1 and the area has at least
    // one byte, which ReadSlot requires.
    std::string text(1, '\0'), names_area;
    int32_t n = 1;
    for (size_t k = 0; k < chosen.size(); ++k) {
        for (LexiNode* node : slot_nodes[k]) number[node] = n++;
        for (const char* p : slot_texts[k]) {
            text_at_of[reinterpret_cast<uintptr_t>(p)] = static_cast<int32_t>(text.size());
            text += p;
            text += '\0';
        }
    }
    std::string table, nodes(kNodeBytes, '\0'), models;
    // Done before the file is opened, so a model record that cannot be produced leaves an existing
    // file as it was.
    if (!ModelTable(models)) return 0;
    // A non-null child, sibling or root must be among the nodes SlotContents gathered, since at()
    // throws for an unknown address.
    auto num = [&](const LexiNode* p) { return p ? number.at(p) : 0; };
    for (size_t k = 0; k < chosen.size(); ++k) {
        Slot* s = chosen[k];
        // The table entry is five int32 (root number, name offset, heads, tails, node count), the
        // 20 bytes per slot that ReadSlot checks and steps by.
        put32(table, num(s->root));
        put32(table, static_cast<int32_t>(names_area.size()));
        put32(table, s->nHead);
        put32(table, s->nTail);
        put32(table, static_cast<int32_t>(slot_nodes[k].size()));
        names_area += s->name;
        names_area += '\0';
        // Children of the tail nodes are word-end markers. Their model field holds a tail number
        // and must not go through the model map.
        std::unordered_map<const LexiNode*, bool> marker;
        LexiNode* tail_root = s->TailRoot();
        LexiNode* first = reinterpret_cast<LexiNode*>(tail_root->link);
        // The tail list is a ring, so the walk stops on coming back to the first tail; a null
        // sibling ends it as well.
        for (LexiNode* t = first; t != nullptr; t = t->sibling == first ? nullptr : t->sibling)
            if (t->child) marker[t->child] = true;
        for (LexiNode* node : slot_nodes[k]) {
            // The record is child, sibling, model, link and a zero word, then the score and a zero
            // half-word: 5 * 4 + 2 * 2 = 24 bytes.
            put32(nodes, num(node->child));
            put32(nodes, num(node->sibling));
            int32_t model = 0;
            if (node == s->root) {
                // In memory the root's model field holds the address of its head array, which
                // means nothing in a file; ReadSlot clears it and lets AddPron set the slot up
                // again.
                model = 0;
            } else if (marker.count(node)) {
                model = static_cast<int32_t>(node->model);  // the tail number
            } else if (node->model != 0) {
                int idx = map ? map->GetModelIndex(node->model) : 0;
                // A key has to have a nonzero top byte, because ReadSlot takes a smaller value for
                // a number in the model table.
                model = idx > 0 ? idx : static_cast<int32_t>(node->model);  // a key is kept as it is
            }
            put32(nodes, model);
            int32_t link = 0;
            // The score is tested first, since a scored node's link is a number and not an
            // address. The other two kinds share one range: node numbers lie below n, and texts
            // start at n. With n = 10, a text at offset 1 is stored as 11 and read back as 11 - 10
            // = 1.
            if (node->link != 0) {
                if (node->score != kNoScore) link = static_cast<int32_t>(node->link);  // language-model word + 1
                else if (number.count(reinterpret_cast<LexiNode*>(node->link))) link = number.at(reinterpret_cast<LexiNode*>(node->link));
                else if (text_at_of.count(node->link)) link = n - 1 + text_at_of.at(node->link) + 1;
            }
            put32(nodes, link);
            put32(nodes, 0);
            put16(nodes, node->score);
            put16(nodes, 0);
        }
    }
    std::string head;
    // Sizes become running start/end pairs: 20, 240 and 12 bytes give (0,20), (20,260) and
    // (260,272), the unbroken sequence read_parts insists on.
    const int32_t sizes[5] = {static_cast<int32_t>(table.size()), static_cast<int32_t>(nodes.size()), static_cast<int32_t>(text.size()),
                              static_cast<int32_t>(models.size()), static_cast<int32_t>(names_area.size())};
    put32(head, static_cast<int32_t>(chosen.size()));
    int32_t at = 0;
    for (int32_t size : sizes) {
        put32(head, at);
        at += size;
        put32(head, at);
    }
    std::string all(kSectionReserved, '\0');
    // Applied after offsets and sizes were taken from the plain text; ReadSlot must undo it with
    // JieMi before it can look for the closing NULs.
    JiaMi(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
    JiaMi(reinterpret_cast<unsigned char*>(&names_area[0]), static_cast<int>(names_area.size()));
    all += head + table + nodes + text + models + names_area;
    return write_all(path, all, "NET::WriteSlot") ? 1 : 0;
}

// A null name is an unknown slot here and gives 0. It does not select all slots, because the array
// passed on is not null.
int NET::WriteSlot(char* name, const char* path) {
    char* names[1] = {name};
    return WriteSlot(names, 1, path);
}

// ParseFileName opens the file and this form closes it again. The FILE_SEC form leaves the file
// open for its caller.
int NET::ReadSlot(const char* path) {
    FILE_SEC sec{nullptr, 0, 0};
    if (path == nullptr || !ParseFileName(path, &sec.file, sec.offset, sec.length)) {
        report(std::string("NET::ReadSlot: Can't open ") + (path ? path : ""), 2);
        return -1;
    }
    int r = ReadSlot(sec);
    std::fclose(sec.file);
    return r;
}

// Builds a whole block locally, checks it, and changes the network only after the entire section
// has passed; a bad section returns -1 with the network as it was. Slots that clash with the
// network are then skipped one by one.
int NET::ReadSlot(FILE_SEC sec) {
    std::vector<int32_t> h;
    std::vector<unsigned char> body;
    auto bad = [&](const char* why) {
        report(std::string("NET::ReadSlot: bad section: ") + why, 2);
        return -1;
    };
    if (!read_parts(sec, 11, h, body)) return bad("parts");
    const long long S = h[0], N = (h[4] - h[3]) / kNodeBytes, T = h[6] - h[5], H = (h[8] - h[7]) / kModelBytes;
    // N, T and H are at least 1 because the writer always puts a blank first element into the
    // node, text and model parts.
    if (S < 0 || h[2] - h[1] != 20 * S || (h[4] - h[3]) % kNodeBytes || N < 1 || T < 1 || (h[8] - h[7]) % kModelBytes || H < 1)
        return bad("counts");
    int blk = -1;
    for (int b = 0; b < kBlocks && blk < 0; ++b)
        if (!slotBlocks[b].used) blk = b;
    if (blk < 0) return bad("too many blocks");
    const unsigned char* table = body.data() + h[1];
    const unsigned char* raw = body.data() + h[3];
    std::vector<char> text(body.begin() + h[5], body.begin() + h[6]);
    std::vector<char> names(body.begin() + h[9], body.begin() + h[10]);
    JieMi(reinterpret_cast<unsigned char*>(text.data()), static_cast<int>(text.size()));
    JieMi(reinterpret_cast<unsigned char*>(names.data()), static_cast<int>(names.size()));
    std::vector<uintptr_t> models;
    ResolveModels(body.data() + h[7], static_cast<int>(H), models);
    Block block;
    block.nodes.assign(static_cast<size_t>(N), LexiNode{});
    // Placed in the block before any link is resolved, as the nodes point into block.text and not
    // into the local copy.
    block.text = text;
    std::vector<int32_t> raw_model(static_cast<size_t>(N), 0), raw_link(static_cast<size_t>(N), 0);
    // Node 0 stays blank, since number 0 means null. Model numbers are set aside in raw_model
    // because their meaning depends on the tail lists, which are walked later.
    for (long long i = 1; i < N; ++i) {
        const unsigned char* r = raw + i * kNodeBytes;
        LexiNode& node = block.nodes[static_cast<size_t>(i)];
        int32_t child = get32(r), sibling = get32(r + 4), link = get32(r + 12);
        raw_model[static_cast<size_t>(i)] = get32(r + 8);
        raw_link[static_cast<size_t>(i)] = link;
        node.score = get16(r + 20);
        // Checked before the numbers turn into addresses. The link's upper bound depends on its
        // kind and is tested in the branches below.
        if (child < 0 || child >= N || sibling < 0 || sibling >= N || link < 0) return bad("node number");
        node.child = child ? &block.nodes[static_cast<size_t>(child)] : nullptr;
        node.sibling = sibling ? &block.nodes[static_cast<size_t>(sibling)] : nullptr;
        if (link != 0 && node.score != kNoScore) {
            node.link = static_cast<uint32_t>(link);  // language-model word + 1
        } else if (link != 0 && link < N) {
            node.link = reinterpret_cast<uintptr_t>(&block.nodes[static_cast<size_t>(link)]);
        } else if (link != 0) {
            long long off = static_cast<long long>(link) - N;
            if (!text_at(block.text, off)) return bad("text offset");
            node.link = reinterpret_cast<uintptr_t>(block.text.data() + off);
        }
    }
    struct Entry {
        int32_t root, name, heads, tails, nodes, lm_words;
    };
    std::vector<Entry> entries;
    // Shared by all entries of the section, so two slots whose prefix trees overlap are refused as
    // well.
    std::vector<bool> seen(static_cast<size_t>(N), false), marker(static_cast<size_t>(N), false);
    for (long long k = 0; k < S; ++k) {
        const unsigned char* e = table + 20 * k;
        Entry en{get32(e), get32(e + 4), get32(e + 8), get32(e + 12), get32(e + 16), 0};
        int32_t max_lm_word = 0;
        if (en.root < 1 || en.root >= N || en.heads < 0 || en.tails < 0 || en.nodes < 0 || !text_at(names, en.name))
            return bad("slot entry");
        LexiNode* root = &block.nodes[static_cast<size_t>(en.root)];
        if (root->sibling == nullptr) return bad("tail root");
        // The prefix tree reaches each node once; word nodes lead into suffix chains that end.
        std::vector<LexiNode*> stack;
        int heads = 0;
        // Stops after N + 1 heads, so siblings that form a ring cannot keep it running.
        for (LexiNode* c = root->child; c != nullptr && heads <= N; c = c->sibling) ++heads, stack.push_back(c);
        if (heads != en.heads) return bad("head count");
        seen[static_cast<size_t>(en.root)] = true;
        while (!stack.empty()) {
            LexiNode* n = stack.back();
            stack.pop_back();
            size_t idx = static_cast<size_t>(n - block.nodes.data());
            if (seen[idx]) return bad("prefix tree");
            seen[idx] = true;
            const int32_t rl = raw_link[idx];
            // A node is a word node if its link is a word number (scored) or a text (N or above).
            // Its children are a suffix chain and are not pushed on the stack.
            const bool lm_word = rl != 0 && n->score != kNoScore;
            // Keeps the highest word number plus one used by this slot. It is compared with the
            // language model later, when the slot's name has been matched to one.
            if (lm_word && rl > max_lm_word) max_lm_word = rl;
            if (!(lm_word || rl >= N)) {
                long long chain = 0;
                for (LexiNode* c = n->child; c != nullptr; c = c->sibling) {
                    size_t ci = static_cast<size_t>(c - block.nodes.data());
                    if (seen[ci] || ++chain > N) return bad("prefix tree");
                    stack.push_back(c);
                }
                continue;
            }
            // Suffix nodes are counted but not marked, so words may share a suffix. More than N
            // steps means some node came up twice, that is, a loop.
            int steps = 0;
            for (LexiNode* s = n->child; s != nullptr; s = s->child)
                if (++steps > N) return bad("suffix chain");
        }
        // Word-end markers keep their tail numbers; every other model number is a model.
        LexiNode* first = reinterpret_cast<LexiNode*>(root->sibling->link);
        // The tail root's link may have been resolved to a text or a word number, so it must be
        // shown to lie among the nodes before it is followed. A zero link is an empty tail list.
        if (root->sibling->link != 0 && (first < block.nodes.data() || first >= block.nodes.data() + N)) return bad("tail list");
        int tails = 0;
        for (LexiNode* t = first; t != nullptr && tails <= N; t = t->sibling == first ? nullptr : t->sibling) {
            ++tails;
            if (t->child != nullptr) marker[static_cast<size_t>(t->child - block.nodes.data())] = true;
            // The ring has to close, so a null sibling is an error here although WriteSlot's walk
            // accepts one.
            if (t->sibling == nullptr) return bad("tail list");
        }
        if (tails != en.tails) return bad("tail count");
        en.lm_words = max_lm_word;
        entries.push_back(en);
    }
    // Runs after all entries, when every marker is known. The top byte decides the rest: 5 is an
    // index into the model table and must be below H, while 0x05000000 is a key and is kept
    // unchanged.
    for (long long i = 1; i < N; ++i) {
        int32_t m = raw_model[static_cast<size_t>(i)];
        LexiNode& node = block.nodes[static_cast<size_t>(i)];
        if (marker[static_cast<size_t>(i)] || m == 0) {
            node.model = static_cast<uint32_t>(m);
        } else if ((static_cast<uint32_t>(m) >> 24) == 0) {
            if (m >= H) return bad("model number");
            node.model = models[static_cast<size_t>(m)];
        } else {
            node.model = static_cast<uint32_t>(m);  // a phone-context key
        }
    }
    // The roots' model words become their head arrays.
    int adopted = 0;
    bool keep_block = false;
    for (const Entry& en : entries) {
        std::string name = without(names.data() + en.name, "_LOOP");
        LexiNode* root = &block.nodes[static_cast<size_t>(en.root)];
        root->model = 0;
        Slot** existing = GetSlotNode(name.c_str());
        // Slots built in the network take precedence: the entry is skipped and the rest of the
        // section still goes in.
        if (existing != nullptr && (*existing)->nPhrase >= 0) {
            report("NET::ReadSlot: forbid file-read slot to cover building slot " + name, 2);
            continue;
        }
        LM* lm = nullptr;
        // A name containing "_LM" needs a language model of the same name, compared with "_LOOP"
        // removed, so that model has to be loaded first.
        if (name.find("_LM") != std::string::npos) {
            for (int k = 0; k < nLm && lm == nullptr; ++k)
                if (without(lms[k].name, "_LOOP") == name) lm = &lms[k].lm;
            if (lm == nullptr) {
                report("NET::ReadSlot: can't find slot-lm " + name, 2);
                continue;
            }
        }
        // Links hold the word plus one, so equality is allowed: with 100 words the highest valid
        // link is 100, for word 99. Without a language model the limit is 0 and any scored word
        // refuses the slot.
        if (en.lm_words > (lm ? lm->m_wordNum : 0)) {
            report("NET::ReadSlot: word numbers beyond the language model of " + name, 2);
            continue;
        }
        Slot* s;
        if (existing != nullptr) {
            report("NET::ReadSlot: already exists slot " + name + ", will cover the old one", 1);
            // The Slot object is kept and refilled, so slot links that point to it still point to
            // a live slot.
            s = *existing;
            int old = s->nWord;
            // Must precede the release of the old block: the root that holds the head array's
            // address lives in that block.
            if (s->root != nullptr) MemPool::Free1d(reinterpret_cast<void*>(s->root->model));
            // An old index equal to blk means an earlier entry of this same section had the name;
            // its block is still being filled and must stay.
            if (old >= 0 && old < kBlocks && old != blk) {
                // The old block is released only when no other slot still lives in it.
                bool shared = false;
                for (Slot* o : slots) shared = shared || (o != s && o->nPhrase < 0 && o->nWord == old);
                if (!shared) {
                    slotBlocks[old] = Block();
                    --nSlotBlock;
                }
            }
        } else {
            s = new Slot();
            s->name = name;
            slots.push_back(s);
        }
        s->lm = lm;
        s->AddPron(root, en.heads, en.tails, en.nodes, blk);
        ++adopted;
        keep_block = true;
    }
    // If no slot was taken, the local block simply goes away and its place stays free.
    if (keep_block) {
        block.used = true;
        // Has to be a move: nodes, links and slot roots hold addresses inside the block's buffers,
        // which a move hands over and a copy would leave behind.
        slotBlocks[blk] = std::move(block);
        ++nSlotBlock;
    }
    // Gives the number of slots in the section, including entries skipped above, so it does not
    // tell how many were taken.
    return static_cast<int>(S);
}

// ---- Slot links ------------------------------------------------------------------------------

long SlotLink::ReadLink(Slot* src, Slot* dst, const uintptr_t* models, int model_num, const char* data, long size, int blk) {
    // Reads one LINK per tail of src, or a single one when src is null or has no tails. Returns
    // the bytes used, or -1 on bad data, when the object may be partly filled and the caller has
    // to discard it. The records are copied, so data need not outlive the call.
    from = src;
    to = dst;
    block = blk;
    links.assign(static_cast<size_t>(src ? (src->nTail > 0 ? src->nTail : 1) : 1), LINK());
    long at = 0;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
    for (LINK& l : links) {
        if (size - at < 12) return -1;
        long long a = get32(d + at), b = get32(d + at + 4), c = get32(d + at + 8);
        // Tests the whole LINK at once, so the loops below need no bounds checks: 2 tails, 1 head
        // and 3 map entries need 12 + 16 * 3 + 2 * 3 = 66 bytes.
        if (a < 0 || b < 0 || c < 0 || a + b > (size - at) / kLinkRecBytes || 12 + kLinkRecBytes * (a + b) + 2 * c > size - at) return -1;
        at += 12;
        for (long long k = 0; k < a + b; ++k) {
            LinkRec r;
            std::memcpy(&r, d + at, sizeof r);
            at += kLinkRecBytes;
            // The record keeps its section number, and the resolved model goes into the parallel
            // list. WriteSlotLink numbers models anew from that list, because the map may order
            // them differently.
            if (r.model >= static_cast<uint32_t>(model_num)) return -1;
            uintptr_t m = models[r.model];
            if (k < a) {
                // A tail's start refers to the b heads and a head's start to the c map entries; a
                // start equal to the count is accepted.
                if (r.start > b) return -1;
                l.tails.push_back(r);
                l.tailModels.push_back(m);
            } else {
                if (r.start > c) return -1;
                l.heads.push_back(r);
                l.headModels.push_back(m);
            }
        }
        for (long long k = 0; k < c; ++k) {
            uint16_t hn = get16(d + at);
            at += 2;
            // Without a destination slot the map may hold nothing but kNoHead. Otherwise a head
            // number must exist in dst, which therefore has to be the final slot by now.
            if (hn != kNoHead && (dst == nullptr || hn >= dst->nHead)) return -1;
            l.map.push_back(hn);
        }
    }
    return at;
}

// Links are named "from to", with NULL for a missing side. Null names selects all links; results
// follow WriteSlot, with 0 for an unknown name or an empty selection.
int NET::WriteSlotLink(char** names, int count, const char* path) {
    std::vector<SlotLink*> chosen;
    auto name_of = [](const SlotLink* l) {
        return (l->from ? l->from->name : std::string("NULL")) + " " + (l->to ? l->to->name : std::string("NULL"));
    };
    if (names == nullptr) {
        chosen = slotLinks;
    } else {
        for (int i = 0; i < count; ++i) {
            SlotLink* hit = nullptr;
            for (SlotLink* l : slotLinks)
                if (names[i] && name_of(l) == names[i]) hit = l;
            if (hit == nullptr) {
                report(std::string("NET::WriteSlotLink: no link ") + (names[i] ? names[i] : ""), 2);
                return 0;
            }
            chosen.push_back(hit);
        }
    }
    if (chosen.empty()) {
        write_all(path, std::string(), "NET::WriteSlotLink");
        return 0;
    }
    std::string table, data, models, names_area;
    if (!ModelTable(models)) return 0;
    auto number = [&](uintptr_t m) { return static_cast<uint32_t>(m && map ? map->GetModelIndex(m) : 0); };
    for (SlotLink* l : chosen) {
        // A table entry is two int32, the offsets of the name and of the data. The data length is
        // not stored, since the counts inside the data give it.
        put32(table, static_cast<int32_t>(names_area.size()));
        put32(table, static_cast<int32_t>(data.size()));
        names_area += name_of(l);
        names_area += '\0';
        for (const LINK& k : l->links) {
            put32(data, static_cast<int32_t>(k.tails.size()));
            put32(data, static_cast<int32_t>(k.heads.size()));
            put32(data, static_cast<int32_t>(k.map.size()));
            for (size_t i = 0; i < k.tails.size(); ++i) {
                LinkRec r = k.tails[i];
                // Changes a copy, so the link in the network keeps the number it was read with.
                r.model = number(k.tailModels[i]);
                data.append(reinterpret_cast<const char*>(&r), sizeof r);
            }
            for (size_t i = 0; i < k.heads.size(); ++i) {
                LinkRec r = k.heads[i];
                r.model = number(k.headModels[i]);
                data.append(reinterpret_cast<const char*>(&r), sizeof r);
            }
            for (uint16_t hn : k.map) put16(data, hn);
        }
    }
    std::string head;
    put32(head, static_cast<int32_t>(chosen.size()));
    int32_t at = 0;
    for (const std::string* part : {&table, &data, &models, &names_area}) {
        put32(head, at);
        at += static_cast<int32_t>(part->size());
        put32(head, at);
    }
    // Comes after the directory was filled from the sizes and before the parts are joined.
    JiaMi(reinterpret_cast<unsigned char*>(&names_area[0]), static_cast<int>(names_area.size()));
    return write_all(path, std::string(kSectionReserved, '\0') + head + table + data + models + names_area, "NET::WriteSlotLink") ? 1 : 0;
}

int NET::WriteSlotLink(char* name, const char* path) {
    char* names[1] = {name};
    return WriteSlotLink(names, 1, path);
}

int NET::ReadSlotLink(const char* path) {
    FILE_SEC sec{nullptr, 0, 0};
    if (path == nullptr || !ParseFileName(path, &sec.file, sec.offset, sec.length)) {
        report(std::string("NET::ReadSlotLink: Can't open ") + (path ? path : ""), 2);
        return -1;
    }
    int r = ReadSlotLink(sec);
    std::fclose(sec.file);
    return r;
}

// Returns the number of links in the section or -1. The slots named by the links must already be
// present, as their tail and head counts decide how much data is read and which numbers are valid.
int NET::ReadSlotLink(FILE_SEC sec) {
    std::vector<int32_t> h;
    std::vector<unsigned char> body;
    auto bad = [&](const char* why) {
        report(std::string("NET::ReadSlotLink: bad section: ") + why, 2);
        return -1;
    };
    if (!read_parts(sec, 9, h, body)) return bad("parts");
    const long long L = h[0], D = h[4] - h[3], H = (h[6] - h[5]) / kModelBytes;
    if (L < 0 || h[2] - h[1] != 8 * L || (h[6] - h[5]) % kModelBytes || H < 1) return bad("counts");
    int blk = -1;
    for (int b = 0; b < kBlocks && blk < 0; ++b)
        if (!linkBlocks[b]) blk = b;
    if (blk < 0) return bad("too many blocks");
    std::vector<char> names(body.begin() + h[7], body.begin() + h[8]);
    JieMi(reinterpret_cast<unsigned char*>(names.data()), static_cast<int>(names.size()));
    std::vector<uintptr_t> models;
    ResolveModels(body.data() + h[5], static_cast<int>(H), models);
    const char* data = reinterpret_cast<const char*>(body.data() + h[3]);
    // Every link is read before any replaces what the network holds.
    std::vector<SlotLink*> read;
    std::vector<std::string> pairs;
    auto drop = [&]() {
        for (SlotLink* l : read) delete l;
        return bad("link data");
    };
    for (long long k = 0; k < L; ++k) {
        int32_t name_at = get32(body.data() + h[1] + 8 * k), data_at = get32(body.data() + h[1] + 8 * k + 4);
        if (!text_at(names, name_at) || data_at < 0 || data_at > D) return drop();
        std::string pair = names.data() + name_at;
        size_t blank = pair.find(' ');
        // "A_LOOP B" gives a = "A_LOOP" and b = "B", and find then looks up "A". Without a blank
        // the whole text is the first name and the second side is NULL.
        std::string a = pair.substr(0, blank), b = blank == std::string::npos ? std::string("NULL") : pair.substr(blank + 1);
        auto find = [&](const std::string& n) -> Slot* {
            if (n == "NULL") return nullptr;
            Slot** s = GetSlotNode(without(n, "_LOOP").c_str());
            return s ? *s : nullptr;
        };
        SlotLink* link = new SlotLink();
        // Listed before it is read, so that drop also frees it if ReadLink fails.
        read.push_back(link);
        pairs.push_back(pair);
        // The limit is the end of the data part, not the start of the next link, because lengths
        // are not stored.
        if (link->ReadLink(find(a), find(b), models.data(), static_cast<int>(H), data + data_at, static_cast<long>(D - data_at), blk) < 0)
            return drop();
    }
    for (size_t k = 0; k < read.size(); ++k) {
        // Looked up again for each link, so a pair that occurs twice in the section ends with the
        // data of its last occurrence.
        SlotLink* old = GetSlotLink(read[k]->from, read[k]->to, false);
        if (old == nullptr) {
            slotLinks.push_back(read[k]);
            continue;
        }
        report("NET::ReadSlotLink: already exists slotLink [" + pairs[k] + "], will cover the old one", 1);
        // The old object is emptied and then overwritten in place, so its entry in slotLinks stays
        // valid and just the temporary object is deleted.
        old->Free(-1);
        *old = *read[k];
        delete read[k];
    }
    // A section without links takes up no block index.
    if (!read.empty()) {
        linkBlocks[blk] = true;
        ++nLinkBlock;
    }
    return static_cast<int>(L);
}
