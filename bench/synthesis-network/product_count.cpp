// One product of a synthesis-sized layer (rows x 512 by 512 x 512), float by the runtime's
// kernel or by Eigen, or 8-bit (-DZL_COUNT_INT8) by the runtime's kernel or by gemmlowp
// (-DZL_COUNT_GEMMLOWP -I/usr/include/gemmlowp), for counting ARM instructions under qemu-arm:
//   arm-linux-gnueabihf-g++ -O3 -DNDEBUG -march=armv7-a -mfpu=neon -mfloat-abi=hard -static
//     -ffp-contract=off -I engines/synthesis-network/inc [-DZL_COUNT_EIGEN -I/usr/include/eigen3]
//     bench/synthesis-network/product_count.cpp build/arm/.../libzl_synthesis_network.a
//   qemu-arm -singlestep -d nochain,exec -D /dev/stderr ./a.out MODE ROWS 2>&1 >/dev/null | grep -c Trace
// MODE 0 does everything but the product (subtract its count), 1 runs the product, 2 runs it
// in the plain loops, 3 runs it with the weight's facts as its load finds them (the float
// product only; the facts are worked out in every mode, so the difference is the product's).
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef ZL_COUNT_EIGEN
#include <Eigen/Dense>
#elif defined(ZL_COUNT_GEMMLOWP)
#include <cstdint>
#include "public/gemmlowp.h"
#else
#include "naive_arch.h"
#include "product_kernels.h"
#endif

int main(int argc, char** argv) {
    const int mode = argc > 1 ? std::atoi(argv[1]) : 1;
    const unsigned rows = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 16;
#if !defined(ZL_COUNT_EIGEN) && !defined(ZL_COUNT_GEMMLOWP)
    if (mode == 2) SPEECH::use_product_kernels(nullptr);  // the plain loops, for reference
#endif
    const unsigned n = 512;
    std::vector<float> x(rows * n), w(n * n), c(rows * n);
    unsigned s = 1;
    for (auto& v : x) v = static_cast<float>((s = s * 1103515245u + 12345u) >> 9) / 8388608.0f - 1.0f;
    for (auto& v : w) v = static_cast<float>((s = s * 1103515245u + 12345u) >> 9) / 8388608.0f - 1.0f;
#if !defined(ZL_COUNT_EIGEN) && !defined(ZL_COUNT_GEMMLOWP)
    const SPEECH::OperandFacts facts = SPEECH::describe_operand(w.data(), n, n, n);
#endif
#if defined(ZL_COUNT_INT8) || defined(ZL_COUNT_GEMMLOWP)
    std::vector<unsigned char> xq(rows * n), wq(n * n);
    for (auto& v : xq) v = static_cast<unsigned char>((s = s * 1103515245u + 12345u) >> 24);
    for (auto& v : wq) v = static_cast<unsigned char>((s = s * 1103515245u + 12345u) >> 24);
    std::vector<int> ci(rows * n);
    if (mode >= 1) {
#ifdef ZL_COUNT_GEMMLOWP
        gemmlowp::GemmContext context;
        context.set_max_num_threads(1);
        gemmlowp::MatrixMap<const std::uint8_t, gemmlowp::MapOrder::RowMajor> lhs(xq.data(), rows, n);
        gemmlowp::MatrixMap<const std::uint8_t, gemmlowp::MapOrder::ColMajor> rhs(wq.data(), n, n);
        gemmlowp::MatrixMap<std::int32_t, gemmlowp::MapOrder::RowMajor> result(ci.data(), rows, n);
        const std::tuple<> pipeline = {};
        gemmlowp::GemmWithOutputPipeline<std::uint8_t, std::int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
            &context, lhs, rhs, &result, 0, -128, pipeline);
#else
        SPEECH::c_chgemm_u_c('N', 'N', rows, n, n, 1.0f, xq.data(), n, reinterpret_cast<signed char*>(wq.data()), n,
                             0.0f, ci.data(), n);
#endif
    }
    std::printf("%d\n", ci[rows * n - 1]);
    return 0;
#endif
    if (mode >= 1) {
#ifdef ZL_COUNT_EIGEN
        using Mat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        Eigen::Map<Mat> X(x.data(), rows, n), W(w.data(), n, n), C(c.data(), rows, n);
        C.noalias() = X * W;
#elif !defined(ZL_COUNT_GEMMLOWP)
        SPEECH::c_sgemm_f_f('N', 'N', rows, n, n, 1.0f, x.data(), n, w.data(), n, 0.0f, c.data(), n,
                            mode == 3 ? &facts : nullptr);
#endif
    }
    std::printf("%f\n", static_cast<double>(c[rows * n - 1]));
    return 0;
}
