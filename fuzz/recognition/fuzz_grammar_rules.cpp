// The offline grammar as the recognition manager meets it: the grammar file and the wake-word
// list are files the application names, the slot values and the triggered wake word are
// parameters, and the final result is the recogniser's or the service's JSON. Fields are
// separated by zero bytes, in the order of grammar_tools::FuzzInput; missing ones are not set.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ASR/Common/ASR/ASRConstants.h"
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "temp_dir.h"

namespace zqs {

class EventManagerAsrGrammarTestPeer {
public:
    static ParamMap& params(EventManagerAsr& m) { return *m.m_params; }
    static void setProtocol(EventManagerAsr& m, int protocol) { m.m_protocol = protocol; }
    static std::string normalize(EventManagerAsr& m, const std::string& result) {
        return m.normalize_final_result(result);
    }
};

}  // namespace zqs

namespace {

zqs::MessagePtr command(const char* name) {
    zqs::Memory::zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
    return zqs::Message::make(name, params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Peer = zqs::EventManagerAsrGrammarTestPeer;
    static const std::string grammarPath = "/tmp/zl-fuzz-grammar-" + std::to_string(getpid());
    static const std::string wordsPath = "/tmp/zl-fuzz-grammar-words-" + std::to_string(getpid());
    std::vector<std::string> fields;
    for (size_t at = 0; at <= size && fields.size() < 5;) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        fields.emplace_back(reinterpret_cast<const char*>(data) + at, end - at);
        at = end + 1;
    }
    zqs::EventManagerAsrPtr asr = zqs::EventManagerAsr::newEventManager(zqs::ContextWeak(), zqs::EventManagerWeak());
    zqs::ParamMap& params = Peer::params(*asr);
    if (fields.size() > 0 && zltest::write_file(grammarPath, fields[0])) {
        params[zqs::ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_FILE_PATH] = grammarPath;
    }
    if (fields.size() > 1) params[zqs::ASR_PARAM_KEY_OFFLINE_ENGINE_GRAMMER_SLOT] = fields[1];
    if (fields.size() > 3) params[zqs::ASR_PARAM_KEY_OFFLINE_ENGINE_TRIGGERED_WAKEUP_WORD] = fields[3];
    if (fields.size() > 4 && zltest::write_file(wordsPath, fields[4])) {
        params[zqs::ASR_PARAM_KEY_OFFLINE_ENGINE_WAKEUP_WORDS_FILE_PATH] = wordsPath;
    }
    zqs::MessagePtr load = command(zqs::ASR_CMD_KWS_LOAD);
    asr->send(load);
    if (fields.size() > 2) {
        Peer::setProtocol(*asr, 305);
        Peer::normalize(*asr, fields[2]);
    }
    zqs::MessagePtr unload = command(zqs::ASR_CMD_KWS_UNLOAD);
    asr->send(unload);
    return 0;
}
