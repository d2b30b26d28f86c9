#pragma once
// Token-passing decoder of the classic engine: its records (tokens, paths, best-path tables),
// its state and its numbered parameters with their defaults by model kind.
//
// Scores are integers on the observation sequence's scale (larger is better; state scores are
// negative); -100000000 stands for no score. Records come from the engine's typed pools.
// Destroying a decoder releases nothing; its owner calls Free first. Not thread-safe.
#include <cstdint>
#include <unordered_map>

#include "hmm_map.h"
#include "mem_pool.h"
#include "net.h"
#include "obv_seq.h"
#include "sentence.h"

constexpr int kDecNoScore = -100000000;

// Token (TOKEN_MEM pool).
struct TOKEN {
    TOKEN* prev;     // the token it was extended from; null for a first token
    int32_t score;   // accumulated score
    int16_t refs;    // tokens whose prev is this one; -100 while free in the pool
    uint16_t frame;  // frame at which it was made
    uint8_t flags;   // high nibble 1: sits in a path state; low bit: entered from the parent
};

// Hypothesis: one HMM instance with up to four state tokens (PATH_MEM pool).
struct PATH {
    PATH* parent;
    TOKEN* tokens[4];
    NetNode* treeInst;      // tree instance or link through which the path was reached
    DULNODE* firstChild;    // main-list node at one end of its children's run
    HMM* model;             // null while free in the pool
    uintptr_t word;         // vocabulary index + 1 in a slot with a language model, else text
    int32_t lmla;           // LM look-ahead applied as tokens enter the path
    int32_t best;           // best token score of the last frame
    LexiNode* lexNode;
    const void* pronTable;  // table of context variants it was made from
    int16_t tableIdx;       // its entry there; -1 none
    int16_t hist[2];        // the two preceding word indices + 1, older first
    int16_t children;
    int32_t stateScore[4];  // this frame's acoustic score of each state
    const void* linkSource; // network record of the link that made it
    DULNODE* binNode;       // its node in a histogram bin list
    int8_t bin;             // -1 none
    int8_t tableSlot;       // position in its node's best-path table; -1 none
    uint8_t active;
    int8_t expState;        // 0; 5 word-end candidate; 6 inner candidate; 4 withdrawn

    // Releases t, and each earlier token whose references drop to 0 outside a path.
    static int DeleteNonActiveToken(TOKEN* t);
    int DeleteExitToken();
    int DeleteNonExitToken();
    int DeleteAllToken();
    // Gives a start path its first token at frame; 0 when no token can be had.
    int SetNonPrePath(OBVSEQ* obs, uint16_t frame);
    // One Viterbi step at frame (self loops, state to state, entry from the parent's exit
    // token with the LM look-ahead share, the phone or word penalty). 1.
    int TokenPass(OBVSEQ* obs, uint16_t frame, int wordPenalty, int phonePenalty, int mode);
    // 1 while it or its parent (or grandparent) can still receive tokens; clears the active
    // flags that can no longer be set.
    int IsActive();
    bool HoldsToken() const;
    TOKEN* ExitToken() const { return model ? tokens[model->lastState & 3] : nullptr; }
    // Slot of the path's tree instance; its language model (none for a plain grammar).
    Slot* GetSlot() const { return treeInst ? treeInst->slot : nullptr; }
    LM* GetLM() const { Slot* s = GetSlot(); return s ? s->lm : nullptr; }
    int LastState() const { return model ? model->lastState : 0; }
    // The back-trace of the path as a sentence; null in mode 0 without a word, or without memory.
    // reuse: a sentence block to build into (emptied first) instead of a new one.
    SENTENCE* GetSentence(int mode, SENTENCE* reuse = nullptr);
};

