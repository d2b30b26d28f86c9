/*
 * Creates a module's event manager by looking its name up in a table of loader functions, and on a
 * miss opens the module's library so that its init function can fill the table. The table, the
 * base path and the open handles sit in one process-wide state, which the public methods reach
 * under one mutex. The helpers take no lock themselves and count on loadModule() holding it. A
 * base path has to be set before the load it is meant for.
 */
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>

#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/log.h"

namespace zqs {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

namespace {

struct LoaderState {
    // Recursive, because an init function run by loadModule() calls registerLoadFunction() on the
    // same thread while the lock is held; a plain mutex would deadlock there.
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

// The found flag separates a name without an entry from an entry that gave nothing. A null loader
// counts as found, so loadModule() returns empty without trying a library.
EventManagerPtr callLoader(const std::string& name, ContextWeak& context, EventManagerWeak& owner, bool* found) {
    auto it = state().m_registeredLoaders.find(name);
    *found = it != state().m_registeredLoaders.end();
    if (!*found || !it->second) return EventManagerPtr();
    return it->second(context, owner);
}

// The folder (with its trailing "/") of the library or program this loader is part of.
std::string ownFolder() {
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) != 0 && info.dli_fname) path = info.dli_fname;
    if (path.empty() || path[0] != '/') {
        // The main program: its name in the link map need not be absolute.
        char exe[4096];
        // readlink adds no terminating zero, so the string is built from the returned count; a
        // failure gives -1 and leaves the path empty.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    }
    const size_t slash = path.rfind('/');
    // Keeps the last slash: "/opt/lib/libx.so" has it at index 8, and the first 9 characters give
    // "/opt/lib/".
    return slash == std::string::npos || path[0] != '/' ? std::string() : path.substr(0, slash + 1);
}

// Outside modules come only from an absolute folder: the one the application named, else
// the library's own. A bare or relative name would let the search path or the working
// directory choose the code that runs.
std::string moduleFolder() {
    const std::string& named = state().zqs_ModuleLoader_dynLibBasePath;
    // A relative base path gives an empty folder, which makes the load fail; it does not fall back
    // to the library's own folder.
    if (!named.empty()) return named[0] == '/' ? named : std::string();
    // Worked out on the first call that needs it and kept for the life of the process, even when
    // the result is empty.
    static const std::string* own = new std::string(ownFolder());
    return *own;
}

// Opens the module's library and runs its init function; false when either is missing.
bool loadLibrary(const std::string& name) {
    const std::string folder = moduleFolder();
    if (folder.empty()) {
        ZQS_LOG_ERROR("[MODULE_LOAD] no absolute module folder; %s not loaded", name.c_str());
        return false;
    }
    // With folder "/opt/lib/" and name "Foo" this opens "/opt/lib/libTarvenSpeechFoo.so" and looks
    // for "TarvenSpeechFoo_INIT". A folder "/opt/lib" would give "/opt/liblibTarvenSpeechFoo.so".
    std::string libName = folder + "libTarvenSpeech" + name + ".so";
    std::string initName = "TarvenSpeech" + name + "_INIT";
    ZQS_LOG_DEBUG("[MODULE_LOAD] try load: %s", name.c_str());
    ZQS_LOG_DEBUG("[MODULE_LOAD] libName: %s, prepare function: %s", libName.c_str(), initName.c_str());
    void* handle = dlopen(libName.c_str(), RTLD_LAZY);
    if (!handle) {
        ZQS_LOG_DEBUG("[MODULE_LOAD] no lib handle");
        return false;
    }
    // An old handle exists when an earlier init ran without registering this name. It is closed
    // only after the new open, so for the same library the reference count goes 1, 2, 1 and the
    // code stays mapped.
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
    // The handle stays open because the table now may hold pointers to functions inside the
    // library.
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
    // Affects later library loads only; names already registered are still served from the table.
    state().zqs_ModuleLoader_dynLibBasePath = path;
}

EventManagerPtr SpeechSDKModuleLoader::loadModule(const std::string& name, ContextWeak context, EventManagerWeak owner,
                                                  std::string& err) {
    AppLock lock(&state().m_LoaderMapMutex);
    ZQS_LOG_DEBUG("[MODULE_LOAD] try to get module %s", name.c_str());
    bool found = false;
    EventManagerPtr manager = callLoader(name, context, owner, &found);
    if (found) return manager;
    // The name is checked only here, before it becomes part of a path; a registered name may hold
    // any characters. Success means the init function ran, not that it registered this name, hence
    // the second lookup.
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
        // The init functions are weak symbols, so one that is not linked in has a null address.
        if (init) init();
    }
}

}  // namespace zqs
