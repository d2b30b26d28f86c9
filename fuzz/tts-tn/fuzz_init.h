#pragma once
// The engine's memory stack and node chunks, set up as at engine start.
#include <cstdlib>

#include "mem_pool_tts.h"
#include "mem_stack.h"

inline void fuzz_tn_memory() {
    static bool done = false;
    if (done) return;
    auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
    if (!stack || mem_stack_init_handle(stack) != 0) abort();
    g_mem_stack_handle = stack;
    if (!etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128)) abort();
    done = true;
}
