/*
 * Turns a map of recognition parameters, and audio where there is some, into the byte packets that
 * are uploaded. An audio package becomes a body of two delimited parts, compressed JSON and raw
 * audio; the parameters of a chunked upload become one length-prefixed frame around compressed
 * JSON. For audio, buildRequest either reuses the JSON tree kept from an earlier package, changing
 * only its index, or builds a new tree and keeps it once the body is complete. Both kinds of
 * packet share the start of the tree, the compression and the function bits, and take the serial
 * number from the map, where it is stored if absent. Success is told by a non-empty returned
 * pointer.
 */
#include "ASR/Common/Decoder/ASRRequestBuilder.h"

#include <cstdlib>
#include <cstring>

#include "core/utility/PlatformPaths.h"
#include "core/utility/form_value.h"
#include "core/utility/log.h"
#include "core/utility/zipCompressor.h"
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

namespace zqs {

using Memory::zqs_shared_ptr;

// Keys of the parameter map. The part after the dot, where there is one, spells the type of the
// value, but it is plain text within the key: nothing here parses it, so whoever fills the map
// must use the whole string and store the matching type.
const char* const ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH = "asr_param_key_enable_long_speech.bool";
const char* const ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK = "asr_param_key_enable_feedback.bool";
const char* const ASR_ONLINE_PARAM_KEY_CHUNK_KEY = "chunk_key.string";
const char* const ASR_ONLINE_PARAM_KEY_CHUNK_PARAM = "chunk_param.string";
const char* const ASR_ONLINE_PARAM_KEY_REALTIME_DATA = "asr_param_key_realtime_data.string";
const char* const ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT = "audio_pkg_size.int";
const char* const ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT = "audio_sample_rate.int";
const char* const ASR_ONLINE_PARAM_KEY_AUE_INT = "audio_encoding.int";
const char* const ASR_ONLINE_PARAM_KEY_UID_STRING = "uid.string";
const char* const ASR_ONLINE_PARAM_KEY_NET_INT = "net.int";
const char* const ASR_ONLINE_PARAM_KEY_PLATFORM_STRING = "platform.string";
const char* const ASR_ONLINE_PARAM_KEY_VER_STRING = "ver.string";
const char* const ASR_ONLINE_PARAM_KEY_PDT_STRING = "pdt.string";
const char* const ASR_ONLINE_PARAM_KEY_SN_STRING = "sn.string";
const char* const ASR_ONLINE_PARAM_KEY_PTC_STRING = "ptc.string";
const char* const ASR_ONLINE_PARAM_KEY_APP_STRING = "app.string";
const char* const ASR_ONLINE_PARAM_KEY_TOK = "tok.zqs_shared_ptr<zqs_AccessToken>";
const char* const ASR_ONLINE_PARAM_KEY_PROP_LIST = "prop_list.vector<TZQVoiceRecognitionProperty>";
const char* const ASR_ONLINE_PARAM_KEY_CITY_ID_INT = "city_id.int";
const char* const ASR_ONLINE_PARAM_KEY_USER_PARAMS = "user_params.map<string,string>";
const char* const ASR_ONLINE_PARAM_KEY_SERVER_URL = "server_url.string";
const char* const ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING = "browser_user_agent";
const char* const ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL = "enable_contacts.bool";
const char* const ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL = "enable_server_vad.bool";
const char* const ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL = "disable_punc.bool";
const char* const ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT = "punc_ext_mode.int";
const char* const ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL = "enable_early_returns.bool";
const char* const ASR_ONLINE_PARAM_KEY_BUA_STRING = "bua.string";
const char* const ASR_ONLINE_PARAM_KEY_COOKIE_STRING = "cok.string";
const char* const ASR_ONLINE_PARAM_KEY_PU_STRING = "pu.string";
const char* const ASR_ONLINE_PARAM_KEY_FROM_STRING = "frm.string";
const char* const ASR_ONLINE_PARAM_KEY_RESERVED = "rsv.map<string,string>";

// The leading dashes belong to the boundary itself. assembleBody puts two more in front, so a
// delimiter line reads "----ZQ**VR++LIB".
const char* const ASR_REQUEST_CONTENT_BOUNDARY = "--ZQ**VR++LIB";
const char* const ASR_REQUEST_DEFAULT_TEXT_ENCODE = "utf-8";
const char* const ASR_REQUEST_DEFAULT_RETURN_TYPE = "json";

namespace {

// A prefix: the key of the absent parameter is appended, so the error text names what the caller
// left out.
const char kMissing[] = "Decoder missing parameters: ";
const char kMissingAll[] = "Decoder missing parameters: missing all config!!";
const char kInvalid[] = "Decoder invalid parameter: ";
const char kAllocFailed[] = "Failed alloc while building post data: Failed allocate memory for request";
const char kPrintFailed[] = "Failed alloc while building post data: NULL response while output json!";

// Sets the three error outputs together, so that they describe the same failure. The domain is the
// same for every error raised through here; only code and text differ.
void fail(short& errDomain, short& errCode, std::string& errText, short code, const std::string& text) {
    errDomain = DEC_ERROR_CODE_CLASS;
    errCode = code;
    errText = text;
}

// The fallback counts only when the key is absent. A stored false wins over a fallback of true.
bool boolOr(ASRParams* params, const char* key, bool fallback) {
    ASRParams::iterator it = params->find(key);
    return it == params->end() ? fallback : it->second.valueBool();
}

// Null means the key is absent. Otherwise the pointer leads to the entry inside the map, not to a
// copy, so it must not outlive that entry.
const paramBase* find(ASRParams* params, const char* key) {
    ASRParams::iterator it = params->find(key);
    return it == params->end() ? nullptr : &it->second;
}

// The members that carry secrets (token, cookie, assistant request, protocol key) are left
// out of the trace.
void traceJson(const cJSON* json) {
    // Checked first so that the tree is not copied and printed when the trace level is off.
    if (!can_log(ZQS_LOG_LEVEL_TRACE)) return;
    // A deep copy, because members are deleted from it below while the caller's tree may still be
    // kept for the next packages.
    cJSON* shown = cJSON_Duplicate(json, 1);
    if (!shown) return;
    // cJSON does not stop two members from having the same name, and caller-supplied pairs can
    // repeat one, so each name is deleted until no member is found under it.
    for (const char* secret : {"tok", "cok", "pam", "key"}) {
        while (cJSON_GetObjectItem(shown, secret)) cJSON_DeleteItemFromObject(shown, secret);
    }
    char* text = cJSON_Print(shown);
    ZQS_LOG_TRACE("upload json: %s", text ? text : "");
    free(text);
    cJSON_Delete(shown);
}

// The tree printed indented, gzip'd and marked "u{".
zqs_shared_ptr<unsigned char> compressJson(const cJSON* json, uint64_t& compressedLength, short& errDomain,
                                           short& errCode, std::string& errText) {
    // Printed before the trace and the compression, so a tree that cannot be printed fails with
    // its own message. The text belongs to this function and is freed as soon as the compressor
    // has read it.
    char* text = cJSON_Print(json);
    if (!text) {
        fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION, kPrintFailed);
        return zqs_shared_ptr<unsigned char>();
    }
    traceJson(json);
    CompressError error = COMPRESS_ERROR_NONE;
    compressedLength = 0;
    // strlen leaves out the terminating zero, so only the JSON text itself is compressed.
    zqs_shared_ptr<unsigned char> compressed = zipCompressor::compressPayload(
        reinterpret_cast<const unsigned char*>(text), strlen(text), compressedLength, error);
    free(text);
    if (error != COMPRESS_ERROR_NONE) {
        fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION,
             "Failed compress post data: Zip request failed with error: " + std::to_string(static_cast<int>(error)));
        return zqs_shared_ptr<unsigned char>();
    }
    // Catches results that come without an error code but cannot be used. The upper limit of
    // 0x7FFFFFFF also lets both callers narrow the 64-bit length to unsigned int without loss.
    if (!compressed || compressedLength <= 1 || compressedLength > 0x7FFFFFFFull) {
        fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION,
             "Zip request failed, invalid data size from compressor " + std::to_string(static_cast<int>(error)));
        return zqs_shared_ptr<unsigned char>();
    }
    return compressed;
}

