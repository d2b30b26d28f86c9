/*
 * Loads the scorer model and the state-tying trees, then turns phone triples into shared
 * three-state records. The Read overloads end in two steps: the model step sets stateNum, and the
 * tree step checks every state named in the file against it, so the model comes first. GetState
 * walks the trees, AddHMM shares records through buckets keyed by first state, and GetModel caches
 * the resulting handle in the context tree by left, centre and right phone. The trees, records,
 * cache and scorer all hang off the map, so Free, which several failure paths call too, drops them
 * together and earlier handles stop resolving.
 */
#include "hmm_map.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "pron_dict.h"
#include "ravo_log.h"
#include "recognition_scorer.h"
#include "res_container.h"

namespace {

constexpr int kTreeDataStart = 312;  // header end, where the data blocks begin

// Context nodes and HMM records come from the engine pool; a free context node has phone
// 255, a free record last state 255, both set back to 0 when the pool collects them.
void describe_pools() {
    ChuckLayout context;
    context.size = static_cast<int>(sizeof(ContextNode));
    context.marker_offset = static_cast<int>(offsetof(ContextNode, phone));
    context.marker_width = 1;
    context.marker_value = 255;
    context.clear_on_collect = true;
    MemPool::SetChuckLayout(CONTEXT_MEM, context);
    // The marker is the last byte of the 12-byte record: four 16-bit states take bytes 0 to 7 and
    // the three phones 8 to 10, so lastState sits at 11. Taking the offset from the struct keeps
    // the pool in step if fields move.
    ChuckLayout record;
    record.size = static_cast<int>(sizeof(HMM));
    record.marker_offset = static_cast<int>(offsetof(HMM, lastState));
    record.marker_width = 1;
    record.marker_value = 255;
    record.clear_on_collect = true;
    MemPool::SetChuckLayout(HMM_MEM, record);
    // Registration of a registered slot changes nothing, so this also re-registers after the
    // engine's final MemPool::Free.
    mem.AddMemChuckType(CONTEXT_MEM, 1024);
    mem.AddMemChuckType(HMM_MEM, 1024);
    mem.AddMemChuckType(LIST_MEM, 128);
    mem.AddMemChuckType(NODE_MEM, 1024);
}

void cant_open(const char* path) {
    std::string line = "HMMMap::Read: can't open the file ";
    // Appending a null char pointer to a std::string is undefined, so a null path is reported as
    // an empty name.
    line += path ? path : "";
    error.PrintError(line.c_str(), 2);
}

// Positions count from the start of the section, not of the file, and a read that would cross the
// section's end is refused even if the file goes on. The sum is done in 64 bits so that a large
// count cannot wrap past the check. Zero bytes succeed without touching out, which lets empty tree
// blocks through.
bool read_at(FILE_SEC sec, long at, void* out, size_t bytes) {
    if (sec.file == nullptr || at < 0 || static_cast<long long>(at) + static_cast<long long>(bytes) > sec.length) return false;
    if (std::fseek(sec.file, sec.offset + at, SEEK_SET) != 0) return false;
    return bytes == 0 || std::fread(out, 1, bytes, sec.file) == bytes;
}

// Counts the halvings needed to reach 1, so the result rounds down: 10 goes 5, 2, 1 and gives 3,
// while 8 also gives 3. Values of 1 or less give 0.
int floor_log2(int n) {
    int s = 0;
    while (n > 1) {
        n >>= 1;
        ++s;
    }
    return s;
}

LIST* new_list() {
    void* p = mem.Alloc1d(LIST_MEM);
    // Pool memory is raw, so the constructor is run in place before the list is used.
    return p ? new (p) LIST() : nullptr;
}

void free_list(LIST* l) {
    if (l == nullptr) return;
    // The list must be emptied before its own block goes back to the pool, since its nodes are
    // reached through it.
    l->Free(0);
    mem.Free1d(l, LIST_MEM);
}

}  // namespace

void DescribeModelPools() { describe_pools(); }

HMMMap::HMMMap()
    : modelKind(0),
      stateNum(0),
      nnModel(nullptr),
      nnNet(nullptr),
      inputDim(0),
      outputDim(0),
      modelType(0),
      hiddenDim(0),
      mixNum(0),
      mixShift(0),
      mixNum2(0),
      mixShift2(0),
      outputSection(-1),
      phoneSet(nullptr),
      recordNum(0),
      silModel_(nullptr),
      buckets_(nullptr),
      bucketNum_(0),
      header_{},
      questionOffsets_(nullptr),
      questionSides_(nullptr),
      setBytes_(nullptr),
      roots_(nullptr),
      nodes_(nullptr),
      nodeNum_(0),
      phoneNum_(0) {}

