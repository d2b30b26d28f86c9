// A hand-over message as the server gathers it (at most 1023 bytes): the completeness tests and
// the judgement made after each read, then decoding, decryption into the 256-byte record with
// its padding check and the record parser. The parser is also fed the bytes directly, as a
// decrypted record, to reach its length checks at once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "link_fuzz_keys.h"
#include "smart_multcast_ctrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string message(reinterpret_cast<const char*>(data), size < SmartMultcastCtrl::kMaxMessage ? size : SmartMultcastCtrl::kMaxMessage);
    volatile bool complete = SmartMultcastCtrl::handover_message_complete(message);
    (void)complete;
    std::string id, zquss;
    bool arrived = SmartMultcastCtrl::handover_record_arrived(message, linkfuzz::kIv, linkfuzz::kKey);
    // What the server takes as it arrives is what the decoder takes.
    const bool judged_taken = SmartMultcastCtrl::judge_handover_message(message, linkfuzz::kIv, linkfuzz::kKey) ==
                              SmartMultcastCtrl::Verdict::kAccept;
    if (SmartMultcastCtrl::decode_handover_message(message, linkfuzz::kIv, linkfuzz::kKey, id, zquss)) {
        // What is taken is what a Cookie header and a log line can carry.
        if (!SmartMultcastCtrl::valid_account_id(id) || !SmartMultcastCtrl::valid_cookie_value(zquss)) __builtin_trap();
    } else if (arrived || judged_taken) {
        __builtin_trap();
    }
    unsigned char record[SmartMultcastCtrl::kRecordBytes];
    size_t length = size < sizeof(record) ? size : sizeof(record);
    memcpy(record, data, length);
    SmartMultcastCtrl::anly_account_information(record, length, id, zquss);
    return 0;
}