std::string identity() { return UUIDFactory::getIdentity(); }

// The serial number of the utterance, created and written back when the map has none.
std::string serialNumber(ASRParams* params) {
    // A number already in the map is returned as it is, even an empty one. Writing a new one back
    // makes later packets built from the same map carry the same number.
    const paramBase* sn = find(params, ASR_ONLINE_PARAM_KEY_SN_STRING);
    if (sn) return sn->valueString();
    std::string made = UUIDFactory::generateUUID();
    (*params)[ASR_ONLINE_PARAM_KEY_SN_STRING] = made;
    return made;
}

// The suffix depends on the network type alone: platform "X" gives "X&1" for type 4 and "X&3" for
// any other value.
std::string platformText(const std::string& platform, int net) { return platform + (net == 4 ? "&1" : "&3"); }

// The start both JSON builders share: a parameter map, an empty object, the network type.
bool startJson(ASRParams* params, zqs_shared_ptr<cJSON>& tree, int& net, short& errDomain, short& errCode,
               std::string& errText) {
    // Must come before the first lookup, since the helpers dereference the map without a check.
    if (!params) {
        fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION, kMissingAll);
        return false;
    }
    cJSON* json = cJSON_CreateObject();
    if (!json) {
        fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION, kPrintFailed);
        return false;
    }
    // From here the tree is released through the shared pointer, so the many early returns of the
    // callers need no cleanup of their own.
    tree = zqs_shared_ptr<cJSON>(json, [](void* p) { cJSON_Delete(static_cast<cJSON*>(p)); });
    ASRParams::iterator it;
    // The network type is required in both kinds of packet. When it is missing the tree already
    // exists, and the caller's pointer frees it.
    if (!ITERATOR_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_NET_INT, errDomain, errCode, errText)) return false;
    net = it->second.valueInt();
    return true;
}

}  // namespace

