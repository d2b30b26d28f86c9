/*
 * Builds the form-encoded body of one online synthesis request by appending "&name=value" pairs to
 * a string and copying the result into a counted byte buffer. Identification pairs go into the
 * body at any index, while authorisation, codec, voice and text pairs are added only at index 1.
 * Integer settings pass through one helper, strings sent as they are pass through a check, and the
 * version and text are URL-encoded. Except for the XML flag, the first missing or unacceptable
 * value ends the build: code, domain and description are filled in and an empty pointer is
 * returned.
 */
#include "TTS/Common/Engine/Online/OnlineTTSRequestBuilder.h"

#include <cstring>

#include "core/utility/PlatformPaths.h"
#include "core/utility/form_value.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;
typedef std::map<std::string, paramBase> ParamTable;

const char* const ONLINE_TTS_ERROR_MISSING_SYNTHESIS_PARAM = "Online engine can't synthesise due to missing parameter: ";
const char* const ONLINE_TTS_ERROR_INVALID_SYNTHESIS_PARAM = "Online engine can't synthesise due to invalid parameter: ";
const char* const ONLINE_TTS_FAILED_GET_ACCESS_TOKEN_DESC = "Failed to get access token. Error: ";

namespace {

// These keys are both looked up in the parameter table and quoted in error descriptions, so a
// changed spelling affects both. kApiKeys is used here only for the error text.
const char kPid[] = "tts.param.pid.string";
const char kPlatform[] = "tts.param.sdk_report_platform.string";
const char kVersion[] = "tts.param.sdk_version.string";
const char kPitch[] = "tts.param.pitch.int";
const char kAue[] = "tts.param.aue.int";
const char kLanguage[] = "tts.param.online_language.string";
const char kSpeaker[] = "tts.param.speaker.int";
const char kSpeed[] = "tts.param.speed.int";
const char kXml[] = "tts.param.online_enabe_xml.int";
const char kVolume[] = "tts.param.volume.int";
const char kApiKeys[] = "tts.param.api_keys.vector<string>";

// The device identity, read once per process.
const std::string& cuid() {
    // Initialised on the first call, which C++ makes thread-safe, and never deleted, so the
    // returned reference stays valid even while static objects are being destroyed at exit.
    static const std::string* identity = new std::string(UUIDFactory::getIdentity());
    return *identity;
}

void report(short& code, short& domain, std::string& description, short c, short d, const std::string& text) {
    code = c;
    domain = d;
    description = text;
}

// A value sent as it is must not be able to add or change pairs of the form.
bool appendRaw(std::string& body, const char* field, const std::string& value, const char* key, short& code,
               short& domain, std::string& description) {
    // The check comes before the append, so a refused value leaves the body as it was. The error
    // names the key but not the value.
    if (!isSafeRawFormValue(value)) {
        report(code, domain, description, ONLINE_TTS_ERROR_SYNTHESIS_PARAMS, ONLINE_TTS_ERROR_DOMAIN,
               std::string(ONLINE_TTS_ERROR_INVALID_SYNTHESIS_PARAM) + key);
        return false;
    }
    body += std::string("&") + field + "=" + value;
    return true;
}

}  // namespace

// On a missing key the body is untouched and the error is set, which lets a caller substitute a
// default. The iterator is left at the entry found, or at end().
bool _ADD_OR_EXCEPTION_INT(ParamTable* params, ParamTable::iterator& iterator, const std::string& key,
                           std::string& body, const std::string& field, short& code, short& domain,
                           std::string& description) {
    iterator = params->find(key);
    if (iterator == params->end()) {
        report(code, domain, description, ONLINE_TTS_ERROR_SYNTHESIS_PARAMS, ONLINE_TTS_ERROR_DOMAIN,
               std::string(ONLINE_TTS_ERROR_MISSING_SYNTHESIS_PARAM) + key);
        return false;
    }
    body += "&" + field + "=" + std::to_string(iterator->second.valueInt());
    return true;
}

