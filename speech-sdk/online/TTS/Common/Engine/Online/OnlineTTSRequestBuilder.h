#pragma once
// The form-encoded body of one online synthesis request: index 1 carries the text and every
// synthesis setting, later indexes of the same serial number only the identification.
#include <cstdint>
#include <map>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Message/param.h"
#include "core/CommonKeys.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

namespace zqs {

constexpr short ONLINE_TTS_ERROR_DOMAIN = 220;
constexpr short ONLINE_TTS_ERROR_DOMAIN_AUTH = 222;
constexpr short ONLINE_TTS_ERROR_SYNTHESIS_PARAMS = -3;
constexpr short ONLINE_TTS_FAILED_GET_ACCESS_TOKEN = -1;
extern const char* const ONLINE_TTS_ERROR_MISSING_SYNTHESIS_PARAM;
extern const char* const ONLINE_TTS_ERROR_INVALID_SYNTHESIS_PARAM;
extern const char* const ONLINE_TTS_FAILED_GET_ACCESS_TOKEN_DESC;

// Appends "&field=<decimal>" from a required int parameter, or reports it missing.
bool _ADD_OR_EXCEPTION_INT(std::map<std::string, paramBase>* params, std::map<std::string, paramBase>::iterator& iterator,
                           const std::string& key, std::string& body, const std::string& field, short& code,
                           short& domain, std::string& description);

class OnlineTTSRequestBuilder {
public:
    // Exactly the body bytes (no terminating zero) and their count, or empty with the error set.
    static Memory::zqs_shared_ptr<unsigned char> buildRequest(uint32_t& length, int index,
                                                              std::map<std::string, paramBase>* params,
                                                              const char* text, std::string sn,
                                                              Memory::zqs_shared_ptr<zqs_AccessToken> token,
                                                              bool* handle, short& code, short& domain,
                                                              std::string& description);
    static std::string CodecIDForEncoding(int encoding, std::string& language);
    static std::string CodecBitrateForEncoding(int encoding, std::string& language);
};

}  // namespace zqs