// Throws nothing despite its name: a missing key gives false and filled error outputs. The
// iterator may be dereferenced only after true.
bool ITERATOR_OR_EXCEPTION(ASRParams* params, ASRParams::iterator& iterator, const std::string& key, short& errDomain,
                           short& errCode, std::string& errText) {
    iterator = params->find(key);
    if (iterator != params->end()) return true;
    fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION, kMissing + key);
    return false;
}

// Adds a required parameter as a JSON string under another name. Only the presence of the key is
// checked, so an empty value passes and is sent as an empty string.
bool ADD_OR_EXCEPTION(ASRParams* params, ASRParams::iterator& iterator, const std::string& paramKey,
                      const std::string& jsonKey, cJSON* object, short& errDomain, short& errCode,
                      std::string& errText) {
    if (!ITERATOR_OR_EXCEPTION(params, iterator, paramKey, errDomain, errCode, errText)) return false;
    ASRRequestBuilder::addObject(iterator->second.valueString(), jsonKey, object);
    return true;
}

// For optional parameters: an absent key adds no member and is no error. The iterator then stands
// at the end of the map and must not be dereferenced.
void ADD_IF_EXISTS(ASRParams* params, ASRParams::iterator& iterator, const std::string& paramKey,
                   const std::string& jsonKey, cJSON* object) {
    iterator = params->find(paramKey);
    if (iterator != params->end()) ASRRequestBuilder::addObject(iterator->second.valueString(), jsonKey, object);
}

// Grows the buffer by count bytes and copies them to its end. The first call may pass a null
// buffer, for which realloc acts as malloc. On failure the buffer is freed and set to null here,
// so the caller must not free it again; the length keeps its old value.
bool APPEND_OR_EXCEPTION(unsigned char*& buffer, unsigned int& length, const char* bytes, unsigned int count,
                         short& errDomain, short& errCode, std::string& errText) {
    // Returns before touching the bytes, so a null source is fine when the count is zero.
    // assembleBody relies on this for packages without audio.
    if (count == 0) return true;
    unsigned char* grown =
        length > 0xFFFFFFFFu - count ? nullptr : static_cast<unsigned char*>(realloc(buffer, length + count));
    // Reached when the sum of the lengths would not fit in 32 bits or when realloc fails. For
    // example, length 0xFFFFFFF0 and count 0x20 exceed the limit 0xFFFFFFDF, and a wrapped sum
    // would have asked for just 16 bytes. A failed realloc leaves the old block alive, hence the
    // free.
    if (!grown) {
        free(buffer);
        buffer = nullptr;
        fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION, kAllocFailed);
        return false;
    }
    buffer = grown;
    memcpy(buffer + length, bytes, count);
    length += count;
    return true;
}

