// Application messages cross into the modules and results cross back by key suffix: any
// keys, kinds and byte arrays must convert without reading the wrong kind of value.
#include <cstdint>
#include <string>
#include <vector>

#include "Interface/src/ZQSSDKMessageImpl.h"

namespace {
// One input fills two parameter sets side by side: a public message and an internal map. The
// message is converted to its internal form and back, while the map is wrapped as a result message
// and converted outward. Suffix and value kind are chosen independently, so a key often announces
// another kind than the value it carries.
const char* kSuffixes[] = {".string", ".int", ".int16_t", ".bool", ".byte_array", ".int32_t", ".vector<string>",
                           ".float", ".zqs_shared_ptr<uint8_t>", ""};

// Reads small fields from the input; runs dry with zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text() {
        size_t n = byte() % 24;
        std::string s;
        while (n-- && at < size) s += static_cast<char>(data[at++]);
        return s;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    zqs::ZQSSDKMessage message(in.text());
    zqs::Memory::zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
    while (in.at < in.size) {
        uint8_t op = in.byte();
        // The last digit of op picks the suffix and the rest picks the kind: 57 gives ".float"
        // with case 5, a string in the internal map. Values 0 to 89 already reach all 90 pairs.
        std::string key = in.text() + kSuffixes[op % 10];
        std::string value = in.text();
        switch ((op / 10) % 9) {
            case 0: message.set_parameter(key, value); break;
            case 1: message.set_parameter(key, static_cast<int>(in.byte()) - 128); break;
            case 2: message.set_parameter(key, static_cast<float>(in.byte())); break;
            // An odd op passes one byte less than the value holds, so an empty value arrives with
            // length -1.
            case 3: message.set_parameter(key, value.data(), static_cast<int>(value.size()) - (op & 1)); break;
            case 4: message.set_parameter(zqs::DATA_CHUNK, value.data(), static_cast<int>(value.size())); break;
            case 5: (*params)[key] = value; break;
            // Gives multiples of 256 up to 65280, which no longer fit a signed 16-bit value once
            // the byte reaches 128.
            case 6: (*params)[key] = static_cast<int>(in.byte()) << 8; break;
            case 7: (*params)[key] = static_cast<short>(in.byte()); break;
            default: (*params)[key] = zqs::param<std::vector<std::string>>(std::vector<std::string>{value}); break;
        }
    }
    zqs::MessagePtr internal = zqs::ZQSSDKMessageImpl::toInternal(message);
    zqs::ZQSSDKMessage back = zqs::ZQSSDKMessageImpl::fromInternal(internal.getPTR());
    zqs::MessagePtr results = zqs::Message::make("ASR.callback", params);
    zqs::ZQSSDKMessage delivered = zqs::ZQSSDKMessageImpl::fromInternal(results.getPTR());
    (void)results->toString();
    (void)internal->toString();
    return 0;
}
