/*
 * Declares the parameter keys, frame types and error codes of the online recognition request, and
 * the builders that use them. A caller passes an ASRParams map and one package of audio and gets
 * back a shared byte buffer, its length in outLen, and errors through reference arguments. The
 * class holds no data of its own, so what carries over from one package to the next is the
 * keptJson tree, which the caller holds and passes in again. The chunked builders take no such
 * tree.
 */
#pragma once
// Turns the decoder's parameter map and one package of encoded audio into what goes to the
// online recognition service: the multipart body of the per-package protocol, or the frames
// of the chunked protocol. Stateless; failures come back as (domain, code, text) with an
// empty result.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Message/param.h"
#include "core/utility/zqs_cJSON.h"

namespace zqs {

// The underlying type is fixed to int, so a value outside this list can still be held and passed
// around. The offline values have gaps: 100015 and 100017 are not declared, so a plain range test
// from 100014 to 100020 would accept numbers that have no enumerator.
enum TZQVoiceRecognitionProperty : int {
    ZQ_PROPERTY_DEFAULT_SEARCH = 10005,
    ZQ_PROPERTY_CITY = 10060,
    ZQ_PROPERTY_OFFLINE_14 = 100014,
    ZQ_PROPERTY_OFFLINE_16 = 100016,
    ZQ_PROPERTY_OFFLINE_18 = 100018,
    ZQ_PROPERTY_OFFLINE_19 = 100019,
    ZQ_PROPERTY_OFFLINE_20 = 100020,
};
// A vector, so the order of the properties and any duplicates are kept as the caller gave them.
typedef std::vector<TZQVoiceRecognitionProperty> PropertyList;
typedef std::map<std::string, std::string> TextPairs;
// Keyed by std::string, so a const char* key below is compared by its text and not by its address.
typedef std::map<std::string, paramBase> ASRParams;

// Parameter keys.
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_LONG_SPEECH;
// A const object at namespace scope has internal linkage by default. The extern here gives these
// keys one definition shared by all users, and the defining source has to see this declaration or
// repeat extern.
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK;
extern const char* const ASR_ONLINE_PARAM_KEY_CHUNK_KEY;
extern const char* const ASR_ONLINE_PARAM_KEY_CHUNK_PARAM;
extern const char* const ASR_ONLINE_PARAM_KEY_REALTIME_DATA;
extern const char* const ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_AUE_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_UID_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_NET_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_PLATFORM_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_VER_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_PDT_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_SN_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_PTC_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_APP_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_TOK;
extern const char* const ASR_ONLINE_PARAM_KEY_PROP_LIST;
extern const char* const ASR_ONLINE_PARAM_KEY_CITY_ID_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_USER_PARAMS;
extern const char* const ASR_ONLINE_PARAM_KEY_SERVER_URL;
extern const char* const ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_CONTACTS_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_SERVER_VAD_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_DISABLE_PUNC_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT;
extern const char* const ASR_ONLINE_PARAM_KEY_ENABLE_EARLY_RETURNS_BOOL;
extern const char* const ASR_ONLINE_PARAM_KEY_BUA_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_COOKIE_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_PU_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_FROM_STRING;
extern const char* const ASR_ONLINE_PARAM_KEY_RESERVED;

extern const char* const ASR_REQUEST_CONTENT_BOUNDARY;
extern const char* const ASR_REQUEST_DEFAULT_TEXT_ENCODE;
extern const char* const ASR_REQUEST_DEFAULT_RETURN_TYPE;

// Chunk frame types.
constexpr unsigned char TYPE_UPLOAD_PARAM = 0;
// Unsigned char like the type argument of buildChunkData. These upload values are separate from
// the 0xF0 to 0xF5 range that ASRResponse reads from download frames.
constexpr unsigned char TYPE_UPLOAD_AUDIO = 1;
constexpr unsigned char TYPE_UPLOAD_THIRD_DATA = 2;
constexpr unsigned char TYPE_UPLOAD_FINISH = 3;
constexpr unsigned char TYPE_UPLOAD_CANCEL = 4;
constexpr unsigned char TYPE_UPLOAD_REALTIME_DATA = 5;

// Decoder error domains and codes.
constexpr short DEC_ERROR_CODE_CLASS = 30;
// Short, like the errDomain and errCode arguments, so the constants can be assigned to them
// without narrowing.
constexpr short DEC_ERROR_CODE_EXCEPTION = 1;
constexpr short DEC_ERROR_CODE_NET_UNAVAILABLE = 2;
constexpr short DEC_ERROR_CODE_ACCESS_TOKEN_FAILED = 3;
constexpr short DEC_ERROR_CODE_RESOLVE_URL_FAILED = 4;
constexpr short DEC_ERROR_CODE_INVALID_PARAMETER = 5;
constexpr short DEC_ERROR_CODE_LOCAL_HTTP_CLASS = 31;
constexpr short DEC_ERROR_CODE_REMOTE_HTTP_CLASS = 32;
constexpr short DEC_ERROR_CODE_SERVER_CLASS = 33;

// Despite the name, the outcome is passed back by the bool and the three error references. The
// iterator belongs to the caller and is passed by reference, so one variable can serve a series of
// lookups.
bool ITERATOR_OR_EXCEPTION(ASRParams* params, ASRParams::iterator& iterator, const std::string& key, short& errDomain,
                           short& errCode, std::string& errText);
// paramKey names the entry in the map and jsonKey the member in the tree. Both are strings, so
// swapping them still compiles.
bool ADD_OR_EXCEPTION(ASRParams* params, ASRParams::iterator& iterator, const std::string& paramKey,
                      const std::string& jsonKey, cJSON* object, short& errDomain, short& errCode, std::string& errText);
// For optional parameters: it returns nothing and takes no error arguments, so a caller cannot
// learn from it that the key was absent.
void ADD_IF_EXISTS(ASRParams* params, ASRParams::iterator& iterator, const std::string& paramKey,
                   const std::string& jsonKey, cJSON* object);
// Grows a malloc'd buffer by count bytes; on failure releases it and reports the error.
bool APPEND_OR_EXCEPTION(unsigned char*& buffer, unsigned int& length, const char* bytes, unsigned int count,
                         short& errDomain, short& errCode, std::string& errText);

// The public members shown are all static, so no instance is needed and the order of calls matters
// only through the arguments handed from one to the next.
class ASRRequestBuilder {
public:
    static Memory::zqs_shared_ptr<unsigned char> buildRequest(const unsigned char* audio, int audioLen,
                                                              unsigned int& outLen, int index, ASRParams* params,
                                                              Memory::zqs_shared_ptr<cJSON>& keptJson,
                                                              short& errDomain, short& errCode, std::string& errText,
                                                              bool* tokenCancel);
    // Takes tokenCancel before the error arguments, while buildRequest takes it last; keep this in
    // mind when forwarding one call to the other.
    static Memory::zqs_shared_ptr<unsigned char> buildNewRequest(const unsigned char* audio, int audioLen,
                                                                 unsigned int& outLen, int index, ASRParams* params,
                                                                 Memory::zqs_shared_ptr<cJSON>& keptJson,
                                                                 bool* tokenCancel, short& errDomain, short& errCode,
                                                                 std::string& errText);
    // Has no params argument, so the request settings must already be in keptJson; only the audio,
    // its length and the index are new for each package.
    static Memory::zqs_shared_ptr<unsigned char> buildRequestFromRecycledJSON(const unsigned char* audio, int audioLen,
                                                                              unsigned int& outLen, int index,
                                                                              Memory::zqs_shared_ptr<cJSON>& keptJson,
                                                                              short& errDomain, short& errCode,
                                                                              std::string& errText);
    // Takes neither audio nor an index: the parameters of the chunked protocol travel apart from
    // the audio.
    static Memory::zqs_shared_ptr<unsigned char> buildChunkUpParams(ASRParams* params, unsigned int& outLen,
                                                                    short& errDomain, short& errCode,
                                                                    std::string& errText);
    // Has no error arguments, unlike the other builders, so a caller can judge the outcome only by
    // the returned pointer and outLen. The type is one of the TYPE_UPLOAD_ values.
    static Memory::zqs_shared_ptr<unsigned char> buildChunkData(const unsigned char* payload, unsigned int len,
                                                                unsigned char type, unsigned int& outLen);
    static bool isOfflineRecognitionProperty(TZQVoiceRecognitionProperty p);
    // The value comes before the key, the reverse of the usual cJSON argument order. Both are
    // strings, so a swapped call compiles and would produce a wrong member.
    static void addObject(std::string value, std::string key, cJSON* object);
    static void addInt(int value, std::string key, cJSON* object);
    // The function bits of the parameter map.
    static unsigned int functionBits(ASRParams* params);

private:
    // Takes the tree as a plain pointer, so one assembly step can serve a fresh tree as well as a
    // kept one.
    static Memory::zqs_shared_ptr<unsigned char> assembleBody(cJSON* json, const unsigned char* audio, int audioLen,
                                                              unsigned int& outLen, short& errDomain, short& errCode,
                                                              std::string& errText);
};

}  // namespace zqs
