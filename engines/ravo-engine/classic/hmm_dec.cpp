/*
 * Moves scored tokens through the states of HMM paths frame by frame and manages the memory,
 * settings and pruning around that. A token points back to the one it came from, so the chain of
 * prev pointers is the history of a hypothesis; reference counts keep a token alive while a later
 * one needs it. TokenPass builds a path's tokens for a frame from its own old ones and its
 * parent's exit token, adding the look-ahead score that the HMMDec methods store in the path.
 * InitialDecoder must come first, as it sets up the pools that tokens and paths are taken from;
 * Clean gives them all back.
 */
#include "hmm_dec.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ravo_log.h"

namespace {

// The high half of flags tells that a path's state slot holds the token. The low half is separate:
// bit 0 records an entry from the parent path.
constexpr uint8_t kInPath = 0x10;
// Given to a withdrawn path during Clean, so that a second child reaching it doesn't gather it
// again.
constexpr int8_t kGathered = 99;
bool in_path(const TOKEN* t) { return (t->flags & 0xF0) == kInPath; }

TOKEN* new_token() { return static_cast<TOKEN*>(mem.Alloc1d(TOKEN_MEM)); }
// A token in use never has -100 references, the pool's free marker.
void release_token(TOKEN* t) { mem.Free1d(t, TOKEN_MEM); }

}  // namespace

// The layouts tell the pool how to recognise a free element, so they are set before the types are
// registered and anything is allocated.
void RegisterDecoderPools() {
    ChuckLayout token;
    token.size = static_cast<int>(sizeof(TOKEN));
    token.marker_offset = static_cast<int>(offsetof(TOKEN, refs));
    token.marker_width = 2;
    token.marker_value = -100;
    MemPool::SetChuckLayout(TOKEN_MEM, token);
    // A path in use always has a model; a free one has none.
    ChuckLayout path;
    path.size = static_cast<int>(sizeof(PATH));
    path.marker_offset = static_cast<int>(offsetof(PATH, model));
    path.marker_width = static_cast<int>(sizeof(void*));
    path.marker_value = 0;
    MemPool::SetChuckLayout(PATH_MEM, path);
    // Path tables carry no marker from the pool: their holder clears the first entry.
    ChuckLayout table;
    table.size = static_cast<int>(sizeof(DULNODE*) * HMMDec::kTableSize);
    MemPool::SetChuckLayout(PATHTABLE_MEM, table);
    mem.AddMemChuckType(TOKEN_MEM, 102400);
    mem.AddMemChuckType(PATH_MEM, 10240);
    mem.AddMemChuckType(DULNODE_MEM, 1024);
    mem.AddMemChuckType(PATHTABLE_MEM, 1024);
}

// ---- PATH tokens ------------------------------------------------------------------------------

int PATH::DeleteNonActiveToken(TOKEN* t) {
    // A token still referred to, or still held by a path, stays. Otherwise it is freed, and the
    // walk goes back along prev for as long as each predecessor loses its last user. With a <- b
    // <- c and another token on a, dropping c frees b and leaves a.
    if (t == nullptr || t->refs > 0 || in_path(t)) return 1;
    TOKEN* p = t->prev;
    release_token(t);
    while (p != nullptr) {
        --p->refs;
        if (p->refs > 0 || in_path(p)) break;
        TOKEN* q = p->prev;
        release_token(p);
        p = q;
    }
    return 1;
}

int PATH::DeleteExitToken() {
    const int last = LastState();
    TOKEN* t = tokens[last];
    if (t != nullptr) {
        // The mark must go first, or DeleteNonActiveToken would take the token for one in use and
        // keep it.
        t->flags &= 0x0F;
        tokens[last] = nullptr;
        DeleteNonActiveToken(t);
    }
    return 1;
}

// Leaves the exit token alone, from which child paths take their entry.
int PATH::DeleteNonExitToken() {
    const int last = LastState();
    for (int k = 0; k < last && k < 4; ++k) {
        TOKEN* t = tokens[k];
        if (t == nullptr) continue;
        t->flags &= 0x0F;
        tokens[k] = nullptr;
        DeleteNonActiveToken(t);
    }
    return 1;
}