// ---- reading --------------------------------------------------------------------------------

int HMMMap::Read(const char* modelPath, const char* treePath, MONOPHONE* phones, short kind, int skip) {
    // Both files are opened before anything is released, so a path that cannot be opened leaves an
    // earlier map as it was. Each exit after the first successful open has to close the model
    // file.
    FILE_SEC model{nullptr, 0, 0};
    if (modelPath == nullptr || !ParseFileName(modelPath, &model.file, model.offset, model.length)) {
        cant_open(modelPath);
        return 0;
    }
    FILE_SEC tree{nullptr, 0, 0};
    if (treePath == nullptr || !ParseFileName(treePath, &tree.file, tree.offset, tree.length)) {
        std::fclose(model.file);
        cant_open(treePath);
        return 0;
    }
    const int ok = Read(model, tree, phones, kind, skip);
    std::fclose(model.file);
    std::fclose(tree.file);
    return ok;
}

int HMMMap::Read(FILE_SEC model, FILE_SEC tree, MONOPHONE* phones, short kind, int skip) {
    // The tree reader takes the stateNum that this call has just set and rejects trees that name a
    // higher state.
    if (Read(model, kind, skip) != 1) return 0;
    return Read(stateNum, tree, phones);
}

int HMMMap::Read(FILE_SEC sec, short kind, int skip) {
    // The task picks the output section before reading; keep it across the clean-up.
    const int section = outputSection;
    // Clears the scorer and trees of an earlier load, and also resets outputSection to -1, hence
    // the copy taken above and put back below.
    Free();
    outputSection = section;
    modelKind = kind;
    // Any kind other than 1 reads only its counts from the ten words at byte 256; no scorer model
    // or network is created for it. The low 16 bits of words 2, 3 and 4 are kept, with a
    // rounded-down log2 beside each mixture count.
    if (kind != 1) {
        int32_t words[10];
        if (!read_at(sec, kHeaderReserved, words, sizeof words)) {
            error.PrintError("HMMMap::Read: model section too short", 2);
            return 0;
        }
        mixNum = static_cast<uint16_t>(words[2] & 0xFFFF);
        mixNum2 = static_cast<uint16_t>(words[3] & 0xFFFF);
        mixShift = static_cast<uint16_t>(floor_log2(mixNum));
        mixShift2 = static_cast<uint16_t>(floor_log2(mixNum2));
        stateNum = static_cast<uint16_t>(words[4] & 0xFFFF);
        return 1;
    }
    int32_t first = 0, last = 0;
    // The column ranges are pairs of 32-bit values from byte 200 on, 8 bytes apart: section 2 is
    // read at byte 216. With outputSection at -1 both ends stay 0.
    if (outputSection >= 0) {
        int32_t pair[2];
        if (outputSection > 7 || !read_at(sec, 200 + 8L * outputSection, pair, sizeof pair)) {
            error.PrintError("HMMMap::Read: model section has no such output section", 2);
            return 0;
        }
        first = pair[0];
        last = pair[1];
    }
    // Two zeros mean that no range was chosen; the message is logged and loading goes on with the
    // full output width. Any other range must be ascending, start at 0 or above and span at least
    // two columns.
    if (first == 0 && last == 0) {
        error.PrintError("HMMMap::Read: no setting am section, use default 0~max", 1);
    } else if (first == last || last < first || first < 0) {
        return 0;
    }
    if (sec.file == nullptr) return 0;
    speech_ravo::_hmmmmfhead head{};
    nnModel = speech_ravo::loadGlobalW_2(sec.file, sec.offset, sec.length, skip, &head, first, last);
    if (nnModel != nullptr) nnNet = speech_ravo::bpNetInit(nnModel, kBatch);
    if (nnModel == nullptr || nnNet == nullptr) {
        error.PrintError("HMMMap::Read: the scorer refused the model", 2);
        // Either pointer may be set here, and Free deletes whichever exists. It also puts
        // outputSection back to -1, so a caller that retries has to choose the section again.
        Free();
        return 0;
    }
    // Column counts from the file are worked out in 64 bits so that no pair of values wraps.
    long long states = head.output_dim;
    if (static_cast<long long>(last) - first > 0) {
        // The range includes both ends, and model type 1 has four columns to a state: 0 to 4095 is
        // 4096 columns and so 1024 states. Without a range, the loader's output width is taken as
        // it is.
        states = static_cast<long long>(last) - first + 1;
        if (head.model_type == 1) states /= 4;
    }
    // States are stored as int16_t in records and tree nodes, which sets the limit of 0x7FFF. The
    // bound on the hidden width keeps the padded value below well inside 32 bits.
    if (states <= 0 || states > 0x7FFF || head.last_hidden_dim < 0 || head.last_hidden_dim > 0x7FFFFF) {
        error.PrintError("HMMMap::Read: the model has no usable outputs", 2);
        Free();
        return 0;
    }
    stateNum = static_cast<uint16_t>(states);
    inputDim = head.input_dim;
    outputDim = head.output_dim;
    modelType = head.model_type;
    // Rounds up to the next multiple of 16 strictly above the width: 500 becomes 512, but 512
    // becomes 528.
    hiddenDim = 16 * (head.last_hidden_dim / 16 + 1);
    char line[512];
    std::snprintf(line, sizeof line, "AM: version:%d,totalStateNum:%d,vecSize:%d,depthL:%d,second_last_size:%d(%d),sec:[%d,%d]",
                  head.model_type, head.output_dim, head.input_dim, head.hidden_layer_num, head.last_hidden_dim, hiddenDim,
                  first, last);
    LOG(line);
    return 1;
}

