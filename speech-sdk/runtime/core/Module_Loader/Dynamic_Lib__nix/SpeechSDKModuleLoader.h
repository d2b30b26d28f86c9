#pragma once
// Process-wide table of module loaders by name. A name with no registered loader is looked
// for as a library (base path + "libTarvenSpeech" + name + ".so") whose plain-named init
// function ("TarvenSpeech" + name + "_INIT") registers the loader. Only names of letters,
// digits and "_" ever reach a library path, and the path is always absolute: the base path
// must start with "/", and without one the folder of the library holding this loader
// (libzlumo.so) is used; the search path and the working directory are never consulted.
//
// Lock order: the facade's registry lock, then this loader lock (recursive, held while
// loaders and init functions run, so they may register and load further modules).
#include <string>

#include "core/EventManager.h"
#include "zqs/zqs_export.h"

namespace zqs {

typedef EventManagerPtr (*ModuleLoadFunction)(ContextWeak context, EventManagerWeak owner);

class ZQS_EXPORT SpeechSDKModuleLoader {
public:
    // Registering a name again replaces its loader.
    static void registerLoadFunction(ModuleLoadFunction loader, const std::string& name);
    // A new main event manager of the module, or empty with err set (err is untouched when a
    // registered loader itself gives nothing).
    static EventManagerPtr loadModule(const std::string& name, ContextWeak context, EventManagerWeak owner,
                                      std::string& err);
    // Put in front of library file names as it is, without a separator; a path that does not
    // start with "/" loads nothing. Empty: the folder of the library holding the loader.
    static void setDynLibBasePath(const std::string& path);

    // True for names that may become part of a library path.
    static bool isValidModuleName(const std::string& name);
};

// Calls the built-in modules' init functions once ("ASRCore", "TTSCore", "OnlineTTS",
// "OfflineTTS", "WakeupCore" in that order); a module not linked into this build is skipped.
void register_modules();

}  // namespace zqs

// The built-in modules' init functions, defined by the modules themselves.
extern "C" {
void TarvenSpeechASRCore_INIT() __attribute__((weak));
void TarvenSpeechTTSCore_INIT() __attribute__((weak));
void TarvenSpeechOnlineTTS_INIT() __attribute__((weak));
void TarvenSpeechOfflineTTS_INIT() __attribute__((weak));
void TarvenSpeechWakeupCore_INIT() __attribute__((weak));
}