int PATH::DeleteAllToken() {
    DeleteExitToken();
    DeleteNonExitToken();
    return 1;
}

// Starts a path that follows no other: the first state gets a token without history, scored by the
// observation alone. The slot is simply overwritten, so the path must not hold a token there.
int PATH::SetNonPrePath(OBVSEQ* o, uint16_t frame) {
    if (model == nullptr || o == nullptr) return 0;
    TOKEN* t = new_token();
    if (t == nullptr) {
        LOG("PATH::SetNonPrePath: no token left");
        return 0;
    }
    t->prev = nullptr;
    t->refs = 0;
    t->frame = frame;
    t->flags = kInPath;
    t->score = o->GetObvProb(model->state[0], frame);
    tokens[0] = t;
    best = t->score;
    return 1;
}

// ---- HMMDec -----------------------------------------------------------------------------------

HMMDec::HMMDec()
    : net(nullptr),
      frameBest(kDecNoScore),
      cutBin(-1),
      bins{},
      speechStart(-1),
      speechEnd(-1),
      vadEndCut(true),
      floorFactor(8),
      acousticFloor(kDecNoScore),
      activeTrees{},
      activeTreeNum(0),
      param{},
      prunRange(0),
      obs(nullptr),
      currFrame(-1),
      endCount(0),
      stableCount(0),
      mode(0),
      results(nullptr),
      resultNum(0),
      partialText{},
      partialPath(nullptr),
      partialFrame(-1),
      partialSentence(nullptr),
      lastPartial_{},
      memoWords_{},
      memoScore_(0),
      memoValid_(false) {}

int HMMDec::InitialDecoder(NET* n, int beamSize, int range) {
    // Drops whatever an earlier run left before the settings are filled in again.
    Free();
    RegisterDecoderPools();
    RegisterPhrasePool();
    net = n;
    const int kind = n != nullptr && n->map != nullptr ? n->map->modelKind : -1;
    for (int& p : param) p = 0;
    // A threshold this large practically switches pruning off. Kinds 0 and 1 replace it below;
    // other kinds, and a net without a map, keep it.
    for (int id = DECODER_PARAM_PRUN_1; id <= DECODER_PARAM_PRUN_9; ++id) param[id] = 100000000;
    // Common to every kind.
    param[DECODER_PARAM_NBEST_INNER] = 20;
    param[DECODER_PARAM_NBEST_INNER_OLD] = 30;
    param[DECODER_PARAM_NBEST_OUTER] = 16;
    param[DECODER_PARAM_NBEST_OUTER_OLD] = 20;
    param[DECODER_PARAM_DEFAULT_LM_LA_SCORE] = -500;
    param[DECODER_PARAM_PATH_WEIGHT_SCORE] = 500;
    param[DECODER_PARAM_FAST_LEVEL] = 1;
    param[DECODER_PARAM_STEP_RELAX_SCORE] = 5000;
    param[DECODER_PARAM_STEP_RELAX_PRUN_THRES] = 5000;
    param[DECODER_INIT_nBeam] = beamSize;
    if (kind == 0 || kind == 1) {
        const bool network = kind == 1;
        param[DECODER_PARAM_PHRASE_TAIL_PENAL] = -600;
        param[DECODER_PARAM_PHONE_TAIL_PENAL] = network ? 0 : -100;
        param[DECODER_PARAM_PRUN_1] = network ? 0 : 500;
        param[DECODER_PARAM_PRUN_2] = 8000;
        param[DECODER_PARAM_PRUN_3] = 10000;
        param[DECODER_PARAM_PRUN_4] = 6000;
        param[DECODER_PARAM_PRUN_5] = network ? 0 : 3000;
        param[DECODER_PARAM_PRUN_6] = network ? 200 : 4000;
        param[DECODER_PARAM_PRUN_7] = network ? 7000 : 100000000;
        param[DECODER_PARAM_PRUN_8] = network ? 7000 : 100000000;
        param[DECODER_PARAM_PRUN_9] = 9000;
        param[DECODER_PARAM_PRUN_10] = 4000;
        param[DECODER_PARAM_PRUN_11] = 12000;
        param[DECODER_PARAM_PRUN_12] = network ? 150 : 650;
    }
    prunRange = range;
    mode = 0;
    frameBest = kDecNoScore;
    cutBin = speechStart = speechEnd = -1;
    activeTreeNum = 0;
    // Tree 0 is the one active tree until the caller chooses others.
    SetCurrNetTreeID(0, 0);
    obs = nullptr;
    currFrame = -1;
    return 1;
}

