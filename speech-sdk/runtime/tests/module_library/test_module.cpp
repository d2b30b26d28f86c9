// A module shipped as its own library, as an outside module author builds one: it links the
// SDK's shared library and registers its loader from its plain-named init function.
#include <atomic>

#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"

namespace {

std::atomic<int> g_initCalls{0};

// Answers every message with one result to its owner telling how often the library was
// initialised.
class TestModule : public zqs::EventManager {
public:
    TestModule(zqs::ContextWeak& context, zqs::EventManagerWeak owner) : EventManager(context), owner_(owner) {}
    void send(zqs::MessagePtr& message) override {
        zqs::Memory::zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
        (*params)["init_count.int"] = g_initCalls.load();
        (*params)["request.string"] = message->name;
        zqs::MessagePtr reply = zqs::Message::make("test.module.reply", params);
        post(owner_, reply, 0);
    }

private:
    zqs::EventManagerWeak owner_;
};

zqs::EventManagerPtr loadTestModule(zqs::ContextWeak context, zqs::EventManagerWeak owner) {
    zqs::EventManagerPtr manager(new TestModule(context, owner));
    manager->setSelf(manager);
    return manager;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void TarvenSpeechTestModule_INIT() {
    ++g_initCalls;
    zqs::SpeechSDKModuleLoader::registerLoadFunction(&loadTestModule, "TestModule");
}
