#pragma once
// The recognition instance: JSON texts of the property list and the reserved map become list
// and map parameters, the API and secret keys become one two-element list, and a network
// status of 4 is supplied when the application gives none. ZQSpeechASRObserver forwards the
// module's results to the listener as the plain observer does.
#include "Interface/src/ZQSpeechSDKImpl.h"

namespace zqs {

class zqspeechasrimpl : public ZQSpeechSDKImpl {
public:
    static InstancePtr getASRInstance(std::string& err, const std::string& type);
    bool post(ZQSSDKMessage& message, std::string& err) override;

    static bool customStringValueConverter(ZQSSDKMessageImpl::StringMap::iterator& entry, ParamMap* params);
    static bool customIntValueConverter(ZQSSDKMessageImpl::IntMap::iterator& entry, ParamMap* params);
    static bool customFloatValueConverter(ZQSSDKMessageImpl::FloatMap::iterator& entry, ParamMap* params);
    static bool customBarrayValueConverter(ZQSSDKMessageImpl::ByteArrayMap::iterator& entry, ParamMap* params);
};

class ZQSpeechASRObserver : public ZQSpeechSDKObserver {
public:
    explicit ZQSpeechASRObserver(ContextWeak context) : ZQSpeechSDKObserver(context) {}
};

}  // namespace zqs
