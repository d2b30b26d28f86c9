// The frame step of the token-passing decoder: candidate selection, path expansion over the
// grammar network, token passing, beam and histogram pruning, end detection and results.
//
// How the decoder reads the network: a path's tree instance is a grammar position (NetNode);
// its successor links are the position's children, then the resolved jumps of its
// description, and at the last position of a rule the end link. The context tables of a link
// are the SlotLink's LINK records, one per tail number of the source slot (one for a start
// link); their variant entries are the tail groups, their successor entries the head groups,
// and the head-number map names the target slot's heads. A path made from a table keeps the
// LINK and its entry index.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hmm_dec.h"
#include "ravo_log.h"
#include "ravo_util.h"

namespace {

constexpr int kMaxLinks = 10;  // further links of a grammar description

// The head member is a sentinel, so an empty list has a null head.next and a null tail, and a walk
// along prev ends at &l.head rather than at null. The first node therefore needs tail set as well.
void link_at_head(DULLIST& l, DULNODE* n) {
    n->prev = &l.head;
    n->next = l.head.next;
    if (l.head.next != nullptr) l.head.next->prev = n;
    else l.tail = n;
    l.head.next = n;
    ++l.nNum;
}

// `at` may be the sentinel itself, which is how link_at_tail fills an empty list without a case of
// its own.
void link_after(DULLIST& l, DULNODE* at, DULNODE* n) {
    n->prev = at;
    n->next = at->next;
    if (at->next != nullptr) at->next->prev = n;
    else l.tail = n;
    at->next = n;
    ++l.nNum;
}

void link_at_tail(DULLIST& l, DULNODE* n) { link_after(l, l.tail ? l.tail : &l.head, n); }

// Takes the node out without releasing it; the caller still owns it and hands it back to the pool.
// Every linked node has a non-null prev (a neighbour or the sentinel), so prev needs no test, and
// tail returns to null when the last node goes.
void unlink(DULLIST& l, DULNODE* n) {
    n->prev->next = n->next;
    if (n->next != nullptr) n->next->prev = n->prev;
    else l.tail = n->prev == &l.head ? nullptr : n->prev;
    --l.nNum;
}

// Null when the pool has no node to give. Callers have to handle that, since the path itself is
// still theirs then.
DULNODE* new_node(void* data) {
    DULNODE* n = static_cast<DULNODE*>(mem.Alloc1d(DULNODE_MEM));
    if (n != nullptr) *n = DULNODE{data, nullptr, nullptr};
    return n;
}

PATH* path_of(const DULNODE* n) { return n ? static_cast<PATH*>(n->pData) : nullptr; }

// A path without an exit token ranks as no score, so the comparisons of the candidate lists need
// no null test.
int exit_score(const PATH* p) {
    const TOKEN* t = p->ExitToken();
    return t ? t->score : kDecNoScore;
}

// The tail-group (variant) and head-group (successor) ranges of a table.
const LINK* table_of(const PATH* p) { return static_cast<const LINK*>(p->pronTable); }

// Successor links of a grammar position: (link record, its context tables).
struct Succ {
    NetNode* target;
    SlotLink* tables;
};

// Collects the links in a fixed order: trunk children, then jumps, then the end link. MakeChild
// relies on a repeated expansion producing candidates in the same order, so changing this order
// would keep existing children from being recognised.
std::vector<Succ> successors(NetNode* inst, bool withEnd) {
    std::vector<Succ> out;
    if (inst == nullptr) return out;
    for (NetNode* c = inst->child; c != nullptr; c = c->sibling)
        if (!(c->info && c->info->offTrunk)) out.push_back({c, c->link});
    if (inst->info != nullptr) {
        for (int j = 0; j < inst->info->nJump && j < kMaxLinks; ++j)
            if (inst->info->jumps[j].target != nullptr) out.push_back({inst->info->jumps[j].target, inst->info->jumps[j].link});
        // The end link has no target position, so its entry carries a null target. Callers that
        // need a slot to enter either pass withEnd false or test the target.
        if (withEnd && inst->child == nullptr && inst->info->endLink != nullptr) out.push_back({nullptr, inst->info->endLink});
    }
    return out;
}

// cls is the tail number that a lexicon leaf stores in its model field. A number outside the
// link's tables yields null, which callers treat as no way on through this link.
const LINK* context_table(const SlotLink* l, uintptr_t cls) {
    if (l == nullptr || l->links.empty()) return nullptr;
    if (cls >= l->links.size()) return nullptr;
    return &l->links[cls];
}

// Entries of a context table without a model name lexicon nodes of the target slot through
// the table's map; a model-less node (the padding of a one-phone word such as "sil") stands
// for its first child, whose model the child path takes.
template <class F>
void for_named_nodes(const LINK* t, size_t h, const Slot* slot, F f) {
    if (t == nullptr || slot == nullptr || h >= t->heads.size()) return;
    LexiNode** heads = slot->Heads();
    if (heads == nullptr) return;
    // An entry's start is an offset into map, and its range ends where the next entry starts, or
    // at the end of map for the last one. With starts 0 and 3 and a map of 5, entry 0 names
    // map[0..2] and entry 1 names map[3..4].
    const size_t from = t->heads[h].start;
    const size_t to = h + 1 < t->heads.size() ? t->heads[h + 1].start : t->map.size();
    for (size_t k = from; k < to && k < t->map.size(); ++k) {
        const uint16_t no = t->map[k];
        if (no == kNoHead || no >= slot->nHead) continue;
        LexiNode* n = heads[no];
        uintptr_t word = 0;
        if (n != nullptr && n->model == 0 && n->child != nullptr) {
            // The word is read before stepping to the child, because the model-less node may be
            // the one that holds it; the child's own link serves when this one is 0.
            word = n->link;
            n = n->child;
        }
        if (n == nullptr || n->model == 0) continue;
        f(n, word != 0 ? word : n->link);
    }
}

// The word text of a path (null without one).
const char* word_text(const PATH* q) {
    if (q->word == 0) return nullptr;
    // With a language model the field is the vocabulary index plus 1, so 0 can mean no word;
    // without one it is the text pointer itself. The slot of the path decides which reading
    // applies.
    if (LM* lm = q->GetLM()) return lm->GetWdText(static_cast<int>(q->word) - 1);
    return reinterpret_cast<const char*>(q->word);
}

// Grammar id of a position, -1 for none.
int gram_id(const NetNode* n) { return n && n->info ? n->info->ruleNo : -1; }

}  // namespace

// ---- main list and children --------------------------------------------------------------------

bool HMMDec::GateOk(PATH* parent, HMM* model) {
    if (obs == nullptr || model == nullptr) return false;
    const int b = obs->GetObvProb(model->state[0], currFrame);
    // A first path has no predecessor score to compare with, so the frame's acoustic floor decides
    // alone.
    if (parent == nullptr || parent->model == nullptr) return b >= acousticFloor;
    // The comparison uses the acoustic scores of this frame for the parent's last state and the
    // candidate's first state, not accumulated token scores.
    const int a = obs->GetObvProb(parent->model->state[parent->LastState() & 3], currFrame);
    return PassGate(a, b, currFrame);
}

