// Matrix and scale records of every element type, read from arbitrary bytes: the readers
// must fail cleanly and never write outside the matrix.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Matrix.h"
#include "fuzz_private_folder.h"

namespace {

template <typename T>
void read_all(const uint8_t* data, size_t size) {
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (fp == nullptr) return;
    SPEECH::MatrixT<T> sized(3, 5, 1, 1);
    if (sized.read(fp) >= 0) sized.readScale(fp);
    SPEECH::MatrixT<T> any;
    if (any.read(fp, 4) == 0) any.read(fp, 8);
    std::fclose(fp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    read_all<float>(data, size);
    read_all<signed char>(data, size);
    read_all<int>(data, size);
    read_all<unsigned char>(data, size);
    return 0;
}
