/*
 * Builds word trees from pronunciations, scores them with a language model and links them to one
 * another. ParsePronPhrase turns a word into sequences of context-dependent models, and AddPron
 * merges these into a tree that shares beginnings and endings. MarkTail closes the tree and
 * CalLMLAScore carries word costs up towards the root. SlotLink then settles the contexts left
 * open where the tails of one slot meet the heads of another. NET owns slots, links and language
 * models but borrows what SetHMMSet receives, which must be there before BuildSlot. BuildSlot
 * shows the required order: add, close, score, link.
 */
#include "net.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ravo_log.h"
#include "ravo_util.h"
#include "res_container.h"

namespace {

void report(const char* what, const std::string& arg, short level) {
    std::string msg = std::string(what) + arg;
    error.PrintError(msg.c_str(), level);
}

// Searches from the start again after each removal, so a match formed by joining the two sides
// goes too: "a_LO_LOOPOP" without "_LOOP" becomes "a". sub must not be empty, or the loop would
// not end.
std::string without(std::string s, const std::string& sub) {
    for (size_t p; (p = s.find(sub)) != std::string::npos;) s.erase(p, sub.size());
    return s;
}

// Tree nodes come from the engine pool; a free node has its child word set to all ones.
// Registered whenever asked (a registered type stays as it is): freeing the engine empties the
// pool's types, and an engine made again in the same process needs them once more.
void describe_node_pool() {
    // The layout is process-wide and never changes: set once.
    static const bool laid_out = [] {
        ChuckLayout layout;
        layout.size = static_cast<int>(sizeof(LexiNode));
        layout.marker_offset = static_cast<int>(offsetof(LexiNode, child));
        layout.marker_width = static_cast<int>(sizeof(void*));
        layout.marker_value = -1;
        layout.clear_on_collect = false;
        MemPool::SetChuckLayout(LEXINODE_MEM, layout);
        return true;
    }();
    (void)laid_out;
    mem.AddMemChuckType(LEXINODE_MEM, 1024);
}

}  // namespace

// ---- LexiNode --------------------------------------------------------------------------------

LexiNode* LexiNode::FindMountInSibl(uintptr_t m, LexiNode* stop, bool& found) {
    found = false;
    LexiNode* n = this;
    for (;;) {
        if (n->model == m) {
            found = true;
            return n;
        }
        if (n->sibling == nullptr || n->sibling == stop) return n;
        n = n->sibling;
    }
}

// Skips nodes without a child even when the model matches. There is no stop node, so the list must
// end in null; a circular list would loop forever when nothing matches.
LexiNode* LexiNode::FindNonLeafMountInSibl(uintptr_t m, bool& found) {
    found = false;
    LexiNode* n = this;
    for (;;) {
        if (n->model == m && n->child != nullptr) {
            found = true;
            return n;
        }
        if (n->sibling == nullptr) return n;
        n = n->sibling;
    }
}

// ---- Slot ------------------------------------------------------------------------------------

Slot::Slot()
    : root(nullptr), nPhrase(0), nWord(0), nPhTri(0), nHead(0), nTail(0), nNode(0), nLink(0), core(false),
      garbage(false), weight(false), hence(false), lm(nullptr), firstPhrase(nullptr), lastPhrase(nullptr),
      textLen(0), lastMarker(nullptr) {}

LexiNode* Slot::NewNode() {
    LexiNode* n = static_cast<LexiNode*>(mem.Alloc1d(LEXINODE_MEM));
    if (n == nullptr) return nullptr;
    // Clearing also overwrites the all-ones child word that marks a pool node as free.
    std::memset(n, 0, sizeof *n);
    n->score = kNoScore;  // only a language-model slot's prefix nodes get scores
    // The list records what this slot must give back to the pool; Free walks it rather than the
    // tree, whose suffix nodes can be reached from several words.
    nodes.push_back(n);
    ++nNode;
    return n;
}