// Returns an existing child when the cursor stands on an equal one, else makes a new one. Children
// A, B, C made in turn lie in the list as C, B, A with firstChild at A, so following prev from
// firstChild gives the order of creation. A repeated expansion steps through that run in parallel,
// and a match moves the cursor on. Null means no model or no memory.
PATH* HMMDec::MakeChild(PATH* parent, HMM* model, LexiNode* node, uintptr_t word, const void* table, int index,
                        NetNode* inst, const void* linkSource, DULNODE** cursor, bool* reused) {
    *reused = false;
    if (model == nullptr) return nullptr;
    // The run of children is read from the first-child node towards the list's head.
    if (cursor != nullptr && *cursor != nullptr && *cursor != &paths.head) {
        PATH* c = path_of(*cursor);
        // All seven fields must agree. The same model can be reached through different words,
        // table entries or grammar positions, and merging those would mix their histories.
        if (c != nullptr && c->parent == parent && c->lexNode == node && c->pronTable == table && c->tableIdx == index &&
            c->word == word && c->treeInst == inst && c->model == model) {
            *reused = true;
            DULNODE* prev = (*cursor)->prev;
            *cursor = prev != &paths.head && path_of(prev) && path_of(prev)->parent == parent ? prev : nullptr;
            return c;
        }
    }
    PATH* p = static_cast<PATH*>(mem.Alloc1d(PATH_MEM));
    DULNODE* n = p ? new_node(p) : nullptr;
    if (p == nullptr || n == nullptr) {
        // The path block goes back when no list node is left for it, since a path outside the main
        // list would not be reached by the sweeps that release paths.
        if (p != nullptr) mem.Free1d(p, PATH_MEM);
        LOG("HMMDec: no path left, a candidate is dropped");
        return nullptr;
    }
    *p = PATH{};
    p->parent = parent;
    p->model = model;
    p->lexNode = node;
    p->word = word;
    p->pronTable = table;
    p->tableIdx = static_cast<int16_t>(index);
    p->treeInst = inst;
    p->linkSource = linkSource;
    p->active = 1;
    p->bin = -1;
    p->tableSlot = -1;
    p->best = kDecNoScore;
    // GetSlot goes through treeInst, so this has to follow its assignment. The expansion methods
    // overwrite the value where a language model supplies a better one.
    p->lmla = InitialLMLA(p->GetSlot());
    if (parent == nullptr) {
        link_at_head(paths, n);
    } else {
        DULNODE* at = cursor ? *cursor : nullptr;
        if (at != nullptr && parent->firstChild != nullptr) {
            // The new child goes on the tail side of the cursor, which stays where it is. With the
            // run A, B, C and the cursor on B, a new X gives A, X, B, C when read from firstChild,
            // so the order of creation is kept for the next expansion.
            link_after(paths, at, n);
            if (at == parent->firstChild) parent->firstChild = n;
        } else {
            link_at_head(paths, n);
            // The first child stays at the tail end of the run, and later ones are put in front of
            // it. Since children enter at the head or beside a sibling, they lie on the head side
            // of their parent; ExpPath and the deletion sweep depend on that.
            if (parent->firstChild == nullptr) parent->firstChild = n;
        }
        // The count keeps the parent's block alive: DeleteInvalidPath does not release a path
        // while it is above 0.
        ++parent->children;
    }
    return p;
}

// Children inside a word from node `from` (its first child and the siblings).
int HMMDec::TreeExpand(PATH* path, LexiNode* from, DULNODE** cursor) {
    if (from == nullptr || from->child == nullptr) return 0;
    LexiNode* c = from->child;
    // A model-less first child that ends the word: the word end follows.
    if (c->model == 0 && c->child != nullptr && c->child->child == nullptr) return WordEndExpand(path, path->treeInst, cursor);
    int made = 0;
    bool reused = false;
    const bool hasLm = path->GetLM() != nullptr;
    LexiNode* first = c;
    // The sibling chain may be circular; the test against `first` ends it after one round, and the
    // guard bounds a chain that does not come back to its start.
    for (int guard = 0; c != nullptr && guard < 100000; ++guard) {
        LexiNode* node = c;
        uintptr_t word = path->word;
        if (node->model == 0 && node->child != nullptr) {
            // A word already decided on the path wins. Otherwise the link is taken over here, and
            // a link of 0 leaves the word open for a later node.
            if (word == 0) word = node->link;
            node = node->child;  // stands for its first child
        } else if (word == 0) {
            word = node->link;
        }
        if (node->child == nullptr) {
            // A leaf here: nothing to make.
        } else if (node->child->child == nullptr) {
            // Last phone of the word: its right context comes from the successor links.
            return made + ContextExpand(path, node, word, cursor);
        } else if (node->model != 0) {
            // At an inner node the model field is used directly as the HMM pointer, while at a
            // leaf it is a tail number. The tests on child above keep the two readings apart.
            HMM* m = reinterpret_cast<HMM*>(node->model);
            PATH* child = MakeChild(path, m, node, word, nullptr, -1, path->treeInst, nullptr, cursor, &reused);
            // A reused child has its history and look-ahead from the frame in which it was made;
            // setting them again would repeat the language model query for nothing.
            if (child != nullptr && !reused) {
                child->hist[0] = path->hist[0];
                child->hist[1] = path->hist[1];
                if (hasLm) InnerPath_CalLMLAScore(child, path);
                ++made;
            }
        }
        if (path->word != 0) break;  // a known word has one way on
        c = c->sibling;
        if (c == first) break;
    }
    return made;
}

// Makes the last phone of a word once per possible right context: for each successor link, one
// child per tail group whose model passes the gate. The child keeps the table, the group index and
// the link's target, from which TableWordEnd later finds the words that may follow. It still
// belongs to the current grammar position.
int HMMDec::ContextExpand(PATH* path, LexiNode* tail, uintptr_t word, DULNODE** cursor) {
    const uintptr_t cls = tail->child ? tail->child->model : 0;
    const bool pathLm = path->GetLM() != nullptr;
    int made = 0;
    bool first = true, reused = false;
    int firstLa = 0;
    for (const Succ& s : successors(path->treeInst, true)) {
        const LINK* t = context_table(s.tables, cls);
        if (t == nullptr) continue;
        const Slot* target = s.target ? s.target->slot : nullptr;
        if (pathLm && target && target->lm) {
            const TOKEN* x = path->ExitToken();
            const int last = path->LastState() & 3;
            const TOKEN* y = last >= 1 ? path->tokens[last - 1] : nullptr;
            // Between two language-model slots a link is passed over while the exit token trails
            // the state before it by too much. With a limit of 200, scores of -500 before the exit
            // and -750 at it differ by 250, so no children are made for that link.
            if (x != nullptr && y != nullptr && static_cast<long long>(y->score) - x->score > param[DECODER_PARAM_PRUN_5]) continue;
        }
        for (size_t g = 0; g < t->tails.size() && g < t->tailModels.size(); ++g) {
            HMM* m = net && net->map ? net->map->GetHMM(t->tailModels[g]) : nullptr;
            if (m == nullptr || !GateOk(path, m)) continue;
            // A table together with a lexicon node marks a last phone; a table without a node
            // marks a word start. ExpInnerPath, table_key, IsNetTail and GetSentence tell the two
            // apart by this.
            PATH* child = MakeChild(path, m, tail, word, t, static_cast<int>(g), path->treeInst, s.target, cursor, &reused);
            if (child == nullptr || reused) continue;
            child->hist[0] = path->hist[0];
            child->hist[1] = path->hist[1];
            if (pathLm) {
                // The new children share parent, node and word and differ just in right context,
                // so one look-ahead query serves them all.
                if (first) {
                    InnerPath_CalLMLAScore(child, path);
                    firstLa = child->lmla;
                } else {
                    child->lmla = firstLa;
                }
            }
            first = false;
            ++made;
        }
    }
    return made;
}

