#pragma once
// The synthesis instance gives each queued sentence an identifier of its own (a UUID followed
// by the application's identifier); its observer passes on only the events and results the
// application needs and puts the application's part of the identifier back.
#include "Interface/src/ZQSpeechSDKImpl.h"

namespace zqs {

class ZQSpeechTTSImpl : public ZQSpeechSDKImpl {
public:
    bool post(ZQSSDKMessage& message, std::string& err) override;
};

class ZQSpeechTTSObserver : public ZQSpeechSDKObserver {
public:
    explicit ZQSpeechTTSObserver(ContextWeak context) : ZQSpeechSDKObserver(context) {}
    void send(MessagePtr& message) override;
    void callback(ZQSSDKMessage& message);
    static void set_sentence_id(ZQSSDKMessage& message);
    // -999 when absent.
    static int getParamInt(const Message& message, const std::string& key);
    // Empty when absent.
    static std::string getParamString(const Message& message, const std::string& key);
    static std::string getUtteranceId(const Message& message, const std::string& key) {
        return getParamString(message, key);
    }
};

}  // namespace zqs