// Stores each pronunciation in two halves. From the root, prefix nodes are shared until a node has
// to be created below the head; that one becomes the word node. From the tail root upwards, suffix
// nodes are shared in the same way, and the word node's child joins the halves. For models a b c d
// in an empty tree, a is a head, b the word node, and d and then c are added as suffix.
LexiNode* Slot::AddPron(Pron* prons, int n, PRONDICT*) {
    describe_node_pool();
    if (root == nullptr) {
        nNode = 0;
        LexiNode* r = NewNode();
        LexiNode* t = r ? NewNode() : nullptr;
        if (t == nullptr) return nullptr;
        r->score = t->score = kNoScore;
        // The two roots are each other's sibling, which is how the tail root is found from root.
        r->sibling = t;
        t->sibling = r;
        root = r;
        nHead = nTail = nPhTri = nPhrase = 0;
        if (lm == nullptr) nWord = 0;
    }
    LexiNode* tail_root = root->sibling;
    for (int p = 0; p < n; ++p) {
        const Pron& pr = prons[p];
        if (pr.n == 0) continue;
        uintptr_t m[kPronModels + 2];
        int L = pr.n;
        // Every path needs a head, a word node and a tail, so short pronunciations are padded with
        // the empty model 0: x becomes 0 x 0, and x y becomes x 0 y.
        if (L == 1) {
            m[0] = 0, m[1] = pr.models[0], m[2] = 0;
            L = 3;
        } else if (L == 2) {
            m[0] = pr.models[0], m[1] = 0, m[2] = pr.models[1];
            L = 3;
        } else {
            std::copy(pr.models, pr.models + L, m);
        }
        ++nPhrase;
        nPhTri += L;
        // Only without a language model is word a pointer to text; with one it is a word number
        // and must not be dereferenced. That is why lm has to be set before the first call.
        if (lm == nullptr && pr.word != 0) nWord += static_cast<int>(std::strlen(reinterpret_cast<const char*>(pr.word)) / 3);
        // Prefix part: shared nodes down to this pronunciation's own word node.
        LexiNode* parent = root;
        LexiNode* word = nullptr;
        int wpos = -1;
        for (int j = 0; j <= L - 2 && word == nullptr; ++j) {
            LexiNode* first = parent->child;
            LexiNode* last = nullptr;
            LexiNode* descend = nullptr;
            if (first != nullptr) {
                bool found = false;
                LexiNode* at = first->FindMountInSibl(m[j], nullptr, found);
                last = at;
                // A matching prefix node is simply shared. A matching word node has to be split,
                // because two words now part below it: with a b c d stored and a b e d added, b
                // becomes a prefix node, c takes over the first word, and e is placed beside c as
                // the second word node, both leading to d. Position L - 2 is left out, so two
                // words with identical models still get a word node each.
                while (found && j < L - 2) {
                    if (at->link == 0) {
                        descend = at;
                        break;
                    }
                    LexiNode* s = at->child;
                    if (s != nullptr && s->sibling == s && s->link == 0 && s->child != tail_root) {
                        // The word node becomes a prefix node; its only suffix node takes over.
                        s->link = at->link;
                        at->link = 0;
                        s->sibling = nullptr;
                        if (s->child != nullptr) s->child->link = 0;
                        descend = at;
                        break;
                    }
                    last = at;
                    // Nodes of the same model stand side by side, since a new one is inserted
                    // directly behind a match. The first sibling with another model therefore ends
                    // the search.
                    if (at->sibling == nullptr || at->sibling->model != m[j]) break;
                    at = at->sibling;
                    last = at;
                }
            }
            if (descend != nullptr) {
                parent = descend;
                continue;
            }
            LexiNode* node = NewNode();
            if (node == nullptr) return nullptr;
            node->model = m[j];
            if (last == nullptr) {
                parent->child = node;
            } else {
                node->sibling = last->sibling;
                last->sibling = node;
            }
            if (j == 0) {
                ++nHead;
                parent = node;
            } else {
                // A non-zero link is what tells a word node from a prefix node, which is why
                // language-model word numbers start at 1 here.
                node->link = pr.word;
                word = node;
                wpos = j;
            }
        }
        if (word == nullptr) return nullptr;  // cannot happen with L >= 3
        // Suffix part: from the tail up to the position after the word node.
        LexiNode* above = tail_root;
        for (int j = L - 1; j > wpos; --j) {
            // In the suffix half the pointers run the other way: child leads on towards the tail
            // root, and link holds the first node of the ring of nodes that lead into this one.
            LexiNode* first = reinterpret_cast<LexiNode*>(above->link);
            LexiNode* at = nullptr;
            bool found = false;
            if (first != nullptr) at = first->FindMountInSibl(m[j], first, found);
            if (!found) {
                LexiNode* node = NewNode();
                if (node == nullptr) return nullptr;
                node->model = m[j];
                node->child = above;
                if (at == nullptr) {
                    // A ring of one points to itself; later nodes are inserted behind the last, so
                    // the ring keeps the order of insertion.
                    node->sibling = node;
                } else {
                    node->sibling = at->sibling;
                    at->sibling = node;
                }
                if (above->link == 0) above->link = reinterpret_cast<uintptr_t>(node);
                if (j == L - 1) ++nTail;
                at = node;
            }
            above = at;
        }
        word->child = above;
    }
    return root;
}

