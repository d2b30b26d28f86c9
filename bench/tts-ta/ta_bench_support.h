#pragma once
// What the text-analysis benchmarks share: the engine's memory stack and a writer-made archive
// open in memory as the engine's resource file, for one benchmark run; both are undone when
// the object goes, the archive first.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "mem_stack.h"

namespace ta_bench {

class ArchiveInMemory {
public:
    explicit ArchiveInMemory(const std::vector<ettstool::ArchiveMember>& members)
        : stack_(static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)))) {
        mem_stack_init_handle(stack_);
        g_mem_stack_handle = stack_;
        archive_ = ettstool::build_archive(members);
        fp_ = fmemopen(&archive_[0], archive_.size(), "rb");
        etts::tts_handle = fp_;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(archive_.size());
    }
    ~ArchiveInMemory() {
        etts::tts_handle = nullptr;
        if (fp_) fclose(fp_);
        mem_stack_uninit_handle(stack_);
        free(stack_);
        g_mem_stack_handle = nullptr;
    }
    ArchiveInMemory(const ArchiveInMemory&) = delete;
    ArchiveInMemory& operator=(const ArchiveInMemory&) = delete;

    tag_mem_stack_array* stack() const { return stack_; }

private:
    tag_mem_stack_array* stack_;
    std::string archive_;
    FILE* fp_ = nullptr;
};

}  // namespace ta_bench