int HMMMap::Read(int states, const char* treePath, MONOPHONE* phones) {
    FILE_SEC sec{nullptr, 0, 0};
    if (treePath == nullptr || !ParseFileName(treePath, &sec.file, sec.offset, sec.length)) {
        cant_open(treePath);
        return 0;
    }
    const int ok = Read(states, sec, phones);
    std::fclose(sec.file);
    return ok;
}

int HMMMap::Read(int states, FILE_SEC sec, MONOPHONE* phones) {
    // Drops the old trees, records and cache but keeps the scorer, so trees can be read again for
    // a loaded model. It also clears phoneSet and phoneNum_, which is why they are set only after
    // it. The pools must be registered before the context tree is built at the end.
    FreeTrees();
    describe_pools();
    if (phones == nullptr || phones->m_count < 1 || states <= 0 || states > 0xFFFF) {
        error.PrintError("HMMMap::Read: no phone set or no states for the trees", 2);
        return 0;
    }
    phoneSet = phones;
    stateNum = static_cast<uint16_t>(states);
    phoneNum_ = phones->m_count;
    // Shared exit for a bad tree section: it logs the reason, frees the whole map including a
    // loaded scorer, and yields the 0 that the caller returns.
    auto damaged = [&](const char* why) {
        std::string line = "HMMMap::Read: damaged tree section: ";
        line += why;
        error.PrintError(line.c_str(), 2);
        Free();
        return 0;
    };
    // The header fills bytes 256 to 311, so the data blocks start right behind it at 312.
    if (!read_at(sec, kHeaderReserved, &header_, sizeof header_)) return damaged("too short");
    const long long n = header_.questionNum, l = header_.setLength;
    // Only the last block is sized from its recorded start and end. The other four are sized from
    // the counts and read back to back, without looking at their recorded positions.
    const long long nodeBytes = static_cast<long long>(header_.blocks[9]) - header_.blocks[8];
    if (n < 0 || l < 0 || nodeBytes < 0 || nodeBytes % 6 != 0 || nodeBytes / 6 > 0x7FFF) return damaged("bad counts");
    const long long p3 = 3LL * phoneNum_;
    // Each question takes 5 bytes, a 4-byte offset and a 1-byte side, and each phone has three
    // trees with a 4-byte root each. With 2 questions, 10 set bytes, 40 phones and 100 nodes that
    // is 312 + 10 + 10 + 480 + 600 = 1412 bytes. Checking the total before allocating stops a
    // damaged count from asking for far more memory than the section could fill.
    const long long need = kTreeDataStart + 5 * n + l + 4 * p3 + nodeBytes;
    if (need > sec.length) return damaged("blocks run past the section");
    nodeNum_ = static_cast<int>(nodeBytes / 6);
    // The extra element keeps the request above zero when the section has no questions, set bytes
    // or nodes, so a null result can be read as out of memory.
    questionOffsets_ = static_cast<int32_t*>(MemPool::Alloc1d(static_cast<int>(n) + 1, 4));
    questionSides_ = static_cast<uint8_t*>(MemPool::Alloc1d(static_cast<int>(n) + 1, 1));
    setBytes_ = static_cast<uint8_t*>(MemPool::Alloc1d(static_cast<int>(l) + 1, 1));
    roots_ = static_cast<int32_t*>(MemPool::Alloc1d(static_cast<int>(p3), 4));
    nodes_ = static_cast<HMMTreeNode*>(MemPool::Alloc1d(nodeNum_ + 1, sizeof(HMMTreeNode)));
    if (!questionOffsets_ || !questionSides_ || !setBytes_ || !roots_ || !nodes_) return damaged("no memory");
    long at = kTreeDataStart;
    // The order of these reads is the file layout: offsets, sides, set bytes, roots, nodes. The
    // position moves on by exactly what was read, so a block cannot be skipped or swapped.
    if (!read_at(sec, at, questionOffsets_, static_cast<size_t>(4 * n))) return damaged("unreadable");
    at += static_cast<long>(4 * n);
    if (!read_at(sec, at, questionSides_, static_cast<size_t>(n))) return damaged("unreadable");
    at += static_cast<long>(n);
    if (!read_at(sec, at, setBytes_, static_cast<size_t>(l))) return damaged("unreadable");
    at += static_cast<long>(l);
    if (!read_at(sec, at, roots_, static_cast<size_t>(4 * p3))) return damaged("unreadable");
    at += static_cast<long>(4 * p3);
    if (!read_at(sec, at, nodes_, static_cast<size_t>(nodeBytes))) return damaged("unreadable");
    // CheckTrees needs the arrays, header_, nodeNum_, phoneNum_ and stateNum in place, and it logs
    // its own reason, so only the release is left to do here.
    if (!CheckTrees()) {
        Free();
        return 0;
    }
    // One bucket for each state; AddHMM files a record under its first state.
    bucketNum_ = states;
    buckets_ = static_cast<LIST*>(MemPool::Alloc1d(states, sizeof(LIST)));
    if (buckets_ == nullptr) return damaged("no memory");
    // Every possible left phone gets its node now, each with an empty list of centres. FindCentre
    // therefore only searches the left level and creates nodes at the centre level. Phone 0 gets
    // no node, in line with GetModel refusing it as a left phone.
    for (int p = 1; p < phoneNum_; ++p) {
        LIST* children = new_list();
        ContextNode* c = children ? NewContext(children, static_cast<uint8_t>(p)) : nullptr;
        if (c == nullptr || contextTree_.AddInTail(c) == nullptr) {
            // Neither the node nor its list is linked into the tree yet, so Free would not find
            // them and they are handed back here first.
            if (c != nullptr) mem.Free1d(c, CONTEXT_MEM);
            free_list(children);
            error.PrintError("HMMMap::Read: no memory for the context tree", 2);
            Free();
            return 0;
        }
    }
    return 1;
}