void DescribeLexiconPool() { describe_node_pool(); }

// Takes over a tree built elsewhere. nPhrase = -1 marks it as such, and Free then returns no nodes
// to the pool. The head array is still made here and belongs to the slot.
void Slot::AddPron(LexiNode* r, int heads, int tails, int count, int block) {
    root = r;
    nHead = heads;
    nTail = tails;
    nNode = count;
    nPhrase = -1;
    nWord = block;
    MarkHead();
    ParseSlotName();
}

// Puts the heads into an array, kept in the root's otherwise unused model field. A head's place in
// it is the head number that links store, so this must run after the last head has been added. The
// size is at least 1, so a tree without heads still gets an array.
int Slot::MarkHead() {
    if (root == nullptr) return 0;
    LexiNode** heads = static_cast<LexiNode**>(MemPool::Alloc1d(nHead > 0 ? nHead : 1, sizeof(LexiNode*)));
    if (heads == nullptr) return 0;
    int i = 0;
    for (LexiNode* h = root->child; h != nullptr && i < nHead; h = h->sibling) heads[i++] = h;
    root->model = reinterpret_cast<uintptr_t>(heads);
    return 1;
}

void Slot::ParseSlotName() {
    core = name.find("_CORE") != std::string::npos;
    garbage = name.find("_GBG") != std::string::npos;
    weight = name.find("_WGT") != std::string::npos;
    hence = name.find("_HENCE") != std::string::npos;
    char line[512];
    std::snprintf(line, sizeof line, "slot %s: nPhrase: %d; nWord: %d;nPhTri: %d; nHead: %d; nTail: %d; nNode: %d",
                  name.c_str(), nPhrase, nWord, nPhTri, nHead, nTail, nNode);
    LOG(line);
}

// Closes the tree: below each tail the pointer to the tail root is replaced by a marker node whose
// model field holds the tail's number, counted from 0 in ring order. Add pronunciations before
// this, because AddPron recognises a tail by its child being the tail root. Returns null for a
// slot that got no pronunciation.
LexiNode* Slot::MarkTail() {
    if (root == nullptr || !MarkHead()) return nullptr;
    ParseSlotName();
    LexiNode* tail_root = root->sibling;
    LexiNode* first = reinterpret_cast<LexiNode*>(tail_root->link);
    uintptr_t number = 0;
    for (LexiNode* t = first; t != nullptr;) {
        LexiNode* marker = NewNode();
        if (marker == nullptr) return nullptr;
        marker->score = kNoScore;
        marker->model = number++;
        t->child = marker;
        lastMarker = marker;
        t = t->sibling == first ? nullptr : t->sibling;
    }
    return root;
}

