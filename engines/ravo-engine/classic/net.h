#pragma once
// Recognition network of the classic engine: slots (named word classes, each one lexical tree
// of acoustic models), language-model records and the slot links between slots.
//
// A slot's tree: the root's child list holds the heads; each pronunciation runs through shared
// prefix nodes to its own word node, then through shared suffix nodes to a tail node. Suffix
// nodes point toward the word end through child, and back through link to the circular list
// of suffix nodes that come directly before them; the tail root (the root's sibling) links the
// circular list of tail nodes. Closing the tree gives each tail node a word-end marker that
// holds its tail number. Not thread-safe: the engine is called one caller at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hmm_map.h"
#include "lm.h"
#include "mem_pool.h"
#include "pron_dict.h"

constexpr int kPronModels = 200;    // models of one pronunciation record
constexpr int kPronRecords = 100;   // pronunciation records of one word
constexpr int kNetLmRecords = 100;
constexpr int kNetNameMax = 255;
constexpr int kLinkWorkMax = 2001;  // triples of one link work list
constexpr uint16_t kNoHead = 65535;
constexpr uint16_t kNoScore = 255;
constexpr int kNetTrees = 200;
constexpr int kGramJumps = 10;        // jump targets and resolved jumps of one position
constexpr int kGramRefsMax = 30;      // slot references of one sequence
constexpr int kRuleSequencesMax = 1000;
constexpr int kSlotLineMax = 255;     // bytes of a line of slot text
constexpr int kNetLineMax = 4095;     // bytes of a line of network text

struct LexiNode {
    LexiNode* child;
    LexiNode* sibling;
    uintptr_t model;  // model value; the root's head array; a marker's tail number
    uintptr_t link;   // word reference of a word node; suffix list of a suffix node or tail root
    int32_t zero;
    uint16_t score;   // look-ahead: best language-model cost below, 255 none
    uint16_t zero2;

    // First node of the sibling chain from here whose model equals model (found true), or
    // the last node before the chain ends or reaches stop (found false).
    LexiNode* FindMountInSibl(uintptr_t model, LexiNode* stop, bool& found);
    LexiNode* FindNonLeafMountInSibl(uintptr_t model, bool& found);
};

// One pronunciation of a word as model values.
struct Pron {
    uintptr_t word;  // phrase text address, or language-model word number + 1
    uintptr_t models[kPronModels];
    uint8_t n;
};

class Slot {
public:
    Slot();
    // Adds n pronunciations; the root, or null when a node cannot be had.
    LexiNode* AddPron(Pron* prons, int n, PRONDICT* dict);
    // Adopts a tree read from a compiled section.
    void AddPron(LexiNode* root, int nHead, int nTail, int nNode, int block);
    int MarkHead();
    // Closes the tree: head array, flags, one word-end marker per tail. Null without a tree.
    LexiNode* MarkTail();
    void ParseSlotName();
    void CalLMLAScore();
    void Free();
    LexiNode** Heads() const { return root ? reinterpret_cast<LexiNode**>(root->model) : nullptr; }
    LexiNode* TailRoot() const { return root ? root->sibling : nullptr; }

    std::string name;
    LexiNode* root;
    int nPhrase, nWord, nPhTri, nHead, nTail, nNode;
    int nLink;
    bool core, garbage, weight, hence;
    LM* lm;
    char* firstPhrase;
    char* lastPhrase;
    int textLen;
    LexiNode* lastMarker;
    std::vector<LexiNode*> nodes;  // every node this slot allocated, in allocation order
    std::vector<char*> phraseTexts;  // its phrase texts in the order they were stored

private:
    LexiNode* NewNode();
};

// Link records, 16 bytes as in a compiled section.
#pragma pack(push, 4)
struct LinkRec {
    uint32_t zero;
    uint16_t score;
    uint16_t zero2;
    uint32_t model;  // model number in a section; see LINK::models for values in memory
    uint16_t start;
    uint16_t zero3;
};
#pragma pack(pop)
static_assert(sizeof(LinkRec) == 16, "link record is 16 bytes");

// Cross-word models of one source tail toward every head of the target.
struct LINK {
    std::vector<LinkRec> tails, heads;
    std::vector<uintptr_t> tailModels, headModels;  // model values of the two record arrays
    std::vector<uint16_t> map;                      // head numbers, one per pair
};

// One work-list triple.
struct aLink {
    uintptr_t tail, head;
    uint16_t headNo;
};

class SlotLink {
public:
    SlotLink();
    int DoLink(Slot* from, Slot* to, HMMMap* map, MONOPHONE* phones);
    int DoLink(aLink* pairs, int count, LINK* out);
    // Adopts the link data of a compiled section (one LINK per source tail, or one): model
    // numbers become models[number]. Returns the bytes used, or -1 when the data do not fit
    // size bytes or name a model or head outside its table.
    long ReadLink(Slot* src, Slot* dst, const uintptr_t* models, int model_num, const char* data, long size, int blk);
    static void SortLink(aLink* pairs, int count, int& tail_groups, int& head_groups, int level);
    void Free(int n);

    Slot* from;
    Slot* to;
    std::vector<LINK> links;  // one per source tail, or one without source
    int block;
};

struct NetNode;

