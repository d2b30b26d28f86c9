#pragma once
// Values that a form body or query carries as they are (not percent-encoded) must not be
// able to change its structure.
#include <string>

namespace zqs {

// False when the text holds "&", "=", CR or LF.
inline bool isSafeRawFormValue(const std::string& text) { return text.find_first_of("&=\r\n") == std::string::npos; }

}  // namespace zqs