// Gives each prefix node the lowest cost of the words below it, so a search can judge a branch
// before the word is known. Words costing 300 and 120 under one node give it 120, and that value
// goes on to its parent if it is lower there. Nodes without a scored word keep kNoScore.
void Slot::CalLMLAScore() {
    if (root == nullptr || lm == nullptr) return;
    // Iterative depth-first walk of the prefix tree (word nodes end it).
    struct Frame {
        LexiNode* node;
        LexiNode* next_child;
    };
    std::vector<Frame> stack;
    root->score = kNoScore;
    stack.push_back({root, root->child});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next_child == nullptr) {
            LexiNode* done = f.node;
            stack.pop_back();
            if (!stack.empty() && done->score < stack.back().node->score) stack.back().node->score = done->score;
            continue;
        }
        LexiNode* c = f.next_child;
        // The frame moves on before anything is pushed, because push_back may move the stack and
        // leave f dangling.
        f.next_child = c->sibling;
        if (c->link != 0) {
            // Links count words from 1 and GetScore from 0, so link 1 asks for word 0. Costs above
            // kNoScore are cut to it, which keeps them within 16 bits.
            int cost = lm->GetScore(static_cast<uint16_t>(c->link - 1));
            c->score = static_cast<uint16_t>(cost < kNoScore ? cost : kNoScore);
            if (c->score < f.node->score) f.node->score = c->score;
        } else {
            c->score = kNoScore;
            stack.push_back({c, c->child});
        }
    }
}

void Slot::Free() {
    // The head array hangs on the root, so it has to go before the root returns to the pool.
    if (root != nullptr) MemPool::Free1d(reinterpret_cast<void*>(root->model));
    if (nPhrase >= 0)
        for (LexiNode* n : nodes) mem.Free1d(n, LEXINODE_MEM);
    nodes.clear();
    phraseTexts.clear();
    root = nullptr;
    nPhrase = nWord = nPhTri = nHead = nTail = nNode = nLink = 0;
    core = garbage = weight = hence = false;
    // The model itself belongs to the NET record; the slot only lets go of it.
    lm = nullptr;
    firstPhrase = lastPhrase = nullptr;
    textLen = 0;
    lastMarker = nullptr;
}

// ---- SlotLink --------------------------------------------------------------------------------

SlotLink::SlotLink() : from(nullptr), to(nullptr), block(-1) {}

// Brings equal keys together without sorting them: tails A B C A become A A C B, three groups.
// Level 0 groups by tail model, then calls itself on each group to group by head model.
// head_groups is added up over those calls, so the caller must start it at 0.
void SlotLink::SortLink(aLink* pairs, int count, int& tail_groups, int& head_groups, int level) {
    auto key = [level](const aLink& a) { return level == 0 ? a.tail : a.head; };
    int groups = 0;
    for (int f = 0; f < count;) {
        int k = 1;
        for (int j = f + 1; j < count; ++j) {
            if (key(pairs[j]) == key(pairs[f])) {
                std::swap(pairs[f + k], pairs[j]);
                ++k;
            }
        }
        ++groups;
        if (level == 0) SortLink(pairs + f, k, tail_groups, head_groups, 1);
        f += k;
    }
    if (level == 0) tail_groups = groups;
    else head_groups += groups;
}

// Turns the pairs into three flat tables: a tail record holds the start of its head records, a
// head record the start of its head numbers in map, and a group ends where the next one starts.
// Pairs (T,H1,0), (T,H2,1), (T,H1,2) are grouped to H1, H1, H2, giving one tail at 0, heads
// starting at 0 and 2, and map 0, 2, 1.
int SlotLink::DoLink(aLink* pairs, int count, LINK* out) {
    *out = LINK();
    int tg = 0, hg = 0;
    SortLink(pairs, count, tg, hg, 0);
    for (int i = 0; i < count; ++i) {
        bool new_tail = i == 0 || pairs[i].tail != pairs[i - 1].tail;
        if (new_tail) {
            out->tails.push_back(LinkRec{0, kNoScore, 0, 0, static_cast<uint16_t>(out->heads.size()), 0});
            out->tailModels.push_back(pairs[i].tail);
        }
        // A new tail opens a new head group even if the head model is unchanged, since head
        // records are not shared between tails.
        if (new_tail || pairs[i].head != pairs[i - 1].head) {
            out->heads.push_back(LinkRec{0, kNoScore, 0, 0, static_cast<uint16_t>(out->map.size()), 0});
            out->headModels.push_back(pairs[i].head);
        }
        out->map.push_back(pairs[i].headNo);
    }
    // Look-ahead of a head group: the best of its heads in a language-model target.
    if (to != nullptr && to->lm != nullptr) {
        LexiNode** heads = to->Heads();
        for (size_t g = 0; g < out->heads.size(); ++g) {
            size_t end = g + 1 < out->heads.size() ? out->heads[g + 1].start : out->map.size();
            uint16_t best = kNoScore;
            // Lower costs are better, so the minimum is taken. The heads must already have their
            // scores, which is why CalLMLAScore runs before a slot is linked.
            for (size_t p = out->heads[g].start; p < end; ++p) {
                uint16_t h = out->map[p];
                if (h != kNoHead && h < to->nHead && heads[h]->score < best) best = heads[h]->score;
            }
            out->heads[g].score = best;
        }
    }
    return 1;
}