// Every index a lookup follows is checked here once, so GetState never leaves the arrays.
bool HMMMap::CheckTrees() {
    auto bad = [](const char* why, int a, int b) {
        char line[200];
        std::snprintf(line, sizeof line, "HMMMap::Read: damaged tree section: %s (%d, %d)", why, a, b);
        error.PrintError(line, 2);
        return false;
    };
    const int n = header_.questionNum;
    // An offset equal to setLength is allowed: it marks an empty set at the end of the bytes.
    for (int q = 0; q < n; ++q)
        if (questionOffsets_[q] < 0 || questionOffsets_[q] > header_.setLength) return bad("question set outside the set bytes", q, questionOffsets_[q]);
    auto state_ok = [&](int s) { return s >= 0 && s < stateNum; };
    if (!state_ok(header_.teeState)) return bad("the tree names a state the model lacks", header_.teeState, stateNum);
    for (int s = 0; s < 3; ++s)
        if (!state_ok(header_.silState[s])) return bad("the tree names a state the model lacks", header_.silState[s], stateNum);
    const int trees = 3 * phoneNum_;
    for (int t = 0; t < trees; ++t) {
        const int root = roots_[t];
        // A tree runs up to the root of the next one, and the last tree up to nodeNum_, so the
        // roots must not descend. A tree with no nodes passes, and GetState answers -1 for it.
        const int end = t + 1 < trees ? roots_[t + 1] : nodeNum_;
        if (root < 0 || root > nodeNum_ || end < root || end > nodeNum_) return bad("tree root outside the nodes", t, root);
        for (int j = root; j < end; ++j) {
            const HMMTreeNode& node = nodes_[j];
            // A leaf keeps its state in the "no" field; its "yes" field is never read.
            if (node.question == -1) {
                if (!state_ok(node.no)) return bad("the tree names a state the model lacks", node.no, stateNum);
                continue;
            }
            if (node.question < 0 || node.question >= n) return bad("unknown question", j, node.question);
            // An answer of 0 or more is a state, and a negative one is a distance from the root.
            // In a tree of nodes 20 to 24, answers -1 to -4 lead to nodes 21 to 24 and -5 is
            // refused. The root itself cannot be a target, as 0 already means state 0.
            for (int a : {static_cast<int>(node.no), static_cast<int>(node.yes)}) {
                if (a >= 0 && !state_ok(a)) return bad("the tree names a state the model lacks", a, stateNum);
                if (a < 0 && -a >= end - root) return bad("answer outside its tree", j, a);
            }
        }
    }
    return true;
}