// Children at the start of the words that follow the position `tree` (or, with no path, the
// first positions of a grammar tree).
int HMMDec::WordEndExpand(PATH* path, NetNode* tree, DULNODE** cursor) {
    // Enters words without a tail group to narrow the choice, so every head group of the matching
    // table is tried. The children sit at the target position and start with an empty word
    // history.
    int made = 0;
    bool reused = false;
    uintptr_t cls = 0;
    if (path != nullptr && path->lexNode != nullptr) {
        const LexiNode* c = path->lexNode->child;
        // Finds the leaf below the path's node, skipping one model-less node if there is one, and
        // takes its tail number. Without a path, or without a child, the number is 0 and selects a
        // link's first table.
        if (c != nullptr) cls = c->child == nullptr ? c->model : c->child->model;
    }
    std::vector<Succ> succ;
    if (path == nullptr) {
        for (NetNode* c = tree ? tree->child : nullptr; c != nullptr; c = c->sibling)
            if (!(c->info && c->info->offTrunk)) succ.push_back({c, c->link});
    } else {
        // The end link is left out because it leads to no slot in which a word could start.
        succ = successors(tree, false);
    }
    for (const Succ& s : succ) {
        const LINK* t = context_table(s.tables, cls);
        if (t == nullptr || s.target == nullptr) continue;
        Slot* slot = s.target->slot;
        for (size_t h = 0; h < t->heads.size() && h < t->headModels.size(); ++h) {
            HMM* m = net && net->map ? net->map->GetHMM(t->headModels[h]) : nullptr;
            // A head model of 0 means that the group has no shared model: its lexicon nodes are
            // entered one by one, each as a plain path without a table. A nonzero number that the
            // map does not resolve is skipped instead.
            if (m == nullptr && t->headModels[h] == 0 && net && net->map) {
                for_named_nodes(t, h, slot, [&](LexiNode* n, uintptr_t word) {
                    HMM* nm = net->map->GetHMM(n->model);
                    if (nm == nullptr || (path != nullptr && !GateOk(path, nm))) return;
                    PATH* child = MakeChild(path, nm, n, word, nullptr, -1, s.target, nullptr, cursor, &reused);
                    if (child == nullptr || reused) return;
                    if (slot && slot->lm) OuterPath_CalLMLAScore(child, 0);
                    ++made;
                });
                continue;
            }
            if (m == nullptr) continue;
            if (path != nullptr && !GateOk(path, m)) continue;
            // Neither the node nor the word is known yet, since the group can stand for several
            // heads. ExpInnerPath resolves them from the table when this path is expanded.
            PATH* child = MakeChild(path, m, nullptr, 0, t, static_cast<int>(h), s.target, nullptr, cursor, &reused);
            if (child == nullptr || reused) continue;
            if (slot && slot->lm) OuterPath_CalLMLAScore(child, 0);
            ++made;
        }
    }
    return made;
}

// Word end of a path made from a table: the head groups its tail group lists.
int HMMDec::TableWordEnd(PATH* path, DULNODE** cursor) {
    const LINK* t = table_of(path);
    NetNode* next = static_cast<NetNode*>(const_cast<void*>(path->linkSource));
    // The target is null for a path made through the end link; the utterance cannot go on from
    // there, so there is nothing to expand.
    if (t == nullptr || next == nullptr || path->tableIdx < 0 || static_cast<size_t>(path->tableIdx) >= t->tails.size()) return 0;
    // Here an entry's start is an offset into heads, whereas the start of a head entry is an
    // offset into map. With tail starts 0 and 2 and five heads, tail 0 allows heads 0 and 1, and
    // tail 1 allows heads 2 to 4.
    const size_t from = t->tails[static_cast<size_t>(path->tableIdx)].start;
    const size_t to = static_cast<size_t>(path->tableIdx) + 1 < t->tails.size() ? t->tails[static_cast<size_t>(path->tableIdx) + 1].start
                                                                                : t->heads.size();
    const bool targetLm = next->slot && next->slot->lm;
    const bool parentLm = path->GetLM() != nullptr;
    int made = 0;
    bool reused = false;
    for (size_t h = from; h < to && h < t->heads.size() && h < t->headModels.size(); ++h) {
        HMM* m = net && net->map ? net->map->GetHMM(t->headModels[h]) : nullptr;
        if (m == nullptr && t->headModels[h] == 0 && net && net->map) {
            for_named_nodes(t, h, next->slot, [&](LexiNode* n, uintptr_t word) {
                HMM* nm = net->map->GetHMM(n->model);
                // The right context was already chosen through a gated path, so the candidate is
                // checked against the acoustic floor alone and not against the parent's score.
                if (nm == nullptr || obs == nullptr || obs->GetObvProb(nm->state[0], currFrame) < acousticFloor) return;
                PATH* child = MakeChild(path, nm, n, word, nullptr, -1, next, nullptr, cursor, &reused);
                if (child == nullptr || reused) return;
                // The word pair moves on by one: a path with history {12, 7} and word 31 gives its
                // child {7, 31}. Outside a language model the word is a text pointer and cannot
                // serve as an index, so 0 is stored.
                child->hist[0] = path->hist[1];
                child->hist[1] = parentLm ? static_cast<int16_t>(path->word) : 0;
                if (targetLm) OuterPath_CalLMLAScore(child, 0);
                ++made;
            });
            continue;
        }
        if (m == nullptr) continue;
        if (obs == nullptr || obs->GetObvProb(m->state[0], currFrame) < acousticFloor) continue;
        PATH* child = MakeChild(path, m, nullptr, 0, t, static_cast<int>(h), next, nullptr, cursor, &reused);
        if (child == nullptr || reused) continue;
        child->hist[0] = path->hist[1];
        child->hist[1] = parentLm ? static_cast<int16_t>(path->word) : 0;
        // Entering a language-model slot takes the table entry's look-ahead; leaving one for a
        // plain slot charges the sentence end instead.
        if (targetLm) OuterPath_CalLMLAScore(child, 0);
        else if (parentLm) OuterPath_CalLMLAScore(child, 1);
        ++made;
    }
    return made;
}

// Makes the first paths of all active trees. They have no parent and no cursor, so nothing is
// matched against existing paths and a second call would make them again; DecodeFrame calls it
// when the main list is empty.
int HMMDec::ExpOuterPath() {
    int made = 0;
    if (net == nullptr) return 0;
    for (int i = 0; i < activeTreeNum; ++i) {
        const int t = activeTrees[i];
        if (t >= 0 && t < kNetTrees && net->trees[t] != nullptr) made += WordEndExpand(nullptr, net->trees[t], nullptr);
    }
    return made;
}

int HMMDec::ExpOuterPath(PATH* path, LexiNode*) {
    if (path == nullptr) return ExpOuterPath();
    // Starting at firstChild makes the expansion run alongside the children that earlier frames
    // left, so just the missing ones are created.
    DULNODE* cursor = path->firstChild;
    if (path->pronTable != nullptr) return TableWordEnd(path, &cursor);
    return WordEndExpand(path, path->treeInst, &cursor);
}

int HMMDec::ExpInnerPath(PATH* path) {
    if (path == nullptr) return ExpOuterPath();
    DULNODE* cursor = path->firstChild;
    const LINK* t = table_of(path);
    if (t != nullptr && path->lexNode == nullptr) {
        // A word start from a table: the heads its head group names, in turn.
        const size_t h = static_cast<size_t>(path->tableIdx);
        const Slot* slot = path->GetSlot();
        LexiNode** heads = slot ? slot->Heads() : nullptr;
        if (heads == nullptr || h >= t->heads.size()) return 0;
        const size_t from = t->heads[h].start;
        const size_t to = h + 1 < t->heads.size() ? t->heads[h + 1].start : t->map.size();
        int made = 0;
        for (size_t k = from; k < to && k < t->map.size(); ++k) {
            const uint16_t no = t->map[k];
            if (no == kNoHead || no >= slot->nHead) continue;
            // The path already covers the head phone itself, so the expansion goes to the children
            // of each head. One cursor runs through all heads because their children form a single
            // run.
            made += TreeExpand(path, heads[no], &cursor);
        }
        return made;
    }
    return TreeExpand(path, path->lexNode, &cursor);
}

// ---- candidate lists and histogram ---------------------------------------------------------------