// Works out, for each tail of src, which models arise when each head of dst follows. A tail with
// phones (a, b, *) before a head (*, c, d) becomes (a, b, c) and the head becomes (b, c, d).
// Without src the heads start after silence; without dst the tails end in silence. One missing
// model fails the whole link with 0.
int SlotLink::DoLink(Slot* src, Slot* dst, HMMMap* map, MONOPHONE* phones) {
    from = src;
    to = dst;
    links.clear();
    if (map == nullptr || phones == nullptr || (src == nullptr && dst == nullptr)) return 0;
    const uint8_t sil = phones->m_silIdx;
    std::vector<aLink> work;
    auto add = [&](uintptr_t t, uintptr_t h, uint16_t no) {
        if (work.size() >= static_cast<size_t>(kLinkWorkMax)) return false;
        work.push_back({t, h, no});
        return true;
    };
    auto head_side = [&](LexiNode* h, uint8_t left, uintptr_t& out) {
        uint8_t l, c, r;
        if (!map->GetPhones(h->model, &l, &c, &r)) return false;
        out = map->GetModel(left, c, r, 0);
        return out != 0;
    };
    LexiNode** heads = dst ? dst->Heads() : nullptr;
    if (dst != nullptr && heads == nullptr) return 0;
    if (src == nullptr) {
        for (int i = 0; i < dst->nHead; ++i) {
            uintptr_t hm = 0;
            // Model 0 is the padding of a short pronunciation; it has no phones to look up and
            // stays 0.
            if (heads[i]->model != 0 && !head_side(heads[i], sil, hm)) return 0;
            if (!add(0, hm, static_cast<uint16_t>(i))) return 0;
        }
        links.resize(1);
        return DoLink(work.data(), static_cast<int>(work.size()), &links[0]);
    }
    LexiNode* first = reinterpret_cast<LexiNode*>(src->TailRoot()->link);
    links.resize(static_cast<size_t>(src->nTail > 0 ? src->nTail : 1));
    int number = 0;
    for (LexiNode* t = first; t != nullptr; ++number) {
        work.clear();
        uint8_t tl = 0, tc = 0, tr = 0;
        bool has_t = t->model != 0 && map->GetPhones(t->model, &tl, &tc, &tr);
        if (t->model != 0 && !has_t) return 0;
        if (dst == nullptr) {
            uintptr_t tm = has_t ? map->GetModel(tl, tc, sil, 1) : 0;
            if (has_t && tm == 0) return 0;
            add(tm, 0, kNoHead);
        } else {
            for (int i = 0; i < dst->nHead; ++i) {
                LexiNode* h = heads[i];
                uint8_t hl = 0, hc = 0, hr = 0;
                bool has_h = h->model != 0 && map->GetPhones(h->model, &hl, &hc, &hr);
                if (h->model != 0 && !has_h) return 0;
                uintptr_t tm = 0, hm = 0;
                if (has_t && has_h) {
                    tm = map->GetModel(tl, tc, hc, 1);
                    hm = map->GetModel(tc, hc, hr, 0);
                    if (tm == 0 || hm == 0) return 0;
                } else if (has_h) {
                    // An empty side offers no phone as context, so the other side is given silence
                    // instead. If both are empty, both models stay 0.
                    hm = map->GetModel(sil, hc, hr, 0);
                    if (hm == 0) return 0;
                } else if (has_t) {
                    tm = map->GetModel(tl, tc, sil, 1);
                    if (tm == 0) return 0;
                }
                if (!add(tm, hm, static_cast<uint16_t>(i))) return 0;
            }
        }
        // The marker below a closed tail holds its number; before closing, list order.
        size_t at = t->child != nullptr && t->child != src->TailRoot() ? t->child->model : static_cast<size_t>(number);
        // Numbers run from 0 to nTail - 1. A larger one means nTail does not match the ring, and
        // the link fails before the table is overrun.
        if (at >= links.size()) return 0;
        DoLink(work.data(), static_cast<int>(work.size()), &links[at]);
        t = t->sibling == first ? nullptr : t->sibling;
    }
    return 1;
}

