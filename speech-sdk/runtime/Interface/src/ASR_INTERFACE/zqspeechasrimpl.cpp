/*
 * Prepares recognition messages by handing the shared postConverted a set of converters and a step
 * that fills in the network status. Only the string converter does any work: it parses two JSON
 * parameters and merges two separate key parameters into one entry. That merge keeps its state in
 * the parameter map itself, so the converter needs no members and can be static.
 */
#include "Interface/src/ASR_INTERFACE/zqspeechasrimpl.h"

#include "Interface/src/ASR_INTERFACE/JsonParams.h"
#include "core/CommonKeys.h"

namespace zqs {

namespace {
// Recognition messages without a network status are sent as network type 4.
constexpr int kDefaultNetworkStatus = 4;

// Creates the parameter map when the message has none, and leaves a status that is already there
// untouched.
void supplyNetworkStatus(Message& message) {
    if (!message.params) message.params = Memory::zqs_shared_ptr<ParamMap>(new ParamMap());
    ParamMap& params = *message.params;
    if (params.find(ASR_PARAM_KEY_NETWORK_STATUS) == params.end()) params[ASR_PARAM_KEY_NETWORK_STATUS] = kDefaultNetworkStatus;
}
}  // namespace

InstancePtr zqspeechasrimpl::getASRInstance(std::string& err, const std::string& type) {
    return build<zqspeechasrimpl, ZQSpeechASRObserver>(type, err);
}

bool zqspeechasrimpl::post(ZQSSDKMessage& message, std::string& err) {
    return postConverted(message, err, &customStringValueConverter, &customIntValueConverter,
                         &customFloatValueConverter, &customBarrayValueConverter, &supplyNetworkStatus);
}

// Returns true for each key it recognises, even when the JSON is bad; in that case the error is
// already logged and nothing is stored in params. Other keys give false and leave params as it
// was.
bool zqspeechasrimpl::customStringValueConverter(ZQSSDKMessageImpl::StringMap::iterator& entry, ParamMap* params) {
    const std::string& key = entry->first;
    const std::string& text = entry->second;
    if (key == ASR_PARAM_KEY_PROPERTY_LIST) {
        std::vector<int> properties;
        if (parseJsonIntList(key, text, "property_list", properties)) (*params)[key] = param<std::vector<int>>(properties);
        return true;
    }
    if (key == ASR_PARAM_KEY_RSV) {
        std::map<std::string, std::string> reserved;
        if (parseJsonTextMap(key, text, reserved)) (*params)[key] = param<std::map<std::string, std::string>>(reserved);
        return true;
    }
    bool apiKey = key == ASR_PARAM_KEY_API_KEY;
    if (apiKey || key == ASR_PARAM_KEY_SECRET_KEY) {
        // The two keys arrive as separate entries in either order, so each call starts from the
        // pair held so far and replaces only its own slot. With "A" as API key first, {"A", ""} is
        // stored; secret "S" then makes it {"A", "S"}. The size checks allow for a held list
        // shorter than two.
        std::vector<std::string> pair{"", ""};
        auto existing = params->find(ASR_PARAM_KEY_API_SECRET_KEYS);
        if (existing != params->end()) {
            std::vector<std::string> held = existing->second.valueAs<std::vector<std::string>>();
            if (held.size() > 0) pair[0] = held[0];
            if (held.size() > 1) pair[1] = held[1];
        }
        pair[apiKey ? 0 : 1] = text;
        (*params)[ASR_PARAM_KEY_API_SECRET_KEYS] = param<std::vector<std::string>>(pair);
        return true;
    }
    return false;
}

// No integer, float or byte array key has a special form here, so these three refuse each entry
// and leave params alone.
bool zqspeechasrimpl::customIntValueConverter(ZQSSDKMessageImpl::IntMap::iterator&, ParamMap*) { return false; }
bool zqspeechasrimpl::customFloatValueConverter(ZQSSDKMessageImpl::FloatMap::iterator&, ParamMap*) { return false; }
bool zqspeechasrimpl::customBarrayValueConverter(ZQSSDKMessageImpl::ByteArrayMap::iterator&, ParamMap*) { return false; }

}  // namespace zqs
