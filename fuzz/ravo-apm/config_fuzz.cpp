// Unscrambles arbitrary lines of the delay configuration file into buffers of every size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TDE/aecm_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int out_size = data[0] % 96;
  const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<char> out(out_size > 0 ? out_size : 1);
  ravo_apm::apm_config_decrypt(line.c_str(), out.data(), out_size);
  std::vector<char> enc(line.size() + 2);
  ravo_apm::apm_config_encrypt(line.c_str(), enc.data(), static_cast<int>(enc.size()));
  return 0;
}