void SlotLink::Free(int) {
    links.clear();
    from = to = nullptr;
}

// ---- NET -------------------------------------------------------------------------------------

NET::NET() : trees{}, addedGrams(0), outputGrams(0), nLm(0), map(nullptr), dict(nullptr), user(nullptr) {}

NET::~NET() { ClearRes(); }

// Stores the pointers without taking ownership; they must outlive their use here.
void NET::SetHMMSet(HMMMap* m, PRONDICT* d, USER* u) {
    map = m;
    dict = d;
    user = u;
}

// Writes up to max pronunciations of one word to out and their number to n, which stays 0 on
// failure. In mode 1 text is a word number counted from 1 in lm; otherwise it is the word itself.
// Mode 2 closes the outer contexts with silence, while the other modes leave them as wildcards for
// SlotLink to settle.
void NET::ParsePronPhrase(const char* text, Pron* out, int max, int& n, HMMMap* m, LM* lm, int mode) {
    n = 0;
    if (text == nullptr || out == nullptr || m == nullptr || dict == nullptr || max <= 0) return;
    if (max > kPronRecords) max = kPronRecords;
    std::string word;
    // Outside mode 1 the record keeps the caller's text pointer, and AddPron copies it into the
    // tree, so the text must live as long as the tree.
    uintptr_t ref = reinterpret_cast<uintptr_t>(text);
    if (mode == 1) {
        long w = std::strtol(text, nullptr, 10);
        if (lm == nullptr || w < 1 || w > lm->m_wordNum) return;
        word = lm->GetWdText(static_cast<int>(w - 1));
        ref = static_cast<uintptr_t>(w);
    } else {
        word = text;
    }
    MONOPHONE* phones = &dict->m_monophone;
    if (IsSil(word.c_str())) {
        uintptr_t sil = m->GetModel(0, phones->m_silIdx, 0, 0);
        if (sil == 0) return;
        out[0].word = ref;
        out[0].models[0] = sil;
        out[0].n = 1;
        n = 1;
        return;
    }
    LIST list;
    int count = 0;
    // The user's entries come first; the main dictionary is asked only if they give nothing.
    if (user != nullptr) count = user->ParsePhrase(word.c_str(), phones, &list);
    if (count == 0) count = dict->ParsePhrase(word.c_str(), &list, max);
    if (count == 0) {
        list.Free(0);
        if (word != "<unk>" && word != "<s>" && word != "</s>") {
            if (user != nullptr) user->AddWdNonPron(word.c_str());
            report("NET::ParsePronPhrase: can't find the pron for ", word, 2);
        }
        return;
    }
    if (count >= max) report(("NET::ParsePronPhrase: " + word).c_str(), " have too many pron", 1);
    const uint8_t edge = mode == 2 ? phones->m_silIdx : phones->m_wildIdx;
    int k = 0;
    for (NODE* a = list.head.next; a != nullptr && k < max; a = a->next) {
        // Byte 0 holds the number of phones, the phones follow from byte 1, and their flags start
        // behind kPronFlagBase. Phones 5 and 9 give the models (edge, 5, 9) and (5, 9, edge).
        const unsigned char* buf = static_cast<const unsigned char*>(a->pData);
        const int np = buf[0];
        if (np < 2) continue;
        Pron& p = out[k];
        p.word = ref;
        p.n = static_cast<uint8_t>(np);
        for (int j = 1; j <= np; ++j) {
            uint8_t left = j == 1 ? edge : buf[j - 1];
            uint8_t right = j == np ? edge : buf[j + 1];
            int flag = mode == 2 ? 0 : buf[kPronFlagBase + j];
            p.models[j - 1] = m->GetModel(left, buf[j], right, flag);
            // One model that cannot be found discards the whole word, including pronunciations
            // already written to out.
            if (p.models[j - 1] == 0) {
                list.Free(0);
                n = 0;
                return;
            }
        }
        ++k;
    }
    list.Free(0);
    n = k;
}