int HMMDec::SetParam(ENUM_DECODER_PARAM id, float value) {
    const int i = static_cast<int>(id);
    if (i < 0 || i >= DECODER_PARAM_NUM) return 1;
    // These ids choose the mode by their position and ignore value; nothing is stored in param.
    if (i >= DECODER_PARAM_MODE_0 && i <= DECODER_PARAM_MODE_3) {
        mode = i - DECODER_PARAM_MODE_0;
        return 1;
    }
    // Truncation toward zero; values no int can hold are pinned to the int range.
    int v;
    // Only NaN differs from itself. 2147483520 is the largest float below 2^31, so the next float
    // up would no longer fit an int.
    if (!(value == value)) v = 0;
    else if (value >= 2147483520.0f) v = 2147483647;
    else if (value <= -2147483648.0f) v = -2147483647 - 1;
    else v = static_cast<int>(value);
    param[i] = v;
    return 1;
}

// With add 0 the tree replaces the whole active set, otherwise it joins it. Returns the number of
// active trees, or -1 for a bad number or a full set; a tree already active isn't added twice.
int HMMDec::SetCurrNetTreeID(int tree, int add) {
    if (tree < 0 || tree >= kNetTrees) return -1;
    if (add == 0) {
        activeTrees[0] = tree;
        activeTreeNum = 1;
        return 1;
    }
    for (int i = 0; i < activeTreeNum; ++i)
        if (activeTrees[i] == tree) return activeTreeNum;
    if (activeTreeNum >= kMaxTrees) {
        LOG("HMMDec::SetCurrNetTreeID: no more than 100 active trees");
        return -1;
    }
    activeTrees[activeTreeNum++] = tree;
    return activeTreeNum;
}

// Clearing model is what marks the path as free for the pool. Its tokens must be released before,
// as the path holds the pointers to them.
void HMMDec::FreePath(PATH* p) {
    p->model = nullptr;
    mem.Free1d(p, PATH_MEM);
}

int HMMDec::Clean() {
    speechStart = speechEnd = -1;
    ClearSen();
    ReleaseSentence(partialSentence);
    partialSentence = nullptr;
    partialPath = nullptr;
    partialFrame = -1;
    partialText[0] = '\0';
    for (Bin& b : bins) {
        b.list.Free(0);
        b.count = 0;
    }
    cutBin = -1;
    ReleaseTables();
    bestHistory.Free(0);
    candInnerNew.Free(0);
    candInnerOld.Free(0);
    candOuterNew.Free(0);
    candOuterOld.Free(0);
    frameBest = kDecNoScore;
    // Tokens go while all paths still exist. The head is part of the list object and carries no
    // path, so the walk stops there.
    for (DULNODE* n = paths.tail; n != nullptr && n != &paths.head; n = n->prev)
        if (n->pData != nullptr) static_cast<PATH*>(n->pData)->DeleteAllToken();
    // Paths withdrawn from the list (kept for their children) are reached through the parents
    // of the listed ones; all are gathered before any is released.
    std::vector<PATH*> withdrawn;
    for (DULNODE* n = paths.head.next; n != nullptr; n = n->next)
        for (PATH* a = n->pData ? static_cast<PATH*>(n->pData)->parent : nullptr; a != nullptr && a->expState == 4; a = a->parent) {
            a->expState = kGathered;
            withdrawn.push_back(a);
        }
    for (DULNODE* n = paths.head.next; n != nullptr;) {
        // Read before the node goes back to the pool.
        DULNODE* next = n->next;
        if (n->pData != nullptr) FreePath(static_cast<PATH*>(n->pData));
        mem.Free1d(n, DULNODE_MEM);
        n = next;
    }
    for (PATH* a : withdrawn) {
        a->DeleteAllToken();
        FreePath(a);
    }
    // The nodes are already freed, so the list is reset by hand instead of being walked again.
    paths.head = DULNODE{nullptr, nullptr, nullptr};
    paths.tail = nullptr;
    paths.nNum = 0;
    endCount = stableCount = 0;
    acousticFloor = kDecNoScore;
    return 1;
}

