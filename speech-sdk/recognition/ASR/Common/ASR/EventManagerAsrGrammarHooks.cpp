// The recognition manager's offline grammar entry points, in their plain form: without a
// grammar nothing is loaded and final results stay as they are. The grammar code replaces
// this file.
#include "ASR/Common/ASR/EventManagerAsr.h"

namespace zqs {

void EventManagerAsr::kws_load(MessagePtr&) {}

void EventManagerAsr::kws_unload(MessagePtr&) {}

std::string EventManagerAsr::normalize_final_result(const std::string&) { return std::string(); }

}  // namespace zqs