int NET::ReadLM(const char* path, int format, const char* name) {
    if (name == nullptr || std::strlen(name) > static_cast<size_t>(kNetNameMax)) {
        error.PrintError("NET::ReadLM: name too long", 2);
        return -1;
    }
    int k = -1;
    // A name already loaded keeps its record number, so its model is replaced in place.
    for (int i = 0; i < nLm; ++i)
        if (lms[i].name == name) k = i;
    if (k >= 0) {
        report("NET::ReadLM: already exists slot-lm ", std::string(name) + ", will cover the old one", 1);
        lms[k].lm.Free();
    } else {
        if (nLm >= kNetLmRecords) {
            error.PrintError("NET::ReadLM: too many language models", 2);
            return -1;
        }
        k = nLm;
    }
    if (!lms[k].lm.Read(path, format)) {
        // nLm has not grown yet, so a failed new record stays out of sight and is used again by
        // the next call.
        if (k == nLm) lms[k].name.clear();
        return -1;
    }
    lms[k].name = name;
    if (k == nLm) ++nLm;
    LOG("lm: ", N2S(k), name, path ? path : "", ' ');
    return k;
}

// Makes a slot from language model k, with the words that pass its filter, and links it to itself
// so that a word can follow a word. A model that yields no pronunciation gives 0, as does a failed
// link; either way the new slot is freed again.
int NET::BuildSlot(int k) {
    if (k < 0 || k >= nLm || map == nullptr || dict == nullptr) return 0;
    LM& lm = lms[k].lm;
    Slot* s = new Slot();
    s->name = without(lms[k].name, "_LOOP");
    s->lm = &lm;
    // Static because of its size, and so shared by all calls: two builds must not overlap.
    static Pron prons[kPronRecords];
    for (int w = 1; w <= lm.m_wordNum; ++w) {
        if (!lm.Filter(static_cast<uint16_t>(w - 1))) continue;
        int n = 0;
        ParsePronPhrase(std::to_string(w).c_str(), prons, kPronRecords, n, map, &lm, 1);
        if (n > 0 && s->AddPron(prons, n, dict) == nullptr) break;
    }
    if (s->MarkTail() == nullptr) {
        s->Free();
        delete s;
        return 0;
    }
    // Must come between closing and linking: the link copies the scores of the heads.
    s->CalLMLAScore();
    slots.push_back(s);
    if (GetSlotLink(s, s, true) == nullptr) {
        slots.pop_back();
        RemoveLinksOf(s);
        s->Free();
        delete s;
        return 0;
    }
    return 1;
}

// The result points into the slots vector and goes stale once a slot is added or removed.
Slot** NET::GetSlotNode(const char* name) {
    if (name == nullptr) return nullptr;
    for (Slot*& s : slots)
        if (s->name == name) return &s;
    return nullptr;
}

LexiNode* NET::GetSlotTree(const char* name) {
    Slot** s = GetSlotNode(name);
    return s ? (*s)->root : nullptr;
}