int HMMDec::Free() {
    Clean();
    net = nullptr;
    return 1;
}

// Returns kDecNoScore when the list is empty or no path has a better score.
int HMMDec::CalMaxScore() {
    frameBest = kDecNoScore;
    for (DULNODE* n = paths.head.next; n != nullptr; n = n->next) {
        const PATH* p = static_cast<const PATH*>(n->pData);
        if (p != nullptr && p->best > frameBest) frameBest = p->best;
    }
    return frameBest;
}

// ---- token passing ----------------------------------------------------------------------------

namespace {

// Sums are made in long long and pinned to two thousand million either way, which leaves about 147
// million before an int overflows.
int clamp_score(long long v) {
    if (v < -2000000000LL) return -2000000000;
    if (v > 2000000000LL) return 2000000000;
    return static_cast<int>(v);
}

TOKEN* make_token(TOKEN* prev, int score, uint16_t frame, uint8_t flags) {
    TOKEN* t = new_token();
    if (t == nullptr) {
        LOG("PATH::TokenPass: no token left, the hypothesis is dropped");
        return nullptr;
    }
    t->prev = prev;
    // The new token keeps its predecessor alive. If none can be allocated, the count stays
    // untouched and the caller gets null.
    if (prev != nullptr) ++prev->refs;
    t->score = score;
    t->refs = 0;
    t->frame = frame;
    t->flags = flags;
    return t;
}

// Bytes of text before its first ':'.
size_t head_length(const char* text) {
    const char* c = std::strchr(text, ':');
    return c ? static_cast<size_t>(c - text) : std::strlen(text);
}

}  // namespace

bool PATH::HoldsToken() const {
    for (int k = 0; k <= LastState() && k < 4; ++k)
        if (tokens[k] != nullptr) return true;
    return false;
}

