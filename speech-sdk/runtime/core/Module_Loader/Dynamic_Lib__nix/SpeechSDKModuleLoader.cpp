#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"

#include <dlfcn.h>

#include <map>

#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/log.h"

namespace zqs {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

namespace {

struct LoaderState {
    AppMutex m_LoaderMapMutex{true};
    std::map<std::string, ModuleLoadFunction> m_registeredLoaders;
    std::string zqs_ModuleLoader_dynLibBasePath;
    std::map<std::string, void*> zqs_loaded_module_library_handles;
};

// Never destroyed: module code may still run while the process exits.
LoaderState& state() {
    static LoaderState* s = new LoaderState();
    return *s;
}

EventManagerPtr callLoader(const std::string& name, ContextWeak& context, EventManagerWeak& owner, bool* found) {
    auto it = state().m_registeredLoaders.find(name);
    *found = it != state().m_registeredLoaders.end();
    if (!*found || !it->second) return EventManagerPtr();
    return it->second(context, owner);
}

// Opens the module's library and runs its init function; false when either is missing.
bool loadLibrary(const std::string& name) {
    std::string libName = state().zqs_ModuleLoader_dynLibBasePath + "libTarvenSpeech" + name + ".so";
    std::string initName = "TarvenSpeech" + name + "_INIT";
    ZQS_LOG_DEBUG("[MODULE_LOAD] try load: %s", name.c_str());
    ZQS_LOG_DEBUG("[MODULE_LOAD] libName: %s, prepare function: %s", libName.c_str(), initName.c_str());
    void* handle = dlopen(libName.c_str(), RTLD_LAZY);
    if (!handle) {
        ZQS_LOG_DEBUG("[MODULE_LOAD] no lib handle");
        return false;
    }
    auto old = state().zqs_loaded_module_library_handles.find(name);
    if (old != state().zqs_loaded_module_library_handles.end()) {
        dlclose(old->second);
        state().zqs_loaded_module_library_handles.erase(old);
    }
    ZQS_LOG_DEBUG("[MODULE_LOAD] got lib handle");
    void* symbol = dlsym(handle, initName.c_str());
    if (!symbol) {
        ZQS_LOG_DEBUG("[MODULE_LOAD] no prepare function");
        dlclose(handle);
        return false;
    }
    ZQS_LOG_DEBUG("[MODULE_LOAD] got prepare function");
    reinterpret_cast<void (*)()>(symbol)();
    state().zqs_loaded_module_library_handles[name] = handle;
    return true;
}

}  // namespace

bool SpeechSDKModuleLoader::isValidModuleName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

void SpeechSDKModuleLoader::registerLoadFunction(ModuleLoadFunction loader, const std::string& name) {
    AppLock lock(&state().m_LoaderMapMutex);
    ZQS_LOG_DEBUG("REGISTERING LOADER FOR MODULE %s", name.c_str());
    state().m_registeredLoaders[name] = loader;
}

void SpeechSDKModuleLoader::setDynLibBasePath(const std::string& path) {
    AppLock lock(&state().m_LoaderMapMutex);
    state().zqs_ModuleLoader_dynLibBasePath = path;
}

EventManagerPtr SpeechSDKModuleLoader::loadModule(const std::string& name, ContextWeak context, EventManagerWeak owner,
                                                  std::string& err) {
    AppLock lock(&state().m_LoaderMapMutex);
    ZQS_LOG_DEBUG("[MODULE_LOAD] try to get module %s", name.c_str());
    bool found = false;
    EventManagerPtr manager = callLoader(name, context, owner, &found);
    if (found) return manager;
    if (isValidModuleName(name) && loadLibrary(name)) {
        manager = callLoader(name, context, owner, &found);
        if (found) return manager;
    }
    err = "Module loader not registered for module " + name + " make sure you have linked required libraries!";
    return EventManagerPtr();
}

void register_modules() {
    void (*builtIn[])() = {TarvenSpeechASRCore_INIT, TarvenSpeechTTSCore_INIT, TarvenSpeechOnlineTTS_INIT,
                           TarvenSpeechOfflineTTS_INIT, TarvenSpeechWakeupCore_INIT};
    for (void (*init)() : builtIn) {
        if (init) init();
    }
}

}  // namespace zqs
