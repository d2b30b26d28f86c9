#define ZL_SN_LOG_FILE "src/NNConfigAssign.cpp"
// Assignment of layer configurations: the fields that describe a fully connected or
// convolution layer. Nothing in the library assigns configurations; a fully connected copy
// owns a weight set of its own, equal to the source's, so that either may be destroyed first.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "NNConfig.h"

namespace SPEECH {

namespace {

// A new weight set equal to w: written to memory and read back, in w's present form.
FullWeights* copy_weights(FullWeights& w, int inDim, int outDim) {
    char* bytes = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    if (out == nullptr) return nullptr;
    const bool written = w.writeW(out) == 0;
    fclose(out);
    FullWeights* copy = nullptr;
    FILE* in = written && size > 0 ? fmemopen(bytes, size, "rb") : nullptr;
    if (in != nullptr) {
        copy = new FullWeights(static_cast<unsigned>(inDim), static_cast<unsigned>(outDim), w.weight.calType,
                               w.hasBias, 4, 32);
        if (copy->readW(in) != 0) {
            delete copy;
            copy = nullptr;
        }
        fclose(in);
    }
    free(bytes);
    return copy;
}

int* copy_ints(const int* src, int count) {
    if (count <= 0) return nullptr;
    int* out = new int[count]();
    if (src != nullptr) std::memcpy(out, src, sizeof(int) * static_cast<size_t>(count));
    return out;
}

}  // namespace

FullConfig& FullConfig::operator=(const FullConfig& other) {
    if (this == &other) return *this;
    layerType = other.layerType;
    actType = other.actType;
    wType = other.wType;
    inDim = other.inDim;
    outDim = other.outDim;
    delete weights;
    weights = nullptr;
    if (other.weights != nullptr) {
        weights = copy_weights(static_cast<FullWeights&>(*other.weights), inDim, outDim);
        if (weights == nullptr) LOG_INTERNAL_ERROR("the weight set of a fully connected layer cannot be copied");
    }
    return *this;
}

ConvConfig& ConvConfig::operator=(const ConvConfig& other) {
    if (this == &other) return *this;
    layerType = other.layerType;
    actType = other.actType;
    groupNum = other.groupNum;
    filterSize = other.filterSize;
    filterNum = other.filterNum;
    fbankDim = other.fbankDim;
    splice = other.splice;
    convSizeSum = other.convSizeSum;
    delta = other.delta;
    int** arrays[] = {&convStart_, &convEnd_, &convSize_};
    const int* sources[] = {other.convStart_, other.convEnd_, other.convSize_};
    for (int i = 0; i < 3; ++i) {
        delete[] *arrays[i];
        *arrays[i] = copy_ints(sources[i], groupNum);
    }
    delete[] poolingPivot_;
    poolingPivot_ = copy_ints(other.poolingPivot_, other.poolingOutDim);
    poolingSize = other.poolingSize;
    poolingOutDim = other.poolingOutDim;
    return *this;
}

}  // namespace SPEECH
