#pragma once
// Reads one reply of the online recognition service into an ASRResult: a frame of the
// chunked download stream, or a JSON reply of the per-package protocol (search, input,
// n-best, resource or talk shape). Every problem ends up in the result, never as a throw.
#include "ASR/Common/Decoder/ASRResult.h"
#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/zqs_cJSON.h"

namespace zqs {

class ASRResponse {
public:
    // Shares the bytes; an empty buffer stands for a one-byte empty text.
    ASRResponse(int index, Memory::zqs_shared_ptr<char>& data, unsigned int length);
    ~ASRResponse() = default;
    int index() const { return _index; }

    void create_chunk_result(Memory::zqs_shared_ptr<ASRResult>& result);
    void create_nbest_result(Memory::zqs_shared_ptr<ASRResult>& result) { create_result(result, ASR_RESPONSE_NBEST); }
    void create_json_res_result(Memory::zqs_shared_ptr<ASRResult>& result) {
        create_result(result, ASR_RESPONSE_RESOURCE);
    }
    void create_talk_result(Memory::zqs_shared_ptr<ASRResult>& result) { create_json_res_result(result); }
    void create_cn_result(Memory::zqs_shared_ptr<ASRResult>& result);
    void create_result(Memory::zqs_shared_ptr<ASRResult>& result, int finalType);

    // Search shape; takes the tree into the result JSON (json is then null) when it is used.
    void parse_partial_result(cJSON*& json, ASRResult* result);
    void get_err_no_in_search_mode(cJSON* json, ASRResult* result);
    void get_err_no_in_input_mode(cJSON* json, ASRResult* result);
    static const char* get_server_err_desc(int err_no);

private:
    // The reply as a zero-terminated text of its own: the received bytes carry no zero.
    cJSON* parseText(unsigned int offset) const;

    int _index;
    unsigned int _data_len;
    Memory::zqs_shared_ptr<char> _data;
};

}  // namespace zqs
