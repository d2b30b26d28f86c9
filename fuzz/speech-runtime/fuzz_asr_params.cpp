// The application's parameters of the recognition instance: the property list and reserved map
// arrive as JSON texts, the API and secret keys as plain texts. They are converted as the
// instance's post converts them, then read as the recognition module reads them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Interface/src/ASR_INTERFACE/zqspeechasrimpl.h"
#include "core/CommonKeys.h"

namespace {
// Fields separated by zero bytes, in this order; missing fields are not set.
const char* const kKeys[] = {zqs::ASR_PARAM_KEY_PROPERTY_LIST, zqs::ASR_PARAM_KEY_RSV, zqs::ASR_PARAM_KEY_API_KEY,
                             zqs::ASR_PARAM_KEY_SECRET_KEY};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqs::ZQSSDKMessage message("asr.start");
    size_t at = 0;
    for (const char* key : kKeys) {
        if (at > size) break;
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        message.set_parameter(key, std::string(reinterpret_cast<const char*>(data) + at, end - at));
        at = end + 1;
    }
    zqs::MessagePtr internal = zqs::ZQSSDKMessageImpl::toInternal(
        message, &zqs::zqspeechasrimpl::customStringValueConverter, &zqs::zqspeechasrimpl::customIntValueConverter,
        &zqs::zqspeechasrimpl::customFloatValueConverter, &zqs::zqspeechasrimpl::customBarrayValueConverter);
    if (!internal || !internal->params) return 0;
    zqs::ParamMap& params = *internal->params;
    size_t touched = 0;
    auto list = params.find(zqs::ASR_PARAM_KEY_PROPERTY_LIST);
    if (list != params.end()) touched += list->second.valueAs<std::vector<int>>().size();
    auto reserved = params.find(zqs::ASR_PARAM_KEY_RSV);
    if (reserved != params.end()) {
        for (const auto& entry : reserved->second.valueAs<std::map<std::string, std::string>>()) {
            touched += entry.first.size() + entry.second.size();
        }
    }
    auto keys = params.find(zqs::ASR_PARAM_KEY_API_SECRET_KEYS);
    if (keys != params.end()) {
        for (const std::string& key : keys->second.valueAs<std::vector<std::string>>()) touched += key.size();
    }
    (void)internal->toString();
    // Kept, so the reads above are not optimised away.
    volatile size_t sink = touched;
    (void)sink;
    return 0;
}
