// Releases a matrix's two buffers, one with delete[] and the other with free, and answers copy_to
// with an error and -1.
#define ZL_SN_LOG_FILE "src/fpga_char_matrix.cpp"
#include "fpga_char_matrix.h"

#include <cstdlib>

#include "Log.h"

namespace SPEECH {

FpgaDataCharMatrix::~FpgaDataCharMatrix() {
    delete[] arrayBuf_;
    std::free(mallocBuf_);
}

void FpgaDataCharMatrix::clear() {
    FpgaCharMatrix::clear();
    // Both pointers are nulled once freed, so a second clear or the destructor frees nothing
    // twice.
    delete[] arrayBuf_;
    arrayBuf_ = nullptr;
    std::free(mallocBuf_);
    mallocBuf_ = nullptr;
}

int FpgaDataCharMatrix::copy_to(MatrixT<signed char>&) {
    LOG_ERROR_AT(818, "Not implement!");
    return -1;
}

}  // namespace SPEECH
