#pragma once
// RFC 4648 Base64 (standard alphabet, "=" padding, no line breaks) for the statistics store.
#include <cstddef>
#include <string>

namespace zqs {

std::string base64Encode(const unsigned char* bytes, size_t length);
// Decodes up to the first "=" or the first character outside the alphabet.
std::string base64Decode(const std::string& text);

}  // namespace zqs