// Maps an encoding to its codec family, so 1 to 9 share "1" and 10 to 15 share "2". A language
// other than exactly "ZH" gets "3" whatever the encoding.
std::string OnlineTTSRequestBuilder::CodecIDForEncoding(int encoding, std::string& language) {
    if (language != "ZH") return "3";
    if (encoding == 0) return "0";
    if (encoding >= 1 && encoding <= 9) return "1";
    if (encoding >= 10 && encoding <= 15) return "2";
    if (encoding >= 16 && encoding <= 20) return "3";
    if (encoding == 21) return "4";
    if (encoding == 22) return "5";
    if (encoding == 23 || encoding == 24) return "6";
    if (encoding == 25) return "7";
    return "-1";
}

// Gives the position of the encoding inside its codec family, so the two functions must keep the
// same range limits. For "ZH", encoding 12 gives codec "2" and rate 12 - 10 = "2"; encoding 24
// shares codec "6" with 23 and is told apart by rate "1".
std::string OnlineTTSRequestBuilder::CodecBitrateForEncoding(int encoding, std::string& language) {
    if (language != "ZH") return "4";
    if (encoding == 0 || encoding == 21 || encoding == 22 || encoding == 23 || encoding == 25) return "0";
    if (encoding == 24) return "1";
    if (encoding >= 1 && encoding <= 9) return std::to_string(encoding - 1);
    if (encoding >= 10 && encoding <= 15) return std::to_string(encoding - 10);
    return std::to_string(encoding - 16);
}