enum ENUM_DECODER_PARAM : int {
    DECODER_PARAM_PHRASE_TAIL_PENAL = 0,
    DECODER_PARAM_PHONE_TAIL_PENAL = 1,
    DECODER_PARAM_NBEST_INNER = 2,
    DECODER_PARAM_NBEST_INNER_OLD = 3,
    DECODER_PARAM_NBEST_OUTER = 4,
    DECODER_PARAM_NBEST_OUTER_OLD = 5,
    DECODER_PARAM_MODE_0 = 6,
    DECODER_PARAM_MODE_1 = 7,
    DECODER_PARAM_MODE_2 = 8,
    DECODER_PARAM_MODE_3 = 9,
    DECODER_PARAM_DEFAULT_LM_LA_SCORE = 10,
    DECODER_PARAM_PATH_WEIGHT_SCORE = 11,
    DECODER_PARAM_FAST_LEVEL = 12,
    DECODER_PARAM_PRUN_1 = 13,
    DECODER_PARAM_PRUN_2 = 14,
    DECODER_PARAM_PRUN_3 = 15,
    DECODER_PARAM_PRUN_4 = 16,
    DECODER_PARAM_PRUN_10 = 17,
    DECODER_PARAM_PRUN_11 = 18,
    DECODER_PARAM_PRUN_12 = 19,
    DECODER_PARAM_PRUN_5 = 20,
    DECODER_PARAM_PRUN_6 = 21,
    DECODER_PARAM_PRUN_7 = 22,
    DECODER_PARAM_PRUN_8 = 23,
    DECODER_PARAM_PRUN_9 = 24,
    DECODER_PARAM_STEP_RELAX_SCORE = 25,
    DECODER_PARAM_STEP_RELAX_PRUN_THRES = 26,
    DECODER_INIT_nBeam = 27,
    DECODER_PARAM_NUM = 28
};

class HMMDec {
public:
    static constexpr int kBins = 20;
    static constexpr int kMaxTrees = 100;
    static constexpr int kTableSize = 5;  // paths in a node's best-path table

    struct Bin {
        int32_t threshold;
        DULLIST list;
        int32_t count;
    };

    HMMDec();
    virtual ~HMMDec() = default;
    HMMDec(const HMMDec&) = delete;
    HMMDec& operator=(const HMMDec&) = delete;

    // Free, keep the network, set the defaults of its map's model kind; active tree 0. 1.
    int InitialDecoder(NET* net, int beamSize, int range);
    // Stores value (truncated) by id; ids 6..9 select mode 0..3; ids of 28 and above ignored. 1.
    int SetParam(ENUM_DECODER_PARAM id, float value);
    // add 0: tree becomes the only active tree (1). Otherwise appended when absent; the number
    // of active trees. -1 for a tree the network cannot hold or past 100 active trees.
    int SetCurrNetTreeID(int tree, int add);
    // Decodes frames start .. start + count - 1 in pairs (the second of a pair with halved
    // candidate lists); the result array when the utterance ended or force is set, else null.
    SENTENCE** Dy2Decode(OBVSEQ* obs, uint16_t start, uint16_t count, int& resultNum, int* sceneIds, int sceneNum, bool force);
    SENTENCE** Dy2Decode(OBVSEQ* obs, uint16_t start, uint16_t count, int& resultNum, bool force);
    // One frame; 1 when the utterance has ended.
    virtual int DecodeFrame(OBVSEQ* obs, uint16_t frame);
    // Releases every path and token and the per-utterance state. 1.
    int Clean();
    int Free();
    // frame best := the best path score of the main list. Returns it.
    int CalMaxScore();

    // LM look-ahead of a new child inside a word (the memo of the last query is this
    // decoder's) and at a word end (useLM 0: the table entry's value; 1: the sentence end).
    int InnerPath_CalLMLAScore(PATH* child, PATH* parent);
    int OuterPath_CalLMLAScore(PATH* child, int useLM);
    // Initial look-ahead of a child in slot s: id 10, with the path weights of the slot.
    int InitialLMLA(const Slot* s) const;
    // Expansion gate: true when a candidate whose state-0 score is b may follow a parent whose
    // last state scored a at frame f.
    bool PassGate(int a, int b, int frame) const;