bool ASRRequestBuilder::isOfflineRecognitionProperty(TZQVoiceRecognitionProperty p) {
    return p == ZQ_PROPERTY_OFFLINE_14 || p == ZQ_PROPERTY_OFFLINE_16 || p == ZQ_PROPERTY_OFFLINE_18 ||
           p == ZQ_PROPERTY_OFFLINE_19 || p == ZQ_PROPERTY_OFFLINE_20;
}

// Adds a string member. Value and key pass as C strings, so either ends at its first zero byte. An
// existing member of the same name is not replaced; a second one is added beside it.
void ASRRequestBuilder::addObject(std::string value, std::string key, cJSON* object) {
    cJSON_AddItemToObject(object, key.c_str(), cJSON_CreateString(value.c_str()));
}

// Adds a real JSON number. Audio packages send their index, city and function bits as strings
// through addObject instead, so the two helpers cannot be swapped without changing the format.
void ASRRequestBuilder::addInt(int value, std::string key, cJSON* object) {
    cJSON_AddItemToObject(object, key.c_str(), cJSON_CreateNumber(value));
}

// Packs the switches into one number: bit 0 for early returns, bits 16 and 17 for punctuation, bit
// 18 for server VAD, bit 29 for contacts. With none of the keys in the map the defaults give 1 +
// 0x40000 = 0x40001; punctuation mode 2 on top gives 0x60001.
unsigned int ASRRequestBuilder::functionBits(ASRParams* params) {
    bool contacts = boolOr(params, ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL, false);
    bool serverVad = boolOr(params, ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL, true);
    bool noPunctuation = boolOr(params, ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL, false);
    bool earlyReturns = boolOr(params, ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL, true);
    const paramBase* modeParam = find(params, ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT);
    int mode = modeParam ? modeParam->valueInt() : 0;
    unsigned int punctuation;
    // A mode from 1 to 3 goes straight into bits 16 and 17, so mode 3 gives 0x30000, and the
    // disable flag is ignored.
    if (mode >= 1 && mode <= 3) {
        punctuation = static_cast<unsigned int>(mode) << 16;
    } else if (mode != 0) {
        // Any other non-zero mode, such as 5 or -1, clears the punctuation bits, even when the
        // disable flag is set.
        punctuation = 0;
    } else {
        // The disable flag counts only when the mode is 0 or absent. It yields the same bit as
        // mode 1.
        punctuation = noPunctuation ? 0x10000u : 0u;
    }
    ZQS_LOG_DEBUG("Punctuation Mode: %02X", punctuation);
    unsigned int bits = punctuation;
    if (earlyReturns) bits |= 1u;
    if (serverVad) bits |= 1u << 18;
    if (contacts) bits |= 1u << 29;
    return bits;
}

// Lays out delimiter, compressed JSON, delimiter, audio and closing delimiter in one buffer. The
// delimiters take 19 + 19 + 21 = 59 bytes, so 300 bytes of JSON and 640 of audio make a body of
// 999. outLen is written only on success.
zqs_shared_ptr<unsigned char> ASRRequestBuilder::assembleBody(cJSON* json, const unsigned char* audio, int audioLen,
                                                              unsigned int& outLen, short& errDomain, short& errCode,
                                                              std::string& errText) {
    uint64_t compressedLength = 0;
    zqs_shared_ptr<unsigned char> compressed = compressJson(json, compressedLength, errDomain, errCode, errText);
    if (!compressed) return zqs_shared_ptr<unsigned char>();
    const std::string delimiter = std::string("\r\n--") + ASR_REQUEST_CONTENT_BOUNDARY + "\r\n";
    const std::string closing = std::string("\r\n--") + ASR_REQUEST_CONTENT_BOUNDARY + "--\r\n";
    unsigned char* body = nullptr;
    unsigned int length = 0;
    // A null pointer or a length of zero or less counts as no audio. The second part is still
    // written, just empty, so the layout stays the same.
    const unsigned int audioBytes = audio && audioLen > 0 ? static_cast<unsigned int>(audioLen) : 0;
    // The chain stops at the first append that fails. That append has already freed the buffer and
    // set the error, so an empty pointer is all that is left to return.
    if (!APPEND_OR_EXCEPTION(body, length, delimiter.data(), static_cast<unsigned>(delimiter.size()), errDomain,
                             errCode, errText) ||
        !APPEND_OR_EXCEPTION(body, length, reinterpret_cast<const char*>(compressed.getPTR()),
                             static_cast<unsigned>(compressedLength), errDomain, errCode, errText) ||
        !APPEND_OR_EXCEPTION(body, length, delimiter.data(), static_cast<unsigned>(delimiter.size()), errDomain,
                             errCode, errText) ||
        !APPEND_OR_EXCEPTION(body, length, reinterpret_cast<const char*>(audio), audioBytes, errDomain, errCode,
                             errText) ||
        !APPEND_OR_EXCEPTION(body, length, closing.data(), static_cast<unsigned>(closing.size()), errDomain, errCode,
                             errText)) {
        return zqs_shared_ptr<unsigned char>();
    }
    outLen = length;
    // The buffer comes from realloc, so it has to be released with free rather than the delete a
    // shared pointer might use by default.
    return zqs_shared_ptr<unsigned char>(body, &free);
}