int HMMDec::InsertSort(DULLIST* list, int size, PATH* path) {
    // Both limits are measured against frameBest, which at this point is still the best of the
    // previous frame. The list is kept by exit score, best first. A return of 0 also clears
    // expState, which is how ExpPath learns that the path is not to be expanded.
    const int s = path->best, e = exit_score(path), B = frameBest;
    auto reject = [&] {
        path->expState = 0;
        return 0;
    };
    if (size <= 0 || static_cast<long long>(B) - s > param[DECODER_PARAM_PRUN_2] ||
        static_cast<long long>(B) - e > param[DECODER_PARAM_PRUN_3])
        return reject();
    if (list->head.next != nullptr) {
        // The second pair of limits compares with the list's current leader, so the outcome
        // depends on the order in which paths arrive.
        const PATH* f = path_of(list->head.next);
        if (static_cast<long long>(f->best) - s > param[DECODER_PARAM_PRUN_7] ||
            static_cast<long long>(exit_score(f)) - e > param[DECODER_PARAM_PRUN_8])
            return reject();
    }
    DULNODE* n = nullptr;
    if (list->tail == nullptr) {
        if ((n = new_node(path)) == nullptr) return reject();
        link_at_tail(*list, n);
        return 1;
    }
    if (e > exit_score(path_of(list->tail))) {
        if ((n = new_node(path)) == nullptr) return reject();
        // Equal scores keep their order of arrival. With room for 3 and exit scores -10, -20, -30,
        // a path at -25 goes third, and the one at -30 is pushed out and loses its mark for
        // expansion.
        DULNODE* at = list->head.next;
        while (at != nullptr && exit_score(path_of(at)) >= e) at = at->next;
        link_after(*list, at ? at->prev : list->tail, n);
        if (list->nNum > size) {
            DULNODE* last = list->tail;
            unlink(*list, last);
            path_of(last)->expState = 0;
            mem.Free1d(last, DULNODE_MEM);
        }
        return 1;
    }
    if (list->nNum < size) {
        if ((n = new_node(path)) == nullptr) return reject();
        link_at_tail(*list, n);
        return 1;
    }
    return reject();
}

// Runs twice a frame. With 0 it lays the bins out below the last frame's best, because the new
// best is not known before tokens are passed. With 1 it turns the counts into a cut and expresses
// it in bins below the real best.
int HMMDec::UpdatePrunThresInfo(int after) {
    const long long range = prunRange;
    if (after == 0) {
        for (int k = 0; k < kBins; ++k) {
            // With a best of -1000, a range of 2000, a relax score of 50 and no threshold
            // relaxation, the bins are 100 wide: bin 0 reaches down to -1150 and bin 19 to -3050.
            // The sum is made in 64 bits and limited so that it fits the field.
            const long long t = static_cast<long long>(frameBest) - param[DECODER_PARAM_STEP_RELAX_SCORE] -
                                (k + 1) * (range + param[DECODER_PARAM_STEP_RELAX_PRUN_THRES]) / 20;
            bins[k].threshold = static_cast<int32_t>(std::max<long long>(t, -2000000000LL));
            bins[k].list.Free(0);
            bins[k].count = 0;
        }
        // The maximum starts anew for this frame, so everything that needs the old best has to run
        // before this call.
        frameBest = kDecNoScore;
        return 1;
    }
    // Looks for the first bin at which the running count reaches the beam; if the count stays
    // below it, the last bin sets the cut.
    int m = kBins - 1;
    long long run = 0;
    for (int k = 0; k < kBins; ++k) {
        run += bins[k].count;
        if (run >= param[DECODER_INIT_nBeam]) {
            m = k;
            break;
        }
    }
    const int cut = bins[m].threshold;
    int k = 0;
    for (; k < kBins; ++k) {
        // With a best of -900, a range of 2000 and a cut of -1250, the thresholds become -1000,
        // -1100, -1200 and -1300. The last is the first at or below the cut, so cutBin is 3. Bins
        // beyond it keep their old thresholds, and Pruning does not read those.
        const long long t = static_cast<long long>(frameBest) - (k + 1) * range / 20;
        bins[k].threshold = static_cast<int32_t>(std::max<long long>(t, -2000000000LL));
        if (t <= cut) break;
    }
    cutBin = std::min(k, kBins - 1);
    return 1;
}

void HMMDec::LeaveBin(PATH* p) {
    if (p->binNode != nullptr && p->bin >= 1) {
        // A path of bin k is listed in bins[k - 1], one place lower, and bin 0 has no list. The
        // bin's count is not lowered, since it counts the paths that were sorted in during the
        // frame.
        unlink(bins[p->bin - 1].list, p->binNode);
        mem.Free1d(p->binNode, DULNODE_MEM);
    }
    p->binNode = nullptr;
    p->bin = -1;
}

// Sorts a path into the histogram while the frame is still running, and turns it away once the
// better bins are full. Returns 1 when the path was dropped, 0 when it stays.
int HMMDec::StepPruning(DULNODE* node) {
    PATH* p = path_of(node);
    const int s = p->best;
    long long passed = 0;
    for (int k = 0; k < kBins; ++k) {
        if (s >= bins[k].threshold) {
            ++bins[k].count;
            p->bin = static_cast<int8_t>(k);
            if (k >= 1) {
                DULNODE* b = new_node(p);
                if (b != nullptr) link_at_tail(bins[k - 1].list, b);
                // Null when no node was left; the path then stays in its bin but cannot be dropped
                // early with it.
                p->binNode = b;
            }
            return 0;
        }
        passed += bins[k].count;
        // With a beam of 100 and counts of 60 and 45, a path below bin 1 finds 105 better ones. It
        // goes, and so do the tokens of the paths in bin 2. Their count may stay as it is, because
        // the later sum stops at bin 1 or before.
        if (passed >= param[DECODER_INIT_nBeam]) {
            // The worse paths of bin k + 1 lose their tokens here; the sweep of Pruning
            // removes them, so no node the caller still walks is released under it.
            for (DULNODE* b = bins[k].list.head.next; b != nullptr; b = b->next) {
                PATH* q = path_of(b);
                q->binNode = nullptr;
                q->bin = -1;
                q->DeleteAllToken();
            }
            bins[k].list.Free(0);
            DeleteInvalidPath(node, 1);
            return 1;
        }
    }
    DeleteInvalidPath(node, 1);
    return 1;
}

// Drops every state token below cut, then sweeps out the paths left empty. Returns how many paths
// still hold a token, counted before the sweep.
int HMMDec::Pruning(int cut) {
    int n = 0;
    for (DULNODE* d = paths.tail; d != nullptr && d != &paths.head; d = d->prev) {
        PATH* p = path_of(d);
        // These links must be cleared before the sweep: the bin nodes are released below, and
        // LeaveBin would otherwise unlink a node that is back in the pool.
        p->bin = -1;
        p->binNode = nullptr;
        // As all paths leave their tables here, the tables last for one frame and compare paths of
        // that frame alone.
        LeaveTable(p);
        for (int k = 0; k <= (p->LastState() & 3); ++k) {
            TOKEN* t = p->tokens[k];
            if (t == nullptr || t->score >= cut) continue;
            // The high nibble says that the token sits in a path. It has to be cleared first, or
            // the release would take the token as still in use. A token that later ones refer to
            // survives for the back-trace.
            t->flags &= 0x0F;
            p->tokens[k] = nullptr;
            PATH::DeleteNonActiveToken(t);
        }
        if (p->HoldsToken()) ++n;
    }
    // The bin lists now hold stale nodes; only their nodes are released at the next frame.
    for (Bin& b : bins) {
        b.list.Free(0);
    }
    DeleteInvalidPath();
    return n;
}

int HMMDec::Pruning() {
    const int beam = param[DECODER_INIT_nBeam];
    const int m = cutBin >= 0 && cutBin < kBins ? cutBin : kBins - 1;
    // The tighter of two limits applies: a fixed distance below the best, or the histogram cut.
    int cut = std::max(static_cast<int>(std::max<long long>(static_cast<long long>(frameBest) - param[DECODER_PARAM_PRUN_11], -2000000000LL)),
                       bins[m].threshold);
    int n = Pruning(cut);
    // If too many paths remain, the cut moves up two bins at a time. From cutBin 9 it tries bins
    // 7, 5, 3 and 1, and stops once no more than beam paths hold tokens or the main list is
    // shorter than twice the beam.
    for (int b = m - 2; n > beam && n > 2 * beam / 3 && paths.nNum >= 2 * beam && b >= 0; b -= 2) {
        cut = bins[b].threshold;
        n = Pruning(cut);
    }
    return n;
}

