#pragma once
// The wake-up instance: the JSON text of the wake words becomes a list of texts.
#include "Interface/src/ZQSpeechSDKImpl.h"

namespace zqs {

class zqswakeupimpl : public ZQSpeechSDKImpl {
public:
    static InstancePtr getWakeUpInstance(std::string& err, const std::string& type);
    bool post(ZQSSDKMessage& message, std::string& err) override;

    static bool customStringValueConverter(ZQSSDKMessageImpl::StringMap::iterator& entry, ParamMap* params);
    static bool customIntValueConverter(ZQSSDKMessageImpl::IntMap::iterator& entry, ParamMap* params);
    static bool customFloatValueConverter(ZQSSDKMessageImpl::FloatMap::iterator& entry, ParamMap* params);
    static bool customBarrayValueConverter(ZQSSDKMessageImpl::ByteArrayMap::iterator& entry, ParamMap* params);
};

}  // namespace zqs
