// The wake-up batch's float product (12 frames of 1321 inputs into 256 units, weights stored
// transposed) by the classic engine's plain build, or by Eigen (-DZL_COUNT_EIGEN), for
// counting ARM instructions under qemu-arm:
//   arm-linux-gnueabihf-g++ -O3 -DNDEBUG -march=armv7-a -mfpu=neon -mfloat-abi=hard -static
//     -ffp-contract=off -I engines/recognition-scorer bench/recognition-scorer/scorer_count.cpp
//     build/arm/engines/recognition-scorer/libzl_scorer_plain.a [-DZL_COUNT_EIGEN -I/usr/include/eigen3]
//   qemu-arm -d nochain,exec,in_asm -D log ./a.out MODE; bench/synthesis-network/tb_count.py log
// MODE 0 does everything but the product (subtract its count), 1 runs the product once.
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef ZL_COUNT_EIGEN
#include <Eigen/Core>
#else
#include "kernels.h"
#endif

int main(int argc, char** argv) {
    const int mode = argc > 1 ? std::atoi(argv[1]) : 1;
    const unsigned M = 12, K = 1321, N = 256, ld = (K + 31) / 32 * 32;
    std::vector<float> a(static_cast<size_t>(M) * ld), w(static_cast<size_t>(N) * ld), c(static_cast<size_t>(M) * N);
    unsigned s = 1;
    for (auto& v : a) v = static_cast<float>((s = s * 1103515245u + 12345u) >> 9) / 8388608.0f - 1.0f;
    for (auto& v : w) v = static_cast<float>((s = s * 1103515245u + 12345u) >> 9) / 8388608.0f - 1.0f;
    if (mode >= 1) {
#ifdef ZL_COUNT_EIGEN
        using Mat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        Eigen::Map<Mat, 0, Eigen::OuterStride<>> A(a.data(), M, K, Eigen::OuterStride<>(ld));
        Eigen::Map<Mat, 0, Eigen::OuterStride<>> W(w.data(), N, K, Eigen::OuterStride<>(ld));
        Eigen::Map<Mat> C(c.data(), M, N);
        C.noalias() = A * W.transpose();
#else
        speech_ravo::c_sgemm_f_f('N', 'T', M, N, K, 1.0f, a.data(), ld, w.data(), ld, 0.0f, c.data(), N);
#endif
    }
    std::printf("%f\n", static_cast<double>(c[static_cast<size_t>(M) * N - 1]));
    return 0;
}