void HMMDec::ReleasePath(PATH* p) {
    p->DeleteAllToken();
    // A null model marks the block as free in the pool, so it is set just before the block is
    // handed back.
    p->model = nullptr;
    mem.Free1d(p, PATH_MEM);
}

// Removes a path from the main list if it has no token, or after taking its tokens when force is
// set. Returns 0 when a token keeps it, otherwise 1, even if the path stays because tokens may
// still reach it. After a 1 the caller must treat node as gone.
int HMMDec::DeleteInvalidPath(DULNODE* node, int force) {
    PATH* p = path_of(node);
    if (p == nullptr) return 0;
    if (force) p->DeleteAllToken();
    else if (p->HoldsToken()) return 0;
    LeaveBin(p);
    LeaveTable(p);
    if (p->children > 0) {
        // A path with children stays listed while tokens can still enter it, since the expansion
        // and its children go through it.
        if (p->active && p->IsActive()) return 1;
        for (PATH* a = p; a != nullptr && !a->HoldsToken(); a = a->parent) a->active = 0;
        unlink(paths, node);
        mem.Free1d(node, DULNODE_MEM);
        // Withdrawn: out of the main list but still in memory, because its children point to it as
        // their parent and the back-trace runs through it. The last child to go releases it.
        p->expState = 4;
        return 1;
    }
    PATH* parent = p->parent;
    if (parent != nullptr) {
        if (parent->firstChild == node) {
            DULNODE* side = node->prev;
            // Done before the unlink, while prev is still valid. The run continues towards the
            // head, so the next sibling is prev, provided it has the same parent.
            parent->firstChild = side != &paths.head && path_of(side) && path_of(side)->parent == parent ? side : nullptr;
        }
        --parent->children;
    }
    unlink(paths, node);
    mem.Free1d(node, DULNODE_MEM);
    ReleasePath(p);
    // A withdrawn ancestor without children has no list node that a sweep could find, so it is
    // released here, and the same test then moves up to its own parent.
    while (parent != nullptr && parent->expState == 4 && parent->children <= 0) {
        PATH* up = parent->parent;
        if (up != nullptr) --up->children;
        ReleasePath(parent);
        parent = up;
    }
    return 1;
}

// Goes from the head, where children lie before their parents, so a parent that loses its last
// child can be released in the same sweep.
int HMMDec::DeleteInvalidPath() {
    for (DULNODE* d = paths.head.next; d != nullptr;) {
        // Read beforehand because the call may release d. It releases no other list node, so the
        // saved one stays valid.
        DULNODE* next = d->next;
        DeleteInvalidPath(d, 0);
        d = next;
    }
    return 1;
}

// ---- best-path tables of the nodes ---------------------------------------------------------------

namespace {
// The node whose table a path joins: its table entry, else its lexicon node.
const void* table_key(const PATH* p) {
    // The address of the table entry is the key, so paths compete when they share the same context
    // group: tail groups for last phones, head groups for word starts. Null means that the path
    // does not compete.
    if (p->pronTable != nullptr && p->tableIdx >= 0) {
        const LINK* t = static_cast<const LINK*>(p->pronTable);
        const std::vector<LinkRec>& v = p->lexNode ? t->tails : t->heads;
        return static_cast<size_t>(p->tableIdx) < v.size() ? &v[static_cast<size_t>(p->tableIdx)] : nullptr;
    }
    return p->lexNode;
}
}  // namespace

// Closes the gap so that each remaining path's tableSlot matches its place. The last path to leave
// releases the table and erases it from the map, so a NodeTable reference held across this call
// may no longer be valid.
void HMMDec::LeaveTable(PATH* p) {
    if (p->tableSlot < 0) return;
    const int slot = p->tableSlot;
    p->tableSlot = -1;
    auto it = tables_.find(table_key(p));
    if (it == tables_.end()) return;
    NodeTable& t = it->second;
    if (slot >= t.count || path_of(t.entries[slot]) != p) return;
    for (int i = slot; i + 1 < t.count; ++i) {
        t.entries[i] = t.entries[i + 1];
        path_of(t.entries[i])->tableSlot = static_cast<int8_t>(i);
    }
    --t.count;
    if (t.count == 0) {
        t.entries[0] = nullptr;  // the pool's free marker, written by the holder
        mem.Free1d(t.entries, PATHTABLE_MEM);
        tables_.erase(it);
    }
}

void HMMDec::ReleaseTables() {
    for (auto& kv : tables_) {
        for (int i = 0; i < kv.second.count; ++i)
            if (PATH* p = path_of(kv.second.entries[i])) p->tableSlot = -1;
        kv.second.entries[0] = nullptr;
        mem.Free1d(kv.second.entries, PATHTABLE_MEM);
    }
    tables_.clear();
}

// Keeps up to five paths per node, ordered by best score, so that one node with many histories
// cannot fill the beam. Returns 1 when the given path was deleted, which means node must not be
// used afterwards.
int HMMDec::InsertSort_3(DULNODE* node, int size) {
    PATH* p = path_of(node);
    const void* key = table_key(p);
    if (key == nullptr || size <= 0) return 0;
    size = std::min(size, kTableSize);
    auto it = tables_.find(key);
    if (it == tables_.end()) {
        DULNODE** e = static_cast<DULNODE**>(mem.Alloc1d(PATHTABLE_MEM));
        if (e == nullptr) {
            LOG("HMMDec::InsertSort_3: no path table left");
            return 0;
        }
        std::fill(e, e + kTableSize, nullptr);
        it = tables_.emplace(key, NodeTable{e, 0}).first;
    }
    NodeTable& t = it->second;
    auto best = [&](int i) { return path_of(t.entries[i])->best; };
    if (t.count == 0) {
        t.entries[0] = node;
        t.count = 1;
        p->tableSlot = 0;
        return 0;
    }
    // A path too far below the node's best is dropped even if the table has room.
    if (static_cast<long long>(p->best) < static_cast<long long>(best(0)) - param[DECODER_PARAM_PRUN_10]) {
        DeleteInvalidPath(node, 1);
        return 1;
    }
    // Others that leave lose their tokens and are swept by the frame's pruning, so no node the
    // caller still walks is released here.
    auto drop = [&](int i) {
        PATH* q = path_of(t.entries[i]);
        LeaveTable(q);
        q->DeleteAllToken();
    };
    // A path no better than the last entry can just be appended; in a full table it loses at once.
    if (p->best <= best(t.count - 1)) {
        if (t.count >= size) {
            DeleteInvalidPath(node, 1);
            return 1;
        }
        t.entries[t.count] = node;
        p->tableSlot = static_cast<int8_t>(t.count);
        ++t.count;
    } else {
        if (t.count >= size) drop(t.count - 1);
        auto again = tables_.find(key);  // the table may have been released with its last entry
        // With a size of 1, dropping the single entry erases the table, and the insertion starts
        // over with a new one.
        if (again == tables_.end()) return InsertSort_3(node, size);
        NodeTable& u = again->second;
        int at = 0;
        while (at < u.count && path_of(u.entries[at])->best >= p->best) ++at;
        for (int i = u.count; i > at; --i) {
            u.entries[i] = u.entries[i - 1];
            path_of(u.entries[i])->tableSlot = static_cast<int8_t>(i);
        }
        u.entries[at] = node;
        p->tableSlot = static_cast<int8_t>(at);
        ++u.count;
    }
    NodeTable& v = tables_.find(key)->second;
    const int first = path_of(v.entries[0])->best;
    bool self = false;
    // A new best can put older entries out of range. With a limit of 300 and entries -100, -250
    // and -350, a new path at -20 drops the one at -350 (330 behind) and keeps -250 (230 behind).
    // The count test leaves one entry, so the table and the reference to it stay valid.
    while (v.count > 1 && static_cast<long long>(first) - path_of(v.entries[v.count - 1])->best > param[DECODER_PARAM_PRUN_4]) {
        PATH* q = path_of(v.entries[v.count - 1]);
        if (q == p) {
            self = true;
            // The path leaves the table first, and its removal from the main list waits until the
            // loop is done with the entries.
            LeaveTable(p);
            break;
        }
        drop(v.count - 1);
    }
    if (self) {
        DeleteInvalidPath(node, 1);
        return 1;
    }
    return 0;
}