    // Results.
    const char* GetImmeSentence(int& frame, int mode);
    SENTENCE** OutSentence(int& count);
    int ClearSen();
    // End handling.
    PATH* CalMaxScorePath(int how);
    bool IsEnd(PATH* p, int skipTokenTest) const;
    bool IsNetTail(PATH* p) const;
    int ReserveNetEndPath();
    int GetTokenPaths(PATH** out, int& n);

    // Frame step and its parts.
    int ExpPath();
    int ExpOuterPath();
    int ExpOuterPath(PATH* path, LexiNode* unused);
    int ExpInnerPath(PATH* path);
    int InsertSort(DULLIST* list, int size, PATH* path);
    // Best-five table of the path's node (lexicon node or table entry); 1 when the path was
    // deleted.
    int InsertSort_3(DULNODE* node, int size);
    int StepPruning(DULNODE* node);
    int UpdatePrunThresInfo(int after);
    int Pruning();
    int Pruning(int cut);
    int DeleteInvalidPath(DULNODE* node, int force);
    int DeleteInvalidPath();

    int GetParam(int id) const { return id >= 0 && id < DECODER_PARAM_NUM ? param[id] : 0; }
    int Mode() const { return mode; }

    // State (read by the expansion, the results and the decoder slot).
    DULLIST paths;          // main path list
    NET* net;
    int frameBest;
    DULLIST bestHistory;    // one node per decoded frame: that frame's best path
    int cutBin;
    Bin bins[kBins];
    int speechStart, speechEnd;
    bool vadEndCut;
    int floorFactor;
    int acousticFloor;
    int activeTrees[kMaxTrees];
    int activeTreeNum;
    DULLIST candInnerNew, candInnerOld, candOuterNew, candOuterOld;
    int param[DECODER_PARAM_NUM];
    int prunRange;          // histogram range
    OBVSEQ* obs;
    int currFrame;
    int endCount, stableCount;
    int mode;
    SENTENCE** results;
    int resultNum;
    char partialText[SENTENCE::kTextBytes];
    PATH* partialPath;
    int partialFrame;
    SENTENCE* partialSentence;

private:
    void FreePath(PATH* p);
    // Children of a path, placed in the main list after the cursor (see ExpPath).
    PATH* MakeChild(PATH* parent, HMM* model, LexiNode* node, uintptr_t word, const void* table, int index,
                    NetNode* treeInst, const void* linkSource, DULNODE** cursor, bool* reused);
    int TreeExpand(PATH* path, LexiNode* from, DULNODE** cursor);
    int ContextExpand(PATH* path, LexiNode* tail, uintptr_t word, DULNODE** cursor);
    int WordEndExpand(PATH* path, NetNode* tree, DULNODE** cursor);
    int TableWordEnd(PATH* path, DULNODE** cursor);
    bool GateOk(PATH* parent, HMM* model);
    void PassChild(DULNODE* node);
    void LeaveBin(PATH* p);
    void ReleasePath(PATH* p);
    void UpdateFloor(OBVSEQ* o);
    void LeaveTable(PATH* p);
    void ReleaseTables();
    // Best-path tables by node: five main-list nodes (PATHTABLE_MEM) and their count. Kept
    // here rather than in the network's nodes, which every decoder of the engine shares.
    struct NodeTable {
        DULNODE** entries;
        int count;
    };
    std::unordered_map<const void*, NodeTable> tables_;
    char lastPartial_[SENTENCE::kTextBytes];  // the partial text the stable count compares with
    // Memo of the last trigram query of InnerPath_CalLMLAScore.
    uint16_t memoWords_[3];
    int memoScore_;
    bool memoValid_;
};

// Describes and registers the decoder's record pools (tokens, paths, path tables); safe to
// call again.
void RegisterDecoderPools();
