#pragma once
// A voice section written into a data file of its own and loaded on a test's memory stack, as
// the engine loads its speech file. The file stays open in *fp (one opened before is closed).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "etts_data_writer.h"
#include "hts_lib.h"
#include "temp_dir.h"

namespace acoustic_test {

inline HTSLIB* load_voice_section(const zltest::TempDir& dir, const std::string& section, mem_stack_handle stack,
                                  FILE** fp) {
    ettstool::DataFileSpec file;
    file.res_type = 2;
    file.sections = {"", "", section};
    const std::string path = dir.file("v.dat");
    EXPECT_TRUE(ettstool::write_bytes(path, ettstool::build_data_file(file)));
    if (*fp) fclose(*fp);
    *fp = fopen(path.c_str(), "rb");
    TTS_RES_SEC* table = nullptr;
    int count = 0;
    EXPECT_EQ(0, read_section_table(*fp, stack, MEM_SPEECH_INIT, &table, &count));
    HTSLIB* lib = nullptr;
    if (table && count > 2) {
        EXPECT_EQ(0, basic_hts_lib_initial_fp(*fp, table[2].offset, table[2].len, &lib, stack, MEM_SPEECH_INIT));
    }
    return lib;
}

}  // namespace acoustic_test
