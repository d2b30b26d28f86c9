// Parameter maps of any shape into the recognition request builder: every body and frame it
// returns must be laid out as the protocol gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {

// Input bytes are spent strictly in order, first on a parameter map and then on a short audio
// text, so the same input repeats the same calls. That one map goes to four buildRequest calls,
// which share a single `kept` JSON holder, and then to buildChunkUpParams. A returned body or
// frame that fails its layout check aborts the run, while a null one is accepted.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Past the end this yields 0, so the remaining `& 1` choices switch off and the remaining
    // counts become 0.
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string text() {
        // Asks for 0 to 23 characters: a length byte of 30 gives 6. The text comes out shorter if
        // the input ends first.
        size_t n = byte() % 24;
        std::string out;
        while (n-- && at_ < size_) out += static_cast<char>(data_[at_++]);
        return out;
    }
    bool more() const { return at_ < size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const char* const kTextKeys[] = {ASR_ONLINE_PARAM_KEY_PLATFORM_STRING, ASR_ONLINE_PARAM_KEY_VER_STRING,
                                 ASR_ONLINE_PARAM_KEY_PDT_STRING,      ASR_ONLINE_PARAM_KEY_PTC_STRING,
                                 ASR_ONLINE_PARAM_KEY_SN_STRING,       ASR_ONLINE_PARAM_KEY_UID_STRING,
                                 ASR_ONLINE_PARAM_KEY_APP_STRING,      ASR_ONLINE_PARAM_KEY_CHUNK_KEY,
                                 ASR_ONLINE_PARAM_KEY_CHUNK_PARAM,     ASR_ONLINE_PARAM_KEY_BUA_STRING,
                                 ASR_ONLINE_PARAM_KEY_COOKIE_STRING};
const char* const kIntKeys[] = {ASR_ONLINE_PARAM_KEY_NET_INT, ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT,
                                ASR_ONLINE_PARAM_KEY_CITY_ID_INT, ASR_ONLINE_PARAM_KEY_PUNC_EXT_MODE_INT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    ASRParams params;
    // Both keys are also in kTextKeys, so the loop below may replace these defaults, even with an
    // empty text.
    params[ASR_ONLINE_PARAM_KEY_SN_STRING] = std::string("sn");  // no identity or random source needed
    params[ASR_ONLINE_PARAM_KEY_UID_STRING] = std::string("uid");
    for (const char* key : kTextKeys) {
        if (in.byte() & 1) params[key] = in.text();
    }
    for (const char* key : kIntKeys) {
        // Gives -8 to 247, so negative and zero settings are reached too.
        if (in.byte() & 1) params[key] = static_cast<int>(in.byte()) - 8;
    }
    if (in.byte() & 1) {
        PropertyList list;
        for (int n = in.byte() % 6; n > 0; --n) {
            const TZQVoiceRecognitionProperty choices[] = {ZQ_PROPERTY_DEFAULT_SEARCH, ZQ_PROPERTY_CITY,
                                                           ZQ_PROPERTY_OFFLINE_14, ZQ_PROPERTY_OFFLINE_20,
                                                           static_cast<TZQVoiceRecognitionProperty>(7)};
            // Picks with repetition, so the list may hold duplicates, and it stays empty when the
            // count is 0.
            list.push_back(choices[in.byte() % 5]);
        }
        params[ASR_ONLINE_PARAM_KEY_PROP_LIST] = param<PropertyList>(list);
    }
    if (in.byte() & 1) {
        TextPairs pairs;
        // Since C++17 the right side is evaluated first, so the value's text is read from the
        // input before its key. A repeated key keeps its last value.
        for (int n = in.byte() % 4; n > 0; --n) pairs[in.text()] = in.text();
        params[ASR_ONLINE_PARAM_KEY_RESERVED] = param<TextPairs>(pairs);
        params[ASR_ONLINE_PARAM_KEY_USER_PARAMS] = param<TextPairs>(pairs);
    }
    std::string audio = in.text();
    zqs_shared_ptr<cJSON> kept;
    // The calls must stay in one sequence, because whatever one leaves in `kept` is handed to the
    // next.
    for (int index : {1, 2, 3, -4}) {
        unsigned int length = 0;
        short domain = 0, code = 0;
        std::string text;
        zqs_shared_ptr<unsigned char> body = ASRRequestBuilder::buildRequest(
            reinterpret_cast<const unsigned char*>(audio.data()), static_cast<int>(audio.size()), length, index,
            &params, kept, domain, code, text, nullptr);
        // With 10 audio bytes a body must be at least 69 long. The length test comes first, so
        // byte 19 is read only when the reported length covers it.
        if (body && (length < 59 + audio.size() || body.getPTR()[19] != 'u')) abort();
    }
    unsigned int length = 0;
    short domain = 0, code = 0;
    std::string text;
    zqs_shared_ptr<unsigned char> frame = ASRRequestBuilder::buildChunkUpParams(&params, length, domain, code, text);
    // Byte 4 is likewise read only once the length is known to be 6 or more.
    if (frame && (length < 6 || frame.getPTR()[4] != TYPE_UPLOAD_PARAM)) abort();
    return 0;
}
