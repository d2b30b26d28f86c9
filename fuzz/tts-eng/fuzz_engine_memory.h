#pragma once
// The engine's memory stack with the English pools, made once for a fuzz target's whole run.
#include <cstdlib>

#include "mem_stack.h"

inline mem_stack_handle fuzz_engine_memory() {
    static mem_stack_handle stack = [] {
        auto* s = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        if (mem_stack_init_handle(s) != 0 || mem_stack_init_handle_eng(s) != 0) abort();
        return s;
    }();
    return stack;
}