zqs_shared_ptr<unsigned char> OnlineTTSRequestBuilder::buildRequest(uint32_t& length, int index, ParamTable* params,
                                                                   const char* text, std::string sn,
                                                                   zqs_shared_ptr<zqs_AccessToken> token,
                                                                   bool* handle, short& code, short& domain,
                                                                   std::string& description) {
    code = 0;
    domain = 0;
    description = ZQS_ERROR_MESSAGE_OK;
    zqs_shared_ptr<unsigned char> none;
    ParamTable empty;
    // A null table is treated as an empty one, so it ends in the ordinary missing-parameter error
    // for the version instead of a null dereference.
    if (!params) params = &empty;
    ParamTable::iterator it;

    std::string body = "&idx=" + std::to_string(index);
    if (!appendRaw(body, "sn", sn, "sn", code, domain, description)) return none;
    if (!appendRaw(body, "cuid", cuid(), "cuid", code, domain, description)) return none;
    bool havePid = false;
    it = params->find(kPid);
    // An empty product id counts as absent, so it does not satisfy the authorisation test below.
    if (it != params->end() && !it->second.valueString().empty()) {
        if (!appendRaw(body, "pdt", it->second.valueString(), kPid, code, domain, description)) return none;
        havePid = true;
    }
    it = params->find(kPlatform);
    std::string platform = it != params->end() ? it->second.valueString() : "cross_platform_undefined";
    if (!appendRaw(body, "platform", platform, kPlatform, code, domain, description)) return none;
    it = params->find(kVersion);
    if (it == params->end()) {
        report(code, domain, description, ONLINE_TTS_ERROR_SYNTHESIS_PARAMS, ONLINE_TTS_ERROR_DOMAIN,
               std::string(ONLINE_TTS_ERROR_MISSING_SYNTHESIS_PARAM) + kVersion);
        return none;
    }
    std::string version = it->second.valueString();
    body += "&ver=" + URLEncode(version.data(), version.size());

    // Only set when a token is used; left out of the log.
    std::string tokenPair;
    // Authorisation is settled before any synthesis setting is read. API keys take precedence:
    // when they are set a token must be obtained, even if a product id is present, and both are
    // then sent. Without them the product id alone is enough.
    if (index == 1) {
        if (token && token->isApiKeyInfoSet()) {
            zqs_shared_ptr<char> error;
            zqs_shared_ptr<char> value = token->getAccessToken(&error, handle);
            // A null pointer and an empty string both count as failure; the token's own error
            // text, if there is one, is added to the description.
            if (!value || !value.getPTR()[0]) {
                report(code, domain, description, ONLINE_TTS_FAILED_GET_ACCESS_TOKEN, ONLINE_TTS_ERROR_DOMAIN_AUTH,
                       std::string(ONLINE_TTS_FAILED_GET_ACCESS_TOKEN_DESC) + (error.getPTR() ? error.getPTR() : ""));
                return none;
            }
            std::string tokenText(value.getPTR());
            // Built apart from the body so that the exact same text can be found and cut out of
            // the logged copy.
            if (!appendRaw(tokenPair, "tok", tokenText, "tok", code, domain, description)) return none;
            body += tokenPair;
        } else if (!havePid) {
            report(code, domain, description, ONLINE_TTS_ERROR_SYNTHESIS_PARAMS, ONLINE_TTS_ERROR_DOMAIN,
                   std::string(ONLINE_TTS_ERROR_MISSING_SYNTHESIS_PARAM) + kPid + " || " + kApiKeys);
            return none;
        }
        if (!_ADD_OR_EXCEPTION_INT(params, it, kPitch, body, "pit", code, domain, description)) return none;
        it = params->find(kLanguage);
        std::string language = it != params->end() ? it->second.valueString() : "ZH";
        it = params->find(kAue);
        if (it == params->end()) {
            report(code, domain, description, ONLINE_TTS_ERROR_SYNTHESIS_PARAMS, ONLINE_TTS_ERROR_DOMAIN,
                   std::string(ONLINE_TTS_ERROR_MISSING_SYNTHESIS_PARAM) + kAue);
            return none;
        }
        int encoding = it->second.valueInt();
        body += "&aue=" + CodecIDForEncoding(encoding, language);
        if (!appendRaw(body, "lan", language, kLanguage, code, domain, description)) return none;
        if (!_ADD_OR_EXCEPTION_INT(params, it, kSpeaker, body, "per", code, domain, description)) return none;
        body += "&ctp=10";
        body += "&tex=" + URLEncode(text ? text : "", text ? strlen(text) : 0);
        if (!_ADD_OR_EXCEPTION_INT(params, it, kSpeed, body, "spd", code, domain, description)) return none;
        if (!_ADD_OR_EXCEPTION_INT(params, it, kXml, body, "xml", code, domain, description)) {
            // The XML flag is optional. The helper has already recorded an error but appended
            // nothing, so the error is reset to success and the default is written as the only
            // "xml" pair.
            code = 0;
            domain = 0;
            description = ZQS_ERROR_MESSAGE_OK;
            body += "&xml=0";
        }
        body += "&rate=" + CodecBitrateForEncoding(encoding, language);
        if (!_ADD_OR_EXCEPTION_INT(params, it, kVolume, body, "vol", code, domain, description)) return none;
        body += "&cod=2";
    }
    if (can_log(ZQS_LOG_LEVEL_TRACE)) {
        // The token is erased from a copy; the body that is sent keeps it.
        std::string shown = body;
        size_t at = tokenPair.empty() ? std::string::npos : shown.find(tokenPair);
        if (at != std::string::npos) shown.erase(at, tokenPair.size());
        ZQS_LOG_TRACE("request body: %s", shown.c_str());
    }
    unsigned char* bytes = new unsigned char[body.size() ? body.size() : 1];
    memcpy(bytes, body.data(), body.size());
    // Written only on success, so a caller must check the returned pointer before using the
    // length.
    length = static_cast<uint32_t>(body.size());
    // The buffer comes from new[], so the pointer is given the array destructor in place of a
    // plain delete.
    return zqs_shared_ptr<unsigned char>(bytes, &zqs_shared_ptr<unsigned char>::arrayDestructor);
}

}  // namespace zqs
