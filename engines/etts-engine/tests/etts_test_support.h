#pragma once
// A live memory stack for container tests: the global handle and the node chunk list are set
// up as the engine does at start, and torn down afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mem_pool_tts.h"
#include "mem_stack.h"
#include "utterance.h"

namespace etts_test {

class EngineMemory : public ::testing::Test {
protected:
    void SetUp() override {
        stack_ = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        ASSERT_EQ(0, mem_stack_init_handle(stack_));
        g_mem_stack_handle = stack_;
        etts::MemPool_tts::ClearCount();
        ASSERT_TRUE(etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128));
    }
    void TearDown() override {
        etts::mem_tts.Free();
        mem_stack_uninit_handle(stack_);
        free(stack_);
        g_mem_stack_handle = nullptr;
    }
    // An utterance element of the given type and text, from the stack's common pool.
    Element* element(char type, const std::string& text = "") {
        auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(text.size() + 1), MEM_COMMON, stack_));
        memset(e, 0, element_bytes(text.size() + 1));
        e->m_cType = type;
        memcpy(e->m_szDesc, text.c_str(), text.size() + 1);
        return e;
    }
    template <typename T>
    T* zeroed() {
        void* p = mem_stack_request_buf(sizeof(T), MEM_COMMON, stack_);
        memset(p, 0, sizeof(T));
        return static_cast<T*>(p);
    }
    mem_stack_handle stack_ = nullptr;
};

}  // namespace etts_test