// Packages 1 and 2 are built anew, whatever their sign: the tree of package 1 holds members meant
// for the first package alone, and package 2 replaces it with one that lacks them. From 3 on that
// tree can be reused, along with the token and function bits it was built with.
zqs_shared_ptr<unsigned char> ASRRequestBuilder::buildRequest(const unsigned char* audio, int audioLen,
                                                              unsigned int& outLen, int index, ASRParams* params,
                                                              zqs_shared_ptr<cJSON>& keptJson, short& errDomain,
                                                              short& errCode, std::string& errText, bool* tokenCancel) {
    if (keptJson && std::abs(index) > 2) {
        zqs_shared_ptr<unsigned char> reused =
            buildRequestFromRecycledJSON(audio, audioLen, outLen, index, keptJson, errDomain, errCode, errText);
        if (reused) return reused;
    }
    // Also the way out when reuse fails. The failed attempt may have filled the error outputs, so
    // the caller must go by the returned pointer and not by them.
    return buildNewRequest(audio, audioLen, outLen, index, params, keptJson, tokenCancel, errDomain, errCode, errText);
}

zqs_shared_ptr<unsigned char> ASRRequestBuilder::buildRequestFromRecycledJSON(const unsigned char* audio, int audioLen,
                                                                              unsigned int& outLen, int index,
                                                                              zqs_shared_ptr<cJSON>& keptJson,
                                                                              short& errDomain, short& errCode,
                                                                              std::string& errText) {
    // The same test as in buildRequest, so a direct call cannot reuse a first-package tree either.
    // This return and the two below leave the error outputs untouched.
    if (!keptJson || std::abs(index) <= 2) return zqs_shared_ptr<unsigned char>();
    cJSON* idx = cJSON_GetObjectItem(keptJson.getPTR(), "idx");
    if (!idx) return zqs_shared_ptr<unsigned char>();
    std::string text = std::to_string(index);
    // The new text is allocated before the old one is freed, so running out of memory leaves the
    // kept tree intact. It must come from the heap because the node owns its valuestring, which is
    // freed when the tree is deleted or at the next reuse.
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (!copy) return zqs_shared_ptr<unsigned char>();
    memcpy(copy, text.c_str(), text.size() + 1);
    cJSON_free(idx->valuestring);
    // Changes the kept tree itself, not a copy. Every holder of that shared tree sees the new
    // index, and it stays even if the assembly below fails.
    idx->valuestring = copy;
    return assembleBody(keptJson.getPTR(), audio, audioLen, outLen, errDomain, errCode, errText);
}

