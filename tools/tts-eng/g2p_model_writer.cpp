/*
 * Lays out a grapheme-to-phoneme model as bytes and supplies two sample models. A spec lists
 * letters, phones, multigrams pairing the two, and histories of tokens with scores for what
 * follows. build_tree flattens the histories into node and score records linked by index, and the
 * block functions write those and the tables, which build_g2p_model joins in a fixed order. In the
 * samples a token is a multigram's index, with the begin and end tokens numbered just after the
 * last one.
 */
#include "g2p_model_writer.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace g2ptool {

namespace {

void put_u16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_f32(std::string& s, float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    put_u32(s, u);
}

// Packs a 20-bit index and a 4-bit value into three bytes, low byte first: index 0x12345 with high
// 3 becomes 45 23 31. Bits beyond those widths are cut off, so an index must stay below 1048576
// and high below 16.
void put_index(std::string& s, uint32_t index, uint8_t high) {
    s += static_cast<char>(index & 0xFF);
    s += static_cast<char>((index >> 8) & 0xFF);
    s += static_cast<char>(((index >> 16) & 0x0F) | ((high & 0x0F) << 4));
}

// The reader widens a stored 16-bit token with its sign and compares 32-bit values.
uint32_t as_read(uint32_t token) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(token & 0xFFFF))); }

// A node under construction. Parent and children are indices, not pointers, because the vector
// holding the nodes moves them as it grows. The map's order becomes the order of the children in
// the file; a token of 0x8000 or more is widened to a large value and sorts last.
struct Trie {
    uint32_t token = 0;
    float back_off = 0;
    std::vector<ProbSpec> probs;
    std::map<uint32_t, int> kids;  // by token as read
    int parent = -1;
    int depth = 0;
};

}  // namespace

TreeRecords build_tree(const G2pModelSpec& spec) {
    std::vector<Trie> trie(1);
    // Histories may come in any order. A node made on the way to a longer one keeps back-off 0 and
    // no scores until its own history sets them; an empty token list addresses the root, and of
    // equal histories the last wins.
    for (const HistorySpec& h : spec.histories) {
        int at = 0;
        for (uint32_t t : h.tokens) {
            auto it = trie[at].kids.find(as_read(t));
            if (it == trie[at].kids.end()) {
                Trie n;
                n.token = t;
                n.parent = at;
                n.depth = trie[at].depth + 1;
                trie.push_back(n);
                int id = static_cast<int>(trie.size()) - 1;
                // The parent is looked up again by index, since push_back may have moved it.
                trie[at].kids[as_read(t)] = id;
                at = id;
            } else {
                at = it->second;
            }
        }
        trie[at].back_off = h.back_off;
        trie[at].probs = h.probs;
    }
    // The list grows while it is walked, which gives breadth-first order: the children of one node
    // end up side by side, as the single first_child index requires.
    std::vector<int> order{0};
    for (size_t i = 0; i < order.size(); ++i)
        for (auto& kv : trie[order[i]].kids) order.push_back(kv.second);
    std::vector<uint32_t> place(trie.size());
    for (size_t i = 0; i < order.size(); ++i) place[order[i]] = static_cast<uint32_t>(i);
    TreeRecords out;
    // The root has place 0, so its children start at 1. If it has two, the first child's own
    // children start at 3. A childless node gets the same number as the node after it, so the
    // difference between neighbours is the number of children; first_prob works likewise.
    uint32_t next_child = 1;
    for (int id : order) {
        const Trie& n = trie[id];
        NodeRecord r;
        r.token = n.token;
        r.back_off = n.back_off;
        r.parent = n.parent < 0 ? 0 : place[n.parent];
        r.depth = static_cast<uint8_t>(n.depth);
        r.first_child = next_child;
        next_child += static_cast<uint32_t>(n.kids.size());
        r.first_prob = static_cast<uint32_t>(out.probs.size());
        std::vector<ProbSpec> probs = n.probs;
        // Scores are ordered by the token as the reader widens it, not by its stored 16 bits;
        // equal tokens keep the order given.
        std::stable_sort(probs.begin(), probs.end(),
                         [](const ProbSpec& a, const ProbSpec& b) { return as_read(a.token) < as_read(b.token); });
        for (const ProbSpec& p : probs) out.probs.push_back({p.token, p.score});
        out.nodes.push_back(r);
    }
    return out;
}

std::string symbol_block(const std::vector<std::string>& texts) {
    std::string body;
    for (const std::string& t : texts) {
        body += t;
        body += '\0';
    }
    std::string s;
    // The prefix is the length in bytes with the terminators, not the number of texts: "" and "#"
    // give 3. An empty text still takes its zero byte, which keeps the numbering of those after
    // it.
    put_u32(s, static_cast<uint32_t>(body.size()));
    return s + body;
}