// ---- lookups --------------------------------------------------------------------------------

int HMMMap::GetState(uint8_t left, uint8_t centre, uint8_t right, int state) const {
    if (state < 0 || state > 2 || roots_ == nullptr || nodes_ == nullptr) return -1;
    // Silence has fixed states from the header, whatever its neighbours are, and skips the trees.
    // An index of 0 means that the set has no silence phone.
    if (phoneSet != nullptr && centre == phoneSet->m_silIdx && centre != 0) return header_.silState[state];
    if (centre >= phoneNum_) return -1;
    // Trees are laid out by centre phone and then by state: phone 5, state 2 uses tree 17.
    const int t = centre * 3 + state;
    const int root = roots_[t];
    const int end = t + 1 < 3 * phoneNum_ ? roots_[t + 1] : nodeNum_;
    int node = root;
    // Answers may point backwards; a tree cannot take more steps than it has nodes.
    for (int steps = 0; node >= root && node < end && steps <= end - root; ++steps) {
        const HMMTreeNode& nd = nodes_[node];
        if (nd.question == -1) return nd.no;
        const int q = nd.question;
        const int lo0 = questionOffsets_[q];
        // A question's set ends where the next one starts, and the last set ends at setLength.
        const int hi0 = q + 1 < header_.questionNum ? questionOffsets_[q + 1] : header_.setLength;
        // Side 1 asks about the left neighbour; any other value asks about the right one.
        const uint8_t phone = questionSides_[q] == 1 ? left : right;
        int lo = lo0, hi = hi0;
        bool found = false;
        // Binary search, so the phones of a set must be in ascending order. CheckTrees does not
        // test that order, and in an unsorted set a member could be missed. An empty set answers
        // "no".
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (setBytes_[mid] == phone) {
                found = true;
                break;
            }
            if (setBytes_[mid] < phone) lo = mid + 1;
            else hi = mid;
        }
        const int answer = found ? nd.yes : nd.no;
        if (answer >= 0) return answer;
        // The answer is negative, so subtracting it moves forward from the root: root 20 and
        // answer -3 give node 23.
        node = root - answer;
    }
    return -1;
}

// Collects the states, from the record given or from the trees, and looks for an equal record in
// the bucket of the first state before making one. Many triphones can end in the same record,
// whose phones stay those of the triphone that created it. Changing a record afterwards would
// change it for all of them.
HMM* HMMMap::AddHMM(uint8_t left, uint8_t centre, uint8_t right, int tee, const HMM* given) {
    int16_t s[4];
    if (given != nullptr) {
        std::memcpy(s, given->state, sizeof s);
    } else {
        for (int k = 0; k < 3; ++k) {
            const int v = GetState(left, centre, right, k);
            // One state without an answer is enough to refuse the triphone; nothing has been
            // allocated yet.
            if (v < 0) return nullptr;
            s[k] = static_cast<int16_t>(v);
        }
        s[3] = tee == 1 ? header_.teeState : 0;
    }
    if (buckets_ == nullptr || s[0] < 0 || s[0] >= bucketNum_) return nullptr;
    LIST& bucket = buckets_[s[0]];
    for (NODE* nd = bucket.head.next; nd != nullptr; nd = nd->next) {
        HMM* r = static_cast<HMM*>(nd->pData);
        bool same = true;
        // The existing record's lastState decides how many states are compared: three for a plain
        // record, four for one with a tee state.
        for (int k = 0; k <= r->lastState && k < 4; ++k) same = same && r->state[k] == s[k];
        if (same) return r;
    }
    HMM* r = static_cast<HMM*>(mem.Alloc1d(HMM_MEM));
    if (r == nullptr) return nullptr;
    std::memcpy(r->state, s, sizeof s);
    r->left = left;
    r->centre = centre;
    r->right = right;
    r->lastState = tee == 1 ? 3 : 2;
    if (bucket.AddInTail(r) == nullptr) {
        mem.Free1d(r, HMM_MEM);
        return nullptr;
    }
    // The record is entered only after the bucket has taken it, so both tables hold nothing but
    // live records. The number is the size after the push, which makes the first record 1 and
    // leaves 0 free to mean "not a record".
    records_.push_back(r);
    recordIndex_[reinterpret_cast<uintptr_t>(r)] = static_cast<int>(records_.size());
    ++recordNum;
    return r;
}

