// The application's wake words reach the wake-up instance as a JSON text; it is converted as
// the instance's post converts it, then read as the wake-up module reads it.
#include <cstdint>
#include <string>
#include <vector>

#include "Interface/src/ASR_INTERFACE/zqswakeupimpl.h"
#include "core/CommonKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqs::ZQSSDKMessage message("wak.start");
    message.set_parameter(zqs::WP_PARAM_KEY_WAKEUP_WORDS, std::string(reinterpret_cast<const char*>(data), size));
    zqs::MessagePtr internal = zqs::ZQSSDKMessageImpl::toInternal(
        message, &zqs::zqswakeupimpl::customStringValueConverter, &zqs::zqswakeupimpl::customIntValueConverter,
        &zqs::zqswakeupimpl::customFloatValueConverter, &zqs::zqswakeupimpl::customBarrayValueConverter);
    if (!internal || !internal->params) return 0;
    size_t letters = 0;
    auto words = internal->params->find(zqs::WP_PARAM_KEY_WAKEUP_WORDS);
    if (words != internal->params->end()) {
        for (const std::string& word : words->second.valueAs<std::vector<std::string>>()) letters += word.size();
    }
    (void)internal->toString();
    // Kept, so the reads above are not optimised away.
    volatile size_t sink = letters;
    (void)sink;
    return 0;
}