std::string multigram_block(const std::vector<MultigramSpec>& multigrams) {
    std::string s;
    put_u32(s, 0);
    put_u32(s, static_cast<uint32_t>(multigrams.size()));
    // Both sides carry their own length and one byte per id, so an empty side, such as the phones
    // of a silent letter, is just a zero length.
    for (const MultigramSpec& m : multigrams) {
        put_u32(s, static_cast<uint32_t>(m.left.size()));
        s.append(m.left.begin(), m.left.end());
        put_u32(s, static_cast<uint32_t>(m.right.size()));
        s.append(m.right.begin(), m.right.end());
    }
    return s;
}

std::string tree_records(const TreeRecords& tree) {
    std::string s;
    put_u32(s, static_cast<uint32_t>(tree.nodes.size()));
    put_u32(s, static_cast<uint32_t>(tree.probs.size()));
    for (const NodeRecord& n : tree.nodes) {
        put_u16(s, n.token);
        put_f32(s, n.back_off);
        // The depth shares the parent's three bytes and has four bits there, so histories can be
        // at most 15 tokens long. A node takes 15 bytes and a score record 6, without padding.
        put_index(s, n.parent, n.depth);
        put_index(s, n.first_child, n.child_high);
        put_index(s, n.first_prob, n.prob_high);
    }
    for (const ProbRecord& p : tree.probs) {
        put_u16(s, p.token);
        put_f32(s, p.score);
    }
    return s;
}

std::string sequence_block(uint32_t begin_token, uint32_t end_token, const TreeRecords& tree) {
    std::string s;
    put_u32(s, 0);
    put_u32(s, begin_token);
    put_u32(s, end_token);
    return s + tree_records(tree);
}

// Takes the tree separately, so a caller can write records other than those build_tree makes from
// the spec. The order of the blocks is the format.
std::string build_g2p_model(const G2pModelSpec& spec, const TreeRecords& tree) {
    std::string s;
    put_u32(s, static_cast<uint32_t>(spec.tag));
    put_u16(s, spec.M);
    s += symbol_block(spec.letters);
    s += symbol_block(spec.phones);
    s += multigram_block(spec.multigrams);
    s += sequence_block(spec.begin_token, spec.end_token, tree);
    return s;
}

std::string build_g2p_model(const G2pModelSpec& spec) { return build_g2p_model(spec, build_tree(spec)); }