ContextNode* HMMMap::NewContext(void* data, uint8_t phone) {
    ContextNode* c = static_cast<ContextNode*>(mem.Alloc1d(CONTEXT_MEM));
    if (c == nullptr) return nullptr;
    c->data = data;
    c->phone = phone;
    return c;
}

// Answers from the context tree when it can, and otherwise makes the handle and stores it there.
// The cache is keyed by the three phones alone, so tee and record count only while a triple has no
// entry. A triple that yields no model is not cached and is tried again on the next call.
uintptr_t HMMMap::GetModel(uint8_t left, uint8_t centre, uint8_t right, int tee, const unsigned char* record) {
    if (phoneSet == nullptr || buckets_ == nullptr) return 0;
    HMM given{};
    // The bytes may have any alignment, so they are copied into a real HMM instead of being read
    // through a cast pointer.
    if (record != nullptr) std::memcpy(&given, record, sizeof given);
    const HMM* g = record != nullptr ? &given : nullptr;
    const uint8_t sil = phoneSet->m_silIdx;
    if (sil != 0 && centre == sil) {
        // Silence has one record for all contexts, kept outside the context tree. If it could not
        // be made, silModel_ stays null, the handle is 0 and the next call tries again.
        if (silModel_ == nullptr) silModel_ = AddHMM(0, sil, 0, 0, g);
        if (tee == 2) return static_cast<uintptr_t>(PhoneEncoding::Index(0, sil, 0));
        return reinterpret_cast<uintptr_t>(silModel_);
    }
    // Phones outside the set have no node in the context tree: no model.
    if (left < 1 || left >= phoneNum_ || centre < 1 || centre >= phoneNum_) return 0;
    ContextNode* centreNode = nullptr;
    if (!FindCentre(left, centre, &centreNode)) return 0;
    LIST* rights = static_cast<LIST*>(centreNode->data);
    for (NODE* nd = rights->head.next; nd != nullptr; nd = nd->next) {
        ContextNode* r = static_cast<ContextNode*>(nd->pData);
        if (r->phone == right) return reinterpret_cast<uintptr_t>(r->data);
    }
    const uint8_t wild = phoneSet->m_wildIdx;
    uintptr_t handle;
    // A wildcard neighbour cannot answer the tree questions as a concrete phone would, so the
    // handle is the packed key and no record is made. GetStates returns false for such a handle,
    // while GetPhones can still unpack it.
    if (wild != 0 && (left == wild || right == wild)) handle = static_cast<uintptr_t>(PhoneEncoding::Index(left, centre, right));
    else handle = reinterpret_cast<uintptr_t>(AddHMM(left, centre, right, tee, g));
    if (handle == 0) return 0;
    ContextNode* r = NewContext(reinterpret_cast<void*>(handle), right);
    if (r == nullptr || rights->AddInTail(r) == nullptr) {
        if (r != nullptr) mem.Free1d(r, CONTEXT_MEM);
        error.PrintError("HMMMap::GetModel: no memory for the context tree", 2);
        // Running out of memory here empties the whole map, not just this entry. Handles given out
        // before then no longer resolve, and both Read steps are needed before new models can be
        // asked for.
        Free();
        return 0;
    }
    return handle;
}

// Finds the node of the left and centre pair and creates the centre node with an empty list of
// rights when it is new. It returns false for a left phone without a node, and also when memory
// runs out, in which case the map has already been freed and the caller must not touch it.
bool HMMMap::FindCentre(uint8_t left, uint8_t centre, ContextNode** out) {
    ContextNode* leftNode = nullptr;
    for (NODE* nd = contextTree_.head.next; nd != nullptr; nd = nd->next) {
        ContextNode* c = static_cast<ContextNode*>(nd->pData);
        if (c->phone == left) {
            leftNode = c;
            break;
        }
    }
    if (leftNode == nullptr) return false;
    LIST* centres = static_cast<LIST*>(leftNode->data);
    for (NODE* nd = centres->head.next; nd != nullptr; nd = nd->next) {
        ContextNode* c = static_cast<ContextNode*>(nd->pData);
        if (c->phone == centre) {
            *out = c;
            return true;
        }
    }
    LIST* rights = new_list();
    ContextNode* c = rights ? NewContext(rights, centre) : nullptr;
    if (c == nullptr || centres->AddInTail(c) == nullptr) {
        if (c != nullptr) mem.Free1d(c, CONTEXT_MEM);
        free_list(rights);
        error.PrintError("HMMMap::GetModel: no memory for the context tree", 2);
        Free();
        return false;
    }
    *out = c;
    return true;
}

