#pragma once
// The synthesis engine's memory as at engine start (the stack with its English pools, and the
// node chunks), made once for a fuzz target's whole run and made current on every call.
#include <cstdlib>

#include "mem_pool_tts.h"
#include "mem_stack.h"

inline mem_stack_handle fuzz_engine_memory() {
    static mem_stack_handle stack = [] {
        auto* s = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        if (!s || mem_stack_init_handle(s) != 0 || mem_stack_init_handle_eng(s) != 0) abort();
        g_mem_stack_handle = s;  // the chunks are taken from it
        if (!etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128)) abort();
        return s;
    }();
    g_mem_stack_handle = stack;
    return stack;
}

// Releases the text pool as an engine reload does: the node chunks live in it, so they go first
// and are made anew after, and no later node comes from memory the pool has handed out again.
inline void fuzz_release_text_pool() {
    etts::mem_tts.Free();
    mem_stack_release_mem_pool(MEM_TEXT_INIT, g_mem_stack_handle);
    if (!etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128)) abort();
}
