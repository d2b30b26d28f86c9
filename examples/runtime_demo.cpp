// A small demo of the speech runtime: logs to standard error, down-samples a tone and
// prints a few results.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

int main(int argc, char** argv) {
    // No arguments: --help says so, anything else is refused.
    if (argc > 1) {
        // Only the first argument is looked at. Help goes to standard output with exit code 0;
        // anything else sends the usage to standard error and exits with 2.
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs("usage: zl_runtime_demo\n"
                   "A small demo of the speech runtime: logs to standard error, down-samples a tone\n"
                   "and prints a few results. It takes no arguments.\n"
                   "  --help   this text\n",
                   help ? stdout : stderr);
        if (!help) std::fprintf(stderr, "zl_runtime_demo: unknown argument %s\n", argv[1]);
        return help ? 0 : 2;
    }
    zqs::set_log_level(zqs::ZQS_LOG_LEVEL_INFO);
    ZQS_LOG_INFO("runtime demo started");

    std::vector<int16_t> pcm(16000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 16000.0));
    // The result is read back from the same buffer: of done input bytes, done / 2 remain, which is
    // done / 4 samples. If all 32000 bytes are taken, that makes 8000 samples.
    size_t done = zqs::down_sampling(reinterpret_cast<char*>(pcm.data()), pcm.size() * 2, true);
    double acc = 0;
    // The first 1000 output samples stay out of the average, and the divisor below leaves out the
    // same number.
    for (size_t i = 1000; i < done / 4; ++i) acc += double(pcm[i]) * pcm[i];
    double rms = std::sqrt(acc / (done / 4 - 1000));
    // The reference is the RMS of a sine with peak 8000, about 5657, so 0 dB means an unchanged
    // level.
    printf("down-sampled %zu bytes of 1 kHz tone to %zu bytes, level %.2f dB\n", done, done / 2,
           20 * std::log10(rms / (8000 / std::sqrt(2.0))));

    short domain = 0, code = 0;
    zqs::decode_error(zqs::encode_error(1, 2), domain, code);
    // 65538 is fixed text, 1 * 65536 + 2, and must change along with the arguments above.
    printf("error 65538 = domain %d, code %d\n", domain, code);
    printf("md5(abc) = %s\n", zqs::MD5Encode("abc").c_str());

    zqs::Memory::zqs_shared_ptr<int> shared(new int(42));
    zqs::Memory::zqs_weak_ptr<int> weak(shared);
    printf("weak pointer sees %d\n", *weak.lock());
    ZQS_LOG_INFO("runtime demo finished");
    return 0;
}