// Writes readings as phone names joined by "-", each followed by a space, and returns how many
// were written. At most ten are considered. With size 10 and readings of 4 bytes such as "a-b ",
// two fit (8 bytes) and a third would need 12, so the result is 2.
int NET::GetWdPyStr(const char* word, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (dict == nullptr || word == nullptr) return 0;
    char* prons[10];
    int n = 0;
    dict->GetWdPron(word, prons, 10, n);
    // Only whole readings are kept: the count returned is the count the buffer holds.
    std::string s;
    int kept = 0;
    for (int k = 0; k < n; ++k) {
        const unsigned char* r = reinterpret_cast<const unsigned char*>(prons[k]);
        std::string reading;
        for (int i = 1; i <= r[0]; ++i) {
            if (i > 1) reading += "-";
            const char* name = r[i] < dict->m_monophone.m_count ? dict->m_monophone.m_names[r[i]] : nullptr;
            reading += name ? name : "";
        }
        reading += " ";
        // Equality is refused as well, because the closing NUL needs a byte.
        if (s.size() + reading.size() >= size) break;
        s += reading;
        ++kept;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return kept;
}

// Uses only the first two phones of the first reading: for "b-a-n " these are b and a, giving the
// models (left, b, a) and (b, a, right) with three states each. A reading of one phone gives 0,
// and a text that does not fit leaves out empty.
int NET::GetWdStateSeq(const char* word, uint8_t left, uint8_t right, char* out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    char py[4096];
    if (GetWdPyStr(word, py, sizeof py) == 0 || map == nullptr) return 0;
    std::string first(py, std::strcspn(py, " "));
    size_t dash = first.find('-');
    if (dash == std::string::npos) return 0;
    std::string a = first.substr(0, dash), b = first.substr(dash + 1);
    b = b.substr(0, b.find('-'));
    uint8_t pa = dict->m_monophone.GetIdx(a.c_str()), pb = dict->m_monophone.GetIdx(b.c_str());
    int s1[3], s2[3];
    if (!map->GetStates(map->GetModel(left, pa, pb, 0), s1) || !map->GetStates(map->GetModel(pa, pb, right, 0), s2)) return 0;
    const int w = std::snprintf(out, size, "%d %d %d %d %d %d", s1[0], s1[1], s1[2], s2[0], s2[1], s2[2]);
    if (w < 0 || static_cast<size_t>(w) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// Each pair of slots has one link, built when first asked for with create set and then reused.
// Either slot may be null, for a start or an end in silence. The link stays the property of NET.
SlotLink* NET::GetSlotLink(Slot* from, Slot* to, bool create) {
    for (SlotLink* l : slotLinks)
        if (l->from == from && l->to == to) return l;
    if (!create) return nullptr;
    SlotLink* l = new SlotLink();
    if (!l->DoLink(from, to, map, dict ? &dict->m_monophone : nullptr)) {
        delete l;
        return nullptr;
    }
    slotLinks.push_back(l);
    return l;
}

// Links are found by slot address, so they must go before their slot: a later slot at the same
// address would otherwise be given the old link.
void NET::RemoveLinksOf(Slot* s) {
    for (size_t i = 0; i < slotLinks.size();) {
        if (slotLinks[i]->from == s || slotLinks[i]->to == s) {
            slotLinks[i]->Free(-1);
            delete slotLinks[i];
            // i stays put, since the next link moves into this place.
            slotLinks.erase(slotLinks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// An unknown name counts as done and returns 1. A slot whose nLink is above 0 is still in use and
// is kept, with 0 returned.
int NET::FreeSlot(const char* name) {
    Slot** node = GetSlotNode(name);
    if (node == nullptr) return 1;
    Slot* s = *node;
    if (s->nLink > 0) {
        ::LOGF("failure, there are some links to the slot\n");
        return 0;
    }
    RemoveLinksOf(s);
    slots.erase(std::find(slots.begin(), slots.end(), s));
    s->Free();
    delete s;
    return 1;
}

// Empties the net but keeps what SetHMMSet supplied, so new slots can be built at once. Links go
// before the slots they point to, and slots before the language models their lm points into.
void NET::ClearRes() {
    for (int t = 0; t < kNetTrees; ++t) {
        FreeTree(t);
        if (trees[t] != nullptr) mem.Free1d(trees[t], NETNODE_MEM);
        trees[t] = nullptr;
    }
    FreeAllPortion(&slotPortions);
    FreeAllPortion(&netPortions);
    addedGrams = outputGrams = 0;
    for (SlotLink* l : slotLinks) {
        l->Free(-1);
        delete l;
    }
    slotLinks.clear();
    for (Slot* s : slots) {
        s->Free();
        delete s;
    }
    slots.clear();
    phrases.Free();
    for (int i = 0; i < kNetLmRecords; ++i) {
        lms[i].lm.Free();
        lms[i].name.clear();
    }
    nLm = 0;
    for (Block& b : slotBlocks) b = Block();
    nSlotBlock = 0;
    for (bool& b : linkBlocks) b = false;
    nLinkBlock = 0;
}

// Also forgets the borrowed pointers, so SetHMMSet is needed before the next BuildSlot.
void NET::Free() {
    ClearRes();
    map = nullptr;
    dict = nullptr;
    user = nullptr;
}