G2pModelSpec sample_english_model() {
    G2pModelSpec spec;
    spec.letters = {"", "#"};
    for (char c = 'A'; c <= 'Z'; ++c) spec.letters.push_back(std::string(1, c));
    spec.letters.push_back("'");
    spec.phones = {"", "#", ".", "AA1", "AA0", "AE1", "AE0", "AH1", "AH0", "AO1", "AW1", "AY1", "EH1", "EH0",
                   "ER0", "ER1", "EY1", "IH1", "IH0", "IY1", "IY0", "OW1", "OW0", "OY1", "UH1", "UW1",
                   "B", "CH", "D", "DH", "F", "G", "HH", "JH", "K", "L", "M", "N", "NG", "P", "R", "S",
                   "SH", "T", "TH", "V", "W", "Y", "Z", "ZH"};
    auto letter = [&](const std::string& text) {
        std::vector<uint8_t> ids;
        for (char c : text) {
            // The search starts at 2 to pass over "" and "#", whose first characters are not
            // letters to spell with. "TH" gives 21 and 9; a character outside the list adds
            // nothing.
            for (size_t i = 2; i < spec.letters.size(); ++i)
                if (spec.letters[i][0] == c) ids.push_back(static_cast<uint8_t>(i));
        }
        return ids;
    };
    auto phone = [&](const std::vector<std::string>& names) {
        std::vector<uint8_t> ids;
        for (const std::string& n : names)
            for (size_t i = 0; i < spec.phones.size(); ++i)
                if (spec.phones[i] == n) ids.push_back(static_cast<uint8_t>(i));
        return ids;
    };
    struct Unit {
        const char* letters;
        std::vector<std::string> phones;
        float cost;
    };
    const std::vector<Unit> units = {
        {"A", {"AE1"}, 2.0f}, {"A", {"AH0", "."}, 2.2f}, {"A", {"EY1", "."}, 2.6f}, {"B", {"B"}, 1.5f},
        {"C", {"K"}, 1.6f}, {"C", {"S"}, 2.4f}, {"D", {"D"}, 1.4f}, {"E", {"EH1"}, 2.1f},
        {"E", {"IY1", "."}, 2.5f}, {"E", {}, 2.3f}, {"F", {"F"}, 1.5f}, {"G", {"G"}, 1.6f},
        {"G", {"JH"}, 2.6f}, {"H", {"HH"}, 1.7f}, {"I", {"IH1"}, 2.0f}, {"I", {"AY1", "."}, 2.5f},
        {"J", {"JH"}, 1.5f}, {"K", {"K"}, 1.5f}, {"L", {"L"}, 1.4f}, {"M", {"M"}, 1.4f},
        {"N", {"N"}, 1.3f}, {"O", {"AA1"}, 2.1f}, {"O", {"OW0", "."}, 2.3f}, {"P", {"P"}, 1.5f},
        {"Q", {"K", "W"}, 1.8f}, {"R", {"R"}, 1.4f}, {"S", {"S"}, 1.3f}, {"S", {"Z"}, 2.2f},
        {"T", {"T"}, 1.3f}, {"U", {"AH1"}, 2.1f}, {"U", {"UW1", "."}, 2.4f}, {"V", {"V"}, 1.5f},
        {"W", {"W"}, 1.5f}, {"X", {"K", "S"}, 1.7f}, {"Y", {"IY0", "."}, 2.0f}, {"Y", {"Y"}, 2.2f},
        {"Z", {"Z"}, 1.5f}, {"'", {}, 1.0f}, {"TH", {"TH"}, 1.2f}, {"SH", {"SH"}, 1.1f},
        {"CH", {"CH"}, 1.2f}, {"PH", {"F"}, 1.3f}, {"NG", {"NG"}, 1.2f}, {"CK", {"K"}, 1.1f},
        {"LL", {"L"}, 1.2f}, {"SS", {"S"}, 1.2f}, {"EE", {"IY1", "."}, 1.3f}, {"OO", {"UW1", "."}, 1.4f},
        {"EA", {"IY1", "."}, 1.5f}, {"AI", {"EY1", "."}, 1.5f}, {"OU", {"AW1", "."}, 1.6f},
        {"ER", {"ER0", "."}, 1.4f}, {"WH", {"W"}, 1.3f}, {"GH", {}, 1.6f}, {"IGH", {"AY1", "."}, 1.2f},
        {"TION", {"SH", "AH0", "N", "."}, 1.0f}, {"QU", {"K", "W"}, 1.1f}, {"OY", {"OY1", "."}, 1.3f},
    };
    // An empty multigram takes index 0, so the units count from 1.
    spec.multigrams.push_back({});
    HistorySpec root;
    root.back_off = 0;
    for (const Unit& u : units) {
        spec.multigrams.push_back({letter(u.letters), phone(u.phones)});
        // Every unit is scored at the root, which leaves no unit without a score when a longer
        // history does not list it.
        root.probs.push_back({static_cast<uint32_t>(spec.multigrams.size() - 1), u.cost});
    }
    // With 58 units and the empty one n is 59, so the word start is 59 and the end 60, clear of
    // all unit tokens.
    uint32_t n = static_cast<uint32_t>(spec.multigrams.size());
    spec.begin_token = n;
    spec.end_token = n + 1;
    root.probs.push_back({spec.end_token, 3.0f});
    spec.histories.push_back(root);
    // A few longer histories: after the word start and after some units.
    HistorySpec start{{spec.begin_token}, 0.3f, {}};
    for (uint32_t q = 1; q < n; q += 3) start.probs.push_back({q, 1.5f + static_cast<float>(q % 7) * 0.2f});
    spec.histories.push_back(start);
    // Every second unit gets a history listing a fifth of the units. For q = 3 the back-off is
    // 0.7, the followers are 2, 7, 12 and so on, with 2 at 2.25, and the end token costs 2.5.
    for (uint32_t q = 1; q < n; q += 2) {
        HistorySpec h{{q}, 0.4f + static_cast<float>(q % 5) * 0.1f, {}};
        for (uint32_t r = (q * 7) % 5 + 1; r < n; r += 5) h.probs.push_back({r, 1.0f + static_cast<float>((q + r) % 9) * 0.25f});
        h.probs.push_back({spec.end_token, 1.0f + static_cast<float>(q % 4) * 0.5f});
        spec.histories.push_back(h);
        if (q % 6 == 1) {
            // The two tokens place this node below that of q, at depth 2. Its one unit is q + 1,
            // as q stays below n - 1: for q = 7 it is 8.
            HistorySpec h2{{q, spec.begin_token}, 0.2f, {{q % (n - 1) + 1, 0.8f}, {spec.end_token, 2.0f}}};
            spec.histories.push_back(h2);
        }
    }
    return spec;
}

G2pModelSpec tiny_english_model() {
    G2pModelSpec s;
    s.letters = {"", "#", "H", "E", "L", "O"};
    s.phones = {"", "#", "HH", "EH1", ".", "L", "OW0"};
    // The four units after the empty one spell HELLO as H, E, LL and O; a single L has no unit. At
    // the root each costs 1, but after the start token 5 the H costs 0.5.
    s.multigrams = {{}, {{2}, {2}}, {{3}, {3, 4}}, {{4, 4}, {5}}, {{5}, {6}}};
    s.begin_token = 5;
    s.end_token = 6;
    s.histories = {{{}, 0.5f, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}}}, {{5}, 0.25f, {{1, 0.5f}}}};
    return s;
}

}  // namespace g2ptool