// Builds the tree member by member and returns at the first missing or invalid parameter. keptJson
// is left alone until the body exists, so a failure never replaces a usable tree.
zqs_shared_ptr<unsigned char> ASRRequestBuilder::buildNewRequest(const unsigned char* audio, int audioLen,
                                                                 unsigned int& outLen, int index, ASRParams* params,
                                                                 zqs_shared_ptr<cJSON>& keptJson, bool* tokenCancel,
                                                                 short& errDomain, short& errCode,
                                                                 std::string& errText) {
    zqs_shared_ptr<unsigned char> none;
    // Owned from here on; a new package's tree becomes the kept JSON on success.
    zqs_shared_ptr<cJSON> tree;
    int net = 0;
    if (!startJson(params, tree, net, errDomain, errCode, errText)) return none;
    cJSON* json = tree.getPTR();
    ASRParams::iterator it;
    // The user id, platform, version, property list, user pairs and reserved pairs go out with the
    // first package only, whether its index is 1 or -1.
    const bool first = index == 1 || index == -1;
    if (first) {
        const paramBase* uid = find(params, ASR_ONLINE_PARAM_KEY_UID_STRING);
        addObject(uid ? uid->valueString() : identity(), "uid", json);
        if (!ITERATOR_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_PLATFORM_STRING, errDomain, errCode, errText))
            return none;
        addObject(platformText(it->second.valueString(), net), "pfm", json);
        if (!ADD_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_VER_STRING, "ver", json, errDomain, errCode, errText))
            return none;
    }
    // Stored as a string, not a number: buildRequestFromRecycledJSON later swaps the valuestring
    // of this very member.
    addObject(std::to_string(index), "idx", json);
    if (!ADD_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_PDT_STRING, "pdt", json, errDomain, errCode, errText))
        return none;
    // May add an entry to the caller's map, see serialNumber.
    addObject(serialNumber(params), "glb", json);
    addObject(ASR_REQUEST_DEFAULT_TEXT_ENCODE, "enc", json);
    addObject(ASR_REQUEST_DEFAULT_RETURN_TYPE, "rtn", json);
    if (!ITERATOR_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_PTC_STRING, errDomain, errCode, errText)) return none;
    // Copied out because the iterator is reused for other keys before the protocol is needed again
    // below.
    const std::string protocol = it->second.valueString();
    addObject(protocol, "ptc", json);
    ADD_IF_EXISTS(params, it, ASR_ONLINE_PARAM_KEY_APP_STRING, "app", json);

    const paramBase* tokenParam = find(params, ASR_ONLINE_PARAM_KEY_TOK);
    const zqs_shared_ptr<zqs_AccessToken>* token =
        tokenParam ? tokenParam->valuePtr<zqs_shared_ptr<zqs_AccessToken>>() : nullptr;
    // Three things can be absent: the map entry, the token object, and its API key details. In
    // each case the package simply goes out without a token.
    if (token && *token && (*token)->isApiKeyInfoSet()) {
        zqs_shared_ptr<char> error;
        zqs_shared_ptr<char> value = (*token)->getAccessToken(&error, tokenCancel);
        // An empty token counts as a failure just like a null one. The package is then not built
        // at all, rather than sent without the member.
        if (!value || !value.getPTR()[0]) {
            fail(errDomain, errCode, errText, DEC_ERROR_CODE_ACCESS_TOKEN_FAILED,
                 std::string("Failed get access token: ") + (error.getPTR() ? error.getPTR() : ""));
            return none;
        }
        addObject(value.getPTR(), "tok", json);
    }

    if (first) {
        const paramBase* listParam = find(params, ASR_ONLINE_PARAM_KEY_PROP_LIST);
        const PropertyList* list = listParam ? listParam->valuePtr<PropertyList>() : nullptr;
        if (list) {
            PropertyList properties = *list;
            std::string text;
            bool defaultAppended = false;
            auto append = [&text](int value) { text += (text.empty() ? "" : ",") + std::to_string(value); };
            // Offline properties are never sent by their own number: the first one is replaced by
            // the default search property, and later ones are dropped. A list of OFFLINE_14,
            // OFFLINE_16 and CITY therefore becomes the default search followed by CITY. If the
            // default search came earlier in the list, no offline property adds it again.
            for (TZQVoiceRecognitionProperty property : properties) {
                // The city property makes the city id a required parameter. Without that property
                // the id is not sent here, even when the map has one.
                if (property == ZQ_PROPERTY_CITY) {
                    if (!ITERATOR_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_CITY_ID_INT, errDomain, errCode,
                                               errText))
                        return none;
                    addObject(std::to_string(it->second.valueInt()), "city_id", json);
                }
                if (isOfflineRecognitionProperty(property)) {
                    if (!defaultAppended) append(ZQ_PROPERTY_DEFAULT_SEARCH);
                    defaultAppended = true;
                } else {
                    append(property);
                    if (property == ZQ_PROPERTY_DEFAULT_SEARCH) defaultAppended = true;
                }
            }
            // The member is a string that itself contains JSON text, so the quotes are escaped
            // when the tree is printed. Values 1 and 2 give {"prop_list":[1,2]} as that text; an
            // empty list adds no member.
            if (!text.empty()) addObject("{\"prop_list\":[" + text + "]}", "prop_list", json);
        }
    }
    addObject(std::to_string(functionBits(params)), "fun", json);

    if (first) {
        const paramBase* userParam = find(params, ASR_ONLINE_PARAM_KEY_USER_PARAMS);
        const TextPairs* user = userParam ? userParam->valuePtr<TextPairs>() : nullptr;
        if (user) {
            // Each pair becomes a top-level member under its own name, next to those written by
            // this method and with no check for a clash.
            for (const auto& pair : *user) addObject(pair.second, pair.first, json);
        }
        // strtol reads the leading digits and gives 0 for text without any, so an unreadable
        // protocol merely skips the block below and is no error.
        const long protocolNumber = strtol(protocol.c_str(), nullptr, 10);
        if (protocolNumber == 300 || protocolNumber == 301 || protocolNumber == 305) {
            ADD_IF_EXISTS(params, it, ASR_ONLINE_PARAM_KEY_BUA_STRING, "bua", json);
            ADD_IF_EXISTS(params, it, ASR_ONLINE_PARAM_KEY_COOKIE_STRING, "cok", json);
            ADD_IF_EXISTS(params, it, ASR_ONLINE_PARAM_KEY_PU_STRING, "pu", json);
            ADD_IF_EXISTS(params, it, ASR_ONLINE_PARAM_KEY_FROM_STRING, "frm", json);
            const paramBase* reservedParam = find(params, ASR_ONLINE_PARAM_KEY_RESERVED);
            const TextPairs* reserved = reservedParam ? reservedParam->valuePtr<TextPairs>() : nullptr;
            if (reserved) {
                // Works on a copy because net_type is set next, and the caller's map should not
                // change. A net_type that is already there is overwritten.
                TextPairs pairs = *reserved;
                pairs["net_type"] = net == 1 ? "1" : "2";
                std::string text;
                for (const auto& pair : pairs) {
                    // The pairs are joined as a query: no pair may add or split another.
                    if (!isSafeRawFormValue(pair.first) || !isSafeRawFormValue(pair.second)) {
                        fail(errDomain, errCode, errText, DEC_ERROR_CODE_INVALID_PARAMETER,
                             std::string(kInvalid) + ASR_ONLINE_PARAM_KEY_RESERVED);
                        return none;
                    }
                    // Pairs are written without any escaping, which is why the check above refuses
                    // the whole request. One pair a, b on network type 1 gives a=b and net_type=1,
                    // joined by "&".
                    text += (text.empty() ? "" : "&") + pair.first + "=" + pair.second;
                }
                if (!text.empty()) addObject(text, "rsv", json);
            }
        }
    }
    zqs_shared_ptr<unsigned char> body = assembleBody(json, audio, audioLen, outLen, errDomain, errCode, errText);
    // Only now is the tree shared with the caller, so a package that failed to assemble is not
    // reused.
    if (body) keptJson = tree;
    return body;
}

