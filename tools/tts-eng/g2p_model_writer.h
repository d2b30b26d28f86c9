#pragma once
// Writes the English front end's G2P model member ("EnG2p.dat") byte for byte: symbol blocks,
// the joint-multigram block and the history tree in level order with 15-byte node and 6-byte
// word-probability records. Raw records can be edited before writing, for damaged fixtures.
#include <cstdint>
#include <string>
#include <vector>

namespace g2ptool {

struct MultigramSpec {
    std::vector<uint8_t> left;   // letter ids
    std::vector<uint8_t> right;  // phone ids
};

struct ProbSpec {
    uint32_t token;
    float score;  // cost: negative log probability
};

// One history of the tree, its tokens most recent first (none for the root). Histories on the
// way to it that are not listed are made with back-off 0 and no word probabilities.
struct HistorySpec {
    std::vector<uint32_t> tokens;
    float back_off = 0;
    std::vector<ProbSpec> probs;
};

struct G2pModelSpec {
    int32_t tag = 0;
    uint16_t M = 0;
    std::vector<std::string> letters;  // by id, entries 0 and 1 reserved
    std::vector<std::string> phones;   // by id
    std::vector<MultigramSpec> multigrams;  // by index, entry 0 unused
    uint32_t begin_token = 0;
    uint32_t end_token = 0;
    std::vector<HistorySpec> histories;
};

// A node record as stored; indices are written with their low 20 bits and the high nibbles
// given here.
struct NodeRecord {
    uint32_t token;
    float back_off;
    uint32_t parent;
    uint8_t depth;
    uint32_t first_child;
    uint32_t first_prob;
    uint8_t child_high = 0;
    uint8_t prob_high = 0;
};

struct ProbRecord {
    uint32_t token;
    float score;
};

struct TreeRecords {
    std::vector<NodeRecord> nodes;
    std::vector<ProbRecord> probs;
};

// Level order from the root; children and word probabilities sorted as the reader searches
// them (by the stored token widened with its sign).
TreeRecords build_tree(const G2pModelSpec& spec);

std::string symbol_block(const std::vector<std::string>& texts);
std::string multigram_block(const std::vector<MultigramSpec>& multigrams);
// Counts and records, as the model's offline writer lays them out.
std::string tree_records(const TreeRecords& tree);
std::string sequence_block(uint32_t begin_token, uint32_t end_token, const TreeRecords& tree);

std::string build_g2p_model(const G2pModelSpec& spec);
std::string build_g2p_model(const G2pModelSpec& spec, const TreeRecords& tree);

// A letter-by-letter English model with common digraphs, stress digits and syllable marks,
// for the benchmark, the fuzz corpus and the command-line writer.
G2pModelSpec sample_english_model();
// The smallest useful model: "hello" reads as "hh eh 1, l ow 0".
G2pModelSpec tiny_english_model();

}  // namespace g2ptool