uintptr_t HMMMap::GetModel(long long code, int tee, const HMM* given) {
    uint8_t l = 0, c = 0, r = 0;
    PhoneEncoding::MonoPhns(static_cast<uint64_t>(code), &l, &c, &r);
    // The HMM struct has the same 12-byte layout that the record parameter expects, so it can be
    // passed as bytes.
    return GetModel(l, c, r, tee, reinterpret_cast<const unsigned char*>(given));
}

uintptr_t HMMMap::GetModel(const char* left, const char* centre, const char* right, int tee) {
    if (phoneSet == nullptr) return 0;
    auto id = [&](const char* name) -> uint8_t { return name ? phoneSet->GetIdx(name) : 0; };
    uint8_t l = id(left), c = id(centre), r = id(right);
    // Silence ignores its context, so names given as neighbours are dropped along with any tee
    // request.
    if (c != 0 && c == phoneSet->m_silIdx) l = r = 0, tee = 0;
    return GetModel(l, c, r, tee, nullptr);
}

HMM* HMMMap::GetHMM(uintptr_t model) const {
    // The handle is looked up as a plain number and becomes a pointer only if it is a known
    // record, so a packed key is never dereferenced.
    return recordIndex_.count(model) ? reinterpret_cast<HMM*>(model) : nullptr;
}

bool HMMMap::GetPhones(uintptr_t model, uint8_t* left, uint8_t* centre, uint8_t* right) {
    if (model == 0) return false;
    if (const HMM* h = GetHMM(model)) {
        *left = h->left, *centre = h->centre, *right = h->right;
        return true;
    }
    // Anything that is not a known record is unpacked as a key.
    PhoneEncoding::MonoPhns(model, left, centre, right);
    return true;
}

bool HMMMap::GetStates(uintptr_t model, int states[3]) {
    const HMM* h = GetHMM(model);
    if (h == nullptr) return false;
    for (int k = 0; k < 3; ++k) states[k] = h->state[k];
    return true;
}

int HMMMap::GetModelNum() { return static_cast<int>(records_.size()); }

int HMMMap::GetModelIndex(uintptr_t model) {
    auto it = recordIndex_.find(model);
    return it == recordIndex_.end() ? 0 : it->second;
}

bool HMMMap::GetModelRecord(int number, unsigned char record[12]) {
    if (number < 1 || number > static_cast<int>(records_.size())) return false;
    // Numbers start at 1 and the vector at 0. The copy is the whole 12-byte record, in the form
    // that GetModel accepts as its record argument.
    std::memcpy(record, records_[static_cast<size_t>(number - 1)], sizeof(HMM));
    return true;
}

// ---- state enumeration ----------------------------------------------------------------------

namespace {
bool is_sil(const MONOPHONE* set, uint8_t p) { return set != nullptr && set->m_silIdx != 0 && p == set->m_silIdx; }
}  // namespace

int HMMMap::set_state_seq_decay(uint8_t left, uint8_t centre, uint8_t right, int* out, int& n) {
    if (is_sil(phoneSet, left) || is_sil(phoneSet, centre) || is_sil(phoneSet, right)) return -1;
    return set_state_seq_decay_unchecked(left, centre, right, out, n);
}

// Runs through every right phone, 0 and silence included; only the phones passed in are tested for
// silence. States are appended without removing repeats, so out needs room for up to three per
// phone after n: 120 entries for 40 phones.
int HMMMap::set_state_seq_decay(uint8_t left, uint8_t centre, int* out, int& n) {
    if (is_sil(phoneSet, left) || is_sil(phoneSet, centre)) return -1;
    int added = 0;
    for (int r = 0; r < phoneNum_; ++r) added += set_state_seq_decay_unchecked(left, centre, static_cast<uint8_t>(r), out, n);
    return added;
}