// Builds the parameter packet of a chunked upload. It resembles the first audio package but has
// its own names and types: the user id is "cuid", the serial number "sn", and product, city and
// function bits are real numbers. The tree is not kept; it is freed when the method returns.
zqs_shared_ptr<unsigned char> ASRRequestBuilder::buildChunkUpParams(ASRParams* params, unsigned int& outLen,
                                                                    short& errDomain, short& errCode,
                                                                    std::string& errText) {
    zqs_shared_ptr<unsigned char> none;
    // Owned from here on; a new package's tree becomes the kept JSON on success.
    zqs_shared_ptr<cJSON> tree;
    int net = 0;
    if (!startJson(params, tree, net, errDomain, errCode, errText)) return none;
    cJSON* json = tree.getPTR();
    ASRParams::iterator it;
    if (!ADD_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_CHUNK_KEY, "key", json, errDomain, errCode, errText))
        return none;
    ADD_IF_EXISTS(params, it, ASR_ONLINE_PARAM_KEY_CHUNK_PARAM, "pam", json);
    const paramBase* uid = find(params, ASR_ONLINE_PARAM_KEY_UID_STRING);
    addObject(uid ? uid->valueString() : identity(), "cuid", json);
    if (!ITERATOR_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_PLATFORM_STRING, errDomain, errCode, errText))
        return none;
    addObject(platformText(it->second.valueString(), net), "pfm", json);
    if (!ADD_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_VER_STRING, "ver", json, errDomain, errCode, errText))
        return none;
    if (!ITERATOR_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_PDT_STRING, errDomain, errCode, errText)) return none;
    const std::string product = it->second.valueString();
    // A number in the packet: decimal digits only, and small enough to be one.
    if (product.empty() || product.size() > 9 || product.find_first_not_of("1234567890") != std::string::npos) {
        fail(errDomain, errCode, errText, DEC_ERROR_CODE_INVALID_PARAMETER,
             std::string(kInvalid) + ASR_ONLINE_PARAM_KEY_PDT_STRING);
        return none;
    }
    // The length check makes this cast lossless: nine digits reach at most 999999999, below the
    // 32-bit limit of 2147483647, while ten could exceed it. Leading zeros vanish, so "007" is
    // sent as 7.
    addInt(static_cast<int>(strtol(product.c_str(), nullptr, 10)), "pid", json);
    if (!ITERATOR_OR_EXCEPTION(params, it, ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT, errDomain, errCode, errText))
        return none;
    addInt(it->second.valueInt(), "smr", json);
    addObject(serialNumber(params), "sn", json);
    ADD_IF_EXISTS(params, it, ASR_ONLINE_PARAM_KEY_APP_STRING, "app", json);
    const paramBase* city = find(params, ASR_ONLINE_PARAM_KEY_CITY_ID_INT);
    // Sent whenever the map has it, without regard to the city property, unlike in
    // buildNewRequest.
    if (city) addInt(city->valueInt(), "cid", json);
    const paramBase* listParam = find(params, ASR_ONLINE_PARAM_KEY_PROP_LIST);
    const PropertyList* list = listParam ? listParam->valuePtr<PropertyList>() : nullptr;
    if (list) {
        cJSON* array = cJSON_CreateArray();
        // The list is passed on as it stands, offline properties included, as a real array. An
        // empty list gives an empty array instead of no member. Adding the array to the tree hands
        // over its ownership.
        for (TZQVoiceRecognitionProperty property : *list) cJSON_AddItemToArray(array, cJSON_CreateNumber(property));
        cJSON_AddItemToObject(json, "prop_list", array);
    }
    cJSON_AddItemToObject(json, "fun", cJSON_CreateNumber(functionBits(params)));

    uint64_t compressedLength = 0;
    zqs_shared_ptr<unsigned char> compressed = compressJson(json, compressedLength, errDomain, errCode, errText);
    if (!compressed) return none;
    zqs_shared_ptr<unsigned char> frame =
        buildChunkData(compressed.getPTR(), static_cast<unsigned int>(compressedLength), TYPE_UPLOAD_PARAM, outLen);
    // buildChunkData reports failure only through its empty pointer, so the error is set here.
    // compressJson has already limited the size, which leaves a failed allocation as the cause.
    if (!frame) fail(errDomain, errCode, errText, DEC_ERROR_CODE_EXCEPTION, kAllocFailed);
    return frame;
}