// Advances the path by one frame, each state taking the better of staying and moving on from the
// state before. A child enters from the parent's exit token as it stands, so if the parent had
// already passed frame f, the entry would build on a score of that same frame.
int PATH::TokenPass(OBVSEQ* o, uint16_t f, int wordPenalty, int phonePenalty, int mode) {
    if (model == nullptr || o == nullptr) return 1;
    const int last = LastState() & 3;
    for (int& s : stateScore) s = 0;
    // New tokens are kept apart until all states are done; writing them in place would let a
    // hypothesis move through several states in one frame.
    TOKEN* fresh[4] = {};
    for (int k = 0; k <= last; ++k) {
        TOKEN* self = tokens[k];
        TOKEN* from = k >= 1 ? tokens[k - 1] : nullptr;
        TOKEN* cand = self;
        if (from != nullptr && (cand == nullptr || from->score >= cand->score)) cand = from;  // a tie goes to k - 1
        if (cand == nullptr) continue;
        stateScore[k] = o->GetObvProb(model->state[k], f);
        fresh[k] = make_token(cand, clamp_score(static_cast<long long>(cand->score) + stateScore[k]), f, kInPath);
    }
    TOKEN* x = parent != nullptr ? parent->ExitToken() : nullptr;
    if (x != nullptr) {
        // The look-ahead enters at most 5000 at a time over this entry and the next three.
        long long bonus = std::max(lmla, -5000);
        // An lmla of -12000 is charged as -5000 at its own entry, -5000 at the next and -2000 at
        // the third. The fourth takes what is left without a limit, here nothing.
        const PATH* a = parent;
        if (a != nullptr) bonus += std::min(0, std::max(a->lmla + 5000, -5000));
        a = a ? a->parent : nullptr;
        if (a != nullptr) bonus += std::min(0, std::max(a->lmla + 10000, -5000));
        a = a ? a->parent : nullptr;
        if (a != nullptr) bonus += std::min(0, a->lmla + 15000);
        int penalty = phonePenalty;
        // The word penalty applies where a word first appears along the path; elsewhere the phone
        // penalty does.
        if (parent->word == 0 && word != 0) {
            penalty = wordPenalty;
            if (mode == 3 && GetLM() == nullptr) {
                const char* text = reinterpret_cast<const char*>(word);
                // The narrow marks are tested before the plain ':', which they contain as well.
                if (std::strstr(text, ":_GW")) penalty = wordPenalty - 1500;
                else if (std::strstr(text, ":_AT")) penalty = head_length(text) > 5 ? wordPenalty + 600 : wordPenalty - 1500;
                else if (std::strchr(text, ':')) penalty = head_length(text) > 8 ? wordPenalty + 1500 : wordPenalty - 1500;
            }
        }
        if (fresh[0] == nullptr) stateScore[0] = o->GetObvProb(model->state[0], f);
        const int v = clamp_score(bonus + x->score + stateScore[0] + penalty);
        if (fresh[0] == nullptr) {
            fresh[0] = make_token(x, v, f, kInPath | 1);
        } else if (v > fresh[0]->score) {
            // The former prev is this path's own old token in state 0, still held by its slot. The
            // count is only lowered here; the loop below frees the token if nothing else needs it.
            --fresh[0]->prev->refs;
            fresh[0]->prev = x;
            ++x->refs;
            fresh[0]->score = v;
            fresh[0]->flags |= 1;
        }
    }
    best = kDecNoScore;
    expState = 0;
    // Old tokens are let go only now, when the new ones have counted their references. Those with
    // a successor live on as history.
    for (int k = 0; k <= last; ++k) {
        TOKEN* old = tokens[k];
        tokens[k] = nullptr;
        if (old != nullptr) {
            old->flags &= 0x0F;
            DeleteNonActiveToken(old);
        }
    }
    for (int k = 0; k <= last; ++k) {
        tokens[k] = fresh[k];
        if (fresh[k] != nullptr && fresh[k]->score > best) best = fresh[k]->score;
    }
    return 1;
}

// A path without tokens stays active while its parent or a farther ancestor holds one, since that
// token could still reach it. When none does, the flag is cleared here and on the parent, so later
// calls end early.
int PATH::IsActive() {
    if (!active) return 0;
    if (HoldsToken()) return 1;
    if (parent != nullptr && parent->active) {
        if (parent->HoldsToken()) return 1;
        if (parent->parent != nullptr && parent->parent->IsActive() == 1) return 1;
        parent->active = 0;
    }
    active = 0;
    return 0;
}

// ---- look-ahead and gate ----------------------------------------------------------------------

namespace {
// Look-ahead value of a path: its table entry's, else its lexicon node's.
int la_value(const PATH* p) {
    if (p->pronTable != nullptr && p->tableIdx >= 0) {
        const LINK* t = static_cast<const LINK*>(p->pronTable);
        // The same index means an entry of tails when the path has a lexicon node and one of heads
        // when it has none; an index beyond the list counts as 0.
        const std::vector<LinkRec>& v = p->lexNode ? t->tails : t->heads;
        if (static_cast<size_t>(p->tableIdx) < v.size()) return v[static_cast<size_t>(p->tableIdx)].score;
        return 0;
    }
    return p->lexNode ? p->lexNode->score : 0;
}
}  // namespace

