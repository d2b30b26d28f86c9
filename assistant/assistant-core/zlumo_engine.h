#pragma once
// What the facade, the recognition adaptor and the speech state machine use of the main
// object and the synthesis manager. Their entry points are referenced weakly: a program
// without them (the facade's own tests bring a stand-in) still links.
#include "zlumo.h"
#include "tts_manager.h"

namespace zlumo {

// The main object, or null while none is present.
ZLumo* createZLumo();

}  // namespace zlumo
