#pragma once
// A live memory stack with a member archive open as the text model, for the normaliser's tests.
#include <cstdio>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"

namespace tn_test {

class TnMemory : public etts_test::EngineMemory {
protected:
    void TearDown() override {
        close_archive();
        etts_test::EngineMemory::TearDown();
    }
    // Opens the archive of these members as the text model.
    void open_archive(const std::vector<ettstool::ArchiveMember>& members) {
        close_archive();
        std::string bytes = ettstool::build_archive(members);
        fp_ = tmpfile();
        ASSERT_NE(nullptr, fp_);
        ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), fp_));
        fflush(fp_);
        etts::tts_handle = fp_;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(bytes.size());
    }
    void close_archive() {
        if (!fp_) return;
        etts::tts_handle = nullptr;
        etts::tts_handle_len = 0;
        fclose(fp_);
        fp_ = nullptr;
    }
    FILE* fp_ = nullptr;
};

}  // namespace tn_test
