#pragma once
// What the lexicon network asks of the acoustic model map: the model of a triphone, and the
// phones and state numbers behind a model value. The map itself is built elsewhere; the
// network only holds a pointer to it.
#include <cstdint>

class HMMMap {
public:
    virtual ~HMMMap() = default;
    // Model value of the triphone (left, centre, right): a model handle; the phone-context
    // key of the triple when left or right is the wildcard; the shared silence model when
    // centre is "sil"; 0 when no model exists. flag 1 asks for the word-end variant. With
    // record (12 bytes of a compiled section) the model data are taken from it.
    virtual uintptr_t GetModel(uint8_t left, uint8_t centre, uint8_t right, int flag, const unsigned char* record = nullptr) = 0;
    // Phones of a model value (a handle or a key); false for 0 or an unknown value.
    virtual bool GetPhones(uintptr_t model, uint8_t* left, uint8_t* centre, uint8_t* right) = 0;
    // The three emitting-state numbers of a model handle; false when it is not a handle.
    virtual bool GetStates(uintptr_t model, int states[3]) = 0;
    // Number of models made so far.
    virtual int GetModelNum() = 0;
    // Number (1 .. GetModelNum) of a model handle in the map's record order, 0 for anything else.
    virtual int GetModelIndex(uintptr_t model) = 0;
    // The 12-byte record of model number (1-based); false outside.
    virtual bool GetModelRecord(int number, unsigned char record[12]) = 0;
};