int HMMDec::InitialLMLA(const Slot* s) const {
    int v = param[DECODER_PARAM_DEFAULT_LM_LA_SCORE];
    // With the values set by InitialDecoder, a plain slot gets -500, a weighted one -500 + 500 =
    // 0, and a weighted one with hence -500 + 750 = 250.
    if (s != nullptr && s->weight) {
        float w = static_cast<float>(param[DECODER_PARAM_PATH_WEIGHT_SCORE]);
        if (s->hence) w += static_cast<float>(param[DECODER_PARAM_PATH_WEIGHT_SCORE]) * 0.5f;
        v = clamp_score(static_cast<long long>(v) + static_cast<long long>(w));
    }
    return v;
}

bool HMMDec::PassGate(int a, int b, int frame) const {
    // The gate uses PRUN_12 on every sixth frame and up to 100 frames after speechStart, and
    // PRUN_1 otherwise. For kind 0 these are 650 and 500: a gap of 600 passes at frame 204 but not
    // at frame 200 when speech began at 50.
    const bool relaxed = frame % 6 == 0 || frame - speechStart <= 100;
    const int limit = relaxed ? param[DECODER_PARAM_PRUN_12] : param[DECODER_PARAM_PRUN_1];
    if (static_cast<long long>(a) - b > limit) return false;
    return b >= acousticFloor;
}

int HMMDec::InnerPath_CalLMLAScore(PATH* child, PATH* parent) {
    if (child == nullptr || parent == nullptr) return 1;
    // The word was already settled on the parent, so there is nothing left to charge.
    if (parent->word != 0) {
        child->lmla = 0;
        return 1;
    }
    LM* lm = child->GetLM();
    if (child->word != 0 && lm != nullptr) {
        // Word numbers are kept plus one in word and hist, so that 0 can mean none; the model
        // takes them without it.
        const uint16_t w = static_cast<uint16_t>(child->word - 1);
        const uint16_t w1 = static_cast<uint16_t>(child->hist[0] - 1), w2 = static_cast<uint16_t>(child->hist[1] - 1);
        const uint16_t key[3] = {static_cast<uint16_t>(child->hist[0]), static_cast<uint16_t>(child->hist[1]), w};
        int cost;
        // Remembers just the last query, which pays when consecutive paths ask for the same word
        // after the same history.
        if (memoValid_ && std::memcmp(key, memoWords_, sizeof key) == 0) {
            cost = memoScore_;
        } else {
            if (child->hist[0] != 0 && child->hist[1] != 0) cost = lm->GetScore(w1, w2, w);
            else if (child->hist[1] == 0) cost = lm->GetScore_2(w);
            else cost = lm->GetScore_2(w2, w);
            std::memcpy(memoWords_, key, sizeof key);
            memoScore_ = cost;
            memoValid_ = true;
        }
        // The parent's look-ahead was an estimate already charged, so it is given back as the real
        // cost comes in: cost 30 after an estimate of 20 gives -2400 + 1600 = -800.
        child->lmla = clamp_score(-80LL * cost + 80LL * la_value(parent));
        return 1;
    }
    // Inside a word only the change of the estimate counts: going from 20 to 25 gives -400.
    child->lmla = clamp_score(-80LL * (la_value(child) - la_value(parent)));
    return 1;
}

int HMMDec::OuterPath_CalLMLAScore(PATH* child, int useLM) {
    if (child == nullptr) return 1;
    // With no language model in use the full look-ahead is charged, as there is no earlier
    // estimate to subtract.
    if (useLM == 0) {
        child->lmla = clamp_score(-80LL * la_value(child));
        return 1;
    }
    LM* lm = child->parent ? child->parent->GetLM() : nullptr;
    // Without a model on the parent, lmla keeps the value it had.
    if (lm == nullptr) return 1;
    const uint16_t w2 = static_cast<uint16_t>(child->hist[1] - 1);
    const int cost = child->hist[0] != 0 ? lm->GetScore_3(static_cast<uint16_t>(child->hist[0] - 1), w2) : lm->GetScore_3(w2);
    child->lmla = clamp_score(-80LL * cost);
    return 1;
}
