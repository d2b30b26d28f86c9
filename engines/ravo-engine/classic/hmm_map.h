#pragma once
// Acoustic model map of the classic engine: turns a phone in context (left, centre, right)
// into a shared HMM record whose three emitting states (and optional tee state) are outputs
// of the acoustic scorer, chosen by state-tying decision trees. It owns the scorer model and
// network that the observation sequence scores with.
//
// Records are shared: every distinct state sequence exists once (found through the bucket of
// its first state), and a three-level context tree (left, centre, right) caches the handle of
// each triphone asked for. A model handle is an HMM record pointer or, for a triphone with the
// wildcard phone as a neighbour, the packed phone-context key of the triple.
//
// The lexicon network reaches the map through the virtual operations, so its tests can put a
// stand-in in its place. Destroying the map releases nothing; owners call Free. Not
// thread-safe: the engine is called one caller at a time.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mem_pool.h"
#include "monophone.h"

struct FILE_SEC;

// HMM record (HMM_MEM pool), 12 bytes, the same layout as a model record of a compiled section.
struct HMM {
    int16_t state[4];   // scorer outputs of the emitting states; state[3] the tee state or 0
    uint8_t left;
    uint8_t centre;
    uint8_t right;
    uint8_t lastState;  // 2 (three states) or 3 (with the tee state); 255 while free in the pool
};
static_assert(sizeof(HMM) == 12, "an HMM record is 12 bytes");

// Context node (CONTEXT_MEM pool): the child LIST (left and centre levels) or the cached model
// handle (right level), and the phone.
struct ContextNode {
    void* data;
    uint8_t phone;  // 255 while free in the pool
};

// Header of the tree section, 56 bytes at section offset 256.
#pragma pack(push, 1)
struct HMMTreeHeader {
    int32_t questionNum;
    int32_t setLength;
    int16_t teeState;
    int16_t silState[3];
    int32_t blocks[10];  // start and end of the five data blocks, relative to byte 312
};
#pragma pack(pop)
static_assert(sizeof(HMMTreeHeader) == 56, "tree header is 56 bytes");

// Tree node, 6 bytes: question (-1 for a leaf), "no" answer, "yes" answer.
struct HMMTreeNode {
    int16_t question;
    int16_t no;
    int16_t yes;
};
static_assert(sizeof(HMMTreeNode) == 6, "tree node is 6 bytes");

// Describes (and registers) the context and model records of the pool; safe to call again.
void DescribeModelPools();

class HMMMap {
public:
    static constexpr int kBatch = 16;         // frames per scorer batch
    static constexpr int kHeaderReserved = 256;

    HMMMap();
    virtual ~HMMMap() = default;

    // Model and trees from two resource paths. Frees an earlier map first. 1, or 0 when a path
    // cannot be opened, the model section is refused (bad output range, no scorer model or
    // network), or the tree section is damaged or names states the model lacks.
    int Read(const char* modelPath, const char* treePath, MONOPHONE* phones, short modelKind, int skipFrames);
    int Read(FILE_SEC model, FILE_SEC tree, MONOPHONE* phones, short modelKind, int skipFrames);
    // Model section alone; 1 or 0.
    int Read(FILE_SEC section, short modelKind, int skipFrames);
    // Tree section alone, for a model of stateNum outputs; 1 or 0 (after Free).
    int Read(int stateNum, const char* treePath, MONOPHONE* phones);
    int Read(int stateNum, FILE_SEC section, MONOPHONE* phones);

    // Scorer output of state 0..2 of the triphone; -1 when the trees give none.
    int GetState(uint8_t left, uint8_t centre, uint8_t right, int state) const;
    // The shared record of the triphone (given: its four states as they are); null when the
    // trees give no state or the pool is exhausted.
    HMM* AddHMM(uint8_t left, uint8_t centre, uint8_t right, int tee, const HMM* given);

    // Model handle of a triphone (see the file comment); tee 1 asks for the tee variant, and
    // with a silence centre tee 2 asks for the key of (0, sil, 0). record: 12 bytes laid out
    // as HMM whose states are taken as they are. 0 when there is no model.
    virtual uintptr_t GetModel(uint8_t left, uint8_t centre, uint8_t right, int tee, const unsigned char* record = nullptr);
    uintptr_t GetModel(long long code, int tee, const HMM* given);
    // By phone names (entries 1 .. count-1 of the phone set; unknown names are phone 0).
    uintptr_t GetModel(const char* left, const char* centre, const char* right, int tee);
    // Phones of a model handle or key; false for 0.
    virtual bool GetPhones(uintptr_t model, uint8_t* left, uint8_t* centre, uint8_t* right);
    // The three emitting states of a record handle; false for anything else.
    virtual bool GetStates(uintptr_t model, int states[3]);
    // Records made so far, and a record's number (1-based, creation order; 0 for others).
    virtual int GetModelNum();
    virtual int GetModelIndex(uintptr_t model);
    virtual bool GetModelRecord(int number, unsigned char record[12]);
    // The record behind a handle; null for keys and 0.
    HMM* GetHMM(uintptr_t model) const;

    // State enumeration: -1 when a given phone is the silence phone, else the number of
    // states (other than -1) appended to out at n.
    int GetMidState(uint8_t centre, int* flags);
    int set_state_seq_decay(uint8_t left, uint8_t centre, int* out, int& n);
    int set_state_seq_decay(uint8_t left, uint8_t centre, uint8_t right, int* out, int& n);
    int set_state_right_seq_decay(uint8_t centre, uint8_t right, int* out, int& n);

    int Free();

    // Read by the observation sequence.
    short modelKind;            // 1: network model (the only kind that is scored)
    uint16_t stateNum;          // scorer outputs used as HMM states
    void* nnModel;              // scorer model and network
    void* nnNet;
    int32_t inputDim;
    int32_t outputDim;          // output width the loader reported
    int32_t modelType;
    int32_t hiddenDim;          // last hidden width, padded to a multiple of 16 above it
    uint16_t mixNum, mixShift, mixNum2, mixShift2;  // models of another kind
    int outputSection;          // output-column range of the model header; -1 none
    MONOPHONE* phoneSet;        // the dictionary's, not owned
    int recordNum;

private:
    ContextNode* NewContext(void* data, uint8_t phone);
    bool FindCentre(uint8_t left, uint8_t centre, ContextNode** centreNode);
    bool CheckTrees();
    int set_state_seq_decay_unchecked(uint8_t left, uint8_t centre, uint8_t right, int* out, int& n);
    void FreeTrees();

    HMM* silModel_;
    LIST contextTree_;
    LIST* buckets_;
    int bucketNum_;
    HMMTreeHeader header_;
    int32_t* questionOffsets_;
    uint8_t* questionSides_;
    uint8_t* setBytes_;
    int32_t* roots_;
    HMMTreeNode* nodes_;
    int nodeNum_;
    int phoneNum_;  // phone count of the set when the trees were read
    std::vector<HMM*> records_;
    std::unordered_map<uintptr_t, int> recordIndex_;
};
