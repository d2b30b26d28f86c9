// Registration of the wake-up module with the speech runtime's module loader.
#include "ASR/Common/OfflineEngine/Wakeup/EventManagerWakeup.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "zqs/zqs_export.h"

namespace {
const char kModuleName[] = "WakeupCore";
}  // namespace

extern "C" ZQS_EXPORT void TarvenSpeechWakeupCore_INIT() {
    zqs::SpeechSDKModuleLoader::registerLoadFunction(&zqs::libTarvenWakeup_CORE_LOADER, kModuleName);
}
