#pragma once
// One parsed answer of the online recognition service: a text result, an error, or a binary
// piece of the streamed answer.
#include <cstdint>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"

namespace zqs {

// Values of ASRResult::_response_type.
enum : int {
    ASR_RESPONSE_ERROR = -1,
    ASR_RESPONSE_EMPTY = 0,
    ASR_RESPONSE_PARTIAL = 1,
    ASR_RESPONSE_NBEST = 2,
    ASR_RESPONSE_FINAL = 3,
    ASR_RESPONSE_RESOURCE = 4,
    ASR_RESPONSE_THIRD_DATA = 5,
    ASR_RESPONSE_CHUNK_FINAL = 6,  // final text of the chunked stream (its _res_type is 3)
    ASR_RESPONSE_UNDERSTANDING_DATA = 7,
    ASR_RESPONSE_CHUNK_END = 8,
};

class ASRResult {
public:
    explicit ASRResult(int index = 0) : _idx(index) {}

    // Copies len bytes into a buffer of the record's own (freed with free).
    void set_binary_data(const char* data, unsigned int len);

    int _local_error = 0;  // transport error of the per-package request; 0 when none
    int _http_status = 0;  // HTTP status of a failed request; 0 otherwise
    std::string _local_detail;  // the transport's own text of a local error (with a leading space)
    Memory::zqs_shared_ptr<unsigned char> _data;
    unsigned int _data_len = 0;
    int _idx;
    int16_t _err_no = 0;  // 0 success; -1000 the response could not be parsed here
    std::string _err_desc;
    int _res_type = 0;  // 3 and 5 mark a final result
    int _response_type = ASR_RESPONSE_EMPTY;
    std::string _result;
};

}  // namespace zqs
