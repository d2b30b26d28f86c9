/*
 * Turns received bytes into the fields of an ASRResult. A chunk frame is checked for length and
 * then split by its type byte into JSON text, binary data or a bare marker, while the per-package
 * replies are parsed whole and read in the search or the input shape. The parsed tree has one
 * owner at a time: resultJson consumes it, and the caller's pointer is then set to null so that
 * the final cJSON_Delete does nothing. Most steps record only _err_no, and a closing check turns a
 * nonzero value into ASR_RESPONSE_ERROR.
 */
#include "ASR/Common/Decoder/ASRResponse.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "core/utility/Networking/zqs_HttpRequest.h"
#include "core/utility/log.h"

namespace zqs {

using Memory::zqs_shared_ptr;

namespace {

const char kParseFailed[] = "[ASRResponse::create_result] parse json failed";

// The member, when present with the wanted kind.
cJSON* typed(cJSON* object, const char* name, int kind) {
    // Only the low byte holds the kind, because cJSON keeps flags such as "reference" in the bits
    // above it. Calls are nested, as in typed(typed(reply, "result", ...), "word", ...), so a null
    // from the inner call reaches get_json_item as the object and has to come out as null again.
    cJSON* item = get_json_item(object, name);
    return item && (item->type & 0xFF) == kind ? item : nullptr;
}

std::string compact(const cJSON* json) {
    // Freed however the copy ends: memory may be short for it too.
    std::unique_ptr<char, void (*)(void*)> text(cJSON_PrintUnformatted(json), free);
    // A failed print gives a null pointer, which becomes an empty string here.
    return std::string(text ? text.get() : "");
}

// The same, cut for a log line or an error text: a server's reply may be long.
std::string compactForLog(const cJSON* json) {
    const std::string text = compact(json);
    return Networking::bodyForLog(text.data(), text.size());
}

// {"results_recognition": copy of candidates, "origin_result": reply}; takes the reply.
std::string resultJson(cJSON* candidates, cJSON* reply) {
    cJSON* object = cJSON_CreateObject();
    // The candidates are copied because they may be part of the reply, which is attached to the
    // same object next. Without the copy one node would have two parents and be freed twice. Null
    // candidates become an empty array, so the member is present either way.
    cJSON_AddItemToObject(object, "results_recognition", candidates ? cJSON_Duplicate(candidates, 1) : cJSON_CreateArray());
    cJSON_AddItemToObject(object, "origin_result", reply);
    std::string text = compact(object);
    // Frees the reply along with the wrapper. The caller must not touch its reply pointer, or any
    // item inside that tree, after this call.
    cJSON_Delete(object);
    return text;
}

// A member the reply lacks: logged with the compact JSON and turned into the -1000 error.
void notFound(ASRResult* result, const char* logPrefix, const char* descPrefix, const cJSON* shown) {
    // Leaves _response_type alone; the callers set it to ASR_RESPONSE_ERROR once they see a
    // nonzero _err_no.
    std::string text = compactForLog(shown);
    ZQS_LOG_ERROR("%s%s", logPrefix, text.c_str());
    result->_err_no = -1000;
    result->_err_desc = descPrefix + text;
}

// Works byte by byte, so neither alignment nor the byte order of the machine matters: 05 00 00 00
// gives 5. Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24
// would not fit a signed int.
uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

ASRResponse::ASRResponse(int index, zqs_shared_ptr<char>& data, unsigned int length)
    : _index(index), _data_len(length), _data(data) {
    // Only a null buffer is replaced; a non-null one keeps the given length, even 0. If malloc
    // fails, _data stays null and the length is 0, which parseText and create_chunk_result both
    // check before reading.
    if (!_data) {
        char* empty = static_cast<char*>(malloc(1));
        if (!empty) {
            ZQS_LOG_FATAL("[ASRResponse::ASRResponse] malloc for _data failed");
            _data_len = 0;
            return;
        }
        empty[0] = 0;
        // The deleter is free because the byte comes from malloc.
        _data = zqs_shared_ptr<char>(empty, &free);
        _data_len = 1;
    }
}

cJSON* ASRResponse::parseText(unsigned int offset) const {
    // The test also keeps the subtraction on the next line from wrapping below zero. Empty text
    // does not parse, so missing data ends in the same null tree as malformed JSON.
    if (!_data || offset >= _data_len) return cJSON_Parse("");
    std::string text(_data.getPTR() + offset, _data_len - offset);
    // Parsing goes through c_str, so a zero byte inside the data ends the text there.
    return cJSON_Parse(text.c_str());
}

// Returns string literals, so the pointer stays valid and needs no freeing. A code without a case,
// positive ones included, gets the default text.
const char* ASRResponse::get_server_err_desc(int err_no) {
    ZQS_LOG_ERROR("[ASRResponse::get_server_err_desc]err_no is: %d", err_no);
    switch (err_no) {
        case 0: return "Server response ok.";
        case -3001: return "Server parameters invalid.";
        case -3002: return "Server recognition failed.";
        case -3003: return "Server find no recognition result.";
        case -3004: return "Server app name unknown.";
        case -3005: return "Server speech quality problem.";
        case -3006: return "Server speech too long.";
        default: return "Server unkown error.";
    }
}

void ASRResponse::create_chunk_result(zqs_shared_ptr<ASRResult>& holder) {
    ASRResult* result = holder.getPTR();
    if (!result) return;
    const unsigned int L = _data_len;
    // Four bytes or fewer cannot hold the length prefix and a type byte. That counts as an empty
    // answer and not as an error, and it also covers the one-byte buffer made by the constructor.
    if (L <= 4 || !_data) {
        result->_res_type = 0;
        result->_response_type = ASR_RESPONSE_EMPTY;
        return;
    }
    // Unsigned bytes are needed for the prefix and the type: with a signed char, 0xF0 would be
    // negative and match no case below. A 9-byte frame has the prefix 5, one type byte and 4 bytes
    // of payload. The comparison is done in 64 bits, so a prefix near the 32-bit limit does not
    // wrap.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(_data.getPTR());
    // The length prefix counts the type byte and the payload: it must match what arrived.
    if (static_cast<uint64_t>(littleEndian32(bytes)) + 4 != L) {
        result->_err_no = -1000;
        result->_err_desc = "[ASRResponse::create_chunk_result]frame length does not match the data";
        result->_response_type = ASR_RESPONSE_ERROR;
        return;
    }
    const unsigned char type = bytes[4];
    const char* payload = _data.getPTR() + 5;
    // L is at least 5 here, so this cannot go below zero; it is 0 for a frame that has only a type
    // byte.
    const unsigned int payloadLength = L - 5;
    switch (type) {
        case 0xF0:
            if (L == 5) {
                result->_res_type = 0;
                result->_response_type = ASR_RESPONSE_EMPTY;
                return;
            }
            // Set before the JSON is read. If parsing fails or the server reports an error,
            // _response_type is overwritten at the end but _res_type stays, so check
            // _response_type first.
            result->_res_type = 1;
            result->_response_type = ASR_RESPONSE_PARTIAL;
            break;
        case 0xF1:
            if (L == 5) {
                result->_err_no = -1000;
                result->_err_desc = "[ASRResponse::create_chunk_result]not enough response data";
                return;
            }
            result->_res_type = 3;
            result->_response_type = ASR_RESPONSE_CHUNK_FINAL;
            break;
        case 0xF2:
            result->_res_type = 2;
            result->_response_type = ASR_RESPONSE_THIRD_DATA;
            // The payload is copied into the result, since the pointer refers to this response's
            // own buffer. The length test avoids the error that set_binary_data logs for empty
            // input.
            if (payloadLength > 0) result->set_binary_data(payload, payloadLength);
            return;
        // A marker only: any payload is ignored.
        case 0xF3:
            result->_res_type = 7;
            result->_response_type = ASR_RESPONSE_CHUNK_END;
            return;
        case 0xF5:
            result->_res_type = 6;
            result->_response_type = ASR_RESPONSE_UNDERSTANDING_DATA;
            if (payloadLength > 0) result->set_binary_data(payload, payloadLength);
            return;
        // An unknown type, 0xF4 for example, is passed over as an empty answer, so it does not end
        // the stream with an error.
        default:
            result->_res_type = 0;
            result->_response_type = ASR_RESPONSE_EMPTY;
            return;
    }
    // 0xF0 and 0xF1 with a payload: JSON text.
    cJSON* reply = parseText(5);
    if (!reply) {
        ZQS_LOG_ERROR("%s", kParseFailed);
        result->_err_no = -1000;
        result->_err_desc = kParseFailed;
    } else {
        // Chunk frames carry err_no at the top level, whereas the per-package shapes keep it
        // inside a "result" object.
        cJSON* errNo = typed(reply, "err_no", cJSONType::Number);
        if (errNo) {
            result->_err_no = static_cast<int16_t>(errNo->valueint);
            result->_err_desc = get_server_err_desc(errNo->valueint);
            // If either member is missing or of another kind, words is null and the result gets an
            // empty candidate list. The reply is kept in _result even when err_no is not 0.
            cJSON* words = typed(typed(reply, "result", cJSONType::Object), "word", cJSONType::Array);
            result->_result = resultJson(words, reply);
            // resultJson has already freed the tree, so the delete below must see null.
            reply = nullptr;
        } else {
            result->_err_no = -1000;
            result->_err_desc = "[ASRResponse::create_chunk_result]err_no item not found";
        }
        cJSON_Delete(reply);
    }
    if (result->_err_no != 0) result->_response_type = ASR_RESPONSE_ERROR;
}

// Reads {"result":{"err_no":0}}. When the number is missing, the code becomes -1000, which
// parse_partial_result takes as the sign to stop.
void ASRResponse::get_err_no_in_search_mode(cJSON* json, ASRResult* result) {
    cJSON* errNo = typed(typed(json, "result", cJSONType::Object), "err_no", cJSONType::Number);
    if (errNo) {
        result->_err_no = static_cast<int16_t>(errNo->valueint);
        result->_err_desc = get_server_err_desc(errNo->valueint);
        return;
    }
    const char* prefix = "[ASRResponse::get_err_no_in_search_mode]err_no item not found, response: ";
    notFound(result, prefix, prefix, json);
}

void ASRResponse::get_err_no_in_input_mode(cJSON* json, ASRResult* result) {
    // Reads {"idxs":[{"result":{"err_no":0}}]}; only the first element of idxs counts.
    cJSON* first = get_json_array_item(typed(json, "idxs", cJSONType::Array), 0);
    cJSON* errNo = typed(typed(first, "result", cJSONType::Object), "err_no", cJSONType::Number);
    if (errNo) {
        result->_err_no = static_cast<int16_t>(errNo->valueint);
        result->_err_desc = get_server_err_desc(errNo->valueint);
        return;
    }
    const char* prefix = "[ASRResponse::get_err_no_in_input_mode]err_no item not found, response: ";
    notFound(result, prefix, prefix, json);
}

void ASRResponse::parse_partial_result(cJSON*& json, ASRResult* result) {
    if (!json || !result) {
        ZQS_LOG_ERROR("[ASRResponse::parse_partial_result] invalid parameter");
        return;
    }
    get_err_no_in_search_mode(json, result);
    // Only an unreadable err_no stops here. With a server code such as -3005 the index, type and
    // JSON are still filled in, and the last line then marks the result as an error.
    if (result->_err_no == -1000) {
        result->_response_type = ASR_RESPONSE_ERROR;
        return;
    }
    cJSON* inner = typed(json, "result", cJSONType::Object);
    cJSON* idx = typed(inner, "idx", cJSONType::Number);
    if (!idx) {
        notFound(result, "[ASRResponse::parse_partial_result] idx item not found: ",
                 "[ASRResponse::parse_partial_result] idx item not found:", json);
    } else {
        result->_idx = idx->valueint;
        cJSON* resType = typed(inner, "res_type", cJSONType::Number);
        if (resType) {
            result->_res_type = resType->valueint;
            cJSON* items = typed(typed(json, "content", cJSONType::Object), "item", cJSONType::Array);
            if (!items) {
                // The text is taken before resultJson runs, because the tree is gone afterwards.
                // Missing items are only logged; the result then has an empty candidate list.
                std::string text = compactForLog(json);
                ZQS_LOG_INFO("[ASRResponse::parse_partial_result] content item not found: %s", text.c_str());
            }
            result->_result = resultJson(items, json);
            json = nullptr;
            result->_response_type = ASR_RESPONSE_PARTIAL;
        } else {
            std::string text = compactForLog(json);
            ZQS_LOG_INFO("[ASRResponse::parse_partial_result] res_type item not found: %s", text.c_str());
            // Without res_type the answer counts as empty and not as a failure. The tree was not
            // used, so json stays set and the caller frees it.
            result->_response_type = ASR_RESPONSE_EMPTY;
        }
    }
    if (result->_err_no != 0) result->_response_type = ASR_RESPONSE_ERROR;
}

void ASRResponse::create_result(zqs_shared_ptr<ASRResult>& holder, int finalType) {
    ASRResult* result = holder.getPTR();
    if (!result) return;
    cJSON* reply = parseText(0);
    if (!reply) {
        ZQS_LOG_ERROR("%s", kParseFailed);
        result->_err_no = -1000;
        result->_err_desc = kParseFailed;
    } else {
        parse_partial_result(reply, result);
        // parse_partial_result reports every usable reply as partial, and this raises the final
        // ones. With ASR_RESPONSE_NBEST as finalType, a reply with _res_type 3 becomes n-best,
        // while one with _res_type 1 stays partial.
        if (result->_err_no == 0 && (result->_res_type == 3 || result->_res_type == 5)) {
            result->_response_type = finalType;
        }
        if (result->_err_no != 0) ZQS_LOG_ERROR("[ASRResponse::create_result] parse_partial_result failed");
        cJSON_Delete(reply);
    }
    if (result->_err_no != 0) result->_response_type = ASR_RESPONSE_ERROR;
}

void ASRResponse::create_cn_result(zqs_shared_ptr<ASRResult>& holder) {
    ASRResult* result = holder.getPTR();
    if (!result) return;
    cJSON* reply = parseText(0);
    if (!reply) {
        ZQS_LOG_ERROR("[ASRResponse::create_cn_result] parse json failed");
        result->_err_no = -1000;
        result->_err_desc = "[ASRResponse::create_cn_result] parse json failed";
    } else if (!get_json_item(reply, "idxs")) {
        parse_partial_result(reply, result);
    } else {
        get_err_no_in_input_mode(reply, result);
        // Unlike the search shape, a server error ends the reading here, so _idx and _result keep
        // their earlier values.
        if (result->_err_no == 0) {
            cJSON* first = get_json_array_item(typed(reply, "idxs", cJSONType::Array), 0);
            cJSON* inner = typed(first, "result", cJSONType::Object);
            cJSON* idx = inner ? typed(inner, "idx", cJSONType::Number) : nullptr;
            cJSON* resType = inner ? typed(inner, "res_type", cJSONType::Number) : nullptr;
            if (!inner) {
                const char* prefix = "[ASRResponse::create_cn_result] result item not found: ";
                notFound(result, prefix, prefix, reply);
            } else if (!idx) {
                const char* prefix = "[ASRResponse::create_cn_result] idx item not found: ";
                notFound(result, prefix, prefix, inner);
            } else {
                result->_idx = idx->valueint;
                if (!resType) {
                    const char* prefix = "[ASRResponse::create_cn_result] res_type item not found: ";
                    notFound(result, prefix, prefix, inner);
                } else {
                    result->_res_type = resType->valueint;
                    cJSON* content = typed(first, "content", cJSONType::Array);
                    cJSON* candidates = cJSON_CreateArray();
                    if (content) {
                        std::string text;
                        for (int i = 0; i < cJSON_GetArraySize(content); ++i) {
                            // Each content element is itself an array, and its first entry is an
                            // object whose first member name, not its value, is the text. So
                            // [[{"ab":0.9},{"x":0.1}],[{"cd":0.8}]] gives "abcd"; later entries of
                            // an element are not used.
                            cJSON* entry = cJSON_GetArrayItem(cJSON_GetArrayItem(content, i), 0);
                            cJSON* member = entry ? entry->child : nullptr;
                            if (member && member->string) text += member->string;
                        }
                        // The joined text becomes a single candidate. An empty content array
                        // therefore gives one empty string, while a missing one gives no candidate
                        // at all.
                        cJSON_AddItemToArray(candidates, cJSON_CreateString(text.c_str()));
                    } else {
                        std::string text = compactForLog(reply);
                        ZQS_LOG_INFO("[ASRResponse::create_cn_result] content item not found: %s", text.c_str());
                    }
                    result->_result = resultJson(candidates, reply);
                    reply = nullptr;
                    // resultJson took the reply but only copied the candidates, so this separate
                    // array still has to be freed here.
                    cJSON_Delete(candidates);
                    result->_response_type = ASR_RESPONSE_FINAL;
                }
            }
        }
    }
    cJSON_Delete(reply);
    if (result->_err_no != 0) result->_response_type = ASR_RESPONSE_ERROR;
}

}  // namespace zqs