int HMMMap::set_state_right_seq_decay(uint8_t centre, uint8_t right, int* out, int& n) {
    if (is_sil(phoneSet, centre) || is_sil(phoneSet, right)) return -1;
    int added = 0;
    for (int l = 0; l < phoneNum_; ++l) added += set_state_seq_decay_unchecked(static_cast<uint8_t>(l), centre, right, out, n);
    return added;
}

// Appends up to three states at n and moves n on, so the callers' loops keep filling the same
// array. A state the trees cannot give is left out and leaves no gap.
int HMMMap::set_state_seq_decay_unchecked(uint8_t left, uint8_t centre, uint8_t right, int* out, int& n) {
    int added = 0;
    for (int k = 0; k < 3; ++k) {
        const int s = GetState(left, centre, right, k);
        if (s == -1) continue;
        out[n++] = s;
        ++added;
    }
    return added;
}

int HMMMap::GetMidState(uint8_t centre, int* flags) {
    if (is_sil(phoneSet, centre)) return -1;
    int visited = 0;
    for (int l = 0; l < phoneNum_; ++l)
        for (int r = 0; r < phoneNum_; ++r)
            for (int k = 0; k < 3; ++k) {
                const int s = GetState(static_cast<uint8_t>(l), centre, static_cast<uint8_t>(r), k);
                // Flags are only ever set, so the caller provides stateNum entries, cleared
                // beforehand, and can gather several centres in one array.
                if (s >= 0) flags[s] = 1;
                ++visited;
            }
    return visited;
}

// ---- release --------------------------------------------------------------------------------

void HMMMap::FreeTrees() {
    MemPool::Free1d(questionOffsets_);
    MemPool::Free1d(questionSides_);
    MemPool::Free1d(setBytes_);
    MemPool::Free1d(roots_);
    MemPool::Free1d(nodes_);
    questionOffsets_ = nullptr;
    questionSides_ = nullptr;
    setBytes_ = nullptr;
    roots_ = nullptr;
    nodes_ = nullptr;
    nodeNum_ = 0;
    header_ = HMMTreeHeader{};
    if (buckets_ != nullptr) {
        // The buckets are released before the context tree. The tree merely refers to the records,
        // so the walk below never looks at what a handle points to.
        for (int s = 0; s < bucketNum_; ++s) buckets_[s].Free(2);
        MemPool::Free1d(buckets_);
    }
    buckets_ = nullptr;
    bucketNum_ = 0;
    // Works from the bottom up, since each level is reached through the list in the node above it.
    // A right node's data is a handle and not a list, so only the node itself is returned. The
    // links being walked belong to the enclosing list, which is freed after its loop has ended.
    for (NODE* l = contextTree_.head.next; l != nullptr; l = l->next) {
        ContextNode* leftNode = static_cast<ContextNode*>(l->pData);
        LIST* centres = static_cast<LIST*>(leftNode->data);
        for (NODE* c = centres ? centres->head.next : nullptr; c != nullptr; c = c->next) {
            ContextNode* centreNode = static_cast<ContextNode*>(c->pData);
            LIST* rights = static_cast<LIST*>(centreNode->data);
            for (NODE* r = rights ? rights->head.next : nullptr; r != nullptr; r = r->next)
                mem.Free1d(r->pData, CONTEXT_MEM);
            free_list(rights);
            mem.Free1d(centreNode, CONTEXT_MEM);
        }
        free_list(centres);
        mem.Free1d(leftNode, CONTEXT_MEM);
    }
    contextTree_.Free(0);
    // These still hold pointers to the released records; clearing them makes GetHMM return null
    // for old handles.
    silModel_ = nullptr;
    records_.clear();
    recordIndex_.clear();
    recordNum = 0;
    phoneSet = nullptr;
    phoneNum_ = 0;
}

// Releases trees, records and scorer and resets the counts, but leaves modelKind as it was. The
// map can be read into again afterwards. The destructor does not call it, so the owner must.
int HMMMap::Free() {
    FreeTrees();
    outputSection = -1;
    if (modelKind == 1 || nnNet != nullptr || nnModel != nullptr) {
        // The network was created from the model, so it goes first.
        if (nnNet != nullptr) speech_ravo::bpNetDelete(&nnNet);
        if (nnModel != nullptr) speech_ravo::bpWDelete(&nnModel);
    }
    nnNet = nullptr;
    nnModel = nullptr;
    stateNum = 0;
    inputDim = outputDim = modelType = hiddenDim = 0;
    mixNum = mixShift = mixNum2 = mixShift2 = 0;
    return 1;
}
