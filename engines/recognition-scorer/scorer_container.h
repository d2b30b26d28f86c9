#pragma once
// The scorer's growable array: starts with room for 8, grows to count + 9 when full. It frees
// only its storage, never the elements.
#include <cstdint>

#include "scorer_build.h"

namespace SCORER_NS {

template <class T>
class Container {
public:
    explicit Container(int32_t capacity = 8) : count_(0), allocated_(capacity), items_(new T[capacity > 0 ? capacity : 1]) {}
    ~Container() { delete[] items_; }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    void append(const T& v) {
        if (count_ == allocated_) {
            T* grown = new T[count_ + 9];
            for (int32_t i = 0; i < count_; ++i) grown[i] = items_[i];
            delete[] items_;
            items_ = grown;
            allocated_ = count_ + 9;
        }
        items_[count_++] = v;
    }
    // Removes entry i, keeping the order of the rest.
    void remove(int32_t i) {
        for (int32_t k = i; k + 1 < count_; ++k) items_[k] = items_[k + 1];
        --count_;
    }
    int32_t count() const { return count_; }
    int32_t allocated() const { return allocated_; }
    T& operator[](int32_t i) { return items_[i]; }
    const T& operator[](int32_t i) const { return items_[i]; }
    void set_count(int32_t n) { count_ = n; }

private:
    int32_t count_;
    int32_t allocated_;
    T* items_;
};

}  // namespace SCORER_NS