// ---- one frame ---------------------------------------------------------------------------------

void HMMDec::PassChild(DULNODE* node) {
    // Takes one path through the frame: token passing, distance to the best so far, the node's
    // table, then the histogram. The node may be released on return, so callers read its neighbour
    // first.
    PATH* c = path_of(node);
    c->TokenPass(obs, static_cast<uint16_t>(currFrame), param[DECODER_PARAM_PHRASE_TAIL_PENAL], param[DECODER_PARAM_PHONE_TAIL_PENAL], mode);
    // The best grows while the frame is running, so an early path meets a looser limit than a late
    // one; Pruning applies the final limit.
    frameBest = std::max(frameBest, c->best);
    if (static_cast<long long>(c->best) < static_cast<long long>(frameBest) - param[DECODER_PARAM_PRUN_9]) {
        DeleteInvalidPath(node, 1);
        return;
    }
    if (c->GetLM() != nullptr && InsertSort_3(node, kTableSize) == 1) return;
    StepPruning(node);
}

// One frame in three steps: mark the paths worth expanding, lay out the histogram, then expand and
// pass tokens. Marking is complete before the first expansion, so children made in this frame are
// not candidates themselves.
int HMMDec::ExpPath() {
    // 1. Selection, from the tail towards the head.
    for (DULNODE* d = paths.tail; d != nullptr && d != &paths.head; d = d->prev) {
        PATH* p = path_of(d);
        const int last = p->LastState() & 3;
        TOKEN* x = p->tokens[last];
        if (x == nullptr) continue;
        if (mode == 1 && last >= 1 && p->tokens[last - 1] != nullptr &&
            static_cast<long long>(p->tokens[last - 1]->score) - x->score > param[DECODER_PARAM_PRUN_5]) {
            // An exit token that trails the state before it counts only after some stay in the
            // model. The token chain back to the entry must hold at least six: four tokens after
            // the entering one give a count of 5 and are skipped, five give 6 and go on.
            if (x->flags & 1) continue;
            int count = 1;
            for (const TOKEN* t = x; t != nullptr && !(t->flags & 1); t = t->prev) ++count;
            if (count <= 5) continue;
        }
        bool wordEnd = false;
        if (p->lexNode != nullptr) {
            const LexiNode* c = p->lexNode->child;
            // The word is complete when nothing but a leaf, or a model-less node and its leaf,
            // follows. A word start from a table has no lexicon node and thus counts as inner.
            wordEnd = c == nullptr || c->child == nullptr || (c->model == 0 && c->child->child == nullptr);
        }
        if (!wordEnd) {
            p->expState = 6;
            // Paths that already have children are ranked apart from those without, so that each
            // kind has its own limit and neither crowds out the other.
            InsertSort(p->children > 0 ? &candInnerOld : &candInnerNew,
                       p->children > 0 ? param[DECODER_PARAM_NBEST_INNER_OLD] : param[DECODER_PARAM_NBEST_INNER], p);
        } else {
            p->expState = 5;
            InsertSort(p->children > 0 ? &candOuterOld : &candOuterNew,
                       p->children > 0 ? param[DECODER_PARAM_NBEST_OUTER_OLD] : param[DECODER_PARAM_NBEST_OUTER], p);
        }
    }
    // 2.
    candInnerNew.Free(0);
    candInnerOld.Free(0);
    candOuterNew.Free(0);
    candOuterOld.Free(0);
    // Must come after the selection, which still needs the last frame's best, and before the first
    // token is passed.
    UpdatePrunThresInfo(0);
    // 3. Expansion and token passing, from the head towards the tail.
    int passed = 0;
    // Children lie on the head side of their parent, so this direction reaches them first. A child
    // thereby enters from the exit token its parent had before the parent's own step in this
    // frame.
    for (DULNODE* d = paths.head.next; d != nullptr;) {
        DULNODE* next = d->next;
        PATH* p = path_of(d);
        const int state = p->expState;
        if (state == 6) ExpInnerPath(p);
        else if (state == 5) ExpOuterPath(p, nullptr);
        // Expansion links new children on the head side or next to existing ones.
        next = d->next;
        if (state > 4) {
            // The children of an expanded path, new and old, are passed here, just ahead of the
            // path itself. New ones lie behind the walk and would otherwise miss this frame.
            for (DULNODE* c = p->firstChild; c != nullptr && c != &paths.head && path_of(c)->parent == p;) {
                DULNODE* towardsHead = c->prev;
                PassChild(c);
                ++passed;
                c = towardsHead;
            }
        }
        // A path whose parent is marked for expansion waits for the parent's turn, so that it is
        // passed once. A withdrawn parent has state 4 and gets no turn, so its children are passed
        // here.
        if (!(p->parent != nullptr && p->parent->expState > 4)) {
            next = d->next;
            PassChild(d);
            ++passed;
        }
        d = next;
    }
    UpdatePrunThresInfo(1);
    return passed;
}

void HMMDec::UpdateFloor(OBVSEQ* o) {
    if (o == nullptr) return;
    // State scores are negative, so a larger factor lowers the floor: a factor of 3 and a best of
    // -200 give -600. The floor set here applies to the next frame, and the best score is reset to
    // collect anew.
    acousticFloor = static_cast<int>(std::max<long long>(static_cast<long long>(floorFactor) * o->bestScore, -2000000000LL));
    o->bestScore = OBVSEQ::kNoScore;
}

// Decodes one frame and decides whether the utterance is over. An empty main list, at the start or
// after pruning removed everything, is filled again from the grammar, and that frame ends without
// pruning or an end test.
int HMMDec::DecodeFrame(OBVSEQ* o, uint16_t f) {
    obs = o;
    currFrame = f;
    if (paths.head.next == nullptr) {
        ExpOuterPath();
        for (DULNODE* d = paths.head.next; d != nullptr; d = d->next) path_of(d)->SetNonPrePath(o, f);
        CalMaxScore();
        UpdateFloor(o);
        return 0;
    }
    ExpPath();
    Pruning();
    UpdateFloor(o);
    if (bestHistory.nNum == 0) {
        endCount = stableCount = 0;
        std::strcpy(lastPartial_, "sil");
    }
    PATH* p = CalMaxScorePath(0);
    // Near the speech end there may be no path at a word tail; then the history gets no node and
    // the partial text is not compared for this frame.
    if (p != nullptr) {
        DULNODE* h = new_node(p);
        if (h != nullptr) link_at_tail(bestHistory, h);
        int n = 0;
        const char* text = GetImmeSentence(n, mode == 2 ? 3 : mode == 3 ? 4 : 2);
        // The stored text is the last partial that GetImmeSentence made.
        if (text == nullptr) {
            // stableCount is the number of frames in a row whose partial text did not change;
            // having no text breaks the row.
            stableCount = 0;
        } else if (std::strcmp(text, lastPartial_) != 0) {
            lastPartial_[0] = '\0';
            SENTENCE::Append(lastPartial_, SENTENCE::kTextBytes, text);
            stableCount = 0;
        } else {
            ++stableCount;
        }
    }
    // While the speech end is unset or more than 5 frames away, just a long unchanged partial can
    // end the utterance. With a speech end of 120, frame 114 is still far and frame 115 is near.
    if (speechEnd <= 0 || speechEnd - f > 5) {
        if (mode != 2 && stableCount >= 300) return 1;
        endCount = 0;
        return 0;
    }
    // Near the end, three things finish the utterance: the cut flag at once, a best path at the
    // end of the grammar, or a partial text unchanged for 50 frames.
    if (vadEndCut) return 1;
    p = CalMaxScorePath(2);
    if (p != nullptr && IsEnd(p, 0)) {
        ++endCount;
        return 1;
    }
    endCount = 0;
    return stableCount >= 50 ? 1 : 0;
}

