/*
 * Answers model queries for the grammar tests by making up a model the first time a phone triple
 * is asked for. GetModel returns the address of a 12-byte record as the handle, and the other
 * queries find their way from that handle back to the record. Wildcard contexts get a computed key
 * with no record behind it, so only GetPhones can interpret them. Handles point into the map and
 * are valid only while it lives.
 */
#pragma once
// Test stand-in of the acoustic model map, over the test phone list.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hmm_map.h"
#include "monophone.h"

namespace classic_test {

// A phone's code is its position here plus one: "sil" is 1, "*" is 3 and "h", at position 10, is
// 11. The enumerators below must be kept in step with this order.
inline const std::vector<std::string> kPhones = {"sil", "sp", "*", "a", "b", "c", "d", "e", "f", "g", "h"};
enum : uint8_t { SIL = 1, WILD = 3, A = 4, B, C, D, E, F, G, H };

// Acoustic model map stand-in: one 12-byte record per context-dependent model, keys for
// wildcard contexts, one silence model, no model for phone "h".
class FakeMap : public HMMMap {
public:
    // The order of the tests matters: silence is settled before the wildcard check, so it gives
    // the same single record whatever its neighbours or flag.
    uintptr_t GetModel(uint8_t l, uint8_t c, uint8_t r, int flag, const unsigned char* = nullptr) override {
        if (c == 0 || c == H) return 0;
        if (c == SIL) return handle(0, SIL, 0, 0);
        if (l == WILD || r == WILD) return static_cast<uintptr_t>(PhoneEncoding::Index(l, c, r));
        return handle(l, c, r, flag == 1 ? 3 : 0);
    }
    bool GetPhones(uintptr_t m, uint8_t* l, uint8_t* c, uint8_t* r) override {
        if (m == 0) return false;
        auto it = by_value_.find(m);
        if (it != by_value_.end()) {
            *l = (*it->second)[8], *c = (*it->second)[9], *r = (*it->second)[10];
            return true;
        }
        // A value that is not a known record address is taken to be a wildcard key and is decoded.
        PhoneEncoding::MonoPhns(m, l, c, r);
        return true;
    }
    bool GetStates(uintptr_t m, int states[3]) override {
        auto it = by_value_.find(m);
        if (it == by_value_.end()) return false;
        for (int i = 0; i < 3; ++i) states[i] = (*it->second)[2 * i];
        return true;
    }
    int GetModelNum() override { return static_cast<int>(records_.size()); }
    // Numbers start at 1, matching what GetModelRecord accepts, and 0 means that the handle has no
    // record.
    int GetModelIndex(uintptr_t m) override {
        for (size_t i = 0; i < records_.size(); ++i)
            if (reinterpret_cast<uintptr_t>(&records_[i]) == m) return static_cast<int>(i + 1);
        return 0;
    }
    bool GetModelRecord(int number, unsigned char rec[12]) override {
        if (number < 1 || number > static_cast<int>(records_.size())) return false;
        std::copy(records_[static_cast<size_t>(number - 1)].begin(), records_[static_cast<size_t>(number - 1)].end(), rec);
        return true;
    }

private:
    uintptr_t handle(uint8_t l, uint8_t c, uint8_t r, uint8_t kind) {
        auto key = std::make_tuple(l, c, r, kind);
        auto it = made_.find(key);
        if (it != made_.end()) return it->second;
        records_.push_back({});
        std::array<uint8_t, 12>& rec = records_.back();
        rec.fill(0);
        // Record n gets states n, n + 1 and n + 2, so the first has 1, 2, 3 and the second 2, 3,
        // 4.
        uint8_t n = static_cast<uint8_t>(records_.size());
        rec[0] = n, rec[2] = static_cast<uint8_t>(n + 1), rec[4] = static_cast<uint8_t>(n + 2);
        rec[8] = l, rec[9] = c, rec[10] = r, rec[11] = kind;
        uintptr_t v = reinterpret_cast<uintptr_t>(&rec);
        made_[key] = v;
        by_value_[v] = &rec;
        return v;
    }
    // Must be a container whose push_back leaves existing elements in place, because handles are
    // their addresses; a vector would move them when it grows.
    std::deque<std::array<uint8_t, 12>> records_;
    std::map<std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>, uintptr_t> made_;
    std::map<uintptr_t, std::array<uint8_t, 12>*> by_value_;
};

}  // namespace classic_test
