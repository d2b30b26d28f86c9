#pragma once
// Fixture of the G2P tests: the engine's memory stack with its English pools, and models
// written by the project's writer, packed as "EnG2p.dat" in an archive opened as the engine's
// text file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"
#include "g2p_model.h"
#include "g2p_model_writer.h"
#include "temp_dir.h"

namespace g2ptest {

class G2pMemory : public etts_test::EngineMemory {
protected:
    void SetUp() override {
        EngineMemory::SetUp();
        ASSERT_EQ(0, mem_stack_init_handle_eng(stack_));
    }
    void TearDown() override {
        for (etts::G2P_DATA_HANDLE h : models_) etts::close_g2p_model(h);
        EngineMemory::TearDown();
    }

    // Loads member bytes through the archive; the handle is closed at teardown.
    int load(const std::string& member, etts::G2P_DATA_HANDLE* out = nullptr) {
        std::string path = dir_.file("text.dat");
        zltest::write_file(path, ettstool::build_archive({{"EnG2p.dat", member, false}}));
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        etts::THANDLE h = reinterpret_cast<etts::THANDLE>(0x1);  // must stay untouched on failure
        int rc = etts::load_g2p_model("null:EnG2p.dat", &h);
        fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
        if (rc == 0) {
            models_.push_back(static_cast<etts::G2P_DATA_HANDLE>(h));
            if (out) *out = static_cast<etts::G2P_DATA_HANDLE>(h);
        } else {
            EXPECT_EQ(reinterpret_cast<etts::THANDLE>(0x1), h) << "handle written on failure";
        }
        return rc;
    }
    etts::G2P_DATA_HANDLE load_spec(const g2ptool::G2pModelSpec& spec) {
        etts::G2P_DATA_HANDLE h = nullptr;
        EXPECT_EQ(0, load(g2ptool::build_g2p_model(spec), &h));
        return h;
    }

    zltest::TempDir dir_;
    std::vector<etts::G2P_DATA_HANDLE> models_;
};

}  // namespace g2ptest
