/*
 * Gives a result its own copy of a binary piece, so it does not depend on the received frame's
 * lifetime.
 */
#include "ASR/Common/Decoder/ASRResult.h"

#include <cstdlib>
#include <cstring>

#include "core/utility/log.h"

namespace zqs {

void ASRResult::set_binary_data(const char* data, unsigned int len) {
    if (!data || len == 0) {
        ZQS_LOG_ERROR("[ASRResult::set_binary_data] data is NULL or len is 0");
        return;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(len));
    if (!copy) {
        ZQS_LOG_FATAL("[ASRResult::set_binary_data] malloc for _data failed");
        return;
    }
    memcpy(copy, data, len);
    // Reached only after a successful copy, so a refused call leaves the previous data and length
    // in place.
    _data = Memory::zqs_shared_ptr<unsigned char>(copy, &free);
    _data_len = len;
}

}  // namespace zqs