SENTENCE** HMMDec::Dy2Decode(OBVSEQ* o, uint16_t start, uint16_t count, int& resultNum_, bool force) {
    return Dy2Decode(o, start, count, resultNum_, nullptr, 0, force);
}

// A null result with out at -1 means that decoding goes on with the next call. Once ended or
// forced, out holds the number of sentences, which may be 0. The array belongs to the decoder and
// lasts until the results are cleared or replaced.
SENTENCE** HMMDec::Dy2Decode(OBVSEQ* o, uint16_t start, uint16_t count, int& out, int* ids, int idNum, bool force) {
    if (o != nullptr) o->PreCalProb(start, count, ids, idNum);
    out = -1;
    bool ended = false;
    int j = 0;
    // The count is widened to int, so 0 gives no round. Five frames run as two pairs, and the
    // fifth is decoded alone below with full lists.
    for (; j < count - 1 && !ended; j += 2) {
        ended = DecodeFrame(o, static_cast<uint16_t>(start + j)) == 1;
        // Leaving before the limits are changed means that they need no restoring on this way out.
        if (ended) break;
        const int in = param[DECODER_PARAM_NBEST_INNER], io = param[DECODER_PARAM_NBEST_INNER_OLD];
        const int on = param[DECODER_PARAM_NBEST_OUTER], oo = param[DECODER_PARAM_NBEST_OUTER_OLD];
        param[DECODER_PARAM_NBEST_INNER] = in >> 1;
        param[DECODER_PARAM_NBEST_OUTER] = on >> 1;
        // Paths that already have children get a small fixed limit on the second frame; the first
        // frame of the next pair has the saved limit again.
        param[DECODER_PARAM_NBEST_INNER_OLD] = 2;
        param[DECODER_PARAM_NBEST_OUTER_OLD] = 2;
        ended = DecodeFrame(o, static_cast<uint16_t>(start + j + 1)) == 1;
        param[DECODER_PARAM_NBEST_INNER_OLD] = io;
        param[DECODER_PARAM_NBEST_OUTER_OLD] = oo;
        param[DECODER_PARAM_NBEST_INNER] = (in >> 1) * 2;
        param[DECODER_PARAM_NBEST_OUTER] = (on >> 1) * 2;
    }
    if (!ended && count % 2 == 1) ended = DecodeFrame(o, static_cast<uint16_t>(start + count - 1)) == 1;
    if (!ended && !force) return nullptr;
    // Leaves tokens on finished paths alone, so that OutSentence reports complete sentences.
    ReserveNetEndPath();
    return OutSentence(out);
}

// ---- end handling -------------------------------------------------------------------------------

bool HMMDec::IsNetTail(PATH* p) const {
    if (p == nullptr || p->ExitToken() == nullptr) return false;
    if (p->pronTable != nullptr) return p->lexNode == nullptr;
    const LexiNode* c = p->lexNode ? p->lexNode->child : nullptr;
    return c != nullptr && c->model == 0 && c->child != nullptr && c->child->child == nullptr;
}

// True when the path is at the end of a word at the last grammar position. With skip nonzero the
// exit token is not required, so the answer is about the position alone.
bool HMMDec::IsEnd(PATH* p, int skip) const {
    if (p == nullptr || (skip == 0 && p->ExitToken() == nullptr) || p->lexNode == nullptr) return false;
    if (p->treeInst != nullptr && p->treeInst->child != nullptr) return false;
    const LexiNode* c = p->lexNode->child;
    if (c == nullptr) return false;
    return c->child == nullptr || (c->model == 0 && c->child->child == nullptr);
}

// Near the speech end, how 0 admits word tails and how 1 admits grammar ends; other values look at
// every path. Equal scores keep the path nearer the head, and null means that none qualified.
PATH* HMMDec::CalMaxScorePath(int how) {
    const bool nearEnd = speechEnd > 0 && speechEnd - currFrame <= 5;
    PATH* best = nullptr;
    for (DULNODE* d = paths.head.next; d != nullptr; d = d->next) {
        PATH* p = path_of(d);
        if ((how == 0 || how == 1) && nearEnd && !(how == 0 ? IsNetTail(p) : IsEnd(p, 0))) continue;
        if (best == nullptr || p->best > best->best) best = p;
    }
    return best;
}

int HMMDec::ReserveNetEndPath() {
    for (DULNODE* d = paths.tail; d != nullptr && d != &paths.head; d = d->prev) {
        PATH* p = path_of(d);
        // A finished path needs just its exit token for the back-trace; earlier tokens of the
        // chain stay as long as it refers to them.
        if (IsEnd(p, 0)) p->DeleteNonExitToken();
        else p->DeleteAllToken();
    }
    DeleteInvalidPath();
    return 1;
}

// The caller's array must have room for every path of the main list, as no size is passed or
// tested.
int HMMDec::GetTokenPaths(PATH** out, int& n) {
    n = 0;
    for (DULNODE* d = paths.tail; d != nullptr && d != &paths.head; d = d->prev)
        if (path_of(d)->HoldsToken()) out[n++] = path_of(d);
    return n;
}

// ---- results ------------------------------------------------------------------------------------

int HMMDec::ClearSen() {
    for (int i = 0; results != nullptr && i < resultNum; ++i) ReleaseSentence(results[i]);
    MemPool::Free1d(results);
    results = nullptr;
    resultNum = 0;
    return 1;
}

SENTENCE** HMMDec::OutSentence(int& count) {
    count = 0;
    std::vector<SENTENCE*> all;
    for (DULNODE* d = paths.head.next; d != nullptr; d = d->next)
        if (SENTENCE* s = path_of(d)->GetSentence(0)) all.push_back(s);
    const int n = UniqueSortSentences(all.data(), static_cast<int>(all.size()));
    // The sentences of the previous result are released here, so pointers taken from it must not
    // be used after this call.
    ClearSen();
    if (n > 0) {
        results = static_cast<SENTENCE**>(MemPool::Alloc1d(n, sizeof(SENTENCE*)));
        if (results == nullptr) {
            // No array is left to own the new sentences, so they are released one by one; count
            // and resultNum are already 0.
            for (int i = 0; i < n; ++i) ReleaseSentence(all[static_cast<size_t>(i)]);
            return nullptr;
        }
        for (int i = 0; i < n; ++i) results[i] = all[static_cast<size_t>(i)];
    }
    resultNum = count = n;
    return results;
}

// Gives the partial text, with frame set to the current frame when the text is new and to -1 when
// it is unchanged or missing. In mode 0 it repeats the stored result without building anything.
const char* HMMDec::GetImmeSentence(int& frame, int m) {
    frame = -1;
    // Too short a history gives no partial, and clearing the stored one keeps text from an earlier
    // utterance from showing.
    if (bestHistory.nNum <= 9) {
        partialPath = nullptr;
        partialFrame = -1;
        partialText[0] = '\0';
        return nullptr;
    }
    if (m == 0) {
        frame = partialFrame;
        return partialText[0] ? partialText : nullptr;
    }
    PATH* q = path_of(bestHistory.tail);
    if (q == partialPath) {
        frame = -1;
        ++partialFrame;
        // The exit token is tested first because GetSentence releases the reused block when there
        // is none. The sentence is refreshed every third frame, while the stored text stays as it
        // was.
        if (m == 3 && q->ExitToken() != nullptr && currFrame % 3 == 0) partialSentence = q->GetSentence(3, partialSentence);
        return partialText;
    }
    if (q->ExitToken() == nullptr || q->parent == nullptr) return nullptr;
    if (!(speechEnd > 0 && speechEnd - currFrame <= 5)) {
        const DULNODE* h = bestHistory.tail;
        // A new leader must have been the best path in the last three history entries, which keeps
        // the partial from flickering. Near the speech end this wait is dropped.
        for (int i = 0; i < 3; ++i, h = h->prev)
            if (h == &bestHistory.head || path_of(h) != q) return nullptr;
    }
    // The partial sentence lives in one block, rebuilt in place.
    SENTENCE* s = q->GetSentence(m, partialSentence);
    // Stored before the null test, because GetSentence has released the old block when it fails
    // and the old pointer would dangle.
    partialSentence = s;
    if (s == nullptr) return nullptr;
    partialText[0] = '\0';
    SENTENCE::Append(partialText, SENTENCE::kTextBytes, s->text);
    partialPath = q;
    partialFrame = frame = currFrame;
    return partialText;
}

