/*
 * Prepares wake-up messages through the shared postConverted, with a string converter that turns
 * the JSON wake words into a list parameter and refuses other keys.
 */
#include "Interface/src/ASR_INTERFACE/zqswakeupimpl.h"

#include "Interface/src/ASR_INTERFACE/JsonParams.h"
#include "core/CommonKeys.h"

namespace zqs {

InstancePtr zqswakeupimpl::getWakeUpInstance(std::string& err, const std::string& type) {
    return build<zqswakeupimpl, ZQSpeechSDKObserver>(type, err);
}

bool zqswakeupimpl::post(ZQSSDKMessage& message, std::string& err) {
    // The last argument is null because, unlike recognition, no default parameter is added here.
    return postConverted(message, err, &customStringValueConverter, &customIntValueConverter,
                         &customFloatValueConverter, &customBarrayValueConverter, nullptr);
}

bool zqswakeupimpl::customStringValueConverter(ZQSSDKMessageImpl::StringMap::iterator& entry, ParamMap* params) {
    if (entry->first != WP_PARAM_KEY_WAKEUP_WORDS) return false;
    std::vector<std::string> words;
    // With bad JSON or an empty "words" array nothing is stored, yet the entry still counts as
    // handled and the result is true.
    if (parseJsonStringList(entry->first, entry->second, "words", words)) {
        (*params)[entry->first] = param<std::vector<std::string>>(words);
    }
    return true;
}

bool zqswakeupimpl::customIntValueConverter(ZQSSDKMessageImpl::IntMap::iterator&, ParamMap*) { return false; }
bool zqswakeupimpl::customFloatValueConverter(ZQSSDKMessageImpl::FloatMap::iterator&, ParamMap*) { return false; }
bool zqswakeupimpl::customBarrayValueConverter(ZQSSDKMessageImpl::ByteArrayMap::iterator&, ParamMap*) { return false; }

}  // namespace zqs
