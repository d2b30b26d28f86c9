// Range-control values as a parameter file gives them (four floats and the type), then
// microphone blocks through the detector and the compressor. A curve whose gain overflows
// must neither hang the clip guard nor push a sample past 0.9 of full scale.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 4 * sizeof(float) + 1;
  constexpr int kBlock = 1280;
  if (size < kHeader) return 0;
  float v[4];
  std::memcpy(v, data, sizeof(v));
  const int type = data[16] & 1;
  APM_Server* h = apm_init(APM_VAD | APM_DRC, kBlock, 1);
  if (h == nullptr) return 0;
  set_param_vad(h, 1, 0);
  // Values that are not finite are refused: the blocks then pass with no compressor.
  const bool compressed = set_param_drc(h, v[0], v[1], v[2], v[3], type) == 0;
  // The rest is PCM, repeated to a few blocks so that the curve is anchored and applied.
  const size_t pcm_bytes = size - kHeader;
  std::vector<int16_t> block(kBlock);
  for (int b = 0; b < 4 && pcm_bytes >= 2; ++b) {
    for (int i = 0; i < kBlock; ++i) {
      const size_t at = kHeader + (2 * (size_t(b) * kBlock + i)) % (pcm_bytes & ~size_t(1));
      block[i] = static_cast<int16_t>(data[at] | data[at + 1] << 8);
    }
    apm_process(h, block.data(), nullptr);
    for (int16_t s : block) {
      if (compressed && (s > 29491 || s < -29491)) std::abort();
    }
  }
  apm_free(h);
  return 0;
}