// Description of one grammar position, parsed from its slot reference.
struct GramInfo {
    struct Jump {
        NetNode* target;
        SlotLink* link;
    };
    SlotLink* endLink = nullptr;  // last position of a rule: link from its slot to none
    int ruleNo = -1;
    Jump jumps[kGramJumps] = {};
    int nJump = 0;
    std::string baseName;
    int jumpTargets[kGramJumps] = {};  // -1: the position itself
    int nJumpTarget = 0;
    int tag = -2;
    bool offTrunk = false;

    void Initial();
    // Parses the suffixes of a reference; returns the base name.
    const std::string& ParseGramName(const char* ref);
    bool Equal(const GramInfo* other) const;
};

// A grammar position (or, as record 0..199, a grammar tree's root). The last field is the
// pool's free marker.
struct NetNode {
    NetNode* child;
    NetNode* sibling;
    SlotLink* link;
    GramInfo* info;
    Slot* slot;
    int32_t mark;
};

// A named list of item texts; slot-text portions start with a null item, the empty alternative.
struct Portion {
    std::string name;
    std::vector<char*> items;
};

// Describe (and register) the network's pool records; safe to call again.
void DescribeLexiconPool();
void DescribeNetNodePool();

class NET {
public:
    NET();
    ~NET();
    NET(const NET&) = delete;
    NET& operator=(const NET&) = delete;

    void SetHMMSet(HMMMap* map, PRONDICT* dict, USER* user);
    // Mode 0: text is a phrase; 1: text is a language-model word number (1-based, decimal)
    // whose text comes from lm; 2: a phrase with silence contexts at both ends.
    void ParsePronPhrase(const char* text, Pron* out, int max, int& n, HMMMap* map, LM* lm, int mode);
    int ReadLM(const char* path, int format, const char* name);
    int BuildSlot(int lm_number);
    Slot** GetSlotNode(const char* name);
    LexiNode* GetSlotTree(const char* name);
    // The word's readings, phone names joined by "-", each followed by a blank, as many whole
    // readings as fit size bytes; returns the count written (0 when none fits).
    int GetWdPyStr(const char* word, char* out, size_t size);
    // States of the first two phones in their contexts as six numbers; 0 when the text does
    // not fit size bytes.
    int GetWdStateSeq(const char* word, uint8_t left, uint8_t right, char* out, size_t size);
    int AttachSubClassLM(int, const char*, int) { return 1; }
    int FreeSlot(const char* name);
    SlotLink* GetSlotLink(Slot* from, Slot* to, bool create);
    void ClearRes();
    void Free();

    // Grammar text.
    int BuildSlot(const char* path);
    int BuildSlot(char* text, long length);
    Slot* BuildOneSlot(char** cursor);
    int ReadOnePort(std::vector<Portion>* portions, void* source, char* name, int from_file);
    int ParsePortion(char* expression, Slot* slot);
    int BuildNet(int tree, const char* path);
    int BuildNet(int tree, FILE_SEC sec);
    int BuildNet(int tree, char* text, long length);
    int ParsePortion(char* rule, int tree, int rule_number);
    int AddGram(int tree, int rule_number, char** names, int n);
    Portion* GetPortion(std::vector<Portion>* portions, const char* name);
    void FreeAllPortion(std::vector<Portion>* portions);
    int WriteNet(int tree, const char* path);
    // 0 when an application item (phrase, wake word, slot value) may be placed in grammar
    // text; -1 with an error line when it holds grammar syntax.
    static int CheckGrammarItem(const char* item);

    // Compiled sections.
    int WriteSlot(char** names, int count, const char* path);
    int WriteSlot(char* name, const char* path);
    int WriteSlotLink(char** names, int count, const char* path);
    int WriteSlotLink(char* name, const char* path);
    int ReadSlot(const char* path);
    int ReadSlot(FILE_SEC sec);
    int ReadSlotLink(const char* path);
    int ReadSlotLink(FILE_SEC sec);

    struct Block {
        bool used = false;
        std::vector<LexiNode> nodes;
        std::vector<char> text;
    };
    static constexpr int kBlocks = 100;
    Block slotBlocks[kBlocks];
    int nSlotBlock = 0;
    bool linkBlocks[kBlocks] = {};
    int nLinkBlock = 0;

    std::vector<Portion> slotPortions, netPortions;
    NetNode* trees[kNetTrees];
    int addedGrams;   // sequences added by the last BuildNet
    int outputGrams;  // rules read by the last BuildNet

    std::vector<Slot*> slots;
    std::vector<SlotLink*> slotLinks;
    DictMem phrases;
    struct LmRecord {
        std::string name;
        LM lm;
    };
    LmRecord lms[kNetLmRecords];
    int nLm;
    HMMMap* map;
    PRONDICT* dict;
    USER* user;

private:
    void RemoveLinksOf(Slot* s);
    void RebuildLinksOf(Slot* s);
    void FreeTree(int t);
    NetNode* NewNetNode();
    int AddPhraseToSlot(Slot* s, const char* phrase);
    bool ModelTable(std::string& out);
    void SlotContents(const Slot* s, std::vector<LexiNode*>& nodes, std::vector<const char*>& texts) const;
    bool ResolveModels(const unsigned char* table, int count, std::vector<uintptr_t>& models);
};