// Frame layout: four bytes of count, lowest byte first, then one type byte and the payload. The
// count covers the type byte but not itself. A payload of 300 bytes has count 301 = 0x12D, written
// as 2D 01 00 00, and outLen is 305.
zqs_shared_ptr<unsigned char> ASRRequestBuilder::buildChunkData(const unsigned char* payload, unsigned int len,
                                                                unsigned char type, unsigned int& outLen) {
    // Keeps len + 5 from wrapping round to a tiny allocation, and len + 1 below with it. outLen is
    // left untouched on this return and the next.
    if (len > 0xFFFFFFFFu - 5) return zqs_shared_ptr<unsigned char>();
    unsigned char* frame = static_cast<unsigned char*>(malloc(len + 5));
    if (!frame) return zqs_shared_ptr<unsigned char>();
    const uint32_t counted = len + 1;
    // Written byte by byte with shifts, so the order does not depend on the byte order of the
    // machine.
    frame[0] = static_cast<unsigned char>(counted);
    frame[1] = static_cast<unsigned char>(counted >> 8);
    frame[2] = static_cast<unsigned char>(counted >> 16);
    frame[3] = static_cast<unsigned char>(counted >> 24);
    frame[4] = type;
    // With no payload the frame is just its five header bytes and a count of 1.
    if (payload && len > 0) memcpy(frame + 5, payload, len);
    outLen = len + 5;
    ZQS_LOG_DEBUG("buildChunkData alllen=%d, type=%d, datalen=%d", static_cast<int>(outLen), type,
                  static_cast<int>(len));
    return zqs_shared_ptr<unsigned char>(frame, &free);
}

}  // namespace zqs
