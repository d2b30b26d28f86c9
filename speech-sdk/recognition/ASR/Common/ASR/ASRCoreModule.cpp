// Registration of the recognition module with the speech runtime's module loader.
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "zqs/zqs_export.h"

namespace {
const char kModuleName[] = "ASRCore";
}  // namespace

extern "C" ZQS_EXPORT void TarvenSpeechASRCore_INIT() {
    zqs::SpeechSDKModuleLoader::registerLoadFunction(&zqs::libTarvenASR_CORE_LOADER, kModuleName);
}