// ---- sentences ----------------------------------------------------------------------------------

SENTENCE* PATH::GetSentence(int mode, SENTENCE* reuse) {
    // Without an exit token there is nothing to trace back.
    if ((mode == 0 && word == 0) || ExitToken() == nullptr) {
        ReleaseSentence(reuse);
        return nullptr;
    }
    void* block = reuse;
    if (reuse != nullptr) {
        // The old content is released and the object destroyed, since a new sentence is
        // constructed in the same block below.
        reuse->Free();
        reuse->~SENTENCE();
    } else {
        block = MemPool::Alloc1d(1, sizeof(SENTENCE));
    }
    if (block == nullptr) return nullptr;
    SENTENCE* s = new (block) SENTENCE();
    std::strcpy(s->text, "1.00 ");
    int id = -1;
    bool prefix = true;
    if (mode == 0) {
        // The text begins with a grammar id: that of the own position in mode 0, that of the end
        // of the grammar behind it in modes 2 to 4, as far as it is unambiguous. Modes 1 and above
        // 4 write no id, and -1 stands for none found.
        id = gram_id(treeInst);
    } else if (mode == 1 || mode > 4) {
        prefix = false;
    } else if (treeInst != nullptr) {
        NetNode* first = treeInst->child;
        if (first == nullptr) id = gram_id(treeInst);
        else if (first->child == nullptr) id = gram_id(first);
        else if (mode == 4) {
            // Where several steps still follow, mode 4 looks for a garbage slot among the next
            // positions and takes the id at the end of its first-child chain.
            NetNode* l = first;
            while (l != nullptr && !(l->slot && l->slot->garbage)) l = l->sibling;
            for (int guard = 0; l != nullptr && l->child != nullptr && guard < 10000; ++guard) l = l->child;
            id = l ? gram_id(l) : -1;
        }
    }
    if (prefix) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d ", id);
        SENTENCE::Append(s->text, SENTENCE::kTextBytes, buf);
    }
    // Back-trace, from this path to the root.
    struct Label {
        std::string text;
        const Slot* slot;
    };
    std::vector<Label> labels;
    const TOKEN* t = ExitToken();
    // Withdrawn paths are still linked through parent, so the walk reaches the root although they
    // are no longer in the main list. Each path gives one phrase node, and its score and end frame
    // come from the token with which it was left.
    for (PATH* q = this; q != nullptr; q = q->parent) {
        PHRASENode* ph = static_cast<PHRASENode*>(mem.Alloc1d(PHRASE_MEM));
        if (ph == nullptr) {
            ReleaseSentence(s);
            return nullptr;
        }
        new (ph) PHRASENode();
        ph->score = t ? t->score : 0;
        ph->end = t ? t->frame : 0;
        ph->lmla = q->lmla;
        // Falls back to 1, so a node in use has a nonzero phone; 0 is set when a node goes back to
        // the pool.
        ph->phone = q->model && q->model->centre ? q->model->centre : 1;
        ph->confidence = 1.0f;
        const char* text = word_text(q);
        const Slot* slot = q->GetSlot();
        // A word spans several paths that may all carry it, so its text is taken at the last
        // phone, where both table and node are set. Texts accepted by IsSil are taken wherever
        // they occur, and mode 3 takes every word.
        if (text != nullptr && ((q->pronTable != nullptr && q->lexNode != nullptr) || IsSil(text) || mode == 3)) {
            SENTENCE::Append(ph->word, PHRASENode::kWordBytes, text);
            ph->pass = slot && slot->garbage ? 1 : 0;
            if (slot && slot->core) {
                ph->labelled = 1;
                labels.push_back({ph->word, nullptr});
            }
        }
        if (!labels.empty()) {
            const Slot* parentSlot = q->parent ? q->parent->GetSlot() : nullptr;
            // The walk runs backwards, so the label added last is the earliest word of its slot
            // and receives the slot's name. The comma then separates the slots, and testing for it
            // avoids a second one where a slot has no labels.
            if (labels.back().text != "\xef\xbc\x8c" && (q->parent == nullptr || slot != parentSlot)) {
                labels.back().slot = slot;
                labels.push_back({"\xef\xbc\x8c", nullptr});
            }
        }
        // Adding at the front turns the backward walk into utterance order.
        if (!s->AddFront(ph)) {
            ph->phone = 0;
            mem.Free1d(ph, PHRASE_MEM);
            ReleaseSentence(s);
            return nullptr;
        }
        // The token that entered q, then the parent's exit token of that moment.
        while (t != nullptr && !(t->flags & 1)) t = t->prev;
        if (t != nullptr) t = t->prev;
    }
    // Tagged text, in utterance order, without a "，" at either end.
    int lo = 0, hi = static_cast<int>(labels.size()) - 1;
    while (hi >= lo && labels[static_cast<size_t>(hi)].text == "\xef\xbc\x8c") --hi;
    while (lo <= hi && labels[static_cast<size_t>(lo)].text == "\xef\xbc\x8c") ++lo;
    // Counting down restores utterance order. Words w1 in slot A and w2, w3 in slot B come out as
    // "[A]w1 ， [B]w2 w3 ".
    for (int i = hi; i >= lo; --i) {
        const Label& l = labels[static_cast<size_t>(i)];
        if (l.slot != nullptr) {
            SENTENCE::Append(s->tagged, SENTENCE::kTextBytes, "[");
            SENTENCE::Append(s->tagged, SENTENCE::kTextBytes, l.slot->name.c_str());
            SENTENCE::Append(s->tagged, SENTENCE::kTextBytes, "]");
        }
        SENTENCE::Append(s->tagged, SENTENCE::kTextBytes, l.text.c_str());
        SENTENCE::Append(s->tagged, SENTENCE::kTextBytes, " ");
    }
    // Phrase pass in utterance order.
    int prevEnd = -1, prevScore = 0;
    bool firstPhrase = true;
    for (NODE* n = s->phrases.head.next; n != nullptr; n = n->next) {
        PHRASENode* ph = static_cast<PHRASENode*>(n->pData);
        // Each phrase starts one frame after the previous end, and the accumulated scores become
        // differences. Ends 9, 19, 29 with scores -100, -250, -400 give starts 0, 10, 20 and
        // scores 0, -150, -150, so the sentence score is -300.
        ph->start = static_cast<int16_t>(prevEnd + 1);
        const int abs = ph->score;
        ph->score = firstPhrase ? 0 : abs - prevScore;
        firstPhrase = false;
        // The accumulated value is kept apart because the field itself has just been overwritten
        // with the difference.
        prevScore = abs;
        prevEnd = ph->end;
        if (ph->word[0] != '\0') {
            SENTENCE::Append(s->text, SENTENCE::kTextBytes, ph->word);
            SENTENCE::Append(s->text, SENTENCE::kTextBytes, " ");
        }
        s->score += ph->score;
        s->lmScore += ph->lmla;
    }
    if (std::strchr(s->text, '!') != nullptr) {
        char out[SENTENCE::kShortBytes];
        // The text is built anew from the copy without the marks, now limited to the shorter size;
        // if the call returns null, it stays as it is.
        if (DeleteSubStr(s->text, "!", out) != nullptr) {
            s->text[0] = '\0';
            SENTENCE::Append(s->text, SENTENCE::kShortBytes, out);
        }
    }
    // Comes last, when the phrases have their final boundaries and scores.
    s->CalSure(0);
    return s;
}
